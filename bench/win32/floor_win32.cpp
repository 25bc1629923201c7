// The floor the Windows console with its scope open is measured against, in
// the same toolkit (GDI), with no card library, procedures or samples:
//
// - a stand-in for Form1: a window of its size with its controls, made from
//   the same description, in the same font and of the same common controls
//   (6, through the console's manifest) as the console makes them, which
//   paints 17 console lines (16 of a channel and its reading, one of the
//   sample limit) as the console lays them out and draws them;
// - a window of the scope's default size that paints 16 polylines (one per
//   channel's lane, a low and a high point per pixel column, computed once at
//   start) into a memory bitmap and blits it.
//
// A click on the stand-in's AD button runs the 50 ms timer for the 41 ticks
// of an acquisition; each tick sets the count box, draws the console lines
// again and the scope's polylines.
//
//   zk583-floor-win32               the two windows; AD starts the ticks
//   zk583-floor-win32 --no-scope    Form1's stand-in alone
#include "dibsection.h"
#include "form1description.h"
#include "dpi.h"
#include "gdimetrics.h"
#include "layout.h"
#include "utf16.h"
#include "windowfont.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cwchar>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// Ticks of an acquisition: 200,000 samples in batches of 5,000.
constexpr int acquisitionTicks = 41;
constexpr int samplesPerTick = 5000;
constexpr int sampleLimit = 200000;
constexpr UINT_PTR tickTimerId = 1;
/// Lines of a channel and its reading the console prints at each tick.
constexpr int channelLines = 16;
/// Columns between two print zones, as the console's.
constexpr int zoneColumns = 14;
/// The first control's identifier; each control's is this plus its row.
constexpr int firstControlId = 100;
constexpr const wchar_t *formClass = L"ZK583FloorForm1";
constexpr const wchar_t *scopeClass = L"ZK583FloorScope";
/// Form1's window styles.
constexpr DWORD formStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

/// The scope's picture below its controls, in pixels at 96 dpi.
constexpr int scopeWidth = 760;
constexpr int scopeHeight = 560;

/// A run of console text: where it starts, in pixels, and what it says.
struct Run
{
    int x = 0;
    int y = 0;
    std::wstring text;
};

struct Floor
{
    // The stand-in for Form1.
    HWND form = nullptr;
    std::array<HWND, form1::controls.size()> controls{};
    HWND countBox = nullptr;
    HFONT font = nullptr;
    int formWidth = 0;
    int formHeight = 0;
    win32::MemoryBitmap formMemory;
    int zone = 1;                   ///< the second print zone's left edge, pixels
    int lineHeight = 1;             ///< pixels
    RECT consoleArea{};             ///< what the lines cover, redrawn at each tick
    std::vector<Run> runs;          ///< in line order

    // The stand-in for the scope.
    HWND scope = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::vector<POINT>> lines;  ///< per lane, two points per column
    win32::MemoryBitmap memory;
    HPEN pen = nullptr;

    int ticks = 0;
};

Floor floorState;

int twipsToPixels(int twips, int dpi)
{
    return MulDiv(twips, dpi, form1::twipsPerInch);
}

/// The reading a channel's line shows at a tick: four digits, as a mid-scale code.
int reading(int tick, int channel)
{
    return 2048 + tick + channel;
}

/// The console's lines at tick, as it prints them: "CH n " at the left and
/// "Data n " at the second print zone, then the sample limit.
void layOut(int tick)
{
    Floor &f = floorState;
    f.runs.resize(2 * channelLines + 1);
    wchar_t text[32];
    for (int line = 0; line < channelLines; ++line) {
        Run &channel = f.runs[2 * static_cast<std::size_t>(line)];
        Run &data = f.runs[2 * static_cast<std::size_t>(line) + 1];
        std::swprintf(text, std::size(text), L"CH %d ", line);
        channel = Run{0, line * f.lineHeight, text};
        std::swprintf(text, std::size(text), L"Data %d ", reading(tick, line));
        data = Run{f.zone, line * f.lineHeight, text};
    }
    std::swprintf(text, std::size(text), L"max l= %d ", sampleLimit);
    f.runs.back() = Run{0, channelLines * f.lineHeight, text};
}

/// Font metrics and the area the console lines cover, measured once in the window's font.
void measureConsole(HDC dc)
{
    Floor &f = floorState;
    const HGDIOBJ original = SelectObject(dc, f.font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int column = std::max(1, static_cast<int>(metrics.tmAveCharWidth));
    f.lineHeight = std::max(1, static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading));
    f.zone = zoneColumns * column;
    int right = 0;
    for (int tick = 0; tick <= acquisitionTicks; ++tick) {
        layOut(tick);
        for (const Run &run : f.runs) {
            SIZE size{};
            GetTextExtentPoint32W(dc, run.text.c_str(), static_cast<int>(run.text.size()), &size);
            right = std::max(right, run.x + static_cast<int>(size.cx));
        }
    }
    SelectObject(dc, original);
    // One column more: a glyph may reach past its advance.
    f.consoleArea = RECT{0, 0, right + column, (channelLines + 1) * f.lineHeight};
    layOut(0);
}

/// Form1's surface as the console paints it: its face, and the console lines
/// over it, into a memory bitmap blitted to the window.
void paintForm(HWND window)
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(window, &ps);
    if (!dc)
        return;
    Floor &f = floorState;
    const RECT area = ps.rcPaint;
    const HDC memory = f.formMemory.dc();
    FillRect(memory, &area, GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ originalFont = SelectObject(memory, f.font);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, GetSysColor(COLOR_WINDOWTEXT));
    SetTextAlign(memory, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    for (const Run &run : f.runs) {
        if (run.y >= area.bottom)
            break;
        if (run.y + f.lineHeight <= area.top)
            continue;
        ExtTextOutW(memory, run.x, run.y, 0, nullptr, run.text.c_str(),
                    static_cast<UINT>(run.text.size()), nullptr);
    }
    SelectObject(memory, originalFont);
    BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, memory,
           area.left, area.top, SRCCOPY);
    EndPaint(window, &ps);
}

void tick()
{
    Floor &f = floorState;
    ++f.ticks;
    layOut(f.ticks);
    SetWindowTextW(f.countBox, std::to_wstring(std::min(samplesPerTick * f.ticks, sampleLimit)).c_str());
    InvalidateRect(f.form, &f.consoleArea, FALSE);
    if (f.scope)
        InvalidateRect(f.scope, nullptr, FALSE);
    if (f.ticks >= acquisitionTicks)
        KillTimer(f.form, tickTimerId);
}

LRESULT CALLBACK formProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        const int row = LOWORD(wParam) - firstControlId;
        if (HIWORD(wParam) == BN_CLICKED && row >= 0 && row < static_cast<int>(form1::controls.size())
            && form1::controls[static_cast<std::size_t>(row)].name == "AD") {
            floorState.ticks = 0;
            SetTimer(window, tickTimerId, form1::timer1IntervalMs, nullptr);
        }
        return 0;
    }
    case WM_TIMER:
        if (wParam == tickTimerId) {
            tick();
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        paintForm(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

/// The 16 polylines, as the scope strokes an envelope: in each lane's trace
/// area, per column a point at its high and one at its low.
void computeLines(int width, int height, int dpi)
{
    // Laid out as the scope lays out its picture, in the font it draws with.
    win32::GdiTextMetrics metrics;
    metrics.setFont(win32::messageFont(static_cast<UINT>(dpi)));
    const scope::Layout layout(width, height, metrics);
    const scope::Box plot = layout.plot();
    const int columns = plot.width();
    for (int k = 0; k < 16; ++k) {
        const scope::Box area = scope::Layout::traceArea(layout.lane(k, 16));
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

void paintScope(HWND window)
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(window, &ps);
    if (!dc)
        return;
    Floor &f = floorState;
    const RECT all{0, 0, f.width, f.height};
    const HDC memory = f.memory.dc();
    SetBkColor(memory, RGB(255, 255, 255));
    ExtTextOutW(memory, 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
    const HGDIOBJ original = SelectObject(memory, f.pen);
    for (const std::vector<POINT> &line : f.lines)
        Polyline(memory, line.data(), static_cast<int>(line.size()));
    SelectObject(memory, original);
    GdiFlush();
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top,
           memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    EndPaint(window, &ps);
}

LRESULT CALLBACK scopeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        paintScope(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerClass(HINSTANCE instance, const wchar_t *name, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0;
}

/// The stand-in for Form1, its controls from the window's description.
bool createForm(HINSTANCE instance, int dpi)
{
    Floor &f = floorState;
    const LOGFONTW font = win32::windowFont(static_cast<UINT>(dpi));
    f.font = CreateFontIndirectW(&font);
    f.formWidth = twipsToPixels(form1::clientWidthTwips, dpi);
    f.formHeight = twipsToPixels(form1::clientHeightTwips, dpi);
    if (!f.font || !f.formMemory.makeTopDown(f.formWidth, f.formHeight))
        return false;
    measureConsole(f.formMemory.dc());

    RECT frame{0, 0, f.formWidth, f.formHeight};
    AdjustWindowRectEx(&frame, formStyle, FALSE, 0);
    f.form = CreateWindowExW(0, formClass, L"ZK583 floor", formStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                             instance, nullptr);
    if (!f.form)
        return false;
    for (std::size_t row = 0; row < form1::controls.size(); ++row) {
        const form1::Control &control = form1::controls[row];
        const wchar_t *className = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        DWORD exStyle = 0;
        if (control.kind == form1::Kind::Button) {
            className = L"BUTTON";
            style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
        } else if (control.kind == form1::Kind::ReadOnlyBox) {
            className = L"EDIT";
            style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_READONLY | ES_AUTOHSCROLL;
            exStyle = WS_EX_CLIENTEDGE;
        }
        f.controls[row] = CreateWindowExW(
            exStyle, className, win32::widen(control.text).c_str(), style,
            twipsToPixels(control.left, dpi), twipsToPixels(control.top, dpi),
            twipsToPixels(control.width, dpi), twipsToPixels(control.height, dpi), f.form,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstControlId + static_cast<int>(row))),
            instance, nullptr);
        if (!f.controls[row])
            return false;
        SendMessageW(f.controls[row], WM_SETFONT, reinterpret_cast<WPARAM>(f.font), FALSE);
        if (control.name == form1::boxControl(console::Box::TAD_TEXT))
            f.countBox = f.controls[row];
    }
    return f.countBox != nullptr;
}

bool createScope(HINSTANCE instance, int dpi)
{
    Floor &f = floorState;
    f.width = MulDiv(scopeWidth, dpi, 96);
    f.height = MulDiv(scopeHeight, dpi, 96);
    computeLines(f.width, f.height, dpi);
    if (!f.memory.makeTopDown(f.width, f.height))
        return false;
    f.pen = CreatePen(PS_SOLID, 1, RGB(0x00, 0x50, 0xC8));  // the scope's trace colour

    RECT frame{0, 0, f.width, f.height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    f.scope = CreateWindowExW(0, scopeClass, L"ZK583 floor scope", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                              nullptr, instance, nullptr);
    return f.scope != nullptr;
}

int showFloor(HINSTANCE instance, bool withScope)
{
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (!registerClass(instance, formClass, formProcedure) || !registerClass(instance, scopeClass, scopeProcedure)
        || !createForm(instance, dpi) || (withScope && !createScope(instance, dpi)))
        return 1;
    Floor &f = floorState;
    ShowWindow(f.form, SW_SHOWNORMAL);
    UpdateWindow(f.form);
    if (f.scope) {
        ShowWindow(f.scope, SW_SHOWNORMAL);
        UpdateWindow(f.scope);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The dialog keys (Tab, Return) in the stand-in, as in Form1.
        if (IsDialogMessageW(f.form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int)
{
    SetProcessDPIAware();  // the console sees the screen in its own pixels too
    INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&commonControls);
    const bool withScope = !arguments || !std::wcsstr(arguments, L"--no-scope");
    return showFloor(instance, withScope);
}
