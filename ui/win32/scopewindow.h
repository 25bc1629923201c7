#pragma once

#include "dibsection.h"
#include "procedures.h"
#include "scopelayout.h"
#include "view.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

class ClientAccessible;

/// The scope: a top-level window of its own that draws the continuous
/// acquisition's samples, a lane per shown channel, from the envelope the
/// scope view keeps. It only reads the acquisition; Form1 goes on as if it
/// were not there.
class ScopeWindow
{
public:
    /// running tells whether the acquisition still takes samples.
    ScopeWindow(const procedures::Procedures &procedures, std::function<bool()> running);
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

    /// Puts the picture on the clipboard (CF_DIB); false when the clipboard could not be had.
    bool copyPicture();
    /// Asks for a file and saves the picture there as PNG; says so when it cannot.
    void savePicture();

private:
    template <typename Window>
    friend LRESULT CALLBACK windowProcedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    /// Draws the whole picture into the memory bitmap.
    void render();
    /// Brings m_layer up to date for the plot and the lanes shown, with or
    /// without their names; false when it could not be made.
    bool drawLanesLayer(const scopelayout::Box &plot, const std::vector<int> &shown, bool names);
    /// Lane li's name (of channel), with its reading under the pointer when readout is valid.
    void drawLaneName(HDC dc, const scopelayout::Box &plot, int li, int lanes, int channel,
                      const scope::Readout &readout) const;
    void paint();
    void applyDpi(UINT dpi);
    bool key(WPARAM key);
    void command(UINT id);
    /// The menu of the window's commands, with the channels' check marks as they stand.
    HMENU makeMenu() const;
    /// After a change of the span or the channels: drawn again, and the table
    /// read anew at the next tick.
    void changed();
    /// The screen-reader table and the span it covers, read anew if the
    /// view changed before the latest tick.
    void refreshTable();
    /// What lies under the pointer: not valid when it is off the plot or there are no samples.
    scope::Readout pointerReadout() const;
    /// The table's description for a screen reader: the span it covers and,
    /// with the pointer over the plot, the readout drawn there.
    std::wstring describeTable();
    /// After the pointer moved over the window or left it: the readout is drawn anew.
    void pointerMoved();
    /// The plot's columns and where the pointer is across them, 0..1 (0.5 off the plot).
    double anchorAt(int x) const;
    int columns() const;

    const procedures::Procedures &m_procedures;
    std::function<bool()> m_running;
    std::optional<scope::View> m_view;
    std::int32_t m_rangeCode = -1;
    std::vector<scope::Trace> m_traces;

    HWND m_window = nullptr;
    UINT m_dpi = 96;
    HFONT m_font = nullptr;
    int m_textHeight = 1;
    /// The picture, as drawn at the latest paint: a top-down 32-bit DIB section.
    MemoryBitmap m_frame;
    /// What does not move while the acquisition runs (each lane's millivolt
    /// grid and labels, the lanes' edges and, with no readout, the lanes'
    /// names), drawn on the background colour and copied as each frame's
    /// ground, the time grid then drawn where that colour shows; drawn again
    /// only when m_layerKey changes.
    MemoryBitmap m_layer;
    std::string m_layerKey;

    bool m_pointerIn = false;
    POINT m_pointer{};
    bool m_dragging = false;
    int m_dragX = 0;
    bool m_saving = false;

    std::int64_t m_seenSamples = -1;
    std::uint32_t m_seenNumber = 0;
    bool m_seenRunning = false;
    bool m_dirty = true;            ///< something changed since the table was read
    bool m_ticking = false;         ///< inside tick()
    bool m_tickArmed = false;       ///< a one-shot timer brings the next tick
    bool m_tableStale = true;       ///< the table is read anew when next asked
    std::wstring m_table;
    std::wstring m_tableDescription;
    ClientAccessible *m_accessible = nullptr;  ///< made when a screen reader first asks
};

} // namespace win32
