// The wine prefix's fonts: Chinese captions drawn with the fonts a Windows
// window uses by default come out as glyphs, not as empty boxes, whatever the
// locale. Each character is drawn alone; distinct characters must give
// distinct, inked pictures, unlike a character no font has (U+E000), which
// every font draws as the same box or nothing. Prints "N passed, N failed".

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "dibsection.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int side = 48;

/// The character drawn black on white with font, as pixels.
std::vector<std::uint32_t> draw(HFONT font, wchar_t character)
{
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = win32::topDownBitmap(dc, side, side, &bits);
    std::vector<std::uint32_t> pixels;
    if (dc && bitmap && bits) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        HGDIOBJ oldFont = SelectObject(dc, font);
        // Every pixel starts white, so inked counts as ink any pixel whose low 24 bits are not
        // 0xFFFFFF.
        PatBlt(dc, 0, 0, side, side, WHITENESS);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        // The character is drawn 4 pixels in from the top and left edges of the 48 by 48 picture.
        TextOutW(dc, 4, 4, &character, 1);
        // GDI may batch drawing, so it is flushed before the pixels are read straight from bits.
        GdiFlush();
        const auto *first = static_cast<const std::uint32_t *>(bits);
        pixels.assign(first, first + side * side);
        // The original font and bitmap are selected back before the bitmap and DC are deleted; the
        // font itself stays with the caller, which deletes it in main.
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    return pixels;
}

bool inked(const std::vector<std::uint32_t> &pixels)
{
    // The top byte is masked off, so only the colour bytes decide whether a pixel is ink.
    for (std::uint32_t pixel : pixels)
        if ((pixel & 0xFFFFFF) != 0xFFFFFF)
            return true;
    return false;
}

std::string narrow(const wchar_t *wide)
{
    // The zeroed array and the size of 127 keep a terminating zero, so names longer than 127 UTF-8
    // bytes are cut short.
    char text[128] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text - 1, nullptr, nullptr);
    return text;
}

} // namespace

int main()
{
    int passed = 0;
    int failed = 0;

    struct Face
    {
        std::wstring what;
        HFONT font;
    };
    std::vector<Face> faces;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // A negative height asks for a character height of 24 pixels rather than a cell height;
        // each face uses the same size.
        metrics.lfMessageFont.lfHeight = -24;
        faces.push_back({L"the message font (" + std::wstring(metrics.lfMessageFont.lfFaceName)
                             + L")",
                         CreateFontIndirectW(&metrics.lfMessageFont)});
        metrics.lfCaptionFont.lfHeight = -24;
        faces.push_back({L"the caption font (" + std::wstring(metrics.lfCaptionFont.lfFaceName)
                             + L")",
                         CreateFontIndirectW(&metrics.lfCaptionFont)});
    }
    for (const wchar_t *name : {L"MS Shell Dlg", L"MS Shell Dlg 2", L"Tahoma", L"Segoe UI",
                                L"Microsoft Sans Serif", L"SimSun", L"Microsoft YaHei"}) {
        LOGFONTW font{};
        font.lfHeight = -24;
        // DEFAULT_CHARSET leaves the choice of font to the face name rather than to a character
        // set.
        font.lfCharSet = DEFAULT_CHARSET;
        wcsncpy(font.lfFaceName, name, LF_FACESIZE - 1);
        faces.push_back({name, CreateFontIndirectW(&font)});
    }

    // From the window's captions: 采集 查询 脉冲输出 退出.
    const wchar_t chinese[] = {0x91C7, 0x96C6, 0x67E5, 0x8BE2, 0x8109, 0x51B2, 0x8F93, 0x51FA, 0x9000};
    for (const Face &face : faces) {
        // U+E000 gives this face's picture for a character it lacks, so any Chinese picture equal
        // to it counts as a box.
        const std::vector<std::uint32_t> missing = draw(face.font, 0xE000);
        std::vector<std::vector<std::uint32_t>> seen;
        // A face whose font could not be created fails.
        bool ok = face.font != nullptr;
        std::string problem;
        for (wchar_t c : chinese) {
            const std::vector<std::uint32_t> picture = draw(face.font, c);
            // The first blank or box ends this face's checks, so the remaining characters are not
            // drawn.
            if (!inked(picture) || picture == missing) {
                ok = false;
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
                problem = std::string(code) + " is blank or a box";
                break;
            }
            // Each picture is compared with every earlier one, so any two identical pictures among
            // the nine fail the face.
            for (const auto &other : seen)
                if (other == picture) {
                    ok = false;
                    problem = "two characters look the same";
                }
            seen.push_back(picture);
        }
        // Counts are per face: when SystemParametersInfoW succeeds there are 2 desktop fonts plus
        // 7 named faces, 9 results in all.
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAIL: Chinese text in %s: %s\n", narrow(face.what.c_str()).c_str(),
                        problem.c_str());
        }
        if (face.font)
            DeleteObject(face.font);
    }

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
