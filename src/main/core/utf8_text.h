// UTF-8 checks for text that arrives from outside (headers, hand-over messages).
#pragma once

#include <string>
#include <string_view>

namespace quillary {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillary
