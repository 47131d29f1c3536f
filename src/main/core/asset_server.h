// Serving the embedded page set to the web view (and to the test page server).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillary {

struct AppConfig;
class PageSet;

struct HttpResponse {
  int status = 200;
  std::string content_type;
  // Content-Type, Content-Security-Policy (HTML only), Access-Control-Allow-Origin.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // uncompressed bytes
};

// `url` is the whole request address; `origin` is the origin the page set is served
// under (the config's app_origin in the window, "http://127.0.0.1:N" in the page server).
// `request_origin` is the origin of the page that made the request (empty: `origin`).
// Every path is answered (unknown ones with the page frame); 404 only if the set has
// no "/index.html". A corrupt table entry, a build fault, throws std::runtime_error.
HttpResponse serve_asset(const AppConfig& config, std::string_view url, std::string_view origin,
                         std::string_view request_origin);

// Steps of a request, apart for the tests and the page server.

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The request path: cut at "?" or "#", taken after `origin`, one trailing "/" dropped,
// decoded, and without its leading "/" ("index.html" when empty).
std::string request_path(std::string_view url, std::string_view origin);

// The key served for `path`: the path, then with ".html", then with "/index.html",
// then "/index.html"; empty if the set has none of them.
std::string resolve_key(const PageSet& pages, std::string_view path);

// The whole uncompressed file; throws std::runtime_error on a broken stream.
std::string decompress_asset(std::string_view compressed, std::size_t size_hint);

}  // namespace quillary
