// The window-geometry file: whatever it holds, reading never fails loudly, and a
// file that parses is written back to the same records.
#include <cstdint>
#include <string>

#include "core/window_state.h"

using namespace quillary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto states = parse_window_states(text);
  if (!states) return 0;
  const auto again = parse_window_states(serialize_window_states(*states));
  if (!again || *again != *states) __builtin_trap();
  for (const auto& [label, record] : *states)
    (void)plan_restore(record, {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}});
  return 0;
}
