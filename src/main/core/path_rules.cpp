/*
 * Splits a path into an optional Windows drive, a root flag and its non-empty components, then
 * joins them into a key, so two spellings compare equal exactly when their keys match. Equality,
 * hashing and the final-component lookup all go through that one parse.
 */
#include "core/path_rules.h"

#include <functional>
#include <vector>

namespace quillary {

namespace {

bool is_separator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::Windows && c == '\\');
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Parsed {
  std::string prefix;  // Windows drive ("c:"), empty otherwise
  bool root = false;
  std::vector<std::string_view> parts;
};

Parsed parse(std::string_view path, PathRules rules) {
  Parsed out;
  std::string_view rest = path;
  if (rules == PathRules::Windows && rest.size() >= 2 && is_ascii_letter(rest[0]) &&
      rest[1] == ':') {
    // OR-ing with 0x20 lower-cases an ASCII letter, so 'C' (0x43) becomes 'c' (0x63).
    out.prefix = {static_cast<char>(rest[0] | 0x20), ':'};
    rest.remove_prefix(2);
  }
  if (!rest.empty() && is_separator(rest[0], rules)) out.root = true;
  bool first = true;
  std::size_t i = 0;
  // Using <= lets the last segment be visited even when it is empty; empty parts from repeated or
  // trailing separators are skipped.
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j], rules)) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (!part.empty()) {
      // "." counts only as the very first component of a relative path.
      bool leading = first && !out.root && out.prefix.empty();
      // Example: "./a/./b" gives the parts ".", "a" and "b", while "/./a" gives only "a".
      if (part != "." || leading) out.parts.push_back(part);
      first = false;
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string path_key(std::string_view path, PathRules rules) {
  Parsed p = parse(path, rules);
  // NUL cannot occur inside a component, so it delimits unambiguously.
  std::string key = p.prefix;
  // The marker separates "/a" from "a".
  key += p.root ? "\1" : "\2";
  for (auto part : p.parts) {
    key += '\0';
    key += part;
  }
  return key;
}

bool paths_equal(std::string_view a, std::string_view b, PathRules rules) {
  return path_key(a, rules) == path_key(b, rules);
}

std::string_view final_component(std::string_view path, PathRules rules) {
  Parsed p = parse(path, rules);
  if (p.parts.empty()) return {};
  std::string_view last = p.parts.back();
  // "." survives only as a leading part of a relative path, so it can be the last part only when
  // it is the sole component.
  if (last == "." || last == "..") return {};
  return last;
}

std::size_t PathHash::operator()(std::string_view path) const {
  // Hashing the key means any two paths that compare equal also hash equally.
  return std::hash<std::string>{}(path_key(path, rules));
}

}  // namespace quillary
