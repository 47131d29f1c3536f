// Small text helpers shared by the host and the page packer: ASCII-only case
// folding and white space (never the locale's), percent-decoding and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quillary {

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1.
int hex_value(char c);

// A-Z to a-z; nothing else changes.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

// Space, tab, line feed, carriage return, form feed: white space in HTML and in a
// content security policy.
bool is_html_space(char c);

// Each "%" followed by two hexadecimal digits becomes that byte; everything else,
// "%" without two digits after it and "+" included, stays as it is.
std::string percent_decode(std::string_view text);

// True when every character is Unicode white space (the no-break and ideographic
// spaces included), or there is none. Bytes that are not UTF-8 are not white space.
bool is_blank(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillary
