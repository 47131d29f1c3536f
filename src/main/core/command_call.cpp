#include "core/command_call.h"

#include <algorithm>

namespace quillary {

namespace {
bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

std::optional<std::string_view> CommandCall::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return std::string_view(value);
  return std::nullopt;
}

}  // namespace quillary
