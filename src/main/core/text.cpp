/*
 * Provides ASCII helpers, percent-decoding and UTF-8 checks. One decoder, utf8_sequence_at,
 * measures each sequence for is_blank, is_valid_utf8 and utf8_lossy, which differ only in what
 * they do with a bad one.
 */
#include "core/text.h"

#include <algorithm>

namespace quillary {

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i], or, when there is none, the
// negated length of the maximal ill-formed subsequence there (at least 1).
long utf8_sequence_at(std::string_view bytes, std::size_t i) {
  const auto c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) return 1;
  int need = 0;
  // lo and hi bound only the second byte; later continuation bytes are always 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1;
  } else if (c == 0xe0) {
    // After 0xE0, a second byte below 0xA0 would make an overlong three-byte form.
    need = 2, lo = 0xa0;
  } else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) {
    need = 2;
  } else if (c == 0xed) {
    need = 2, hi = 0x9f;  // no surrogates
  } else if (c == 0xf0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xf1 && c <= 0xf3) {
    need = 3;
  } else if (c == 0xf4) {
    // After 0xF4, a second byte above 0x8F would pass U+10FFFF.
    need = 3, hi = 0x8f;
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so each forms a one-byte bad
    // part.
    return -1;
  }
  std::size_t j = i + 1;
  int got = 0;
  for (; got < need && j < bytes.size(); ++got, ++j) {
    const auto b = static_cast<unsigned char>(bytes[j]);
    if (b < (got == 0 ? lo : 0x80) || b > (got == 0 ? hi : 0xbf)) break;
  }
  const auto length = static_cast<long>(j - i);
  // For E2 82 41 the loop stops at 41 with got at 1, so -2 is returned and 41 is read next as
  // ASCII.
  return got == need ? length : -length;  // the byte that broke the sequence starts afresh
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    // Both digits must lie inside the text, so a "%4" at the end is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_value(text[i + 1])) >= 0 &&
        (lo = hex_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const long n = utf8_sequence_at(utf8, i);
    if (n < 0) return false;
    // The code point, from a sequence already known to be well-formed.
    auto c = static_cast<unsigned char>(utf8[i]);
    // 0x7F >> n masks the lead byte's payload: for n = 2 it keeps the low five bits.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (long k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    // Matched as code points, so U+00A0 counts as space only in its two-byte form C2 A0.
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                       cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = utf8_sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = utf8_sequence_at(bytes, i);
    if (n > 0)
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
    else
      out += "\xEF\xBF\xBD";
    // A bad part is skipped whole, giving one U+FFFD per maximal ill-formed subsequence.
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return out;
}

}  // namespace quillary
