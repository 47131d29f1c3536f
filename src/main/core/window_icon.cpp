/*
 * Builds the window icon at compile time from a character picture. build maps each letter of kArt
 * through kPalette into four RGBA bytes per pixel, row by row, and window_icon_rgba hands out the
 * finished constant.
 */
#include "core/window_icon.h"

namespace quillary {

namespace {

// '.' transparent, 'b' blue, 'd' softened blue corner, 'w' white quill, 's' pale shaft.
// clang-format off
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
// clang-format on

struct Rgba {
  char key;
  std::uint8_t r, g, b, a;
};

// No entry has '.', so those pixels keep the zeroed, fully transparent bytes.
constexpr Rgba kPalette[] = {
    {'b', 0x25, 0x63, 0xEB, 0xFF},
    {'d', 0x1D, 0x4E, 0xD8, 0xC0},
    {'w', 0xFF, 0xFF, 0xFF, 0xFF},
    {'s', 0xDB, 0xEA, 0xFE, 0xFF},
};

constexpr WindowIconPixels build() {
  WindowIconPixels px{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      // Pixels take four bytes each, row after row, in red, green, blue, alpha order.
      int i = (y * kWindowIconSize + x) * 4;
      for (const auto& c : kPalette) {
        if (c.key != kArt[y][x]) continue;
        px[i] = c.r;
        px[i + 1] = c.g;
        px[i + 2] = c.b;
        px[i + 3] = c.a;
      }
    }
  }
  return px;
}

constexpr WindowIconPixels kIcon = build();

}  // namespace

const WindowIconPixels& window_icon_rgba() { return kIcon; }

}  // namespace quillary
