/*
 * Answers a request with a file from the embedded page set. The URL is reduced to a path, resolved
 * to a key with fallbacks, and decompressed from Brotli. The result is then typed and, for HTML,
 * given its completed security policy. The page's script hashes are the set-wide ones plus those
 * listed for that key. Every response, including a 404, echoes the requesting origin in
 * Access-Control-Allow-Origin.
 */
#include "core/asset_server.h"

#include <brotli/decode.h>

#include <cstdint>
#include <stdexcept>

#include "core/app_config.h"
#include "core/content_type.h"
#include "core/csp.h"
#include "core/log.h"
#include "core/page_set.h"
#include "core/text.h"

namespace quillary {

namespace {

// Reached only when the set has no /index.html.
HttpResponse not_found(std::string_view request_origin) {
  HttpResponse r;
  r.status = 404;
  r.content_type = "text/plain";
  r.headers = {{"Content-Type", r.content_type},
               {"Access-Control-Allow-Origin", std::string(request_origin)}};
  r.body = "Not Found";
  return r;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

std::string request_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  // The origin must end where the host part does: "app://localhostx/" is another host.
  if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/'))
    path = url.substr(origin.size());
  if (path.ends_with("/")) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  // Only one leading slash is removed, so "//x" gives "/x".
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string resolve_key(const PageSet& pages, std::string_view path) {
  const std::string p(path);
  // For "tools" it tries /tools, /tools.html, /tools/index.html and /index.html in that order. A
  // debug line is logged for each miss except the last.
  const std::string tries[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(tries); ++i) {
    std::string key = "/" + tries[i];
    if (pages.find(key)) return key;
    if (i + 1 < std::size(tries))
      log_record(LogLevel::Debug, kLogTarget,
                 "Asset `" + p + "` not found; fallback to " + tries[i + 1]);
  }
  return {};
}

std::string decompress_asset(std::string_view compressed, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw std::runtime_error("out of memory for the Brotli decoder");
  std::string out;
  // Starts at the stored size, or at four times the compressed size plus 64 when there is no hint.
  out.resize(size_hint > 0 ? size_hint : compressed.size() * 4 + 64);
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  std::size_t written = 0;
  BrotliDecoderResult result;
  do {
    // Doubles only when the output is full.
    if (written == out.size()) out.resize(out.size() * 2);
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    std::size_t avail_out = out.size() - written;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The bytes written so far are derived from the output space left.
    written = out.size() - avail_out;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // The decoder is destroyed before any throw.
  BrotliDecoderDestroyInstance(state);
  // A stream that ends while needing more input counts as broken too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS)
    throw std::runtime_error("broken Brotli stream in the page set");
  out.resize(written);
  return out;
}

HttpResponse serve_asset(const AppConfig& config, std::string_view url, std::string_view origin,
                         std::string_view request_origin) {
  if (request_origin.empty()) request_origin = origin;
  const PageSet& pages = *config.pages;
  const std::string path = request_path(url, origin);
  const std::string key = resolve_key(pages, path);
  if (key.empty()) return not_found(request_origin);
  const PageAsset& asset = *pages.find(key);

  HttpResponse r;
  r.body = decompress_asset(asset.compressed, asset.size);
  // The type is judged from the request path and body, not from the resolved key: "tools" served
  // as /tools.html is typed from "tools".
  r.content_type = std::string(content_type_for(path, r.body));
  r.headers.emplace_back("Content-Type", r.content_type);
  if (key.ends_with(".html")) {
    std::vector<std::string> hashes = pages.script_hashes;
    if (auto it = pages.page_script_hashes.find(key); it != pages.page_script_hashes.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    auto page = complete_policy(config.csp, r.body, hashes);
    r.body = std::move(page.body);
    r.headers.emplace_back("Content-Security-Policy", std::move(page.policy));
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(request_origin));
  return r;
}

}  // namespace quillary
