#pragma once

#include <cstdint>
#include <vector>

namespace win32 {

/// A picture as PNG file bytes: 8-bit RGB, no interlace, zlib-compressed.
/// pixels holds width * height values 0x00RRGGBB, top row first; empty
/// result when the picture is empty or compression fails.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint32_t *pixels);

} // namespace win32
