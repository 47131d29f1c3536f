// The embedded page set: every file of the page, each one Brotli stream, keyed by
// its path ("/index.html"), with the script hashes the policy needs.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

struct PageAsset {
  std::string_view compressed;  // one Brotli stream
  std::size_t size = 0;         // uncompressed bytes, a hint for the decoder
};

// Read-only once built. The embedded table points into the program's own data;
// a set made at run time (tests) must outlive nothing more than the bytes it views.
class PageSet {
 public:
  void add(std::string_view key, std::string_view compressed, std::size_t size) {
    assets_[std::string(key)] = PageAsset{compressed, size};
  }

  const PageAsset* find(std::string_view key) const {
    auto it = assets_.find(key);
    return it == assets_.end() ? nullptr : &it->second;
  }

  const std::map<std::string, PageAsset, std::less<>>& assets() const { return assets_; }

  // One CSP hash source ('sha256-...') per JavaScript file, in key order.
  std::vector<std::string> script_hashes;
  // HTML page key -> hash sources of its inline script elements, in page order.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;

 private:
  std::map<std::string, PageAsset, std::less<>> assets_;
};

// The table compiled into the program (generated at build time from web/ and the
// vendor libraries).
const PageSet& embedded_page_set();

}  // namespace quillary
