// The web process extension that moves document bytes by descriptor: where the
// program finds it, beside its executable in the build folder or in an installed
// layout.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quillary {

// The folder holds only this module: the web engine loads every module in it.
inline constexpr const char* kPageExtensionFile = "libquillary-webext.so";

// The folders looked in, in order, for an executable at `exe`.
std::vector<std::filesystem::path> page_extension_dirs(const std::filesystem::path& exe);

// The first of those folders that holds the module.
std::optional<std::filesystem::path> find_page_extension_dir(const std::filesystem::path& exe);

}  // namespace quillary
