#pragma once

#include "dibsection.h"
#include "gdimetrics.h"
#include "procedures.h"
#include "scope.h"
#include "strokes.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win32 {

class ClientAccessible;

/// The scope: a top-level window of its own that draws the continuous
/// acquisition's samples, a lane per shown channel, as the scope's core
/// lays them out, with the trigger's controls above them. It only reads
/// the acquisition; Form1 goes on as if it were not there.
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

    /// The trigger's controls: a child window per setting, each after its label.
    enum Control { TriggerOn, Channel, Level, Slope, Mode, Hysteresis, Position, Holdoff, controlCount };
    void makeControls();
    /// Places the controls at the window's DPI; the strip they take is m_strip high.
    void placeControls();
    /// The controls as the scope's settings are.
    void showTrigger();
    /// A control changed: its value to the scope; when refused, and final,
    /// the control says again what holds.
    void triggerEdited(Control control, bool final);

    /// Where the picture's parts lie: the client area below the controls.
    scope::Layout layout() const;
    /// Draws the whole picture into the memory bitmap.
    void render();
    /// Brings m_layer up to date for the lanes shown; false when it could not be made.
    bool drawLanesLayer(const scope::Layout &layout, const std::vector<int> &shown);
    void paint();
    void applyDpi(UINT dpi);
    void command(scope::Command command);
    /// The menu of the window's commands, with the channels' check marks as they stand.
    HMENU makeMenu() const;
    /// Draws again what changes says; the table follows at the next tick.
    void apply(const scope::Changes &changes);
    /// What lies under the pointer: not valid when it is off the plot or there are no samples.
    scope::Readout pointerReadout() const;
    /// After the pointer moved over the window or left it: the readout is drawn anew.
    void pointerMoved();
    /// The pointer at client x across the plot, 0..1 (0.5 off the plot).
    double anchorAt(int x) const;

    scope::Scope m_scope;
    std::vector<scope::Trace> m_traces;
    std::vector<scope::Stroke> m_strokes;
    std::vector<scope::Point> m_points;
    std::vector<POINT> m_vertices;
    std::vector<DWORD> m_counts;

    HWND m_window = nullptr;
    UINT m_dpi = 96;
    HFONT m_font = nullptr;
    GdiTextMetrics m_metrics;
    std::array<HWND, controlCount> m_controls{};
    std::vector<HWND> m_labels;
    int m_strip = 0;                ///< the controls' strip above the picture, in pixels
    bool m_showingTrigger = false;
    /// The picture, as drawn at the latest paint: a top-down 32-bit DIB section.
    MemoryBitmap m_frame;
    /// What does not move while the acquisition runs (each lane's millivolt
    /// grid and labels and the lanes' edges), drawn on the background colour
    /// and copied as each frame's ground, the time grid then drawn where that
    /// colour shows; drawn again only when m_layerKey changes.
    MemoryBitmap m_layer;
    std::string m_layerKey;

    bool m_pointerIn = false;
    POINT m_pointer{};              ///< in the picture's pixels
    bool m_dragging = false;
    int m_dragX = 0;
    bool m_saving = false;

    bool m_ticking = false;         ///< inside tick()
    bool m_tickArmed = false;       ///< a one-shot timer brings the next tick
    std::wstring m_table;
    std::wstring m_tableDescription;    ///< as of the latest tick, without the readout
    ClientAccessible *m_accessible = nullptr;  ///< made when a screen reader first asks
};

} // namespace win32
