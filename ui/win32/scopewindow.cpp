/*
 * Hosts the scope's core in a top-level Win32 window: a strip of trigger controls built from
 * scope::triggerControls lies above a picture that the core draws through GdiCanvas into a memory
 * DIB, which paint then copies to the window. handleMessage routes each window message to one
 * member, which hands the input to m_scope and passes the scope::Changes it returns to redraw.
 * redraw invalidates the window, refreshes the controls, rebuilds the accessible table text and
 * arms a one-shot timer while the table is pending. Picture coordinates are client coordinates
 * less m_strip. open creates the window before makeControls and applyDpi, and destroyed clears the
 * timer, the accessible object and the child handles.
 */
#include "scopewindow.h"

#include "atomicfile.h"
#include "consoleaccessible.h"
#include "dpi.h"
#include "pngencoder.h"
#include "runningflag.h"
#include "systemtext_win32.h"
#include "utf16.h"
#include "windowprocedure.h"

#include <windowsx.h>
#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#ifndef WM_DPICHANGED
// The message number for a DPI change, for headers that lack it.
#define WM_DPICHANGED 0x02E0
#endif

namespace win32 {

namespace {

constexpr const wchar_t *windowClassName = L"ZK583Scope";
// The one timer this window sets: redraw arms it, and tick and destroyed kill it.
constexpr UINT_PTR tickTimerId = 1;
// open also uses this style to turn the wanted client size into a frame size.
constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD windowExStyle = 0;
/// The controls' ids: firstControlId plus their place in the scope's table.
constexpr UINT firstControlId = 200;

/// Pixels at 96 dpi as pixels at dpi, rounded to the nearest.
int scaled(int at96, UINT dpi)
{
    // Adding 48, half of 96, rounds to the nearest pixel: 22 at 120 dpi gives (2640 + 48) / 96 =
    // 28, where the exact value is 27.5.
    return (at96 * static_cast<int>(dpi) + 48) / 96;
}

/// A colour of the scope's core (0xRRGGBB) as GDI takes it.
COLORREF gdiColour(scope::Colour rgb)
{
    // Red sits in bits 16 to 23, so 0x336699 gives RGB(0x33, 0x66, 0x99).
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

/// The scope's picture drawn with GDI into a top-down DIB section, its layer kept in another.
class GdiCanvas : public scope::Canvas
{
public:
    // Selects font into the bitmap's DC and remembers the font and pen it replaced, so that the
    // destructor can put them back before it deletes the pens it made; GDI does not delete a pen
    // that is still selected.
    GdiCanvas(const MemoryBitmap &bitmap, HFONT font, GdiLayer *layer, std::string layerKey)
        : m_bitmap(bitmap), m_dc(bitmap.dc()), m_font(font), m_originalFont(SelectObject(m_dc, font))
        , m_originalPen(GetCurrentObject(m_dc, OBJ_PEN)), m_layer(layer), m_layerKey(std::move(layerKey))
    {
        // Text is drawn without filling behind it; fill paints its rectangle through ExtTextOutW's
        // opaque background instead.
        SetBkMode(m_dc, TRANSPARENT);
    }
    ~GdiCanvas() override
    {
        SelectObject(m_dc, m_originalPen);
        SelectObject(m_dc, m_originalFont);
        for (const auto &[rgb, pen] : m_pens)
            DeleteObject(pen);
        // Finishes GDI's batched drawing, so the DIB's bits can be read directly once the canvas
        // is gone.
        GdiFlush();
    }
    GdiCanvas(const GdiCanvas &) = delete;
    GdiCanvas &operator=(const GdiCanvas &) = delete;

    void fill(const scope::Box &box, scope::Colour rgb) override
    {
        SetBkColor(m_dc, gdiColour(rgb));
        const RECT rect{box.left, box.top, box.right, box.bottom};
        // An opaque ExtTextOutW with no text fills rect with the background colour without making
        // a brush.
        ExtTextOutW(m_dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    }
    void line(int x0, int y0, int x1, int y1, scope::Colour rgb) override
    {
        // A line leaves its last pixel out: it goes one further.
        pen(rgb);
        MoveToEx(m_dc, x0, y0, nullptr);
        // Only a vertical line is lengthened along y; any other line gets its extra pixel along x
        // at y1, which keeps a horizontal line's end exact.
        if (x0 == x1)
            LineTo(m_dc, x1, y1 + (y1 >= y0 ? 1 : -1));
        else
            LineTo(m_dc, x1 + (x1 >= x0 ? 1 : -1), y1);
    }
    void text(const scope::Label &label, scope::Colour rgb) override
    {
        const std::wstring wide = widen(label.text);
        SetTextColor(m_dc, gdiColour(rgb));
        // Any alignment other than Left or Centre is drawn right-aligned.
        const UINT align = label.align == scope::Align::Left ? TA_LEFT
                           : label.align == scope::Align::Centre ? TA_CENTER : TA_RIGHT;
        SetTextAlign(m_dc, align | TA_TOP | TA_NOUPDATECP);
        // The only clip is the whole bitmap.
        const RECT all{0, 0, m_bitmap.width(), m_bitmap.height()};
        ExtTextOutW(m_dc, label.x, label.y, ETO_CLIPPED, &all, wide.c_str(), static_cast<UINT>(wide.size()), nullptr);
    }
    void strokes(const std::vector<scope::Stroke> &strokes, scope::Colour rgb) override
    {
        m_vertices.clear();
        // Each stroke is one vertical two-point segment whose end is pushed one row down, because
        // GDI leaves the last pixel out: a stroke with top 10 and bottom 12 covers rows 10, 11 and
        // 12.
        m_counts.assign(strokes.size(), 2);
        for (const scope::Stroke &stroke : strokes) {
            m_vertices.push_back(POINT{stroke.column, stroke.top});
            m_vertices.push_back(POINT{stroke.column, stroke.bottom + 1});
        }
        pen(rgb);
        // An empty list selects the pen but draws nothing; PolyPolyline is never called with zero
        // polylines.
        if (!m_counts.empty())
            PolyPolyline(m_dc, m_vertices.data(), m_counts.data(), static_cast<DWORD>(m_counts.size()));
    }
    void polyline(const std::vector<scope::Point> &points, const scope::Box &clip, scope::Colour rgb) override
    {
        m_vertices.clear();
        for (const scope::Point &point : points)
            m_vertices.push_back(POINT{static_cast<LONG>(std::lround(point.x)), static_cast<LONG>(std::lround(point.y))});
        // A single point becomes a segment to the pixel on its right, which draws just that one
        // pixel.
        if (m_vertices.size() == 1)
            m_vertices.push_back(POINT{m_vertices[0].x + 1, m_vertices[0].y});  // one sample: a dot
        // With no points at all, nothing is drawn.
        if (m_vertices.size() < 2)
            return;
        // SaveDC and RestoreDC limit the clip rectangle to this one polyline, so later drawing is
        // not clipped.
        const int saved = SaveDC(m_dc);
        IntersectClipRect(m_dc, clip.left, clip.top, clip.right, clip.bottom);
        pen(rgb);
        Polyline(m_dc, m_vertices.data(), static_cast<int>(m_vertices.size()));
        RestoreDC(m_dc, saved);
    }
    // Draws draw once into the kept layer, over a background fill, and records the runs of pixels
    // whose colour is not the background. While the layer's key stays key plus m_layerKey, later
    // frames only copy those runs over the picture and do not call draw. Ink drawn in the
    // background colour itself is never copied.
    void layer(const std::string &key, const std::function<void(scope::Canvas &)> &draw) override
    {
        const int width = m_bitmap.width();
        const int height = m_bitmap.height();
        // A changed key or DPI suffix redraws the layer. Key and runs are cleared first, so if the
        // bitmap cannot be made the layer stays empty and draw goes straight onto the picture.
        if (m_layer && key + m_layerKey != m_layer->key) {
            m_layer->key.clear();
            m_layer->ink.clear();
            if (m_layer->bitmap.makeTopDown(width, height)) {
                {
                    // This canvas has no layer of its own, so a nested layer call inside draw
                    // draws directly. Its scope ends before the bits are read, so its destructor's
                    // GdiFlush has run by then.
                    GdiCanvas on(m_layer->bitmap, m_font, nullptr, {});
                    on.fill(scope::Box{0, 0, width, height}, scope::colours::background);
                    draw(on);
                }
                const std::uint32_t *bits = m_layer->bitmap.bits();
                const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
                // Splits the flat row-major pixel array into runs of ink pixels, comparing only
                // the low 24 bits; ++i steps past the background pixel that ends each run. For
                // background, ink, ink, background, the run recorded is (1, 2).
                for (std::size_t i = 0; i < count;) {
                    const std::size_t first = i;
                    while (i < count && (bits[i] & 0xFFFFFF) != scope::colours::background)
                        ++i;
                    if (i > first)
                        m_layer->ink.emplace_back(first, i - first);
                    ++i;
                }
                m_layer->key = key + m_layerKey;
            }
        }
        // Also reached when this canvas was made with a null layer, or when makeTopDown failed
        // above.
        if (!m_layer || m_layer->key.empty()) {
            draw(*this);  // no layer to keep: straight onto the picture
            return;
        }
        // Flushes this canvas's pending GDI drawing before the bits are written directly, so
        // queued drawing cannot land after the copy.
        GdiFlush();
        // Copies each run from the layer into the picture at the same offset and leaves the rest
        // of this frame's drawing as it is.
        for (const auto &[first, count] : m_layer->ink)
            std::memcpy(m_bitmap.bits() + first, m_layer->bitmap.bits() + first, count * sizeof(std::uint32_t));
    }

private:
    void pen(scope::Colour rgb)
    {
        // Pens are kept per colour for the canvas's lifetime and found by a linear search, so each
        // colour's pen is created once.
        auto found = std::find_if(m_pens.begin(), m_pens.end(), [rgb](const auto &made) { return made.first == rgb; });
        if (found == m_pens.end())
            found = m_pens.insert(m_pens.end(), {rgb, CreatePen(PS_SOLID, 1, gdiColour(rgb))});
        SelectObject(m_dc, found->second);
    }

    // Held by reference, so the bitmap must outlive the canvas.
    const MemoryBitmap &m_bitmap;
    HDC m_dc;
    HFONT m_font;
    HGDIOBJ m_originalFont;
    HGDIOBJ m_originalPen;
    GdiLayer *m_layer;
    std::string m_layerKey;
    std::vector<std::pair<scope::Colour, HPEN>> m_pens;
    std::vector<POINT> m_vertices;
    std::vector<DWORD> m_counts;
};

/// Windows' keys by the names the scope's command table gives them.
constexpr std::pair<WPARAM, scope::Key> keyNames[] = {
    {VK_ADD, scope::Key::Plus}, {VK_OEM_PLUS, scope::Key::Plus}, {VK_SUBTRACT, scope::Key::Minus},
    {VK_OEM_MINUS, scope::Key::Minus}, {VK_UP, scope::Key::Up}, {VK_DOWN, scope::Key::Down},
    {VK_LEFT, scope::Key::Left}, {VK_RIGHT, scope::Key::Right}, {VK_HOME, scope::Key::Home},
    {VK_END, scope::Key::End}, {'0', scope::Key::Digit0}, {VK_NUMPAD0, scope::Key::Digit0},
    {'C', scope::Key::C}, {'N', scope::Key::N}, {'P', scope::Key::P}, {'R', scope::Key::R}, {'S', scope::Key::S},
};

} // namespace

ScopeWindow::ScopeWindow(procedures::Procedures &procedures, std::function<bool()> running)
    : m_scope(scope::feedFrom(procedures, std::move(running)))
{
}

ScopeWindow::~ScopeWindow()
{
    // Destroying the window sends WM_DESTROY, whose handler releases the accessible object and
    // nulls m_accessible, so the Release below runs only if it is still held.
    if (m_window)
        DestroyWindow(m_window);
    if (m_accessible)
        m_accessible->Release();
    // The font is deleted last, after the window and the controls that use it are gone.
    if (m_font)
        DeleteObject(m_font);
}

void ScopeWindow::open(HINSTANCE instance, HWND owner)
{
    // A second open only restores a minimised window and brings it to the front.
    if (m_window) {
        if (IsIconic(m_window))
            ShowWindow(m_window, SW_RESTORE);
        SetForegroundWindow(m_window);
        return;
    }
    if (!registerWindowClass<ScopeWindow>(instance, windowClassName)) {
        // Failures are signalled only by a beep.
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
    // makeControls needs m_window, so it runs after creation; applyDpi then makes the font and
    // places the controls, which need to exist by then.
    makeControls();
    applyDpi(windowDpi(m_window));
    // Its default size at its DPI, within the screen it opens on.
    RECT frame = windowRectForClient(scaled(scope::Scope::defaultWidth, m_dpi), scaled(scope::Scope::defaultHeight, m_dpi),
                                     windowStyle, windowExStyle, m_dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT place{};
    GetWindowRect(m_window, &place);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    // Uses the owner's monitor when there is an owner, so the window opens on that screen. The
    // frame is shrunk to the work area, and the position that CW_USEDEFAULT chose is pulled inside
    // it: with a work area of 0 to 1280 and a width of 800, a left of 700 becomes 480.
    if (GetMonitorInfoW(MonitorFromWindow(owner ? owner : m_window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT &work = monitor.rcWork;
        width = std::min<int>(width, work.right - work.left);
        height = std::min<int>(height, work.bottom - work.top);
        place.left = std::clamp<int>(place.left, work.left, work.right - width);
        place.top = std::clamp<int>(place.top, work.top, work.bottom - height);
    }
    SetWindowPos(m_window, nullptr, place.left, place.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // A first tick takes in what the acquisition already holds before the window is shown.
    tick();
    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
}

void ScopeWindow::makeControls()
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(m_window, GWLP_HINSTANCE));
    // m_controls has one slot per triggerControls row, so i indexes both.
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const scope::TriggerControl &row = scope::triggerControls[i];
        const std::wstring label = widen(row.label);
        const bool check = row.kind == scope::ControlKind::Check;
        const bool choice = row.kind == scope::ControlKind::Choice;
        // Each label just before its control, so that screen readers name the control by it.
        if (!check)
            m_labels.push_back(CreateWindowExW(0, L"STATIC", label.c_str(), WS_CHILD | WS_VISIBLE | SS_RIGHT, 0, 0,
                                               1, 1, m_window, nullptr, instance, nullptr));
        // A box for a whole number that is never negative takes digits alone.
        const DWORD style = check    ? BS_AUTOCHECKBOX
                            : choice ? CBS_DROPDOWNLIST | WS_VSCROLL
                                     : ES_AUTOHSCROLL | WS_BORDER | (row.decimals == 0 && row.low >= 0 ? ES_NUMBER : 0);
        // The control's id is firstControlId plus i, which controlCommand maps back to the row.
        m_controls[i] = CreateWindowExW(
            0, check ? L"BUTTON" : choice ? L"COMBOBOX" : L"EDIT", check ? label.c_str() : L"",
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 1, 1, m_window,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(firstControlId + i)), instance, nullptr);
        // Only rows with a choices function fill a list; the rest loop over an empty temporary
        // vector. The combo box keeps its own copy of each string, so the widened temporary can go
        // at once.
        for (const std::string &name : row.choices ? row.choices() : std::vector<std::string>())
            SendMessageW(m_controls[i], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(name).c_str()));
    }
    // Fills the new controls from the scope's current settings.
    showTrigger();
}

void ScopeWindow::placeControls()
{
    // A row is one text line plus 8 pixels at 96 dpi: with a 15-pixel line a row is 23 high, and
    // the second row starts at 6 + 23 + 6 = 35.
    const int rowHeight = m_metrics.lineHeight() + scaled(8, m_dpi);
    const int gap = scaled(6, m_dpi);
    // One running x per row; row.row must be 0 or 1, since it indexes this array.
    int x[2] = {gap, gap};
    // m_labels holds a label only for rows that are not check boxes, in table order, so this
    // counter walks it alongside i.
    std::size_t label = 0;
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const scope::TriggerControl &row = scope::triggerControls[i];
        const int y = gap + row.row * (rowHeight + gap);
        int &at = x[row.row];
        if (row.kind != scope::ControlKind::Check) {
            const int width = m_metrics.textWidth(row.label) + scaled(2, m_dpi);
            // Each label sits 4 scaled pixels lower than its row and is that much shorter.
            MoveWindow(m_labels[label], at, y + scaled(4, m_dpi), width, rowHeight - scaled(4, m_dpi), FALSE);
            SendMessageW(m_labels[label++], WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
            at += width + gap / 2;
        }
        const int width = scaled(row.width, m_dpi);
        // A drop-down list's height is its list's.
        MoveWindow(m_controls[i], at, y, width, row.kind == scope::ControlKind::Choice ? rowHeight * 8 : rowHeight, FALSE);
        SendMessageW(m_controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        at += width + gap;
    }
    // The strip is two rows with a gap above each and one below: with 23-pixel rows at 96 dpi it
    // is 6 + 2 × (23 + 6) = 64.
    m_strip = gap + 2 * (rowHeight + gap);
    // Erases as well, since the strip's height, and with it the picture's top, may have moved.
    InvalidateRect(m_window, nullptr, TRUE);
}

void ScopeWindow::showTrigger()
{
    // While m_showingTrigger is set, triggerEdited returns at once, so the notifications that
    // setting the controls raises are not sent back to the scope.
    const RunningFlag showing(m_showingTrigger);
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const scope::TriggerControl &row = scope::triggerControls[i];
        const double value = m_scope.controlValue(row);
        if (row.kind == scope::ControlKind::Check)
            Button_SetCheck(m_controls[i], value != 0 ? BST_CHECKED : BST_UNCHECKED);
        else if (row.kind == scope::ControlKind::Choice)
            ComboBox_SetCurSel(m_controls[i], static_cast<int>(value));
        else
            SetWindowTextW(m_controls[i], widen(m_scope.controlText(row)).c_str());
    }
}

void ScopeWindow::triggerEdited(std::size_t i, UINT code)
{
    if (m_showingTrigger)
        return;
    const scope::TriggerControl &row = scope::triggerControls[i];
    const HWND control = m_controls[i];
    scope::Changes changes;
    if (row.kind == scope::ControlKind::Check) {
        // A check box gives the scope 1 or 0.
        changes = m_scope.setControl(row, Button_GetCheck(control) == BST_CHECKED ? 1 : 0);
    } else if (row.kind == scope::ControlKind::Choice) {
        changes = m_scope.setControl(row, ComboBox_GetCurSel(control));
    } else {
        // Typed, a box's text waits for more until the box is left.
        wchar_t text[64] = L"";
        // Text longer than 63 characters is cut to fit the buffer.
        GetWindowTextW(control, text, static_cast<int>(std::size(text)));
        changes = m_scope.setControlText(row, narrow(text), code == EN_KILLFOCUS);
    }
    // A refused value beeps, and redraw still shows whatever the scope reports as changed.
    if (changes.refused)
        MessageBeep(MB_ICONWARNING);
    redraw(changes);
}

scope::Layout ScopeWindow::layout() const
{
    RECT client{};
    GetClientRect(m_window, &client);
    // Gives the core the client width, the height below the strip and the current font's metrics.
    return scope::Layout(client.right, client.bottom - m_strip, m_metrics);
}

void ScopeWindow::applyDpi(UINT dpi)
{
    m_dpi = dpi;
    const LOGFONTW font = messageFont(dpi);
    // The old font is deleted only once its replacement exists, so after one success m_font is
    // never left null.
    if (const HFONT created = CreateFontIndirectW(&font)) {
        if (m_font)
            DeleteObject(m_font);
        m_font = created;
    }
    m_metrics.setFont(font);
    // The controls take the new font and sizes; then everything is drawn again from
    // m_scope.changed().
    placeControls();
    redraw(m_scope.changed());
}

void ScopeWindow::redraw(const scope::Changes &changes)
{
    if (!m_window)
        return;
    // Each flag is acted on alone: controls, picture, table and readout.
    if (changes.controls)
        showTrigger();
    if (changes.picture)
        InvalidateRect(m_window, nullptr, FALSE);
    if (changes.table) {
        m_table.clear();
        // The table's line breaks become CR LF, as Windows text expects.
        for (const wchar_t c : widen(m_scope.tableText())) {
            if (c == L'\n')
                m_table += L'\r';
            m_table += c;
        }
    }
    // Screen readers hear of table and readout changes only once the accessible object exists.
    if (m_accessible && changes.table)
        NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m_window, OBJID_CLIENT, m_accessible->consoleId());
    if (m_accessible && changes.readout)
        NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, m_window, OBJID_CLIENT, m_accessible->consoleId());
    // A change made here reaches the table at the next tick, which no
    // procedure may bring: a one-shot timer does.
    if (m_scope.tablePending() && !m_tickArmed)
        m_tickArmed = SetTimer(m_window, tickTimerId, scope::Scope::tableDelayMs, nullptr) != 0;
}

void ScopeWindow::tick()
{
    if (!m_window)
        return;
    // Any tick, from the timer or from outside, ends the one-shot timer; redraw arms it again if
    // the table is still pending.
    if (m_tickArmed) {
        KillTimer(m_window, tickTimerId);
        m_tickArmed = false;
    }
    redraw(m_scope.tick());
}

void ScopeWindow::render()
{
    const scope::Layout layout = this->layout();
    // The frame is remade only when it is missing or of another size; if it cannot be made,
    // nothing is drawn.
    if ((!m_frame.bits() || layout.width() != m_frame.width() || layout.height() != m_frame.height())
        && !m_frame.makeTopDown(layout.width(), layout.height()))
        return;
    // The DPI text joins every layer key, so a DPI change redraws the kept layer.
    GdiCanvas canvas(m_frame, m_font, &m_layer, std::to_string(m_dpi) + " dpi");
    m_scope.draw(layout, canvas);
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
    // The strip is painted straight onto the window's DC, not into the frame.
    FillRect(windowDc, &strip, GetSysColorBrush(COLOR_BTNFACE));
    // The picture is rendered at every paint, so it matches the scope's state at that moment.
    render();
    if (m_frame.bits())
        BitBlt(windowDc, 0, m_strip, m_frame.width(), m_frame.height(), m_frame.dc(), 0, 0, SRCCOPY);
    EndPaint(m_window, &ps);
}

bool ScopeWindow::tabKey(const MSG &msg)
{
    // Only a Tab or Shift+Tab press aimed at this window or one of its children is taken; with
    // Ctrl or Alt held it is left alone.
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
    // at stays 0, the plot, when the focus is on none of the controls; a focused child of a
    // control counts as that control.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (stops[i] == focus || IsChild(stops[i], focus))
            at = i;
    }
    const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    // Adding size − 1 steps back modulo the count: with the plot and three controls, Shift+Tab
    // from the plot goes to (0 + 3) % 4 = 3, the last control.
    const HWND next = stops[(at + (back ? stops.size() - 1 : 1)) % stops.size()];
    SetFocus(next);
    // A box's whole text selected, as a dialog does, so that typing replaces it.
    wchar_t className[16] = {};
    // A class name longer than 15 characters is cut and so never matches EDIT.
    GetClassNameW(next, className, 16);
    if (lstrcmpiW(className, L"EDIT") == 0)
        SendMessageW(next, EM_SETSEL, 0, -1);
    return true;
}

bool ScopeWindow::copyPicture()
{
    // Rendered afresh, so the clipboard gets the current picture.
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
    // A positive height means a bottom-up DIB, so the rows are copied in reverse below.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(pixelBytes);
    std::memcpy(to, &header, sizeof header);
    // Row y of the top-down frame goes to row height − 1 − y: with a height of 3, the top row
    // comes last in memory.
    for (int y = 0; y < height; ++y)
        std::memcpy(to + sizeof header + static_cast<std::size_t>(height - 1 - y) * rowBytes,
                    bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), rowBytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(m_window)) {
        GlobalFree(memory);
        return false;
    }
    // EmptyClipboard also makes this window the clipboard's owner.
    EmptyClipboard();
    const bool given = SetClipboardData(CF_DIB, memory) != nullptr;
    CloseClipboard();
    if (!given)
        GlobalFree(memory);  // the clipboard owns it only once taken
    return given;
}

void ScopeWindow::savePicture()
{
    // While a save's dialog is open, a further save does nothing.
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
        // m_saving stays set while the modal dialog runs, so WM_CLOSE and a second save are turned
        // away until it returns.
        const RunningFlag saving(m_saving);
        chosen = GetSaveFileNameW(&dialog) != 0;
    }
    // m_window is checked again, after the dialog's own message loop has run.
    if (!chosen || !m_window)
        return;
    // The picture as it stands once the file is named, written whole or not
    // at all: an earlier file of that name stays as it was.
    render();
    // A frame with no bits gives an empty buffer, which is reported as out of memory, as is an
    // empty encoding.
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

// Recursive: an item with no caption becomes a separator, one with items a submenu, and each other
// item gets its place in m_menuItems plus one as its id. TrackPopupMenu returns 0 when nothing is
// chosen, and 0 is never an id.
HMENU ScopeWindow::makeMenu(const std::vector<scope::MenuItem> &items)
{
    const HMENU menu = CreatePopupMenu();
    if (!menu)
        return nullptr;
    for (const scope::MenuItem &item : items) {
        const UINT state = (item.enabled ? 0 : MF_GRAYED) | (item.checked ? MF_CHECKED : 0);
        if (item.caption.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (!item.items.empty()) {
            if (const HMENU submenu = makeMenu(item.items))
                AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(submenu), widen(item.caption).c_str());
        } else {
            std::string caption = item.caption;
            if (!item.keys.empty())
                caption += '\t' + scope::keyText(item.keys.front());
            // Stored before the append, so size() is this item's index plus one.
            m_menuItems.emplace_back(item.choice, item.checked);
            AppendMenuW(menu, MF_STRING | state, m_menuItems.size(), widen(caption).c_str());
        }
    }
    return menu;
}

void ScopeWindow::choose(const scope::MenuChoice &choice, bool checked)
{
    // The window itself does copy and save; any other choice goes to the scope.
    const bool command = choice.kind == scope::MenuChoice::Kind::Command;
    if (command && choice.command == scope::Command::CopyPicture) {
        if (!copyPicture())
            MessageBeep(MB_ICONWARNING);
    } else if (command && choice.command == scope::Command::SavePicture) {
        savePicture();
    } else {
        redraw(m_scope.choose(choice, checked));
    }
}

void ScopeWindow::contextMenu(LPARAM lParam)
{
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // (-1, -1) means the menu was asked for from the keyboard, so it opens at the picture's top
    // left corner, in screen coordinates.
    if (at.x == -1 && at.y == -1) {
        at = POINT{0, m_strip};
        ClientToScreen(m_window, &at);
    }
    // Ids start again at 1 for each menu.
    m_menuItems.clear();
    const HMENU menu = makeMenu(m_scope.contextMenu());
    if (!menu)
        return;
    const auto chosen = static_cast<std::size_t>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, m_window, nullptr));
    DestroyMenu(menu);
    // The item's checked state is passed inverted, so choosing a checked item asks for it
    // unchecked.
    if (chosen >= 1 && chosen <= m_menuItems.size())
        choose(m_menuItems[chosen - 1].first, !m_menuItems[chosen - 1].second);
}

bool ScopeWindow::keyDown(WPARAM key)
{
    // Alt combinations are left to the system.
    if (GetKeyState(VK_MENU) & 0x8000)
        return false;
    // Every entry for the key is tried with the current Ctrl state; the first that maps to a
    // command wins, and a key with no command goes on to DefWindowProcW.
    for (const auto &[virtualKey, name] : keyNames) {
        const std::optional<scope::Command> command =
            virtualKey == key ? scope::commandForKey({name, (GetKeyState(VK_CONTROL) & 0x8000) != 0}) : std::nullopt;
        if (command) {
            choose({.kind = scope::MenuChoice::Kind::Command, .command = *command});
            return true;
        }
    }
    return false;
}

void ScopeWindow::wheel(WPARAM wParam, LPARAM lParam)
{
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The wheel's position comes in screen coordinates; only x is used.
    ScreenToClient(m_window, &at);
    // About the middle of the pixel the pointer is on.
    redraw(m_scope.wheelAt(GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA), at.x + 0.5, layout()));
}

void ScopeWindow::buttonDown(int x)
{
    // Clicking the picture takes the focus from any control, so keys reach keyDown.
    SetFocus(m_window);
    m_scope.pressed(x);
    // Capture keeps the drag's moves and its release coming even when the pointer leaves the
    // window.
    SetCapture(m_window);
}

void ScopeWindow::buttonUp(bool released)
{
    if (!m_scope.dragging())
        return;
    // released comes before ReleaseCapture, which sends WM_CAPTURECHANGED and so re-enters here
    // with released false.
    m_scope.released();
    if (released)
        ReleaseCapture();
}

void ScopeWindow::mouseMove(int x, int y)
{
    // Asks for WM_MOUSELEAVE each time the pointer enters, since TrackMouseEvent's leave request
    // ends after one leave.
    if (!m_scope.pointer().in) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_window, 0};
        TrackMouseEvent(&track);
    }
    // y is shifted into picture coordinates; x needs no shift, since the picture starts at the
    // client's left edge.
    redraw(m_scope.pointerMoved(x, y - m_strip, layout()));
}

bool ScopeWindow::controlCommand(UINT id, UINT code)
{
    // Only the trigger controls' ids are claimed; any other id goes on to DefWindowProcW.
    if (id < firstControlId || id >= firstControlId + m_controls.size())
        return false;
    // Edit boxes report each change and also the loss of focus, so the scope can tell typing from
    // a finished entry.
    if (code == BN_CLICKED || code == CBN_SELCHANGE || code == EN_CHANGE || code == EN_KILLFOCUS)
        triggerEdited(id - firstControlId, code);
    // A click on the box or a choice from a list gives the keys back to the
    // plot, so that its commands' keys work at once.
    if (code == BN_CLICKED || code == CBN_CLOSEUP)
        SetFocus(m_window);
    return true;
}

void ScopeWindow::dpiChanged(UINT dpi, const RECT &suggested)
{
    // The font and controls are redone before the move, so the WM_SIZE it sends redraws at the new
    // DPI.
    applyDpi(dpi);
    SetWindowPos(m_window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT ScopeWindow::accessibleObject(WPARAM wParam, LPARAM lParam)
{
    // Only the client object is served; any other object id falls to DefWindowProcW.
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT))
        return 0;
    if (!m_accessible) {
        IAccessible *standard = nullptr;
        if (FAILED(CreateStdAccessibleObject(m_window, OBJID_CLIENT, __uuidof(IAccessible),
                                             reinterpret_cast<void **>(&standard))))
            return 0;
        // The plot's rectangle on screen: picture coordinates shifted down by the strip, then
        // mapped from client to screen.
        const auto plot = [this] {
            const scope::Box box = layout().plot();
            RECT area{box.left, box.top + m_strip, box.right, box.bottom + m_strip};
            MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT *>(&area), 2);
            return area;
        };
        const auto describe = [this] { return widen(m_scope.tableDescription(m_scope.pointerReadout(layout()))); };
        // Made once and kept until the window is destroyed; its lambdas read m_table and the
        // pointer readout each time they are asked, so they stay current.
        m_accessible = new ClientAccessible(standard, [this] { return m_table; }, plot,
                                            DrawnArea{widen(scope::texts::tableName), L"", describe});
    }
    // LresultFromObject takes a reference of its own, so m_accessible keeps the one it was made
    // with.
    return LresultFromObject(__uuidof(IAccessible), wParam, m_accessible);
}

void ScopeWindow::destroyed()
{
    KillTimer(m_window, tickTimerId);
    m_tickArmed = false;
    if (m_accessible) {
        m_accessible->Release();
        m_accessible = nullptr;
    }
    // Ends any drag and pointer state in the scope; the child handles are then forgotten, since
    // the system destroys the children along with the window.
    m_scope.released();
    m_scope.pointerLeft();
    m_controls.fill(nullptr);
    m_labels.clear();
}

LRESULT ScopeWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER: tick(); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT covers every pixel
    case WM_PAINT: paint(); return 0;
    // A resize changes the picture's size, so everything is drawn again.
    case WM_SIZE: redraw(m_scope.changed()); return 0;
    // wParam's low word is the new DPI, and lParam points at the suggested window rectangle.
    case WM_DPICHANGED: dpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT *>(lParam)); return 0;
    case WM_COMMAND: if (controlCommand(LOWORD(wParam), HIWORD(wParam))) return 0; break;
    case WM_CTLCOLORSTATIC:  // the labels and the check box on the strip's colour
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_KEYDOWN: if (keyDown(wParam)) return 0; break;
    case WM_MOUSEWHEEL: wheel(wParam, lParam); return 0;
    case WM_LBUTTONDOWN: buttonDown(GET_X_LPARAM(lParam)); return 0;
    case WM_LBUTTONUP: buttonUp(true); return 0;
    // Losing capture ends a drag without releasing capture again.
    case WM_CAPTURECHANGED: buttonUp(false); return 0;
    case WM_MOUSEMOVE: mouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_MOUSELEAVE: redraw(m_scope.pointerLeft()); return 0;
    case WM_CONTEXTMENU: contextMenu(lParam); return 0;
    // A zero result means the object was not served.
    case WM_GETOBJECT: if (const LRESULT object = accessibleObject(wParam, lParam)) return object; break;
    case WM_CLOSE: if (m_saving) return 0; break;  // the save dialog it owns closes first
    case WM_DESTROY: destroyed(); return 0;
    default: break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

} // namespace win32
