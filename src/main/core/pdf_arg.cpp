/*
 * Picks the PDF to open from a command line: the first argument after index 0 whose final
 * component ends in ".pdf", in any ASCII case, and that stat reports as a regular file.
 */
#include "core/pdf_arg.h"

#include <sys/stat.h>

#include "core/path_rules.h"
#include "core/text.h"

namespace quillary {

std::optional<std::string_view> path_extension(std::string_view path) {
  std::string_view name = final_component(path, kNativePathRules);
  if (name.empty()) return std::nullopt;
  auto dot = name.rfind('.');
  // A name like ".pdf" has no extension, while "a." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> find_pdf_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto ext = path_extension(args[i]);
    if (ext && ascii_iequal(*ext, "pdf") && is_regular_file(args[i])) return args[i];
  }
  return std::nullopt;
}

}  // namespace quillary
