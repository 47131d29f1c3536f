/*
 * Picks a served file's Content-Type. sniff_content_type tries the fixed signature table in order,
 * then the two RIFF forms, the BMP header test, an XML declaration and finally a leading HTML tag,
 * and the first hit wins. extension_content_type maps the extension of the last name segment
 * through a small table and falls back to text/html. content_type_for joins them: an SVG extension
 * is kept as is, and otherwise a sniffed type overrides the extension.
 */
#include "core/content_type.h"

#include <array>
#include <string>

#include "core/text.h"

namespace quillary {

namespace {

// True when `sig` sits at byte `at`; data too short to hold it is no match, so the substr never
// reads past the end.
bool starts(std::string_view b, std::string_view sig, std::size_t at = 0) {
  return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
}

using namespace std::string_view_literals;

struct Signature {
  std::string_view bytes;
  std::size_t offset;
  std::string_view type;
};

// sniff_content_type scans this top to bottom and returns the first match, so order matters
// wherever signatures overlap.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Signature{"\xff\xd8\xff"sv, 0, "image/jpeg"},
    Signature{"GIF87a"sv, 0, "image/gif"},
    Signature{"GIF89a"sv, 0, "image/gif"},
    Signature{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Signature{"\x00\x00\x02\x00"sv, 0, "image/x-icon"},  // cursor
    Signature{"II*\x00"sv, 0, "image/tiff"},
    Signature{"MM\x00*"sv, 0, "image/tiff"},
    Signature{"%PDF-"sv, 0, "application/pdf"},
    Signature{"PK\x03\x04"sv, 0, "application/zip"},
    Signature{"\x1f\x8b"sv, 0, "application/gzip"},
    Signature{"7z\xbc\xaf\x27\x1c"sv, 0, "application/x-7z-compressed"},
    Signature{"wOFF"sv, 0, "font/woff"},
    Signature{"wOF2"sv, 0, "font/woff2"},
    Signature{"\x00\x01\x00\x00\x00"sv, 0, "font/ttf"},
    Signature{"OTTO"sv, 0, "font/otf"},
    Signature{"\x00"
              "asm"sv,
              0, "application/wasm"},
    Signature{"ftyp"sv, 4, "video/mp4"},
    Signature{"\x1a\x45\xdf\xa3"sv, 0, "video/webm"},
    Signature{"OggS"sv, 0, "audio/ogg"},
    Signature{"ID3"sv, 0, "audio/mpeg"},
    Signature{"fLaC"sv, 0, "audio/flac"},
};

// Markup: the leading tag after white space, case-insensitive.
constexpr std::array<std::string_view, 17> kHtmlTags{
    "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
    "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p",
    "<!--",
};

// Tags are stored in lower case and compared against lower-cased input, so matching ignores case.
// Example: "<BR>" fails "<b" because the next byte is 'r', then matches "<br" because the next
// byte is '>'.
bool html_start(std::string_view b) {
  std::size_t i = 0;
  if (starts(b, "\xef\xbb\xbf")) i = 3;
  while (i < b.size() && is_html_space(b[i])) ++i;
  for (std::string_view tag : kHtmlTags) {
    // At least one byte must follow the tag, so input that ends right after "<html" or "<!--" is
    // no match.
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) same = ascii_lower(b[i + k]) == tag[k];
    if (!same) continue;
    char next = b[i + tag.size()];
    // A tag ends the name; "<!--" may be followed by anything.
    if (tag == "<!--" || next == '>' || is_html_space(next)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view b) {
  for (const auto& s : kSignatures)
    if (starts(b, s.bytes, s.offset)) return s.type;
  if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return "image/webp";
  if (starts(b, "RIFF") && starts(b, "WAVE", 8)) return "audio/wav";
  // A BMP file header: "BM", then a DIB header of a known size at byte 14.
  if (starts(b, "BM") && b.size() >= 18) {
    // Bytes 14 and 15 are read little-endian, and bytes 16 and 17 must be zero, so the 32-bit size
    // field holds just that small value. Example: bytes 40, 0, 0, 0 give 40, which matches.
    unsigned dib = static_cast<unsigned char>(b[14]) | static_cast<unsigned char>(b[15]) << 8;
    if ((dib == 12 || dib == 40 || dib == 56 || dib == 108 || dib == 124) && b[16] == 0 &&
        b[17] == 0)
      return "image/bmp";
  }
  if (starts(b, "<?xml")) return "text/xml";
  if (html_start(b)) return "text/html";
  return std::nullopt;
}

// Only the part after the last '/' is examined, so a dot in a folder name is ignored. Example:
// "/a.b/readme" has no dot in "readme" and gives text/html, while "/x/.CSS" gives the extension
// "css" and text/css.
std::string_view extension_content_type(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& r : kTable)
    if (r.ext == ext) return r.type;
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view bytes) {
  std::string_view ext_type = extension_content_type(path);
  // SVG is text, so sniffing could return text/xml for a leading "<?xml" or text/html for a
  // leading tag; the extension decides instead.
  if (ext_type == "image/svg+xml") return ext_type;
  if (auto sniffed = sniff_content_type(bytes)) return *sniffed;
  return ext_type;
}

}  // namespace quillary
