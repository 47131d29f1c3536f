// The default window icon: 16 by 16 pixels, 8-bit RGBA (1024 bytes), built in.
#pragma once

#include <array>
#include <cstdint>

namespace quillary {

inline constexpr int kWindowIconSize = 16;
using WindowIconPixels = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;

// A rounded blue square with a white quill, row by row from the top.
const WindowIconPixels& window_icon_rgba();

}  // namespace quillary
