#include "core/window_icon.h"

namespace quillary {

namespace {

// '.' transparent, 'b' blue, 'd' darker blue edge, 'w' white quill, 's' light shaft.
constexpr const char* kArt[kWindowIconSize] = {
    "..dbbbbbbbbbbd..",
    ".dbbbbbbbbbbbbd.",
    "dbbbbbbbbbbbwwbd",
    "bbbbbbbbbbbwwwbb",
    "bbbbbbbbbbwwwwbb",
    "bbbbbbbbbwwwwbbb",
    "bbbbbbbbwwwwbbbb",
    "bbbbbbbwwwwbbbbb",
    "bbbbbbwwwwbbbbbb",
    "bbbbbwwwwbbbbbbb",
    "bbbbbwwwbbbbbbbb",
    "bbbbswwbbbbbbbbb",
    "bbbsbbbbbbbbbbbb",
    "dbsbbbbbbbbbbbbd",
    ".dbbbbbbbbbbbbd.",
    "..dbbbbbbbbbbd..",
};

constexpr WindowIconPixels build() {
  WindowIconPixels px{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      switch (kArt[y][x]) {
        case 'b': r = 0x25; g = 0x63; b = 0xEB; a = 0xFF; break;
        case 'd': r = 0x1D; g = 0x4E; b = 0xD8; a = 0xC0; break;
        case 'w': r = 0xFF; g = 0xFF; b = 0xFF; a = 0xFF; break;
        case 's': r = 0xDB; g = 0xEA; b = 0xFE; a = 0xFF; break;
        default: break;
      }
      int i = (y * kWindowIconSize + x) * 4;
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = a;
    }
  }
  return px;
}

constexpr WindowIconPixels kIcon = build();

}  // namespace

const WindowIconPixels& window_icon_rgba() { return kIcon; }

}  // namespace quillary
