#include "scopewindow.h"

#include "atomicfile.h"
#include "consoleaccessible.h"
#include "dpi.h"
#include "pngencoder.h"
#include "runningflag.h"
#include "strokes.h"
#include "systemtext_win32.h"
#include "utf16.h"
#include "windowprocedure.h"

#include <windowsx.h>
#include <commdlg.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace win32 {

namespace {

constexpr const wchar_t *windowClassName = L"ZK583Scope";
constexpr UINT_PTR tickTimerId = 1;
/// At most this long, in ms, after a change of the view made here, the
/// screen-reader table follows it: the acquisition's tick.
constexpr UINT tickMs = 50;
constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD windowExStyle = 0;
/// The client area a new window asks for, in pixels at 96 dpi.
constexpr int defaultWidth = 760;
constexpr int defaultHeight = 620;

// The context menu's ids: a command's is its place in the command table
// plus firstCommandId; a channel's is firstChannelId plus its index in the scan.
constexpr UINT firstCommandId = 1;
constexpr UINT showAllId = 50;
constexpr UINT firstChannelId = 100;
constexpr int menuChannels = 16;
/// The controls' ids: firstControlId plus their Control.
constexpr UINT firstControlId = 200;

/// Pixels at 96 dpi as pixels at dpi, rounded to the nearest.
int scaled(int at96, UINT dpi)
{
    return (at96 * static_cast<int>(dpi) + 48) / 96;
}

/// A colour of the scope's core (0xRRGGBB) as GDI takes it.
COLORREF gdiColour(std::uint32_t rgb)
{
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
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

/// A label of the core's layout, clipped to the picture.
void text(HDC dc, int width, int height, const scope::Label &label)
{
    const std::wstring wide = widen(label.text);
    const UINT align = label.align == scope::Align::Left     ? TA_LEFT
                       : label.align == scope::Align::Centre ? TA_CENTER
                                                             : TA_RIGHT;
    SetTextAlign(dc, align | TA_TOP | TA_NOUPDATECP);
    const RECT all{0, 0, width, height};
    ExtTextOutW(dc, label.x, label.y, ETO_CLIPPED, &all, wide.c_str(), static_cast<UINT>(wide.size()), nullptr);
}

/// The text of a number, as the trigger's boxes show it.
std::wstring numberText(double value, int decimals)
{
    char text[48];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return widen(std::string_view(text, static_cast<std::size_t>(end - text)));
}

/// A box's text as a number; none when it is not one.
std::optional<double> numberOf(HWND box)
{
    wchar_t text[64] = L"";
    GetWindowTextW(box, text, static_cast<int>(std::size(text)));
    const std::string narrowed = narrow(text);
    double value = 0;
    const char *first = narrowed.data();
    const char *last = first + narrowed.size();
    while (first < last && *first == ' ')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first || end != last)
        return std::nullopt;
    return value;
}

/// A key as the scope's command table names it; none for keys it does not know.
std::optional<scope::KeyChord> chordOf(WPARAM key)
{
    using scope::Key;
    std::optional<Key> named;
    switch (key) {
    case VK_ADD:
    case VK_OEM_PLUS: named = Key::Plus; break;
    case VK_SUBTRACT:
    case VK_OEM_MINUS: named = Key::Minus; break;
    case VK_UP: named = Key::Up; break;
    case VK_DOWN: named = Key::Down; break;
    case VK_LEFT: named = Key::Left; break;
    case VK_RIGHT: named = Key::Right; break;
    case VK_HOME: named = Key::Home; break;
    case VK_END: named = Key::End; break;
    case '0':
    case VK_NUMPAD0: named = Key::Digit0; break;
    case 'C': named = Key::C; break;
    case 'N': named = Key::N; break;
    case 'P': named = Key::P; break;
    case 'R': named = Key::R; break;
    case 'S': named = Key::S; break;
    default: return std::nullopt;
    }
    if (GetKeyState(VK_MENU) & 0x8000)
        return std::nullopt;
    return scope::KeyChord{*named, (GetKeyState(VK_CONTROL) & 0x8000) != 0};
}

/// The controls' labels and kinds, in the order they are made (each label
/// just before its control, so that screen readers name the control by it).
struct ControlRow
{
    std::string_view label;
    const wchar_t *className;
    DWORD style;
    int width;          ///< at 96 dpi
    int row;
};

constexpr ControlRow controlRows[] = {
    {scope::texts::triggerOn, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 70, 0},
    {scope::texts::triggerChannel, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 64, 0},
    {scope::texts::triggerLevel, L"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 70, 0},
    {scope::texts::slope, L"COMBOBOX", CBS_DROPDOWNLIST | WS_TABSTOP, 76, 0},
    {scope::texts::mode, L"COMBOBOX", CBS_DROPDOWNLIST | WS_TABSTOP, 76, 0},
    {scope::texts::hysteresis, L"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 1},
    {scope::texts::position, L"EDIT", ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_TABSTOP, 44, 1},
    {scope::texts::holdoff, L"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 1},
};

} // namespace

ScopeWindow::ScopeWindow(procedures::Procedures &procedures, std::function<bool()> running)
    : m_scope(scope::feedFrom(procedures, std::move(running)))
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
    if (!CreateWindowExW(windowExStyle, windowClassName, widen(scope::texts::title).c_str(), windowStyle,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                         this)) {
        MessageBeep(MB_ICONWARNING);
        return;
    }
    makeControls();
    applyDpi(windowDpi(m_window));
    // Its default size at its DPI, within the screen it opens on.
    RECT frame = windowRectForClient(scaled(defaultWidth, m_dpi), scaled(defaultHeight, m_dpi), windowStyle,
                                     windowExStyle, m_dpi);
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

void ScopeWindow::makeControls()
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(m_window, GWLP_HINSTANCE));
    for (int i = 0; i < controlCount; ++i) {
        const ControlRow &row = controlRows[i];
        const std::wstring label = widen(row.label);
        if (i != TriggerOn)
            m_labels.push_back(CreateWindowExW(0, L"STATIC", label.c_str(), WS_CHILD | WS_VISIBLE | SS_RIGHT, 0, 0,
                                               1, 1, m_window, nullptr, instance, nullptr));
        m_controls[static_cast<std::size_t>(i)] = CreateWindowExW(
            0, row.className, i == TriggerOn ? label.c_str() : L"", WS_CHILD | WS_VISIBLE | row.style, 0, 0, 1, 1,
            m_window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(firstControlId + static_cast<UINT>(i))),
            instance, nullptr);
    }
    const auto items = [this](Control control, const auto &names) {
        for (const auto &name : names)
            SendMessageW(m_controls[control], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(name).c_str()));
    };
    std::vector<std::string> channels;
    for (int k = 0; k < menuChannels; ++k)
        channels.push_back("CH" + std::to_string(k));
    items(Channel, channels);
    items(Slope, scope::texts::slopes);
    items(Mode, scope::texts::modes);
    showTrigger();
}

void ScopeWindow::placeControls()
{
    const int rowHeight = m_metrics.lineHeight() + scaled(8, m_dpi);
    const int gap = scaled(6, m_dpi);
    int x[2] = {gap, gap};
    std::size_t label = 0;
    for (int i = 0; i < controlCount; ++i) {
        const ControlRow &row = controlRows[i];
        const int y = gap + row.row * (rowHeight + gap);
        int &at = x[row.row];
        if (i != TriggerOn) {
            const int width = m_metrics.textWidth(row.label) + scaled(2, m_dpi);
            MoveWindow(m_labels[label], at, y + scaled(4, m_dpi), width, rowHeight - scaled(4, m_dpi), FALSE);
            SendMessageW(m_labels[label], WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
            ++label;
            at += width + gap / 2;
        }
        const HWND control = m_controls[static_cast<std::size_t>(i)];
        const int width = scaled(row.width, m_dpi);
        // A drop-down list's height is its list's.
        const int height = std::wcscmp(row.className, L"COMBOBOX") == 0 ? rowHeight * 8 : rowHeight;
        MoveWindow(control, at, y, width, height, FALSE);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        at += width + gap;
    }
    m_strip = gap + 2 * (rowHeight + gap);
    InvalidateRect(m_window, nullptr, TRUE);
}

void ScopeWindow::showTrigger()
{
    const scope::TriggerSettings &settings = m_scope.trigger();
    const RunningFlag showing(m_showingTrigger);
    Button_SetCheck(m_controls[TriggerOn], settings.enabled ? BST_CHECKED : BST_UNCHECKED);
    ComboBox_SetCurSel(m_controls[Channel], settings.channel);
    ComboBox_SetCurSel(m_controls[Slope], settings.slope == scope::Slope::Rising ? 0 : 1);
    ComboBox_SetCurSel(m_controls[Mode], static_cast<int>(settings.mode));
    SetWindowTextW(m_controls[Level], numberText(settings.levelMillivolts, 1).c_str());
    SetWindowTextW(m_controls[Hysteresis], numberText(settings.hysteresisMillivolts, 1).c_str());
    SetWindowTextW(m_controls[Position], numberText(std::round(settings.position * 100), 0).c_str());
    SetWindowTextW(m_controls[Holdoff], numberText(settings.holdoffSeconds * 1000, 1).c_str());
}

void ScopeWindow::triggerEdited(Control control, bool final)
{
    if (m_showingTrigger)
        return;
    scope::TriggerSettings settings = m_scope.trigger();
    std::optional<double> number;
    switch (control) {
    case TriggerOn: settings.enabled = Button_GetCheck(m_controls[TriggerOn]) == BST_CHECKED; break;
    case Channel: settings.channel = ComboBox_GetCurSel(m_controls[Channel]); break;
    case Slope:
        settings.slope = ComboBox_GetCurSel(m_controls[Slope]) == 1 ? scope::Slope::Falling : scope::Slope::Rising;
        break;
    case Mode: settings.mode = scope::TriggerMode(std::clamp(ComboBox_GetCurSel(m_controls[Mode]), 0, 2)); break;
    case Level:
    case Hysteresis:
    case Position:
    case Holdoff:
        number = numberOf(m_controls[control]);
        if (!number) {
            // Half typed, it waits; left so, it says again what holds.
            if (final)
                showTrigger();
            return;
        }
        if (control == Level)
            settings.levelMillivolts = *number;
        else if (control == Hysteresis)
            settings.hysteresisMillivolts = *number;
        else if (control == Position)
            settings.position = *number / 100;
        else
            settings.holdoffSeconds = *number / 1000;
        break;
    case controlCount:
        return;
    }
    if (m_scope.setTrigger(settings)) {
        // Refused: a box being typed in waits; anything else says what holds.
        if (final || number == std::nullopt) {
            MessageBeep(MB_ICONWARNING);
            showTrigger();
        }
        return;
    }
    apply({true, false});
}

scope::Layout ScopeWindow::layout() const
{
    return scope::Layout(m_frame.width(), m_frame.height(), m_metrics);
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
    m_metrics.setFont(font);
    placeControls();
    apply(m_scope.changed());
}

scope::Readout ScopeWindow::pointerReadout() const
{
    if (!m_scope.hasSamples() || !m_pointerIn || !m_frame.bits())
        return {};
    const scope::Box plot = layout().plot();
    if (!plot.contains(m_pointer.x, m_pointer.y))
        return {};
    return m_scope.view().readout(m_pointer.x - plot.left + 0.5, plot.width());
}

void ScopeWindow::pointerMoved()
{
    InvalidateRect(m_window, nullptr, FALSE);  // the readout moves; the table stays
    if (m_accessible)
        NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, m_window, OBJID_CLIENT, m_accessible->consoleId());
}

double ScopeWindow::anchorAt(int x) const
{
    const scope::Box plot = layout().plot();
    if (x < plot.left || x >= plot.right)
        return 0.5;
    return (x - plot.left + 0.5) / plot.width();
}

void ScopeWindow::apply(const scope::Changes &changes)
{
    if (!m_window)
        return;
    if (changes.picture)
        InvalidateRect(m_window, nullptr, FALSE);
    // A change made here (zoom, pan, channels, size) reaches the table at the
    // next tick, which no procedure may bring: a one-shot timer does.
    if (m_scope.tablePending() && !m_ticking && !m_tickArmed)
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
    const bool hadSamples = m_scope.hasSamples();
    const scope::Changes changes = m_scope.tick();
    if (m_scope.hasSamples() != hadSamples)
        showTrigger();
    if (changes.picture)
        InvalidateRect(m_window, nullptr, FALSE);
    // The table a screen reader reads follows the view at most once a tick.
    if (changes.table) {
        std::wstring text;
        for (const wchar_t c : widen(m_scope.tableText())) {
            if (c == L'\n')
                text += L'\r';
            text += c;
        }
        m_table = std::move(text);
        m_tableDescription = widen(m_scope.tableDescription());
        if (m_accessible)
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m_window, OBJID_CLIENT, m_accessible->consoleId());
    }
}

void ScopeWindow::render()
{
    RECT client{};
    GetClientRect(m_window, &client);
    const int width = std::max<int>(1, client.right);
    const int height = std::max<int>(1, client.bottom - m_strip);
    if ((!m_frame.bits() || width != m_frame.width() || height != m_frame.height())
        && !m_frame.makeTopDown(width, height))
        return;

    const HDC dc = m_frame.dc();
    std::uint32_t *const bits = m_frame.bits();
    const scope::Layout layout = this->layout();
    const scope::Box plot = layout.plot();
    fill(dc, RECT{0, 0, width, height}, gdiColour(scope::colours::background));
    const HGDIOBJ originalFont = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, gdiColour(scope::colours::text));

    const scope::View &view = m_scope.view();
    const std::vector<int> shown = view.shownChannels();
    if (!m_scope.hasSamples() || shown.empty()) {
        text(dc, width, height, layout.headingLabel(m_scope.heading()));
        SelectObject(dc, originalFont);
        GdiFlush();
        return;
    }
    const int cols = plot.width();
    const int lanes = static_cast<int>(shown.size());
    const HPEN gridPen = CreatePen(PS_SOLID, 1, gdiColour(scope::colours::grid));
    const HPEN tracePen = CreatePen(PS_SOLID, 1, gdiColour(scope::colours::trace));
    const HPEN cursorPen = CreatePen(PS_SOLID, 1, gdiColour(scope::colours::cursor));
    const HPEN triggerPen = CreatePen(PS_SOLID, 1, gdiColour(scope::colours::trigger));
    const HGDIOBJ originalPen = SelectObject(dc, gridPen);

    // The lanes' grids, labels and edges, as kept; the time grid goes under
    // them, on the background they leave.
    const bool layered = drawLanesLayer(layout, shown);
    if (layered) {
        BitBlt(dc, 0, 0, width, height, m_layer.dc(), 0, 0, SRCCOPY);
        GdiFlush();
    }
    const std::uint32_t backgroundPixel = scope::colours::background;
    const std::uint32_t gridPixel = scope::colours::grid;
    for (const scope::Tick &tick : view.timeTicks(layout.timeLines())) {
        const int x = plot.left + static_cast<int>(std::lround(view.columnX(tick.value * view.scansPerSecond(), cols)));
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
        text(dc, width, height, layout.timeLabel(x, tick.label));
    }
    text(dc, width, height, layout.secondsLabel());
    text(dc, width, height, layout.millivoltsLabel());

    // The trigger's level on its source's lane and the event's time.
    const scope::TriggerMarks marks = m_scope.triggerMarks(layout);
    SelectObject(dc, triggerPen);
    if (marks.lane >= 0)
        line(dc, plot.left, marks.levelRow, plot.right, marks.levelRow);
    if (marks.column >= 0)
        line(dc, plot.left + marks.column, plot.top, plot.left + marks.column, plot.bottom);

    const scope::Readout readout = pointerReadout();
    view.traces(cols, m_traces);
    for (int li = 0; li < lanes; ++li) {
        const int k = shown[static_cast<std::size_t>(li)];
        const scope::Box lane = layout.lane(li, lanes);
        const scope::Box area = scope::Layout::traceArea(lane);
        std::string name = view.channelName(k);
        if (readout.valid) {
            name += "  ";
            name += scope::gridLabel(readout.millivolts[static_cast<std::size_t>(li)], 0.1);
            name += " mV";
        }
        text(dc, width, height, layout.nameLabel(lane, name));

        // The trace, kept inside its lane.
        const scope::Trace &trace = m_traces[static_cast<std::size_t>(k)];
        SelectObject(dc, tracePen);
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, plot.left, area.top, plot.right, area.bottom);
        if (trace.drawSamples) {
            // Few samples per column: the samples themselves, joined by lines.
            scope::samplePoints(view, trace, cols, area.top, area.height(), m_points);
            m_vertices.clear();
            for (const scope::Point &point : m_points)
                m_vertices.push_back(POINT{plot.left + static_cast<LONG>(std::lround(point.x)),
                                           static_cast<LONG>(std::lround(point.y))});
            if (m_vertices.size() == 1)
                m_vertices.push_back(POINT{m_vertices[0].x + 1, m_vertices[0].y});
            if (m_vertices.size() > 1)
                Polyline(dc, m_vertices.data(), static_cast<int>(m_vertices.size()));
        } else {
            // One stroke per column, as the core joins them.
            scope::columnStrokes(view, trace, area.top, area.height(), m_strokes);
            m_vertices.clear();
            m_counts.clear();
            for (const scope::Stroke &stroke : m_strokes) {
                m_vertices.push_back(POINT{plot.left + stroke.column, stroke.top});
                m_vertices.push_back(POINT{plot.left + stroke.column, stroke.bottom + 1});  // a line leaves out its last pixel
                m_counts.push_back(2);
            }
            if (!m_counts.empty())
                PolyPolyline(dc, m_vertices.data(), m_counts.data(), static_cast<DWORD>(m_counts.size()));
        }
        RestoreDC(dc, saved);
    }

    // The heading, or under the pointer its time and a line there.
    if (readout.valid) {
        text(dc, width, height, layout.headingLabel("t = " + scope::gridLabel(readout.seconds, 1e-6) + " s"));
        SelectObject(dc, cursorPen);
        line(dc, m_pointer.x, plot.top, m_pointer.x, plot.bottom);
    } else {
        text(dc, width, height, layout.headingLabel(m_scope.heading()));
    }

    SelectObject(dc, originalPen);
    SelectObject(dc, originalFont);
    DeleteObject(gridPen);
    DeleteObject(tracePen);
    DeleteObject(cursorPen);
    DeleteObject(triggerPen);
    GdiFlush();
}

bool ScopeWindow::drawLanesLayer(const scope::Layout &layout, const std::vector<int> &shown)
{
    const scope::View &view = m_scope.view();
    const int lanes = static_cast<int>(shown.size());
    const int width = m_frame.width();
    const int height = m_frame.height();
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%dx%d@%u %.17g..%.17g mV ", width, height, m_dpi,
                  view.bottomMillivolts(), view.topMillivolts());
    std::string key = numbers;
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
    fill(dc, RECT{0, 0, width, height}, gdiColour(scope::colours::background));
    const HGDIOBJ originalFont = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, gdiColour(scope::colours::text));
    const HPEN gridPen = CreatePen(PS_SOLID, 1, gdiColour(scope::colours::grid));
    const HPEN lanePen = CreatePen(PS_SOLID, 1, gdiColour(scope::colours::laneEdge));
    const HGDIOBJ originalPen = SelectObject(dc, gridPen);
    const scope::Box plot = layout.plot();
    for (int li = 0; li < lanes; ++li) {
        const scope::Box lane = layout.lane(li, lanes);
        const scope::Box area = scope::Layout::traceArea(lane);
        for (const scope::Tick &tick : view.millivoltTicks(layout.millivoltLines(lane))) {
            const int y = static_cast<int>(std::lround(view.laneY(tick.value, area.top, area.height())));
            SelectObject(dc, gridPen);
            line(dc, plot.left, y, plot.right, y);
            text(dc, width, height, layout.millivoltLabel(lane, y, tick.label));
        }
        const int edge = scope::Layout::edgeRow(lane);
        SelectObject(dc, lanePen);
        line(dc, layout.edgeLeft(), edge, plot.right, edge);
    }
    SelectObject(dc, originalPen);
    SelectObject(dc, originalFont);
    DeleteObject(gridPen);
    DeleteObject(lanePen);
    GdiFlush();
    return true;
}

void ScopeWindow::paint()
{
    PAINTSTRUCT ps;
    const HDC windowDc = BeginPaint(m_window, &ps);
    if (!windowDc)
        return;
    RECT client{};
    GetClientRect(m_window, &client);
    // The controls' strip: the dialog colour behind them.
    const RECT strip{0, 0, client.right, m_strip};
    FillRect(windowDc, &strip, GetSysColorBrush(COLOR_BTNFACE));
    render();
    if (m_frame.bits())
        BitBlt(windowDc, 0, m_strip, m_frame.width(), m_frame.height(), m_frame.dc(), 0, 0, SRCCOPY);
    EndPaint(m_window, &ps);
}

bool ScopeWindow::tabKey(const MSG &msg)
{
    if (!m_window || msg.message != WM_KEYDOWN || msg.wParam != VK_TAB
        || (msg.hwnd != m_window && !IsChild(m_window, msg.hwnd)) || (GetKeyState(VK_CONTROL) & 0x8000)
        || (GetKeyState(VK_MENU) & 0x8000))
        return false;
    // The plot first, then each control that can take the focus, in the strip's order.
    std::vector<HWND> stops{m_window};
    for (const HWND control : m_controls) {
        if (control && IsWindowVisible(control) && IsWindowEnabled(control)
            && (GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP))
            stops.push_back(control);
    }
    const HWND focus = GetFocus();
    std::size_t at = 0;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (stops[i] == focus || IsChild(stops[i], focus))
            at = i;
    }
    const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const HWND next = stops[(at + (back ? stops.size() - 1 : 1)) % stops.size()];
    SetFocus(next);
    // A box's whole text selected, as a dialog does, so that typing replaces it.
    wchar_t className[16] = {};
    GetClassNameW(next, className, 16);
    if (lstrcmpiW(className, L"EDIT") == 0)
        SendMessageW(next, EM_SETSEL, 0, -1);
    return true;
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
    // The picture as it stands once the file is named, written whole or not
    // at all: an earlier file of that name stays as it was.
    render();
    const std::vector<std::uint8_t> png = m_frame.bits() ? encodePng(m_frame.width(), m_frame.height(), m_frame.bits())
                                                         : std::vector<std::uint8_t>();
    std::string why;
    console::AtomicFile out(narrow(file));
    if (png.empty())
        why = "Cannot write " + narrow(file) + ": " + console::win32text::systemMessage(ERROR_NOT_ENOUGH_MEMORY);
    else if (!out.open() || !out.write(std::string_view(reinterpret_cast<const char *>(png.data()), png.size()))
             || !out.commit())
        why = out.error();
    if (!why.empty()) {
        const std::wstring message = L"The picture could not be saved to\n" + std::wstring(file) + L"\n\n"
            + widen(why);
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
    const scope::View &view = m_scope.view();
    const int count = m_scope.hasSamples() ? std::min(view.channelCount(), menuChannels) : menuChannels;
    for (int k = 0; k < count; ++k) {
        const std::string name = m_scope.hasSamples() ? view.channelName(k) : "CH" + std::to_string(k);
        AppendMenuW(channels, MF_STRING | (view.channelShown(k) ? MF_CHECKED : 0),
                    firstChannelId + static_cast<UINT>(k), widen(name).c_str());
    }
    AppendMenuW(channels, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(channels, MF_STRING, showAllId, widen(scope::showAllCaption).c_str());
    for (std::size_t i = 0; i < scope::commands.size(); ++i) {
        const scope::CommandRow &row = scope::commands[i];
        if (row.command == scope::Command::CopyPicture)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        std::string caption(row.caption);
        if (row.keys[0]) {
            caption += '\t';
            caption += scope::keyText(*row.keys[0]);
        }
        AppendMenuW(menu, MF_STRING | (m_scope.canRun(row.command) ? 0 : MF_GRAYED),
                    firstCommandId + static_cast<UINT>(i), widen(caption).c_str());
        if (row.command == scope::channelsMenuAfter)
            AppendMenuW(menu, MF_POPUP | (m_scope.hasSamples() ? 0 : MF_GRAYED),
                        reinterpret_cast<UINT_PTR>(channels), widen(scope::channelsCaption).c_str());
    }
    return menu;
}

void ScopeWindow::command(scope::Command command)
{
    switch (command) {
    case scope::Command::CopyPicture:
        if (!copyPicture())
            MessageBeep(MB_ICONWARNING);
        return;
    case scope::Command::SavePicture:
        savePicture();
        return;
    default:
        apply(m_scope.run(command));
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
        apply(m_scope.changed());
        return 0;
    case WM_DPICHANGED: {
        applyDpi(LOWORD(wParam));
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        if (id >= firstControlId && id < firstControlId + controlCount) {
            const auto control = static_cast<Control>(id - firstControlId);
            if (code == BN_CLICKED || code == CBN_SELCHANGE || code == EN_CHANGE)
                triggerEdited(control, code != EN_CHANGE);
            else if (code == EN_KILLFOCUS)
                triggerEdited(control, true);
            // A click on the box or a choice from a list gives the keys back
            // to the plot, so that its commands' keys work at once.
            if (code == BN_CLICKED || code == CBN_CLOSEUP)
                SetFocus(m_window);
            return 0;
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
        // The labels and the check box on the strip's colour.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_KEYDOWN:
        if (const std::optional<scope::KeyChord> chord = chordOf(wParam)) {
            if (const std::optional<scope::Command> found = scope::commandForKey(*chord)) {
                command(*found);
                return 0;
            }
        }
        break;
    case WM_MOUSEWHEEL: {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(m_window, &at);
        const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA);
        apply(m_scope.wheel(notches, anchorAt(at.x)));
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
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) - m_strip};
        // Back over the window at the point it left from is a move too: the readout comes back.
        const bool moved = !m_pointerIn || at.x != m_pointer.x || at.y != m_pointer.y;
        if (!m_pointerIn) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_window, 0};
            TrackMouseEvent(&track);
        }
        m_pointerIn = true;
        m_pointer = at;
        if (m_dragging && at.x != m_dragX) {
            const int dragged = at.x - m_dragX;
            m_dragX = at.x;
            apply(m_scope.drag(dragged, layout().plot().width()));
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
            at = POINT{0, m_strip};
            ClientToScreen(m_window, &at);
        }
        if (const HMENU menu = makeMenu()) {
            const UINT chosen = static_cast<UINT>(TrackPopupMenu(
                menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, m_window, nullptr));
            DestroyMenu(menu);
            if (chosen >= firstCommandId && chosen < firstCommandId + scope::commands.size())
                command(scope::commands[chosen - firstCommandId].command);
            else if (chosen == showAllId)
                apply(m_scope.showAllChannels());
            else if (chosen >= firstChannelId && chosen < firstChannelId + menuChannels) {
                const int k = static_cast<int>(chosen - firstChannelId);
                apply(m_scope.setChannelShown(k, !m_scope.view().channelShown(k)));
            }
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
                    standard, [this] { return m_table; },
                    [this] {
                        const scope::Box plot = layout().plot();
                        RECT area{plot.left, plot.top + m_strip, plot.right, plot.bottom + m_strip};
                        MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT *>(&area), 2);
                        return area;
                    },
                    DrawnArea{widen(scope::texts::tableName), L"", [this] {
                                  // The table's span as of the latest tick, as the table; what
                                  // lies under the pointer as it is now.
                                  const scope::Readout readout = pointerReadout();
                                  if (!readout.valid)
                                      return m_tableDescription;
                                  return m_tableDescription + L"; under the pointer: "
                                      + widen(scope::View::readoutText(readout, m_scope.view()));
                              }});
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
        m_controls.fill(nullptr);
        m_labels.clear();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

} // namespace win32
