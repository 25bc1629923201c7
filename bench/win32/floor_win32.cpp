// The floor the Windows console's scope window is measured against, in the
// same toolkit (GDI): a window of the scope's size that, once clicked, paints
// at each 50 ms tick of an acquisition's 41 ticks 16 polylines (one per
// channel's lane, a low and a high point per pixel column, computed once at
// start) into a memory bitmap and blits it. No card library, no samples.
//
//   zk583-floor-win32    the floor's window; a left click starts the ticks
#include "scopelayout.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

/// Ticks of an acquisition: 200,000 samples in batches of 5,000.
constexpr int acquisitionTicks = 41;
constexpr UINT tickMs = 50;
constexpr UINT_PTR tickTimerId = 1;
constexpr const wchar_t *floorClass = L"ZK583FloorScope";

namespace layout = win32::scopelayout;

struct Floor
{
    int width = 0;
    int height = 0;
    std::vector<std::vector<POINT>> lines;  ///< per lane, two points per column
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HPEN pen = nullptr;
    int ticks = acquisitionTicks;           ///< none runs until the click
};

Floor floorState;

/// The 16 polylines, as the scope strokes an envelope: in each lane's trace
/// area, per column a point at its high and one at its low.
void computeLines(int width, int height, int dpi)
{
    const layout::Box plot = layout::plot(width, height, dpi);
    const int columns = plot.width();
    for (int k = 0; k < 16; ++k) {
        const layout::Box area = layout::trace(layout::lane(plot, k, 16), dpi);
        const double middle = (area.top + area.bottom) / 2.0;
        const double half = 0.45 * area.height();
        const double cycles = 1 << (k % 8);  // across the plot
        std::vector<POINT> line;
        line.reserve(2 * static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const double a = std::sin(2 * std::numbers::pi * cycles * c / columns);
            const double b = std::sin(2 * std::numbers::pi * cycles * (c + 1) / columns);
            line.push_back(POINT{plot.left + c, static_cast<LONG>(middle - half * std::max(a, b))});
            line.push_back(POINT{plot.left + c, static_cast<LONG>(middle - half * std::min(a, b))});
        }
        floorState.lines.push_back(std::move(line));
    }
}

void paint(HWND window)
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(window, &ps);
    if (!dc)
        return;
    Floor &f = floorState;
    const RECT all{0, 0, f.width, f.height};
    SetBkColor(f.memory, RGB(255, 255, 255));
    ExtTextOutW(f.memory, 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
    const HGDIOBJ original = SelectObject(f.memory, f.pen);
    for (const std::vector<POINT> &line : f.lines)
        Polyline(f.memory, line.data(), static_cast<int>(line.size()));
    SelectObject(f.memory, original);
    GdiFlush();
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top,
           f.memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    EndPaint(window, &ps);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        floorState.ticks = 0;
        SetTimer(window, tickTimerId, tickMs, nullptr);
        return 0;
    case WM_TIMER:
        if (wParam == tickTimerId) {
            InvalidateRect(window, nullptr, FALSE);
            if (++floorState.ticks >= acquisitionTicks)
                KillTimer(window, tickTimerId);
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        paint(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int showFloor(HINSTANCE instance)
{
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    Floor &f = floorState;
    f.width = layout::scaled(layout::defaultWidth, dpi);
    f.height = layout::scaled(layout::defaultHeight, dpi);
    computeLines(f.width, f.height, dpi);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = f.width;
    info.bmiHeader.biHeight = -f.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    f.memory = CreateCompatibleDC(nullptr);
    f.bitmap = CreateDIBSection(f.memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!f.memory || !f.bitmap)
        return 1;
    SelectObject(f.memory, f.bitmap);
    f.pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 170));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = floorClass;
    if (!RegisterClassExW(&windowClass))
        return 1;
    RECT frame{0, 0, f.width, f.height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    const HWND window = CreateWindowExW(0, floorClass, L"ZK583 floor scope", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                        nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    SetProcessDPIAware();  // the console sees the screen in its own pixels too
    return showFloor(instance);
}
