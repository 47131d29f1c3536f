// Request-to-file resolution against the embedded page set: every address gets a
// key of the set, and the type of a served file never throws.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/asset_server.h"
#include "core/content_type.h"
#include "core/page_set.h"
#include "core/text.h"

using namespace quillary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const PageSet& pages = embedded_page_set();
  const std::string path = request_path(url, "app://localhost");
  if (!is_valid_utf8(path)) __builtin_trap();
  const std::string key = resolve_key(pages, path);
  if (key.empty() || !pages.find(key)) __builtin_trap();  // the page frame at least
  (void)content_type_for(path, url);
  return 0;
}
