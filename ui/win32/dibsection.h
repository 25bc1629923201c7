#pragma once

#include <windows.h>

namespace win32 {

/// A 32-bit bitmap of width x height for dc, top row first, its pixels
/// (0x00RRGGBB) at *bits; nullptr when the system refuses it.
inline HBITMAP topDownBitmap(HDC dc, int width, int height, void **bits)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

} // namespace win32
