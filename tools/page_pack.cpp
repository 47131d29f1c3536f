/*
 * Turns page source files into the embedded set. Text files get the site origin substituted, and
 * HTML pages get nonce placeholder attributes on style elements and on scripts loaded from http or
 * https addresses. SHA-256 hash sources are collected for each .js file and for each page's inline
 * scripts, then every file is Brotli-compressed on a few threads. A small scanner (raw_elements
 * with parse_attrs) records script and style elements as offsets into the original text, so
 * callers splice or slice that text directly. pack sorts and deduplicates keys, computes served
 * bytes and hashes serially, then compresses each file's buffer in place.
 */
#include "page_pack.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/text.h"

namespace quillary::pack {

namespace {

// The bounds check comes first, so a word running past the end is simply no match.
bool iequals_at(std::string_view s, std::size_t pos, std::string_view word) {
  return pos + word.size() <= s.size() && ascii_iequal(s.substr(pos, word.size()), word);
}

// Plain linear scan; returns npos when the word is absent or `from` leaves too little text.
std::size_t ifind(std::string_view s, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= s.size(); ++i)
    if (iequals_at(s, i, word)) return i;
  return std::string_view::npos;
}

struct Attr {
  // Lower-cased by parse_attrs; the value is kept exactly as written, with no entity decoding.
  std::string name;  // lower case
  std::string value;
};

// One <script> or <style> element found in a page.
struct RawElement {
  std::string tag;           // "script" or "style"
  // insert_nonce_placeholders splices its attribute here, so `<style>` becomes `<style
  // nonce="...">`.
  std::size_t name_end = 0;  // offset just after the tag name in the start tag
  std::size_t content_begin = 0;
  // Start of the first closing tag after the content, or the end of the text when the element is
  // never closed.
  std::size_t content_end = 0;
  std::vector<Attr> attrs;

  // The first attribute with the name wins; the name must be given in lower case.
  const Attr* attr(std::string_view name) const {
    for (const auto& a : attrs)
      if (a.name == name) return &a;
    return nullptr;
  }
};

// Parses the attributes of a start tag from `pos` (just after the tag name) to its ">".
std::size_t parse_attrs(std::string_view s, std::size_t pos, std::vector<Attr>& out) {
  // Returns the offset of the closing '>' or an offset at or past the end; an unclosed quoted
  // value consumes the rest of the text.
  while (pos < s.size()) {
    while (pos < s.size() && (is_html_space(s[pos]) || s[pos] == '/')) ++pos;
    if (pos >= s.size() || s[pos] == '>') break;
    Attr a;
    while (pos < s.size() && !is_html_space(s[pos]) && s[pos] != '=' && s[pos] != '>' &&
           s[pos] != '/')
      a.name += ascii_lower(s[pos++]);
    while (pos < s.size() && is_html_space(s[pos])) ++pos;
    if (pos < s.size() && s[pos] == '=') {
      ++pos;
      while (pos < s.size() && is_html_space(s[pos])) ++pos;
      if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
        char q = s[pos++];
        std::size_t end = s.find(q, pos);
        if (end == std::string_view::npos) end = s.size();
        a.value.assign(s.substr(pos, end - pos));
        pos = end + 1;
      } else {
        while (pos < s.size() && !is_html_space(s[pos]) && s[pos] != '>') a.value += s[pos++];
      }
    }
    // A nameless attribute is dropped and one more character is skipped so the loop always
    // advances.
    if (a.name.empty()) {
      ++pos;  // a stray character; move on
      continue;
    }
    out.push_back(std::move(a));
  }
  return pos;
}

// Every script and style element of the page, skipping comments.
std::vector<RawElement> raw_elements(std::string_view s) {
  std::vector<RawElement> found;
  std::size_t pos = 0;
  while ((pos = s.find('<', pos)) != std::string_view::npos) {
    // Elements inside comments are left untouched; an unterminated comment ends the scan.
    if (s.compare(pos, 4, "<!--") == 0) {
      std::size_t end = s.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    std::string tag;
    for (std::string_view t : {"script", "style"}) {
      std::size_t after = pos + 1 + t.size();
      // The name must be followed by a space, '>' or '/', so `<scripts` or `<styler` is not taken
      // for an element.
      if (iequals_at(s, pos + 1, t) && after < s.size() &&
          (is_html_space(s[after]) || s[after] == '>' || s[after] == '/')) {
        tag = t;
        break;
      }
    }
    if (tag.empty()) {
      ++pos;
      continue;
    }
    RawElement el;
    el.tag = tag;
    el.name_end = pos + 1 + tag.size();
    std::size_t gt = parse_attrs(s, el.name_end, el.attrs);
    // A start tag without '>' ends the scan.
    if (gt >= s.size()) break;
    el.content_begin = gt + 1;
    std::size_t close = ifind(s, "</" + tag, el.content_begin);
    el.content_end = close == std::string_view::npos ? s.size() : close;
    // Resuming after the content keeps markup-like text inside a script from being scanned as
    // elements.
    pos = el.content_end;
    found.push_back(std::move(el));
  }
  return found;
}

bool is_remote(std::string_view src) {
  std::size_t i = 0;
  while (i < src.size() && is_html_space(src[i])) ++i;
  // Leading spaces are ignored and the scheme matches in any case; relative and protocol-relative
  // sources are not remote.
  return iequals_at(src, i, "http://") || iequals_at(src, i, "https://");
}

}  // namespace

// The suffix match is case-sensitive: "/app.min.js" counts as text, "/PAGE.HTML" does not.
bool is_text_key(std::string_view key) {
  static constexpr std::string_view kText[] = {
      ".html", ".htm", ".js",  ".mjs", ".css", ".json", ".jsonld",
      ".svg",  ".txt", ".xml", ".csv", ".md",  ".map",  ".webmanifest",
  };
  return std::any_of(std::begin(kText), std::end(kText),
                     [&](std::string_view ext) { return key.ends_with(ext); });
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    // An empty `from` returns the text unchanged; replacements are never rescanned because the
    // search resumes after each match in the original.
    std::size_t hit = from.empty() ? std::string_view::npos : text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string insert_nonce_placeholders(std::string_view html) {
  std::string out;
  // Offset up to which the original has been copied; each edited element copies through its
  // name_end, appends the attribute, and advances this offset.
  std::size_t copied = 0;
  for (const auto& el : raw_elements(html)) {
    if (el.attr("nonce")) continue;
    std::string_view token;
    if (el.tag == "style") {
      token = kStyleNonceToken;
    } else if (const Attr* src = el.attr("src"); src && is_remote(src->value)) {
      token = kScriptNonceToken;
    } else {
      // Inline scripts and scripts with a local source get no placeholder; inline scripts are
      // covered by hashes in pack instead.
      continue;
    }
    out.append(html.substr(copied, el.name_end - copied));
    out.append(" nonce=\"").append(token).append("\"");
    copied = el.name_end;
  }
  out.append(html.substr(copied));
  return out;
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  for (const auto& el : raw_elements(html))
    if (el.tag == "script" && !el.attr("src"))
      scripts.emplace_back(html.substr(el.content_begin, el.content_end - el.content_begin));
  return scripts;
}

namespace {
std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  // Raw digest bytes (32 for SHA-256); failure throws instead of returning an empty string.
  return std::string(reinterpret_cast<char*>(digest), len);
}
}  // namespace

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High nibble first, so each byte becomes two lower-case hex digits.
  for (unsigned char c : sha256(bytes)) out.append({kHex[c >> 4], kHex[c & 15]});
  return out;
}

std::string csp_hash_source(std::string_view bytes) {
  const std::string digest = sha256(bytes);
  // 32 digest bytes encode to 44 base64 characters plus the terminating NUL that EVP_EncodeBlock
  // writes, which fits in 64; n excludes the NUL.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>(digest.data()),
                          static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string brotli_compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // Holds the buffer capacity on input and the compressed length on output.
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string served_bytes(const SourceFile& file, std::string_view site_origin) {
  // Vendor and non-text files are served exactly as on disk; ".htm" pages get the origin but no
  // placeholders, since only ".html" is checked.
  if (file.vendor || !is_text_key(file.key)) return file.bytes;
  std::string text = replace_all(file.bytes, kSiteOriginToken, site_origin);
  if (file.key.ends_with(".html")) text = insert_nonce_placeholders(text);
  return text;
}

PackedSet pack(std::vector<SourceFile> files, std::string_view site_origin, int quality,
               const CompressFn& compress) {
  // Sorting gives the key order of PackedSet::files and puts duplicate keys side by side for the
  // check below.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < files.size(); ++i)
    if (files[i].key == files[i - 1].key)
      throw std::runtime_error("two files for the key " + files[i].key);

  PackedSet set;
  set.files.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes = served_bytes(files[i], site_origin);
    const std::string& key = files[i].key;
    // Hashes cover the served bytes, after origin substitution, and only keys ending in ".js".
    if (key.ends_with(".js")) set.script_hashes.push_back(csp_hash_source(bytes));
    if (key.ends_with(".html")) {
      // operator[] creates an entry, so every .html page gets a list even when it has no inline
      // scripts.
      auto& hashes = set.page_script_hashes[key];
      for (const auto& script : inline_scripts(bytes)) hashes.push_back(csp_hash_source(script));
    }
    set.files[i].key = key;
    set.files[i].size = bytes.size();
    // Holds the uncompressed bytes until a worker replaces them with the compressed stream.
    set.files[i].compressed = std::move(bytes);  // compressed in place below
  }

  // The big libraries dominate; hand them out largest first.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting the largest jobs first starts the longest ones early, so the threads finish at about
  // the same time.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return set.files[a].size > set.files[b].size; });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each index is handed to exactly one thread by the atomic counter, and each thread writes
    // only its own element.
    for (std::size_t n; (n = next++) < order.size();) {
      auto& f = set.files[order[n]];
      f.compressed = compress ? compress(f.compressed) : brotli_compress(f.compressed, quality);
    }
  };
  // hardware_concurrency may report 0, which max turns into 1; the pool is capped at 8.
  unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  // The calling thread runs the same loop, so only threads minus one extra threads are started.
  work();
  return set;
}

}  // namespace quillary::pack
