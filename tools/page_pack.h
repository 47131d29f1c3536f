// Turning the page's source files into the embedded page set: site-origin
// substitution, nonce placeholders, CSP script hashes and Brotli compression.
// Pure functions, so the unit tests reach them without running the packer.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/csp.h"

namespace quillary::pack {

inline constexpr std::string_view kSiteOriginToken = "__SITE_ORIGIN__";
// The nonce placeholders are the host's (core/csp.h), which fills them when serving.
using quillary::kScriptNonceToken;
using quillary::kStyleNonceToken;

struct SourceFile {
  std::string key;      // "/index.html", "/vendor/pdf.min.js"
  std::string bytes;    // exactly as on disk
  bool vendor = false;  // published library build: copied byte for byte
};

struct PackedFile {
  std::string key;
  std::string compressed;  // one Brotli stream
  std::size_t size = 0;    // bytes before compression
};

struct PackedSet {
  std::vector<PackedFile> files;  // in key order
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_script_hashes;
};

// Text files get the site origin written in; other files are left alone.
bool is_text_key(std::string_view key);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Gives every <style> element the style-nonce placeholder and every script loaded from
// a remote web address the script-nonce placeholder (unless it has a nonce already).
std::string insert_nonce_placeholders(std::string_view html);

// The text of each inline <script> element (no src attribute), exactly as written.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-<base64>'" of the bytes.
std::string csp_hash_source(std::string_view bytes);

std::string brotli_compress(std::string_view bytes, int quality);

// The bytes a file is served with: vendor files unchanged, text files with the site
// origin, HTML pages also with the nonce placeholders.
std::string served_bytes(const SourceFile& file, std::string_view site_origin);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

using CompressFn = std::function<std::string(std::string_view bytes)>;

// Builds the whole set; compresses on several threads with `compress` (Brotli at
// `quality` when empty). `compress` must be safe to call from several threads.
PackedSet pack(std::vector<SourceFile> files, std::string_view site_origin, int quality = 11,
               const CompressFn& compress = {});

}  // namespace quillary::pack
