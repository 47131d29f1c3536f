// Serving the embedded page set to the web view (and to the test page server).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillary {

struct AppConfig;

struct HttpResponse {
  int status = 200;
  std::string content_type;
  // Content-Type, Content-Security-Policy (HTML only), Access-Control-Allow-Origin.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // uncompressed bytes
};

// `url` is the whole request address; `origin` is the origin the page set is served
// under (the config's app_origin in the window, "http://127.0.0.1:N" in the page server).
// `request_origin` is the origin of the page that made the request.
HttpResponse serve_asset(const AppConfig& config, std::string_view url, std::string_view origin,
                         std::string_view request_origin);

}  // namespace quillary
