/*
 * Linear search over the header list: the first pair whose name matches, ignoring ASCII case,
 * wins.
 */
#include "core/command_call.h"

#include "core/text.h"

namespace quillary {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return std::string_view(value);
  return std::nullopt;
}

}  // namespace quillary
