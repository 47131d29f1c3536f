// Path equality: keys, equality and hashing agree, under both rule sets.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/path_rules.h"

using namespace quillary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // Two paths, split at the first 0xFF byte.
  const std::size_t cut = all.find('\xFF');
  // Input with no 0xFF byte is all `a`, and `b` is then empty; "x" 0xFF "y" gives a = "x", b =
  // "y".
  const std::string_view a = all.substr(0, cut);
  const std::string_view b =
      cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
  for (const PathRules rules : {PathRules::Posix, PathRules::Windows}) {
    const bool equal = paths_equal(a, b, rules);
    if (equal != (path_key(a, rules) == path_key(b, rules))) __builtin_trap();
    // Equal paths must hash alike; unequal ones may still collide, so only this direction is
    // checked.
    if (equal && PathHash{rules}(a) != PathHash{rules}(b)) __builtin_trap();
    if (!paths_equal(a, a, rules)) __builtin_trap();
    if (equal != paths_equal(b, a, rules)) __builtin_trap();
    const std::string_view name = final_component(a, rules);
    // final_component must never give a dot entry, and any name it gives must occur within `a`
    // itself.
    if (name == "." || name == "..") __builtin_trap();
    if (!name.empty() && a.find(name) == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
