#pragma once

#include <windows.h>

#include <cstdint>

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

/// A memory DC and the bitmap selected into it, drawn off screen and kept
/// from one paint to the next; both are freed with it.
class MemoryBitmap
{
public:
    MemoryBitmap() = default;
    ~MemoryBitmap()
    {
        if (m_dc) {
            SelectObject(m_dc, m_original);
            DeleteDC(m_dc);
        }
        if (m_bitmap)
            DeleteObject(m_bitmap);
    }
    MemoryBitmap(const MemoryBitmap &) = delete;
    MemoryBitmap &operator=(const MemoryBitmap &) = delete;

    /// A top-down 32-bit bitmap of width x height, its pixels at bits(), in
    /// place of the one before; false, keeping that one, when the system
    /// refuses it.
    bool makeTopDown(int width, int height)
    {
        if (!makeDc())
            return false;
        void *bits = nullptr;
        const HBITMAP bitmap = topDownBitmap(m_dc, width, height, &bits);
        return take(bitmap, width, height, bits);
    }
    /// A bitmap of width x height in the format of like's, in place of the
    /// one before; false, keeping that one, when the system refuses it.
    bool makeCompatible(HDC like, int width, int height)
    {
        return makeDc() && take(CreateCompatibleBitmap(like, width, height), width, height, nullptr);
    }

    /// The memory DC; nullptr until a bitmap is made.
    HDC dc() const { return m_bitmap ? m_dc : nullptr; }
    /// The pixels of a top-down bitmap; nullptr for another kind or none.
    std::uint32_t *bits() const { return m_bits; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    bool makeDc()
    {
        if (!m_dc)
            m_dc = CreateCompatibleDC(nullptr);
        return m_dc != nullptr;
    }
    bool take(HBITMAP bitmap, int width, int height, void *bits)
    {
        if (!bitmap)
            return false;
        const HGDIOBJ previous = SelectObject(m_dc, bitmap);
        if (!m_original)
            m_original = previous;
        if (m_bitmap)
            DeleteObject(m_bitmap);
        m_bitmap = bitmap;
        m_bits = static_cast<std::uint32_t *>(bits);
        m_width = width;
        m_height = height;
        return true;
    }

    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_original = nullptr;  ///< the DC's own bitmap, put back before it is freed
    std::uint32_t *m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
};

} // namespace win32
