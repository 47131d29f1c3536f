// Path equality by components, as the permitted-path set compares paths.
//
// Two rule sets: Windows' (both slashes separate, drive letters ignore case) and
// POSIX (only "/" separates; "\" is an ordinary name character, so a page cannot
// reach a file the user never chose by spelling a separator differently).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillary {

enum class PathRules { Windows, Posix };

// The rules of the platform this host runs on.
inline constexpr PathRules kNativePathRules = PathRules::Posix;

// A canonical text for a path: two paths are equal exactly when their keys are.
// Repeated and trailing separators and "." components (but a leading one) vanish;
// ".." stays a component of its own; a Windows drive letter is folded to lower case.
std::string path_key(std::string_view path, PathRules rules);

bool paths_equal(std::string_view a, std::string_view b, PathRules rules);

// The final component of a path, or empty when it has none (it ends in "..", or is
// only a root or drive prefix, or is ".").
std::string_view final_component(std::string_view path, PathRules rules);

// Hash and equality for unordered containers; hashing follows the equality.
struct PathHash {
  PathRules rules = kNativePathRules;
  std::size_t operator()(std::string_view path) const;
};

struct PathEqual {
  PathRules rules = kNativePathRules;
  bool operator()(std::string_view a, std::string_view b) const { return paths_equal(a, b, rules); }
};

}  // namespace quillary
