#include "core/page_extension.h"

#include <system_error>

namespace quillary {

std::vector<std::filesystem::path> page_extension_dirs(const std::filesystem::path& exe) {
  const std::filesystem::path bin = exe.parent_path();
  return {bin / "webext", bin.parent_path() / "lib" / "quillary" / "webext"};
}

std::optional<std::filesystem::path> find_page_extension_dir(const std::filesystem::path& exe) {
  for (const auto& dir : page_extension_dirs(exe)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / kPageExtensionFile, ec)) return dir;
  }
  return std::nullopt;
}

}  // namespace quillary
