#include "scopewindow.h"

#include "dibsection.h"

#include "consoleaccessible.h"
#include "dpi.h"
#include "windowprocedure.h"
#include "pngencoder.h"
#include "runningflag.h"
#include "scopelayout.h"
#include "utf16.h"

#include <windowsx.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>

#include "fatalerror.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace win32 {

namespace {

constexpr const wchar_t *windowClassName = L"ZK583Scope";
constexpr const wchar_t *windowTitle = L"Scope";
constexpr UINT_PTR tickTimerId = 1;
/// At most this long, in ms, after a change of the view made here, the
/// screen-reader table follows it: the acquisition's tick.
constexpr UINT tickMs = 50;
constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD windowExStyle = 0;
/// Codes of the card's 12-bit converter.
constexpr std::int32_t converterCodes = 4096;

// The context menu's commands; a channel's is firstChannelCommand plus its index in the scan.
constexpr UINT zoomInCommand = 1;
constexpr UINT zoomOutCommand = 2;
constexpr UINT earlierCommand = 3;
constexpr UINT laterCommand = 4;
constexpr UINT homeCommand = 5;
constexpr UINT endCommand = 6;
constexpr UINT fitAllCommand = 7;
constexpr UINT copyCommand = 8;
constexpr UINT saveCommand = 9;
constexpr UINT showAllCommand = 10;
constexpr UINT firstChannelCommand = 100;
constexpr int menuChannels = 16;

/// Zoom of one key press or menu command: the span halves or doubles.
constexpr double zoomStep = 2.0;
/// Pan of one arrow key: a quarter of the span.
constexpr double panStep = 0.25;
/// Zoom of one notch of the mouse wheel.
constexpr double wheelZoom = 0.8;

// Colours. Only the traces and the text are dark; the grid stays light, so
// that it never reads as signal.
constexpr COLORREF background = RGB(255, 255, 255);
constexpr COLORREF gridColour = RGB(226, 226, 226);
constexpr COLORREF laneColour = RGB(190, 190, 190);
constexpr COLORREF traceColour = RGB(0, 0, 170);
constexpr COLORREF cursorColour = RGB(255, 150, 150);
constexpr COLORREF textColour = RGB(0, 0, 0);

/// value with `decimals` digits after the point, whatever the locale.
std::string fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "-";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

/// The system's text for a Windows error code, without its line end.
std::wstring systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty())
        message = L"Windows error " + std::to_wstring(error);
    return message + L" (error " + std::to_wstring(error) + L")";
}

/// Writes bytes to path whole, or leaves any file of that name as it was:
/// they go to a hidden file beside it, which is renamed into place once
/// written and flushed. Returns the error, or ERROR_SUCCESS.
DWORD writeWhole(const std::wstring &path, const std::vector<std::uint8_t> &bytes)
{
    const std::wstring part = path + L".part";
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD error = ERROR_SUCCESS;
    std::size_t written = 0;
    while (written < bytes.size() && error == ERROR_SUCCESS) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        DWORD done = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr))
            error = GetLastError();
        else if (done == 0)
            error = ERROR_WRITE_FAULT;
        written += done;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && error == ERROR_SUCCESS)
        error = GetLastError();
    if (error == ERROR_SUCCESS
        && !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileW(part.c_str());
        return error;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ERROR_SUCCESS;
}

RECT toRect(const scopelayout::Box &box)
{
    return RECT{box.left, box.top, box.right, box.bottom};
}

/// A colour as a 32-bit bitmap's pixel holds it: 0x00RRGGBB.
std::uint32_t dibPixel(COLORREF colour)
{
    return (std::uint32_t{GetRValue(colour)} << 16) | (std::uint32_t{GetGValue(colour)} << 8) | GetBValue(colour);
}

void fill(HDC dc, const RECT &rect, COLORREF colour)
{
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

void line(HDC dc, int x0, int y0, int x1, int y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

/// Text clipped to box, placed at (x, y) with the given alignment.
void text(HDC dc, const RECT &box, int x, int y, UINT align, const std::string &utf8)
{
    const std::wstring wide = widen(utf8);
    SetTextAlign(dc, align | TA_NOUPDATECP);
    ExtTextOutW(dc, x, y, ETO_CLIPPED, &box, wide.c_str(), static_cast<UINT>(wide.size()), nullptr);
}

} // namespace

ScopeWindow::ScopeWindow(const procedures::Procedures &procedures, std::function<bool()> running)
    : m_procedures(procedures)
    , m_running(std::move(running))
{
}

ScopeWindow::~ScopeWindow()
{
    if (m_window)
        DestroyWindow(m_window);
    if (m_accessible)
        m_accessible->Release();
    if (m_font)
        DeleteObject(m_font);
}

void ScopeWindow::open(HINSTANCE instance, HWND owner)
{
    if (m_window) {
        if (IsIconic(m_window))
            ShowWindow(m_window, SW_RESTORE);
        SetForegroundWindow(m_window);
        return;
    }
    if (!registerWindowClass<ScopeWindow>(instance, windowClassName)) {
        MessageBeep(MB_ICONWARNING);
        return;
    }
    // Not owned: the scope is a window of its own, in the taskbar, and
    // neither follows Form1 nor covers it.
    if (!CreateWindowExW(windowExStyle, windowClassName, windowTitle, windowStyle, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this)) {
        MessageBeep(MB_ICONWARNING);
        return;
    }
    applyDpi(windowDpi(m_window));
    // Its default size at its DPI, within the screen it opens on.
    RECT frame = windowRectForClient(scopelayout::scaled(scopelayout::defaultWidth, static_cast<int>(m_dpi)),
                                     scopelayout::scaled(scopelayout::defaultHeight, static_cast<int>(m_dpi)),
                                     windowStyle, windowExStyle, m_dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT place{};
    GetWindowRect(m_window, &place);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    if (GetMonitorInfoW(MonitorFromWindow(owner ? owner : m_window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT &work = monitor.rcWork;
        width = std::min<int>(width, work.right - work.left);
        height = std::min<int>(height, work.bottom - work.top);
        place.left = std::clamp<int>(place.left, work.left, work.right - width);
        place.top = std::clamp<int>(place.top, work.top, work.bottom - height);
    }
    SetWindowPos(m_window, nullptr, place.left, place.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    tick();
    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
}

void ScopeWindow::applyDpi(UINT dpi)
{
    m_dpi = dpi;
    const LOGFONTW font = messageFont(dpi);
    if (const HFONT created = CreateFontIndirectW(&font)) {
        if (m_font)
            DeleteObject(m_font);
        m_font = created;
    }
    const HDC screen = GetDC(m_window);
    if (screen) {
        const HGDIOBJ original = SelectObject(screen, m_font);
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(screen, &metrics))
            m_textHeight = std::max<int>(1, metrics.tmHeight);
        SelectObject(screen, original);
        ReleaseDC(m_window, screen);
    }
    InvalidateRect(m_window, nullptr, FALSE);
}

int ScopeWindow::columns() const
{
    RECT client{};
    GetClientRect(m_window, &client);
    return scopelayout::plot(client.right, client.bottom, static_cast<int>(m_dpi)).width();
}

scope::Readout ScopeWindow::pointerReadout() const
{
    if (!m_view || !m_pointerIn)
        return {};
    RECT client{};
    GetClientRect(m_window, &client);
    const scopelayout::Box plot = scopelayout::plot(std::max<int>(1, client.right), std::max<int>(1, client.bottom),
                                                    static_cast<int>(m_dpi));
    if (m_pointer.x < plot.left || m_pointer.x >= plot.right || m_pointer.y < plot.top || m_pointer.y >= plot.bottom)
        return {};
    return m_view->readout(m_pointer.x - plot.left + 0.5, plot.width());
}

std::wstring ScopeWindow::describeTable()
{
    refreshTable();
    const scope::Readout readout = pointerReadout();
    if (!readout.valid)
        return m_tableDescription;
    return m_tableDescription + L"; under the pointer: " + widen(scope::View::readoutText(readout, *m_view));
}

void ScopeWindow::pointerMoved()
{
    InvalidateRect(m_window, nullptr, FALSE);  // the readout moves; the table stays
    if (m_accessible)
        NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, m_window, OBJID_CLIENT, m_accessible->consoleId());
}

double ScopeWindow::anchorAt(int x) const
{
    RECT client{};
    GetClientRect(m_window, &client);
    const scopelayout::Box plot = scopelayout::plot(client.right, client.bottom, static_cast<int>(m_dpi));
    if (x < plot.left || x >= plot.right)
        return 0.5;
    return (x - plot.left + 0.5) / plot.width();
}

void ScopeWindow::changed()
{
    m_dirty = true;
    if (!m_window)
        return;
    InvalidateRect(m_window, nullptr, FALSE);
    // A change made here (zoom, pan, channels, size) reaches the table at the
    // next tick, which no procedure may bring: a one-shot timer does.
    if (!m_ticking && !m_tickArmed)
        m_tickArmed = SetTimer(m_window, tickTimerId, tickMs, nullptr) != 0;
}

void ScopeWindow::tick()
{
    if (!m_window)
        return;
    if (m_tickArmed) {
        KillTimer(m_window, tickTimerId);
        m_tickArmed = false;
    }
    const RunningFlag ticking(m_ticking);
    const procedures::AcquisitionRecord record = m_procedures.acquisition();
    // Each code's reading is asked of the card library once per range, and
    // only once there are samples to read, so that an idle scope calls nothing.
    const bool samples = record.samples && record.samplesTaken > 0;
    if (m_view || samples) {
        if (!m_view || (samples && record.rangeCode != m_rangeCode)) {
            std::vector<double> table(converterCodes);
            for (std::int32_t code = 0; code < converterCodes; ++code)
                table[static_cast<std::size_t>(code)] = m_procedures.card().ADV(record.rangeCode, code);
            m_view.emplace(std::move(table));
            m_rangeCode = record.rangeCode;
            m_seenSamples = -1;
        }
        // Also when a new acquisition has taken nothing yet: the buffer the
        // old samples were in is being written again.
        const bool running = m_running();
        m_view->update({record.samples, record.samplesTaken, record.firstChannel, record.lastChannel,
                        record.scansPerSecond, record.number, running});
        if (record.samplesTaken != m_seenSamples || record.number != m_seenNumber || running != m_seenRunning) {
            m_seenSamples = record.samplesTaken;
            m_seenNumber = record.number;
            m_seenRunning = running;
            changed();
        }
    }
    // The table a screen reader reads follows the view at most once a tick.
    if (m_dirty) {
        m_dirty = false;
        m_tableStale = true;
        if (m_accessible && m_window)
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m_window, OBJID_CLIENT, m_accessible->consoleId());
    }
}

void ScopeWindow::refreshTable()
{
    if (m_tableStale) {
        m_tableStale = false;
        std::string span = "no samples";
        if (m_view && m_view->scans() > 0) {
            span = fixed(m_view->firstSeconds(), 4) + " s to " + fixed(m_view->lastSeconds(), 4) + " s";
            if (m_view->running())
                span += m_view->follow() == scope::View::Follow::Newest ? ", live" : ", acquisition running";
        }
        m_tableDescription = L"Min, max, mean and RMS in mV of each shown channel over the span on screen: "
            + widen(span);
        std::wstring text;
        const std::string table = m_view ? m_view->tableText()
                                         : std::string("Channel\tMin (mV)\tMax (mV)\tMean (mV)\tRMS (mV)\n");
        for (const wchar_t c : widen(table)) {
            if (c == L'\n')
                text += L'\r';
            text += c;
        }
        m_table = std::move(text);
    }
}

void ScopeWindow::render()
{
    RECT client{};
    GetClientRect(m_window, &client);
    const int width = std::max<int>(1, client.right);
    const int height = std::max<int>(1, client.bottom);
    if ((!m_frame.bits() || width != m_frame.width() || height != m_frame.height())
        && !m_frame.makeTopDown(width, height))
        return;

    const HDC dc = m_frame.dc();
    std::uint32_t *const bits = m_frame.bits();
    const int dpi = static_cast<int>(m_dpi);
    const RECT all{0, 0, width, height};
    fill(dc, all, background);
    const HGDIOBJ originalFont = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, textColour);
    const scopelayout::Box plot = scopelayout::plot(width, height, dpi);
    const RECT readoutStrip{scopelayout::scaled(4, dpi), 0, width, plot.top};
    const int readoutY = std::max(0, (plot.top - m_textHeight) / 2);

    const std::vector<int> shown = m_view ? m_view->shownChannels() : std::vector<int>();
    if (!m_view || m_view->scans() <= 0 || shown.empty()) {
        text(dc, readoutStrip, readoutStrip.left, readoutY, TA_LEFT | TA_TOP,
             !m_view || m_view->scans() <= 0
                 ? "No samples yet: the scope shows what the continuous acquisition (AD连续) takes."
                 : "No channel shown: right-click to choose channels.");
        SelectObject(dc, originalFont);
        GdiFlush();
        return;
    }
    const scope::View &view = *m_view;
    const int cols = plot.width();
    const int lanes = static_cast<int>(shown.size());
    const HPEN gridPen = CreatePen(PS_SOLID, 1, gridColour);
    const HPEN lanePen = CreatePen(PS_SOLID, 1, laneColour);
    const HPEN tracePen = CreatePen(PS_SOLID, 1, traceColour);
    const HPEN cursorPen = CreatePen(PS_SOLID, 1, cursorColour);
    const HGDIOBJ originalPen = SelectObject(dc, gridPen);

    // The cursor: where the pointer is over the plot, and what lies there.
    const scope::Readout readout = pointerReadout();

    // The lanes' grids, labels, edges and (with no readout) names, as kept;
    // the time grid goes under them, on the background they leave.
    const bool namesInLayer = !readout.valid;
    const bool layered = drawLanesLayer(plot, shown, namesInLayer);
    if (layered) {
        BitBlt(dc, 0, 0, width, height, m_layer.dc(), 0, 0, SRCCOPY);
        GdiFlush();
    }

    // The time grid across every lane, its labels below the plot.
    const RECT axisStrip{0, plot.bottom, width, height};
    const int timeLabels = std::max(1, cols / scopelayout::scaled(90, dpi));
    const std::uint32_t backgroundPixel = dibPixel(background);
    const std::uint32_t gridPixel = dibPixel(gridColour);
    for (const scope::Tick &tick : view.timeTicks(timeLabels)) {
        const int x = plot.left
            + static_cast<int>(std::lround(view.columnX(tick.value * view.scansPerSecond(), cols)));
        if (x < plot.left || x >= plot.right)
            continue;
        if (layered) {
            for (int y = std::max(0, plot.top); y < std::min(plot.bottom, height); ++y) {
                std::uint32_t &pixel = bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
                                            + static_cast<std::size_t>(x)];
                if ((pixel & 0xFFFFFF) == backgroundPixel)
                    pixel = gridPixel;
            }
        } else {
            SelectObject(dc, gridPen);
            line(dc, x, plot.top, x, plot.bottom);
        }
        text(dc, axisStrip, x, plot.bottom + scopelayout::scaled(3, dpi), TA_CENTER | TA_TOP, tick.label);
    }
    text(dc, axisStrip, width - scopelayout::scaled(4, dpi), plot.bottom + scopelayout::scaled(3, dpi),
         TA_RIGHT | TA_TOP, "s");

    view.traces(cols, m_traces);
    std::vector<int> tops(static_cast<std::size_t>(cols));
    std::vector<int> bottoms(static_cast<std::size_t>(cols));
    std::vector<POINT> points;
    std::vector<DWORD> counts;
    for (int li = 0; li < lanes; ++li) {
        const int k = shown[static_cast<std::size_t>(li)];
        const scopelayout::Box lane = scopelayout::lane(plot, li, lanes);
        const scopelayout::Box area = scopelayout::trace(lane, dpi);
        const auto yOf = [&](double millivolts) {
            return static_cast<int>(std::lround(view.laneY(millivolts, area.top, area.height())));
        };
        if (!namesInLayer)
            drawLaneName(dc, plot, li, lanes, k, readout);

        // The trace, kept inside the plot.
        const scope::Trace &trace = m_traces[static_cast<std::size_t>(k)];
        SelectObject(dc, tracePen);
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, plot.left, area.top, plot.right, area.bottom);
        if (trace.drawSamples) {
            // Few samples per column: the samples themselves, joined by lines,
            // each at the middle of the time it spans.
            points.clear();
            for (const scope::SamplePoint &sample : trace.points) {
                const double x = plot.left + view.columnX(static_cast<double>(sample.index) + 0.5, cols);
                points.push_back(POINT{static_cast<LONG>(std::lround(x)), yOf(view.millivolts(sample.value))});
            }
            if (points.size() == 1)
                points.push_back(POINT{points[0].x + 1, points[0].y});
            if (points.size() > 1)
                Polyline(dc, points.data(), static_cast<int>(points.size()));
        } else {
            // One stroke per column from its min to its max; a stroke reaches
            // halfway to a neighbour it does not overlap, so that a steep
            // edge shows no gap.
            const int n = std::min<int>(cols, static_cast<int>(trace.columns.size()));
            for (int c = 0; c < n; ++c) {
                const scope::ColumnRange &range = trace.columns[static_cast<std::size_t>(c)];
                if (range.empty())
                    continue;
                tops[static_cast<std::size_t>(c)] = yOf(view.millivolts(range.max));
                bottoms[static_cast<std::size_t>(c)] = yOf(view.millivolts(range.min));
            }
            points.clear();
            counts.clear();
            for (int c = 0; c < n; ++c) {
                if (trace.columns[static_cast<std::size_t>(c)].empty())
                    continue;
                int top = tops[static_cast<std::size_t>(c)];
                int bottom = bottoms[static_cast<std::size_t>(c)];
                for (const int m : {c - 1, c + 1}) {
                    if (m < 0 || m >= n || trace.columns[static_cast<std::size_t>(m)].empty())
                        continue;
                    const int otherTop = tops[static_cast<std::size_t>(m)];
                    const int otherBottom = bottoms[static_cast<std::size_t>(m)];
                    if (otherBottom < tops[static_cast<std::size_t>(c)])
                        top = std::min(top, (otherBottom + tops[static_cast<std::size_t>(c)] + 1) / 2);
                    else if (otherTop > bottoms[static_cast<std::size_t>(c)])
                        bottom = std::max(bottom, (otherTop + bottoms[static_cast<std::size_t>(c)]) / 2);
                }
                const LONG x = plot.left + c;
                points.push_back(POINT{x, top});
                points.push_back(POINT{x, bottom + 1});  // a line leaves out its last pixel
                counts.push_back(2);
            }
            if (!counts.empty())
                PolyPolyline(dc, points.data(), counts.data(), static_cast<DWORD>(counts.size()));
        }
        RestoreDC(dc, saved);
    }

    // What the strip above the plot says: the time under the pointer, or the span.
    std::string heading;
    if (readout.valid) {
        heading = "t = " + fixed(readout.seconds, 6) + " s";
    } else {
        heading = fixed(view.firstSeconds(), 4) + " s to " + fixed(view.lastSeconds(), 4) + " s of "
            + fixed(view.scans() / std::max(1.0, view.scansPerSecond()), 4) + " s";
        if (view.running())
            heading += view.follow() == scope::View::Follow::None ? ", acquisition running" : ", live";
    }
    text(dc, readoutStrip, readoutStrip.left, readoutY, TA_LEFT | TA_TOP, heading);
    text(dc, RECT{plot.right, 0, width, plot.top}, width - scopelayout::scaled(4, dpi), readoutY,
         TA_RIGHT | TA_TOP, "mV");
    if (readout.valid) {
        SelectObject(dc, cursorPen);
        line(dc, m_pointer.x, plot.top, m_pointer.x, plot.bottom);
    }

    SelectObject(dc, originalPen);
    SelectObject(dc, originalFont);
    DeleteObject(gridPen);
    DeleteObject(lanePen);
    DeleteObject(tracePen);
    DeleteObject(cursorPen);
    GdiFlush();
}

bool ScopeWindow::drawLanesLayer(const scopelayout::Box &plot, const std::vector<int> &shown, bool names)
{
    const scope::View &view = *m_view;
    const int dpi = static_cast<int>(m_dpi);
    const int lanes = static_cast<int>(shown.size());
    char numbers[160];
    const int width = m_frame.width();
    const int height = m_frame.height();
    std::snprintf(numbers, sizeof numbers, "%dx%d@%d %.17g..%.17g mV %s", width, height, dpi,
                  view.bottomMillivolts(), view.topMillivolts(), names ? "names" : "");
    std::string key = numbers;
    key += view.channelName(0);
    for (const int k : shown) {
        key += ' ';
        key += std::to_string(k);
    }
    if (m_layer.dc() && key == m_layerKey)
        return true;
    if (!m_layer.makeTopDown(width, height)) {
        m_layerKey.clear();
        return false;
    }
    m_layerKey = key;

    const HDC dc = m_layer.dc();
    fill(dc, RECT{0, 0, width, height}, background);
    const HGDIOBJ originalFont = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, textColour);
    const HPEN gridPen = CreatePen(PS_SOLID, 1, gridColour);
    const HPEN lanePen = CreatePen(PS_SOLID, 1, laneColour);
    const HGDIOBJ originalPen = SelectObject(dc, gridPen);
    for (int li = 0; li < lanes; ++li) {
        const scopelayout::Box lane = scopelayout::lane(plot, li, lanes);
        const scopelayout::Box area = scopelayout::trace(lane, dpi);
        // The lane's millivolt grid, labelled on the right where there is room.
        const RECT scaleBox{plot.right + scopelayout::scaled(3, dpi), lane.top, width, lane.bottom};
        const int mvLabels = std::max(1, area.height() / (2 * m_textHeight));
        for (const scope::Tick &tick : view.millivoltTicks(mvLabels)) {
            const int y = static_cast<int>(std::lround(view.laneY(tick.value, area.top, area.height())));
            SelectObject(dc, gridPen);
            line(dc, plot.left, y, plot.right, y);
            const int labelY = std::clamp(y - m_textHeight / 2, lane.top, std::max(lane.top, lane.bottom - m_textHeight));
            text(dc, scaleBox, scaleBox.left, labelY, TA_LEFT | TA_TOP, tick.label);
        }
        if (li > 0) {
            SelectObject(dc, lanePen);
            line(dc, plot.left - scopelayout::scaled(4, dpi), lane.top, plot.right, lane.top);
        }
        if (names)
            drawLaneName(dc, plot, li, lanes, shown[static_cast<std::size_t>(li)], scope::Readout());
    }
    SelectObject(dc, originalPen);
    SelectObject(dc, originalFont);
    DeleteObject(gridPen);
    DeleteObject(lanePen);
    GdiFlush();
    return true;
}

void ScopeWindow::drawLaneName(HDC dc, const scopelayout::Box &plot, int li, int lanes, int channel,
                               const scope::Readout &readout) const
{
    const int dpi = static_cast<int>(m_dpi);
    const scopelayout::Box lane = scopelayout::lane(plot, li, lanes);
    // The channel's name, and its reading under the pointer.
    std::string name = m_view->channelName(channel);
    if (readout.valid)
        name += "  " + fixed(readout.millivolts[static_cast<std::size_t>(li)], 1) + " mV";
    const RECT nameBox{scopelayout::scaled(4, dpi), lane.top, plot.left - scopelayout::scaled(4, dpi), lane.bottom};
    text(dc, nameBox, nameBox.left, lane.top + std::max(0, (lane.height() - m_textHeight) / 2), TA_LEFT | TA_TOP,
         name);
}

void ScopeWindow::paint()
{
    PAINTSTRUCT ps;
    const HDC windowDc = BeginPaint(m_window, &ps);
    if (!windowDc)
        return;
    render();
    if (m_frame.bits())
        BitBlt(windowDc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, m_frame.dc(), ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    EndPaint(m_window, &ps);
}

bool ScopeWindow::copyPicture()
{
    render();
    const std::uint32_t *const bits = m_frame.bits();
    if (!bits)
        return false;
    const int width = m_frame.width();
    const int height = m_frame.height();
    // A bottom-up 32-bit DIB, as the clipboard's readers expect most.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(height);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + pixelBytes);
    if (!memory)
        return false;
    auto *to = static_cast<std::uint8_t *>(GlobalLock(memory));
    if (!to) {
        GlobalFree(memory);
        return false;
    }
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(pixelBytes);
    std::memcpy(to, &header, sizeof header);
    for (int y = 0; y < height; ++y)
        std::memcpy(to + sizeof header + static_cast<std::size_t>(height - 1 - y) * rowBytes,
                    bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), rowBytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(m_window)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool given = SetClipboardData(CF_DIB, memory) != nullptr;
    CloseClipboard();
    if (!given)
        GlobalFree(memory);  // the clipboard owns it only once taken
    return given;
}

void ScopeWindow::savePicture()
{
    if (m_saving)
        return;
    bool chosen = false;
    wchar_t file[MAX_PATH * 4] = L"scope.png";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_window;
    dialog.lpstrFilter = L"PNG picture (*.png)\0*.png\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    dialog.lpstrTitle = L"Save picture";
    dialog.lpstrDefExt = L"png";
    // A folder that is not there is reported by the save itself, with the
    // system's reason, as is one that cannot be written.
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    {
        const RunningFlag saving(m_saving);
        chosen = GetSaveFileNameW(&dialog) != 0;
    }
    if (!chosen || !m_window)
        return;
    // The picture as it stands once the file is named.
    render();
    const std::vector<std::uint8_t> png = m_frame.bits() ? encodePng(m_frame.width(), m_frame.height(), m_frame.bits())
                                                 : std::vector<std::uint8_t>();
    const DWORD error = png.empty() ? ERROR_NOT_ENOUGH_MEMORY : writeWhole(file, png);
    if (error != ERROR_SUCCESS) {
        const std::wstring message = L"The picture could not be saved to\n" + std::wstring(file)
            + L"\n\n" + systemMessage(error);
        MessageBoxW(m_window, message.c_str(), L"Save picture", MB_OK | MB_ICONWARNING);
    }
}

HMENU ScopeWindow::makeMenu() const
{
    const HMENU menu = CreatePopupMenu();
    const HMENU channels = CreatePopupMenu();
    if (!menu || !channels) {
        if (menu)
            DestroyMenu(menu);
        if (channels)
            DestroyMenu(channels);
        return nullptr;
    }
    const int count = m_view ? std::min(m_view->channelCount(), menuChannels) : menuChannels;
    for (int k = 0; k < count; ++k) {
        const std::string name = m_view ? m_view->channelName(k) : "CH" + std::to_string(k);
        const bool shown = !m_view || m_view->channelShown(k);
        AppendMenuW(channels, MF_STRING | (shown ? MF_CHECKED : 0), firstChannelCommand + static_cast<UINT>(k),
                    widen(name).c_str());
    }
    AppendMenuW(channels, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(channels, MF_STRING, showAllCommand, L"Show &all");
    const UINT usable = m_view ? 0 : MF_GRAYED;
    AppendMenuW(menu, MF_STRING | usable, zoomInCommand, L"Zoom &in\t+");
    AppendMenuW(menu, MF_STRING | usable, zoomOutCommand, L"Zoom &out\t-");
    AppendMenuW(menu, MF_STRING | usable, earlierCommand, L"&Earlier\tLeft");
    AppendMenuW(menu, MF_STRING | usable, laterCommand, L"&Later\tRight");
    AppendMenuW(menu, MF_STRING | usable, homeCommand, L"&Start\tHome");
    AppendMenuW(menu, MF_STRING | usable, endCommand, L"&Newest\tEnd");
    AppendMenuW(menu, MF_STRING | usable, fitAllCommand, L"&Fit all\tF");
    AppendMenuW(menu, MF_POPUP | usable, reinterpret_cast<UINT_PTR>(channels), L"C&hannels");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, copyCommand, L"&Copy picture\tCtrl+C");
    AppendMenuW(menu, MF_STRING, saveCommand, L"Save &picture…\tCtrl+S");
    return menu;
}

void ScopeWindow::command(UINT id)
{
    if (id == copyCommand) {
        if (!copyPicture())
            MessageBeep(MB_ICONWARNING);
        return;
    }
    if (id == saveCommand) {
        savePicture();
        return;
    }
    if (!m_view)
        return;
    scope::View &view = *m_view;
    switch (id) {
    case zoomInCommand: view.zoom(1 / zoomStep); break;
    case zoomOutCommand: view.zoom(zoomStep); break;
    case earlierCommand: view.pan(-panStep); break;
    case laterCommand: view.pan(panStep); break;
    case homeCommand: view.home(); break;
    case endCommand: view.end(); break;
    case fitAllCommand: view.fitAll(); break;
    case showAllCommand:
        for (int k = 0; k < view.channelCount(); ++k)
            view.setChannelShown(k, true);
        break;
    default:
        if (id >= firstChannelCommand && id < firstChannelCommand + menuChannels) {
            const int k = static_cast<int>(id - firstChannelCommand);
            view.setChannelShown(k, !view.channelShown(k));
            break;
        }
        return;
    }
    changed();
}

bool ScopeWindow::key(WPARAM key)
{
    const bool control = GetKeyState(VK_CONTROL) & 0x8000;
    const bool alt = GetKeyState(VK_MENU) & 0x8000;
    if (alt)
        return false;
    if (control) {
        if (key == 'C')
            command(copyCommand);
        else if (key == 'S')
            command(saveCommand);
        else
            return false;
        return true;
    }
    switch (key) {
    case VK_ADD:
    case VK_OEM_PLUS: command(zoomInCommand); return true;
    case VK_SUBTRACT:
    case VK_OEM_MINUS: command(zoomOutCommand); return true;
    case VK_LEFT: command(earlierCommand); return true;
    case VK_RIGHT: command(laterCommand); return true;
    case VK_HOME: command(homeCommand); return true;
    case VK_END: command(endCommand); return true;
    case 'F': command(fitAllCommand); return true;
    default: return false;
    }
}

LRESULT ScopeWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam == tickTimerId) {
            tick();
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    case WM_PAINT:
        paint();
        return 0;
    case WM_SIZE:
        changed();
        return 0;
    case WM_DPICHANGED: {
        applyDpi(LOWORD(wParam));
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_KEYDOWN:
        if (key(wParam))
            return 0;
        break;
    case WM_MOUSEWHEEL: {
        if (!m_view)
            return 0;
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(m_window, &at);
        const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA);
        // Up, away from the user, zooms in about the pointer.
        m_view->zoom(std::pow(wheelZoom, notches), anchorAt(at.x));
        changed();
        return 0;
    }
    case WM_LBUTTONDOWN:
        SetFocus(m_window);
        m_dragging = true;
        m_dragX = GET_X_LPARAM(lParam);
        SetCapture(m_window);
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (m_dragging) {
            m_dragging = false;
            if (message == WM_LBUTTONUP)
                ReleaseCapture();
        }
        return 0;
    case WM_MOUSEMOVE: {
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Back over the window at the point it left from is a move too: the readout comes back.
        const bool moved = !m_pointerIn || at.x != m_pointer.x || at.y != m_pointer.y;
        if (!m_pointerIn) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_window, 0};
            TrackMouseEvent(&track);
        }
        m_pointerIn = true;
        m_pointer = at;
        if (m_dragging && m_view && at.x != m_dragX) {
            m_view->drag(at.x - m_dragX, columns());
            m_dragX = at.x;
            changed();
        } else if (moved) {
            pointerMoved();
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        m_pointerIn = false;
        pointerMoved();
        return 0;
    case WM_CONTEXTMENU: {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (at.x == -1 && at.y == -1) {
            at = POINT{0, 0};
            ClientToScreen(m_window, &at);
        }
        if (const HMENU menu = makeMenu()) {
            const UINT chosen = static_cast<UINT>(TrackPopupMenu(
                menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, m_window, nullptr));
            DestroyMenu(menu);
            if (chosen)
                command(chosen);
        }
        return 0;
    }
    case WM_GETOBJECT:
        if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
            if (!m_accessible) {
                IAccessible *standard = nullptr;
                if (FAILED(CreateStdAccessibleObject(m_window, OBJID_CLIENT, __uuidof(IAccessible),
                                                     reinterpret_cast<void **>(&standard))))
                    break;
                m_accessible = new ClientAccessible(
                    standard,
                    [this] {
                        refreshTable();
                        return m_table;
                    },
                    [this] {
                        RECT client{};
                        GetClientRect(m_window, &client);
                        RECT area = toRect(scopelayout::plot(client.right, client.bottom, static_cast<int>(m_dpi)));
                        MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT *>(&area), 2);
                        return area;
                    },
                    DrawnArea{L"Scope table", L"", [this] { return describeTable(); }});
            }
            return LresultFromObject(__uuidof(IAccessible), wParam, m_accessible);
        }
        break;
    case WM_CLOSE:
        if (m_saving)
            return 0;  // the save dialog it owns closes first
        break;
    case WM_DESTROY:
        KillTimer(m_window, tickTimerId);
        m_tickArmed = false;
        if (m_accessible) {
            m_accessible->Release();
            m_accessible = nullptr;
        }
        m_dragging = false;
        m_pointerIn = false;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

} // namespace win32
