#pragma once

#include "dibsection.h"
#include "gdimetrics.h"
#include "procedures.h"
#include "scope.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace win32 {

class ClientAccessible;

/// What does not move while the acquisition runs, drawn once on the
/// background colour and laid over each frame where it has ink.
struct GdiLayer
{
    MemoryBitmap bitmap;
    std::string key;
    std::vector<std::pair<std::size_t, std::size_t>> ink;  ///< runs of pixels with ink: first, count
};

/// The scope: a top-level window of its own that draws the continuous
/// acquisition's samples, a lane per shown channel, as the scope's core
/// draws them, with the trigger's controls above them. It only reads the
/// acquisition; Form1 goes on as if it were not there.
class ScopeWindow
{
public:
    /// running tells whether the acquisition still takes samples.
    ScopeWindow(procedures::Procedures &procedures, std::function<bool()> running);
    ~ScopeWindow();
    ScopeWindow(const ScopeWindow &) = delete;
    ScopeWindow &operator=(const ScopeWindow &) = delete;

    /// Opens the window beside owner's, or brings it to the front when it is open.
    void open(HINSTANCE instance, HWND owner);
    HWND handle() const { return m_window; }

    /// The tick: takes in what the acquisition holds now. Form1 calls it
    /// after each procedure it runs, its acquisition's ticks among them, so
    /// that a running acquisition wakes the thread once a tick, not twice.
    /// Nothing when the window is closed.
    void tick();

    /// Tab and Shift+Tab, pressed in the window: the focus to the next or
    /// previous of the plot and the trigger's controls, as in a dialog. True
    /// when msg was such a key, and taken.
    bool tabKey(const MSG &msg);

    /// Puts the picture on the clipboard (CF_DIB); false when the clipboard could not be had.
    bool copyPicture();
    /// Asks for a file and saves the picture there as PNG; says so when it cannot.
    void savePicture();

private:
    template <typename Window>
    friend LRESULT CALLBACK windowProcedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    /// The trigger's controls from the scope's table: a child window each, after its label.
    void makeControls();
    /// Places the controls at the window's DPI; the strip they take is m_strip high.
    void placeControls();
    /// The controls as the scope's settings are.
    void showTrigger();
    /// Control i told code: its value to the scope.
    void triggerEdited(std::size_t i, UINT code);

    /// Where the picture's parts lie: the client area below the controls.
    scope::Layout layout() const;
    /// Draws the whole picture into the memory bitmap.
    void render();
    void paint();
    void applyDpi(UINT dpi);
    /// Does what a key or a menu item chooses; copy and save here, the rest in the scope.
    void choose(const scope::MenuChoice &choice, bool checked = true);
    /// A menu of the scope's items, each command's id its place in m_menuItems plus one.
    HMENU makeMenu(const std::vector<scope::MenuItem> &items);
    /// Draws again, shows again and tells what changes says; the table follows at the next tick.
    void redraw(const scope::Changes &changes);

    // The messages, one each.
    void contextMenu(LPARAM lParam);
    bool keyDown(WPARAM key);
    void wheel(WPARAM wParam, LPARAM lParam);
    void buttonDown(int x);
    void buttonUp(bool released);
    void mouseMove(int x, int y);
    bool controlCommand(UINT id, UINT code);
    void dpiChanged(UINT dpi, const RECT &suggested);
    LRESULT accessibleObject(WPARAM wParam, LPARAM lParam);
    void destroyed();

    scope::Scope m_scope;
    HWND m_window = nullptr;
    UINT m_dpi = 96;
    HFONT m_font = nullptr;
    GdiTextMetrics m_metrics;
    std::array<HWND, scope::triggerControls.size()> m_controls{};
    std::vector<HWND> m_labels;
    int m_strip = 0;                ///< the controls' strip above the picture, in pixels
    bool m_showingTrigger = false;
    /// The picture, as drawn at the latest paint: a top-down 32-bit DIB section.
    MemoryBitmap m_frame;
    GdiLayer m_layer;
    /// The open menu's items that can be chosen, and whether each was checked.
    std::vector<std::pair<scope::MenuChoice, bool>> m_menuItems;
    bool m_saving = false;
    bool m_tickArmed = false;       ///< a one-shot timer brings the next tick
    std::wstring m_table;
    ClientAccessible *m_accessible = nullptr;  ///< made when a screen reader first asks
};

} // namespace win32
