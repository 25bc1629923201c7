// A look at the console's window from outside it, for the end-to-end tests
// under wine, with nothing of the console's own code:
//
//   paintprobe FOLDER
//
// writes FOLDER\report.txt, one fact a line, fields split by tabs:
//   system  DPI           GetDpiForSystem (0 where Windows lacks it)
//   logpixels  DPI        the desktop's LOGPIXELSY
// and, once the console's window is open:
//   window  DPI           GetDpiForWindow
//   client  WIDTH  HEIGHT
//   font  HEIGHT  FACE  MATCHES
//                         the font the console's text is drawn in: the size
//                         of the desktop's message font whose drawing of the
//                         first text of FOLDER\texts.txt is, pixel for pixel,
//                         the ink at the window's top-left corner
//                         (HEIGHT 0: none is)
//   average  PIXELS       tmAveCharWidth of that font
//   lineheight  PIXELS    tmHeight + tmExternalLeading
//   textheight  PIXELS    tmHeight
//   width  PIXELS  TEXT   GetTextExtentPoint32W of each text of texts.txt
//   control  LEFT  TOP  WIDTH  HEIGHT  EXTENT  CLASS  TEXT
//                         each control, in client pixels, with its text's
//                         extent in that font
// and the client area, grabbed with BitBlt from the window's DC, as
// FOLDER\client.pgm (lightness, 0 black). texts.txt is UTF-8, one text a line.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "dibsection.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

/// user32's function called name, or nullptr where this Windows lacks it.
template <typename Function>
Function user32Function(const char *name)
{
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using AnyFunction = void (*)();
    return user32 ? reinterpret_cast<Function>(
                        reinterpret_cast<AnyFunction>(GetProcAddress(user32, name)))
                  : nullptr;
}

/// Sees the screen in its own pixels, as the console (per-monitor aware) does.
void becomeDpiAware()
{
    using SetContext = BOOL(WINAPI *)(HANDLE);
    const auto setContext = user32Function<SetContext>("SetProcessDpiAwarenessContext");
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (setContext && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
        return;
    SetProcessDPIAware();
}

std::string narrow(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

/// The lines of a UTF-8 file, without their line ends.
std::vector<std::string> readLines(const std::wstring &path)
{
    std::vector<std::string> lines;
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return lines;
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

/// The console's main window: shown, titled as the console titles it.
HWND findConsole()
{
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM result) -> BOOL {
            wchar_t title[256] = {};
            GetWindowTextW(window, title, 256);
            if (IsWindowVisible(window)
                && (std::wcsncmp(title, L"ZK583 Testing Program  ", 23) == 0
                    || std::wcscmp(title, L"Error Load ZK583") == 0)) {
                *reinterpret_cast<HWND *>(result) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

/// A top-down 32-bit picture and the memory DC it is selected into.
class Picture
{
public:
    Picture(int width, int height) { m_bitmap.makeTopDown(width, height); }

    bool valid() const { return m_bitmap.bits() != nullptr; }
    HDC dc() const { return m_bitmap.dc(); }
    int width() const { return m_bitmap.width(); }
    int height() const { return m_bitmap.height(); }

    /// Lightness 0..255 of a pixel, weighted as the tests weigh it (qGray).
    int gray(int x, int y) const
    {
        const std::uint32_t pixel = m_bitmap.bits()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width())
                                                    + static_cast<std::size_t>(x)];
        const int r = (pixel >> 16) & 0xFF;
        const int g = (pixel >> 8) & 0xFF;
        const int b = pixel & 0xFF;
        return (r * 11 + g * 16 + b * 5) / 32;
    }
    bool ink(int x, int y) const { return gray(x, y) < 128; }

private:
    win32::MemoryBitmap m_bitmap;
};

bool writeGray(const std::wstring &path, const Picture &picture)
{
    FILE *file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return false;
    std::fprintf(file, "P5\n%d %d\n255\n", picture.width(), picture.height());
    std::vector<unsigned char> row(static_cast<std::size_t>(picture.width()));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(picture.gray(x, y));
        std::fwrite(row.data(), 1, row.size(), file);
    }
    return std::fclose(file) == 0;
}

/// The rows [first, end) of the first band of ink in the leftmost width
/// columns of picture: the console's first line; empty without ink.
std::pair<int, int> firstInkBand(const Picture &picture, int width)
{
    int first = -1;
    for (int y = 0; y < picture.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < width && !ink; ++x)
            ink = picture.ink(x, y);
        if (ink && first < 0)
            first = y;
        if (!ink && first >= 0)
            return {first, y};
    }
    return {first < 0 ? 0 : first, first < 0 ? 0 : picture.height()};
}

/// Whether text drawn in font at the top-left corner, as the console draws
/// it (window text on the button face, transparent), has exactly the ink
/// of client's first line, over the leftmost width columns and down to the
/// end of that line and of the font's height.
bool drawsLike(const Picture &client, int width, const LOGFONTW &font, const std::wstring &text)
{
    const std::pair<int, int> band = firstInkBand(client, width);
    if (band.first == band.second)
        return false;
    const HFONT created = CreateFontIndirectW(&font);
    if (!created)
        return false;
    bool alike = false;
    {
        Picture drawn(client.width(), client.height());
        if (drawn.valid()) {
            const HGDIOBJ original = SelectObject(drawn.dc(), created);
            TEXTMETRICW metrics{};
            GetTextMetricsW(drawn.dc(), &metrics);
            const RECT all{0, 0, drawn.width(), drawn.height()};
            FillRect(drawn.dc(), &all, GetSysColorBrush(COLOR_BTNFACE));
            SetBkMode(drawn.dc(), TRANSPARENT);
            SetTextColor(drawn.dc(), GetSysColor(COLOR_WINDOWTEXT));
            ExtTextOutW(drawn.dc(), 0, 0, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()),
                        nullptr);
            SelectObject(drawn.dc(), original);
            GdiFlush();
            const int bottom = std::min<int>(client.height(), std::max<int>(band.second, metrics.tmHeight));
            alike = true;
            for (int y = 0; y < bottom && alike; ++y)
                for (int x = 0; x < width && alike; ++x)
                    alike = drawn.ink(x, y) == client.ink(x, y);
        }
    }
    DeleteObject(created);
    return alike;
}

/// The window's controls, in the order Windows lists them.
std::vector<HWND> controlsOf(HWND window)
{
    struct Search
    {
        HWND parent;
        std::vector<HWND> children;
    } search{window, {}};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM found) -> BOOL {
            auto *search = reinterpret_cast<Search *>(found);
            if (GetParent(child) == search->parent)
                search->children.push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.children;
}

/// A control's place in its parent's client area.
RECT placeOf(HWND control, HWND parent)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

/// A control's text, asked of the control itself (a box keeps its own).
std::wstring textOf(HWND control)
{
    wchar_t text[256] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return {};
    return std::wstring(text, std::min<std::size_t>(copied, 255));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage: paintprobe FOLDER\n", stderr);
        return 2;
    }
    becomeDpiAware();
    const std::wstring folder = argv[1];
    std::string report;
    const auto line = [&report](const std::string &text) { report += text + '\n'; };

    using GetDpiForSystem = UINT(WINAPI *)();
    using GetDpiForWindow = UINT(WINAPI *)(HWND);
    const auto systemDpi = user32Function<GetDpiForSystem>("GetDpiForSystem");
    const auto windowDpi = user32Function<GetDpiForWindow>("GetDpiForWindow");
    line("system\t" + std::to_string(systemDpi ? systemDpi() : 0));
    const HDC screen = GetDC(nullptr);
    line("logpixels\t" + std::to_string(screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0));
    if (screen)
        ReleaseDC(nullptr, screen);

    const HWND window = findConsole();
    if (window) {
        line("window\t" + std::to_string(windowDpi ? windowDpi(window) : 0));
        RECT client{};
        GetClientRect(window, &client);
        line("client\t" + std::to_string(client.right) + '\t' + std::to_string(client.bottom));

        // Whatever the window still has to paint, it paints now.
        RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        Picture grabbed(client.right, client.bottom);
        if (grabbed.valid()) {
            const HDC windowDc = GetDC(window);
            BitBlt(grabbed.dc(), 0, 0, client.right, client.bottom, windowDc, 0, 0, SRCCOPY);
            ReleaseDC(window, windowDc);
            GdiFlush();
            writeGray(folder + L"\\client.pgm", grabbed);
        }

        // The console's text stands left of every control.
        const std::vector<HWND> controls = controlsOf(window);
        int consoleWidth = client.right;
        for (const HWND control : controls)
            consoleWidth = std::min<int>(consoleWidth, placeOf(control, window).left);

        // Which size of the desktop's message font the console draws in.
        const std::vector<std::string> texts = readLines(folder + L"\\texts.txt");
        NONCLIENTMETRICSW desktop{};
        desktop.cbSize = sizeof desktop;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, desktop.cbSize, &desktop, 0);
        LOGFONTW font = desktop.lfMessageFont;
        LOGFONTW found{};
        int matches = 0;
        if (grabbed.valid() && !texts.empty()) {
            const std::wstring first = widen(texts.front());
            for (int size = 1; size <= 100; ++size) {
                for (const int sense : {-1, 1}) {
                    font.lfHeight = sense * size;
                    if (drawsLike(grabbed, consoleWidth, font, first)) {
                        if (matches++ == 0)
                            found = font;
                    }
                }
            }
        }
        line("font\t" + std::to_string(matches ? found.lfHeight : 0) + '\t'
             + narrow(font.lfFaceName) + '\t' + std::to_string(matches));

        // Measured in that font; without one, only the controls' places.
        const HDC dc = CreateCompatibleDC(nullptr);
        const HFONT created = matches ? CreateFontIndirectW(&found) : nullptr;
        const HGDIOBJ original = created ? SelectObject(dc, created) : nullptr;
        const auto extentOf = [dc, created](const std::wstring &text) {
            SIZE size{};
            if (created)
                GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            return size.cx;
        };
        if (created) {
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            line("average\t" + std::to_string(metrics.tmAveCharWidth));
            line("lineheight\t" + std::to_string(metrics.tmHeight + metrics.tmExternalLeading));
            line("textheight\t" + std::to_string(metrics.tmHeight));
            for (const std::string &text : texts)
                line("width\t" + std::to_string(extentOf(widen(text))) + '\t' + text);
        }
        for (const HWND control : controls) {
            const RECT rect = placeOf(control, window);
            wchar_t className[64] = {};
            GetClassNameW(control, className, 64);
            const std::wstring text = textOf(control);
            line("control\t" + std::to_string(rect.left) + '\t' + std::to_string(rect.top) + '\t'
                 + std::to_string(rect.right - rect.left) + '\t'
                 + std::to_string(rect.bottom - rect.top) + '\t' + std::to_string(extentOf(text))
                 + '\t' + narrow(className) + '\t' + narrow(text));
        }
        if (original)
            SelectObject(dc, original);
        if (created)
            DeleteObject(created);
        DeleteDC(dc);
    }

    FILE *file = _wfopen((folder + L"\\report.txt").c_str(), L"wb");
    if (!file)
        return 1;
    std::fwrite(report.data(), 1, report.size(), file);
    return std::fclose(file) == 0 ? 0 : 1;
}
