// Modules the program loads from beside its executable in the build folder or from
// an installed layout: the desktop backend, and the web process extension that moves
// document bytes by descriptor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

// The folder holds only this module: the web engine loads every module in it.
inline constexpr const char* kPageExtensionFile = "libquillary-webext.so";

// The folders a program at `exe` keeps its modules in, in order: its own folder, then
// ../lib/quillary.
std::vector<std::filesystem::path> program_module_dirs(const std::filesystem::path& exe);

// The first of `dirs` that holds `file`.
std::optional<std::filesystem::path> find_module_dir(const std::vector<std::filesystem::path>& dirs,
                                                     std::string_view file);

// "dir1/file, dir2/file": where a missing module was looked for.
std::string module_places(const std::vector<std::filesystem::path>& dirs, std::string_view file);

// The extension's folders ("webext" in each of the program's module folders).
std::vector<std::filesystem::path> page_extension_dirs(const std::filesystem::path& exe);

// The first of those folders that holds the extension.
std::optional<std::filesystem::path> find_page_extension_dir(const std::filesystem::path& exe);

}  // namespace quillary
