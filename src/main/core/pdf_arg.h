// Finding the PDF named on a command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

// The extension of a path's final component: the part after its last ".";
// none for a name that starts with its only "." or for "..".
std::optional<std::string_view> path_extension(std::string_view path);

// The first argument after the program's own path whose extension is "pdf" in
// any ASCII letter case and that names an existing regular file (links followed).
// Relative paths stay relative.
std::optional<std::string> find_pdf_arg(const std::vector<std::string>& args);

}  // namespace quillary
