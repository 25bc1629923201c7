/*
 * Builds and runs the main window. Its controls come from the static form1 table, placed in twips
 * and scaled to the window's DPI, and the client area left of the leftmost control is a console
 * whose text runs paint draws. Callers construct it, call create, then load to start the
 * procedures, then show, and pass each message through dialogMessage first. Button clicks and
 * timer ticks go through run, which allows one procedure at a time, redraws the console only when
 * its revision changed, and ticks the scope window. A ClientAccessible made on the first
 * WM_GETOBJECT presents the console to screen readers.
 */
#include "form1window.h"

#include "consoleaccessible.h"
#include "dpi.h"
#include "runningflag.h"
#include "windowprocedure.h"
#include "samplesexport.h"
#include "scopewindow.h"
#include "utf16.h"
#include "windowfont.h"

#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "fatalerror.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace win32 {

namespace {

constexpr const wchar_t *windowClassName = L"ZK583Form1";
// WM_TIMER compares against this id; setTimerEnabled is the only place the timer is started or
// killed.
constexpr UINT_PTR timer1Id = 1;
/// The first control's identifier; each control's is this plus its row.
constexpr int firstControlId = 100;
// WS_CLIPCHILDREN keeps paint from drawing over the controls. Without WS_THICKFRAME or
// WS_MAXIMIZEBOX the user cannot resize the window, whose client size comes from form1's twips.
constexpr DWORD windowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD windowExStyle = 0;
/// A row of the console area's context menu as a menu item's identifier:
/// its place in the menu, from 1 (TrackPopupMenu returns 0 for none).
constexpr UINT menuItemId(std::size_t row)
{
    // Row 0 is item 1 and row 2 is item 3; contextMenu turns the chosen id back into a row by
    // comparing it with each row's id.
    return static_cast<UINT>(row + 1);
}

/// The row of the control called name in the description.
constexpr std::size_t rowOf(std::string_view name)
{
    // It is constexpr so that the static_assert below can run it at compile time; a name not in
    // the table gives controls.size(), which callers treat as not found.
    for (std::size_t row = 0; row < form1::controls.size(); ++row)
        if (form1::controls[row].name == name)
            return row;
    return form1::controls.size();
}

// A name in tabOrder that is missing from the table fails the build, before create could index
// m_controls with it.
static_assert(std::all_of(form1::tabOrder.begin(), form1::tabOrder.end(),
                          [](std::string_view name) {
                              return rowOf(name) < form1::controls.size();
                          }),
              "every control in the keyboard order is in the control table");

int twipsToPixels(int twips, UINT dpi)
{
    // MulDiv multiplies in 64 bits and rounds to the nearest pixel; twipsPerInch twips come out as
    // exactly dpi pixels, for example 96 at 96 DPI.
    return MulDiv(twips, static_cast<int>(dpi), form1::twipsPerInch);
}

struct ControlClass
{
    const wchar_t *className;
    DWORD style;
    DWORD exStyle;
};

// Labels, and any kind not listed, become STATIC windows; SS_NOPREFIX shows an '&' in a label as
// itself.
ControlClass controlClass(form1::Kind kind)
{
    switch (kind) {
    case form1::Kind::Button:
        return {L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0};
    case form1::Kind::ReadOnlyBox:
        return {L"EDIT", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_READONLY | ES_AUTOHSCROLL,
                WS_EX_CLIENTEDGE};
    case form1::Kind::Label:
        break;
    }
    return {L"STATIC", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
}

} // namespace

// The console is built on m_metrics, whose font create sets later. The procedures get the card,
// the console and this window to report back to.
Form1Window::Form1Window(device::Card &card, std::string cardSource, procedures::CardClaimer &claimer)
    : m_console(m_metrics)
    , m_procedures(card, m_console, *this, std::move(cardSource), &claimer)
{
}

Form1Window::~Form1Window()
{
    // The window is destroyed first, which stops the timer in WM_DESTROY and removes the controls,
    // so the font they use is deleted only afterwards. m_accessible gives up the reference it was
    // created with.
    if (m_window)
        DestroyWindow(m_window);
    if (m_accessible)
        m_accessible->Release();
    if (m_font)
        DeleteObject(m_font);
}

bool Form1Window::create(HINSTANCE instance)
{
    // this is passed as the creation parameter, which is how messages reach handleMessage. create
    // fails if the class cannot be registered or the window cannot be made.
    if (!registerWindowClass<Form1Window>(instance, windowClassName))
        return false;

    // Created at a provisional size; its size follows once its DPI is known.
    if (!CreateWindowExW(windowExStyle, windowClassName, L"", windowStyle, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                         this))
        return false;

    // The DPI of the monitor the window was placed on; the font and every twips conversion follow
    // it.
    m_dpi = windowDpi(m_window);
    // The console is laid out, for good, in the metrics of the window's
    // first font; at another DPI its layout is scaled (toPixels).
    m_layoutDpi = m_dpi;
    m_metrics.setFont(windowFont(m_dpi));

    // Created in the keyboard order, which makes it their z-order, the order
    // Tab follows; the controls outside it after them.
    std::array<bool, form1::controls.size()> made{};
    // Each control's id is firstControlId plus its row, which WM_COMMAND turns back into the row.
    // made is marked even when creation fails, but a failure ends create at once.
    const auto make = [&](std::size_t row) {
        const form1::Control &control = form1::controls[row];
        const ControlClass kind = controlClass(control.kind);
        m_controls[row] = CreateWindowExW(
            kind.exStyle, kind.className, widen(control.text).c_str(), kind.style, 0, 0, 0, 0,
            m_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstControlId + static_cast<int>(row))),
            instance, nullptr);
        made[row] = true;
        return m_controls[row] != nullptr;
    };
    for (const std::string_view name : form1::tabOrder)
        if (!make(rowOf(name)))
            return false;
    for (std::size_t row = 0; row < form1::controls.size(); ++row)
        if (!made[row] && !make(row))
            return false;
    // The first control in the keyboard order holds the focus when the window is first shown.
    m_focus = m_controls[rowOf(form1::tabOrder.front())];

    // applyDpi sets the font and positions before the frame is sized, so the window is built
    // around a client area of clientWidthTwips by clientHeightTwips at this DPI.
    applyDpi(m_dpi);
    const RECT frame = windowRectForClient(twipsToPixels(form1::clientWidthTwips, m_dpi),
                                           twipsToPixels(form1::clientHeightTwips, m_dpi),
                                           windowStyle, windowExStyle, m_dpi);
    SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

void Form1Window::load()
{
    // The procedures start only after create, so the window and controls they write to already
    // exist.
    m_procedures.startUp();
}

void Form1Window::show(int showCommand)
{
    ShowWindow(m_window, showCommand);
    UpdateWindow(m_window);
    // The focus goes to the remembered control, not to the window itself.
    SetFocus(m_focus);
}

bool Form1Window::dialogMessage(MSG &msg)
{
    // true means the message was handled here.
    if (!m_window)
        return false;
    // The console area's shortcuts, wherever the focus is in the window.
    if (msg.message == WM_KEYDOWN && (msg.hwnd == m_window || IsChild(m_window, msg.hwnd))
        && (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000)) {
        // Virtual-key codes of letters are the capitals' character codes.
        const form1::Shortcut pressed{static_cast<char>(msg.wParam),
                                      (GetKeyState(VK_SHIFT) & 0x8000) != 0};
        // Ctrl without Alt leaves out AltGr, which Windows reports as Ctrl+Alt. Ctrl+Shift+S gives
        // {'S', true}, which is compared with each menu row's shortcut.
        for (const form1::MenuRow &row : form1::consoleMenu) {
            if (row.shortcut == pressed) {
                runCommand(row.command);
                return true;
            }
        }
    }
    // After the console's shortcuts, the scope window gets its Tab handling, and only then this
    // window's dialog keys.
    if (m_scope && m_scope->tabKey(msg))
        return true;
    return IsDialogMessageW(m_window, &msg);
}

void Form1Window::runCommand(form1::Command command)
{
    switch (command) {
    case form1::Command::Copy:
        copyConsole();
        break;
    case form1::Command::SaveSamples:
        saveSamples();
        break;
    case form1::Command::OpenScope:
        openScope();
        break;
    }
}

// If the clipboard cannot take the text, a warning beep is the only sign.
void Form1Window::copyConsole()
{
    // The page as it stands now, also while an acquisition runs.
    if (!putTextOnClipboard(m_window, m_console.pageText()))
        MessageBeep(MB_ICONWARNING);
}

void Form1Window::openScope()
{
    // The scope window is made on first use and kept, so later calls open the same window again.
    // It reads m_timerOn to learn whether the acquisition is being ticked.
    if (!m_scope)
        m_scope = std::make_unique<ScopeWindow>(m_procedures, [this] { return m_timerOn; });
    m_scope->open(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(m_window, GWLP_HINSTANCE)), m_window);
}

bool Form1Window::canSaveSamples() const
{
    // While a save runs, or before any sample is taken, this is false; the menu item is then
    // grayed and saveSamples does nothing.
    return !m_saving && m_procedures.acquisition().samplesTaken > 0;
}

void Form1Window::saveSamples()
{
    if (!canSaveSamples())
        return;
    // m_saving stays set until return, through the file dialog and the save, so a second save from
    // the menu or a shortcut is refused meanwhile.
    const RunningFlag saving(m_saving);
    const std::optional<SaveChoice> choice = askSaveFile(m_window);
    if (!choice)
        return;
    // What has been taken so far; the acquisition goes on filling the buffer
    // beyond it, and the owner stays disabled so that no new one starts.
    const procedures::AcquisitionRecord acquisition = m_procedures.acquisition();
    const std::unique_ptr<samples::SampleSave> save =
        samples::makeSampleSave(acquisition, choice->format, m_procedures.scanMillivolts(), choice->path);
    samples::SampleSave &writer = *save;
    std::wstring message;
    bool cancelled = false;
    if (!writer.open()) {
        message = saveFailedMessage(writer.error());
    } else {
        // The lambda reports whether the current acquisition still has the number of the one being
        // saved; runSave decides what follows from that.
        message = runSave(
            m_window, writer,
            [this, number = acquisition.number] {
                return m_procedures.acquisition().number == number;
            },
            &cancelled);
    }
    // An empty message means there is nothing to report.
    if (!message.empty())
        MessageBoxW(m_window, message.c_str(), L"Save samples", MB_OK | MB_ICONWARNING);
}

RECT Form1Window::consoleRect() const
{
    // It starts at the full client width, so the leftmost control's left edge, if there is one,
    // bounds the console; controls at 3000 and 4500 twips give a console 3000 twips wide.
    int left = form1::clientWidthTwips;
    for (const form1::Control &control : form1::controls)
        left = std::min(left, control.left);
    RECT client{};
    GetClientRect(m_window, &client);
    // Client coordinates; the WM_GETOBJECT callback maps them to the screen.
    return RECT{0, 0, twipsToPixels(left, m_dpi), client.bottom};
}

std::wstring Form1Window::pageText() const
{
    std::wstring text;
    // A carriage return is put before each line feed, so "a\nb" becomes "a\r\nb".
    for (const wchar_t c : widen(m_console.pageText())) {
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    return text;
}

void Form1Window::contextMenu(POINT screen)
{
    // (-1, -1) comes from the keyboard, such as Shift+F10; the menu then opens at the client
    // area's top-left corner.
    if (screen.x == -1 && screen.y == -1) {
        screen = POINT{0, 0};
        ClientToScreen(m_window, &screen);
    } else {
        POINT client = screen;
        ScreenToClient(m_window, &client);
        const RECT area = consoleRect();
        // A right click outside the console, over the controls' side of the window, shows no menu.
        if (!PtInRect(&area, client))
            return;
    }
    const HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    for (std::size_t row = 0; row < form1::consoleMenu.size(); ++row) {
        const form1::MenuRow &item = form1::consoleMenu[row];
        // Save is grayed by the same test that saveSamples applies, so the menu never offers what
        // would be refused.
        const bool grayed = item.command == form1::Command::SaveSamples && !canSaveSamples();
        // The tab puts the shortcut text in the menu's right-aligned column.
        const std::wstring text = widen(item.caption) + L'\t' + widen(form1::shortcutText(item.shortcut));
        AppendMenuW(menu, MF_STRING | (grayed ? MF_GRAYED : 0), menuItemId(row), text.c_str());
    }
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and TPM_NONOTIFY keeps
    // menu notifications away; the 0 of a dismissed menu matches no row.
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y, 0, m_window, nullptr));
    // The menu is destroyed before the chosen command runs, and that command may open dialogs of
    // its own.
    DestroyMenu(menu);
    for (std::size_t row = 0; row < form1::consoleMenu.size(); ++row)
        if (chosen == menuItemId(row))
            runCommand(form1::consoleMenu[row].command);
}

void Form1Window::stopTimerForGood()
{
    // The flag is set first, so no later setTimerEnabled(true) can start the timer again.
    m_timerStopped = true;
    setTimerEnabled(false);
}

void Form1Window::applyDpi(UINT dpi)
{
    m_dpi = dpi;
    const LOGFONTW font = windowFont(dpi);
    // If the new font cannot be made, the controls keep the old one. The old font is deleted only
    // after every control has been switched to the new one.
    const HFONT created = CreateFontIndirectW(&font);
    if (created) {
        for (HWND control : m_controls)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(created), FALSE);
        if (m_font)
            DeleteObject(m_font);
        m_font = created;
    }
    // Positions are computed from the twips table at each DPI, so rounding does not build up
    // across DPI changes.
    for (std::size_t row = 0; row < form1::controls.size(); ++row) {
        const form1::Control &control = form1::controls[row];
        SetWindowPos(m_controls[row], nullptr, twipsToPixels(control.left, dpi),
                     twipsToPixels(control.top, dpi), twipsToPixels(control.width, dpi),
                     twipsToPixels(control.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(m_controls[row], nullptr, TRUE);
    }
    // The line height and the runs are rescaled from layout units; the text is not laid out again.
    m_lineHeight = toPixels(m_metrics.lineHeight());
    takeConsoleText();
    InvalidateRect(m_window, nullptr, FALSE);
}

int Form1Window::toPixels(int units) const
{
    // Laid out at 96 DPI and now at 144, 20 units become MulDiv(20, 144, 96) = 30 pixels.
    return m_dpi == m_layoutDpi
        ? units
        : MulDiv(units, static_cast<int>(m_dpi), static_cast<int>(m_layoutDpi));
}

void Form1Window::run(form1::Procedure procedure)
{
    // A procedure runs to its end before the next; only a message box that
    // reports a fatal error can let another in meanwhile.
    if (m_running)
        return;
    // The area is taken before the procedure runs, so that text the procedure removes is also
    // cleared by the repaint.
    RECT before = consoleArea();
    {
        // m_running is cleared on leaving this block, including when the procedure throws.
        const RunningFlag running(m_running);
        (m_procedures.*procedure)();
    }
    // Only the part of the surface that held or now holds text is drawn
    // again; the controls beside it are left alone.
    if (m_console.revision() != m_drawnRevision) {
        takeConsoleText();
        const RECT after = consoleArea();
        RECT both{};
        UnionRect(&both, &before, &after);
        InvalidateRect(m_window, &both, FALSE);
        // Screen readers that asked for the console hear that its text changed.
        if (m_accessible)
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m_window, OBJID_CLIENT,
                           m_accessible->consoleId());
    }
    // The scope is ticked after every procedure, including one that left the console unchanged.
    if (m_scope)
        m_scope->tick();
}

void Form1Window::takeConsoleText()
{
    const std::vector<console::Run> &runs = m_console.runs();
    m_drawn.resize(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        m_drawn[i].x = toPixels(runs[i].x);
        m_drawn[i].y = toPixels(runs[i].line * m_metrics.lineHeight());
        m_drawn[i].text = widen(runs[i].text);
    }
    // Recording the revision lets run skip the redraw when a procedure wrote nothing.
    m_drawnRevision = m_console.revision();
}

RECT Form1Window::consoleArea() const
{
    // No lines gives an empty rectangle, so UnionRect in run takes only the other one.
    if (m_console.usedLines() == 0)
        return RECT{0, 0, 0, 0};
    // One column more: a glyph may reach past its advance.
    return RECT{0, 0, toPixels(m_console.usedWidth() + m_metrics.columnWidth()),
                toPixels(m_console.usedLines() * m_metrics.lineHeight())};
}

void Form1Window::paint()
{
    PAINTSTRUCT ps;
    const HDC windowDc = BeginPaint(m_window, &ps);
    if (!windowDc)
        return;
    const RECT area = ps.rcPaint;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width > 0 && height > 0) {
        // Drawn off screen first, so that text drawn again each tick never
        // flickers, into a bitmap kept for the next paint.
        if (width > m_paint.width() || height > m_paint.height())
            m_paint.makeCompatible(windowDc, std::max(width, m_paint.width()), std::max(height, m_paint.height()));
        const bool offScreen = m_paint.dc() && width <= m_paint.width() && height <= m_paint.height();
        const HDC dc = offScreen ? m_paint.dc() : windowDc;
        // Shifts the origin so that client coordinates land in the bitmap: with rcPaint at (100,
        // 50), client point (100, 50) is drawn at bitmap pixel (0, 0).
        if (offScreen)
            SetViewportOrgEx(dc, -area.left, -area.top, nullptr);

        // Filling the whole area takes the place of WM_ERASEBKGND, which this window skips.
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        const HGDIOBJ originalFont = SelectObject(dc, m_font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
        for (const DrawnRun &run : m_drawn) {
            if (run.y >= area.bottom)
                break;  // runs come in line order; the rest is below the area
            // A run is drawn when any part of its line, from y to y + m_lineHeight, falls inside
            // the area.
            if (run.y + m_lineHeight <= area.top)
                continue;
            ExtTextOutW(dc, run.x, run.y, 0, nullptr, run.text.c_str(),
                        static_cast<UINT>(run.text.size()), nullptr);
        }
        SelectObject(dc, originalFont);

        // The source is given in client coordinates as well; the shifted origin maps area.left,
        // area.top to the bitmap's corner.
        if (offScreen)
            BitBlt(windowDc, area.left, area.top, width, height, dc, area.left, area.top, SRCCOPY);
    }
    EndPaint(m_window, &ps);
}

void Form1Window::setCaption(const std::string &text)
{
    SetWindowTextW(m_window, widen(text).c_str());
}

void Form1Window::setBoxText(console::Box box, const std::string &text)
{
    const std::size_t row = rowOf(form1::boxControl(box));
    // A box with no control row is ignored.
    if (row < m_controls.size())
        SetWindowTextW(m_controls[row], widen(text).c_str());
}

void Form1Window::setTimerEnabled(bool on)
{
    if (on && !m_timerStopped) {
        // SetTimer returns 0 on failure, which leaves m_timerOn false; enabling again while the
        // timer runs makes no second timer.
        if (!m_timerOn)
            m_timerOn = SetTimer(m_window, timer1Id, form1::timer1IntervalMs, nullptr) != 0;
    } else if (m_timerOn) {
        KillTimer(m_window, timer1Id);
        m_timerOn = false;
    }
}

void Form1Window::beep()
{
    MessageBeep(MB_OK);
}

LRESULT Form1Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        // Only clicks are handled; other notifications, such as an edit box's, go to
        // DefWindowProcW.
        if (HIWORD(wParam) != BN_CLICKED)
            break;
        std::size_t row = form1::controls.size();
        // A focus outside m_controls gives row controls.size(), and the click is dropped.
        if (LOWORD(wParam) == IDOK) {
            // Return, through the dialog keys: the button with the focus.
            const HWND focus = GetFocus();
            row = static_cast<std::size_t>(std::find(m_controls.begin(), m_controls.end(), focus)
                                           - m_controls.begin());
        } else if (LOWORD(wParam) >= firstControlId) {
            // Ids below firstControlId, other than IDOK, keep row at controls.size() and are
            // dropped.
            row = static_cast<std::size_t>(LOWORD(wParam) - firstControlId);
        }
        if (row >= form1::controls.size() || form1::controls[row].kind != form1::Kind::Button)
            return 0;
        if (form1::controls[row].exits)
            DestroyWindow(m_window);  // at once: no scan stopped, no card closed
        else if (form1::controls[row].click)
            run(form1::controls[row].click);
        return 0;
    }
    case WM_TIMER:
        if (wParam == timer1Id) {
            // KillTimer leaves WM_TIMER messages that are already queued; checking m_timerOn drops
            // any that arrive after the timer was turned off.
            if (m_timerOn)
                run(&procedures::Procedures::acquisitionTick);
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT fills what it draws
    case WM_PAINT:
        paint();
        return 0;
    case WM_DPICHANGED: {
        // LOWORD of wParam is the new horizontal DPI, and lParam points to the window rectangle
        // the system suggests for it.
        applyDpi(LOWORD(wParam));
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ACTIVATE:
        // On deactivation the window remembers which control held the focus. On activation it
        // gives the focus back, unless the window is minimized (HIWORD nonzero).
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(m_window, focus))
                m_focus = focus;
        } else if (!HIWORD(wParam) && m_focus) {
            SetFocus(m_focus);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        // Focus given to the window itself is passed on to the remembered control.
        if (m_focus) {
            SetFocus(m_focus);
            return 0;
        }
        break;
    case WM_CONTEXTMENU:
        contextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_GETOBJECT:
        // Only the client-area object is replaced; other object ids get the default answer.
        if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
            if (!m_accessible) {
                IAccessible *standard = nullptr;
                // If the system cannot make its object, the message falls through to
                // DefWindowProcW and no wrapper is made.
                if (FAILED(CreateStdAccessibleObject(m_window, OBJID_CLIENT, __uuidof(IAccessible),
                                                     reinterpret_cast<void **>(&standard))))
                    break;
                m_accessible = new ClientAccessible(
                    standard, [this] { return pageText(); },
                    [this] {
                        // Maps both corners of the console rectangle from client to screen
                        // coordinates, which accLocation and accHitTest work in.
                        RECT area = consoleRect();
                        MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT *>(&area), 2);
                        return area;
                    });
            }
            // m_accessible keeps the reference it was created with until the destructor;
            // LresultFromObject takes its own reference for the caller.
            return LresultFromObject(__uuidof(IAccessible), wParam, m_accessible);
        }
        break;
    case WM_DESTROY:
        // Stops the timer so that no tick runs during teardown, and ends the message loop.
        setTimerEnabled(false);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

} // namespace win32
