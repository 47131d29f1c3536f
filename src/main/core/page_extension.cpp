/*
 * Works out where the program's modules live relative to the executable path: its own folder, then
 * ../lib/quillary, with the web extension in a "webext" subfolder of each. Lookups return the
 * first folder that holds the file, and module_places lists every candidate for a not-found
 * message.
 */
#include "core/page_extension.h"

#include <system_error>

namespace quillary {

std::vector<std::filesystem::path> program_module_dirs(const std::filesystem::path& exe) {
  const std::filesystem::path bin = exe.parent_path();
  return {bin, bin.parent_path() / "lib" / "quillary"};
}

std::optional<std::filesystem::path> find_module_dir(const std::vector<std::filesystem::path>& dirs,
                                                     std::string_view file) {
  for (const auto& dir : dirs) {
    std::error_code ec;
    // The error_code overload means an unreadable or missing folder counts as not holding the file
    // instead of throwing.
    if (std::filesystem::is_regular_file(dir / file, ec)) return dir;
  }
  return std::nullopt;
}

std::string module_places(const std::vector<std::filesystem::path>& dirs, std::string_view file) {
  std::string places;
  // Example: folders /p/bin and /p/lib/quillary with file m.so give "/p/bin/m.so,
  // /p/lib/quillary/m.so".
  for (const auto& dir : dirs) places += (places.empty() ? "" : ", ") + (dir / file).string();
  return places;
}

std::vector<std::filesystem::path> page_extension_dirs(const std::filesystem::path& exe) {
  std::vector<std::filesystem::path> dirs = program_module_dirs(exe);
  for (auto& dir : dirs) dir /= "webext";
  return dirs;
}

std::optional<std::filesystem::path> find_page_extension_dir(const std::filesystem::path& exe) {
  return find_module_dir(page_extension_dirs(exe), kPageExtensionFile);
}

}  // namespace quillary
