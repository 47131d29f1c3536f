// The x-path decoder and the permitted-path test: whatever the page sends, a path
// that passes names exactly a permitted file, as the file system will see it.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/file_commands.h"
#include "core/path_rules.h"

using namespace quillary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kPermitted[] = {"/home/u/x/out.pdf", "/tmp/caf\xE9.pdf", "rel.pdf"};
  static AppState* state = [] {
    auto* s = new AppState(std::nullopt);
    for (const auto& p : kPermitted) s->allow(p);
    return s;
  }();
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const DecodedXPath decoded = decode_x_path(value);
  if (!decoded.path) return 0;
  const std::string bytes = path_from_text(*decoded.path);
  if (!state->is_allowed(bytes)) return 0;
  // What open() would be given stops at the first NUL: it must be the whole path.
  if (std::strlen(bytes.c_str()) != bytes.size()) __builtin_trap();
  bool names_one = false;
  for (const auto& p : kPermitted) names_one |= paths_equal(bytes, p, kNativePathRules);
  if (!names_one) __builtin_trap();
  return 0;
}
