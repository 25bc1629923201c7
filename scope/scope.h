#pragma once

#include "canvas.h"
#include "commands.h"
#include "windowdescription.h"
#include "layout.h"
#include "trigger.h"
#include "view.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace procedures {
class Procedures;
}

namespace scope {

/// Where a scope's samples come from.
struct Feed
{
    /// The acquisition as it stands now.
    std::function<Acquisition()> acquisition;
    /// Each raw code's reading in the scan's range, by code: asked once,
    /// when the first samples come, so that an idle scope calls nothing.
    std::function<std::vector<double>()> millivolts;
};

/// The console's acquisition as a scope's feed: the procedures' record,
/// running while `running` says so, and the readings of the scan's range
/// from the procedures' shared table.
Feed feedFrom(procedures::Procedures &procedures, std::function<bool()> running);

/// What a front end must do again after a change.
struct Changes
{
    bool picture = false;   ///< draw the picture: at once
    bool table = false;     ///< make the screen reader's table: at most once a tick
    bool controls = false;  ///< show the trigger's settings in its controls again (their ranges too)
    bool refused = false;   ///< a trigger control's edit was refused (controls is set too)
    bool readout = false;   ///< what lies under the pointer changed: tell the table's description
};

/// The trigger's marks on a picture.
struct TriggerMarks
{
    int lane = -1;          ///< the shown lane of the source; -1: not shown
    int levelRow = -1;      ///< the level's row in that lane
    int column = -1;        ///< the trigger time's column in the plot; -1: off the plot
};

/// The pointer over a picture, in its pixels.
struct Pointer
{
    bool in = false;        ///< over the picture
    int x = 0;
    int y = 0;
};

/// The scope apart from any toolkit: the view of the samples, the feed,
/// the commands, the trigger and its controls, the pointer, the texts, the
/// picture and what must be drawn again. A front end calls tick() at each
/// acquisition tick, passes the user's input on, and draws what it answers
/// through a Canvas.
class Scope
{
public:
    /// The window's size when it first opens: pixels at 96 dpi, the trigger's controls included.
    static constexpr int defaultWidth = 760;
    static constexpr int defaultHeight = 620;
    /// At most this long after a change made in the window (zoom, pan,
    /// channels, size), in ms, the table follows it: an acquisition's tick,
    /// kept when no acquisition runs to bring one.
    static constexpr int tableDelayMs = 50;

    explicit Scope(Feed feed);

    /// Takes in what the acquisition holds now, with the live trigger's
    /// sweep when it is on; says what must be drawn again, the table at
    /// most once here, for all the changes since the last tick.
    Changes tick();
    /// Whether a change waits for the next tick to reach the table.
    bool tablePending() const { return m_tableStale; }
    /// The picture and the table must be drawn again (a new size, a new font, a new view).
    Changes changed();

    View &view() { return *m_view; }
    const View &view() const { return *m_view; }
    /// Whether any sample was taken in.
    bool hasSamples() const { return m_view->scans() > 0; }

    /// Draws the picture of that layout, back to front, on canvas.
    void draw(const Layout &layout, Canvas &canvas);

    /// Whether a command can be run now (menus grey it out otherwise).
    bool canRun(Command command) const;
    /// Runs a command on the view; copy and save are the front end's own and change nothing here.
    Changes run(Command command);
    /// The context menu as it stands: the commands, each greyed out when it
    /// cannot run, and the channels' submenu with the view's channels.
    std::vector<MenuItem> contextMenu() const;
    /// Does what a menu item chooses; a check item's new state is `checked`.
    Changes choose(const MenuChoice &choice, bool checked = true);
    /// The wheel turned by notches (positive: away from the user) with the pointer at anchor (0..1 across the plot).
    Changes wheel(double notches, double anchor);
    /// The wheel turned with the pointer at x of a picture of that layout: about x, or the plot's nearer edge.
    Changes wheelAt(double notches, double x, const Layout &layout);
    /// The plot dragged by pixels of a plot `columns` wide.
    Changes drag(double pixels, int columns);
    Changes setChannelShown(int k, bool shown);
    Changes showAllChannels();

    /// The pointer moved to (x, y) of a picture of that layout; with the
    /// button down, the plot is dragged along.
    Changes pointerMoved(int x, int y, const Layout &layout);
    /// The pointer left the picture.
    Changes pointerLeft();
    /// The button went down at x: a drag starts.
    void pressed(int x) { m_dragX = x; }
    /// The button came up, or the drag was lost.
    void released() { m_dragX.reset(); }
    bool dragging() const { return m_dragX.has_value(); }
    const Pointer &pointer() const { return m_pointer; }
    /// What lies under the pointer on a picture of that layout: not valid off the plot or without samples.
    Readout pointerReadout(const Layout &layout) const;

    const TriggerSettings &trigger() const { return m_settings; }
    /// Takes new trigger settings; refused with the reason (nothing changes) when checkTrigger refuses them.
    std::optional<std::string> setTrigger(const TriggerSettings &settings);
    /// A trigger control's value, as it shows it.
    double controlValue(const TriggerControl &control) const { return control.get(m_settings); }
    /// A number control's value as text, with its decimals.
    std::string controlText(const TriggerControl &control) const;
    /// The lowest and highest value a number control takes.
    std::pair<double, double> controlRange(const TriggerControl &control) const;
    /// A control changed to value. Refused, a final change shows the
    /// settings again; one still being typed waits.
    Changes setControl(const TriggerControl &control, double value, bool final = true);
    /// A number control's text changed; text that is no number waits, or when final shows the settings again.
    Changes setControlText(const TriggerControl &control, std::string_view text, bool final);
    /// The lowest and highest level the trigger takes: the lanes' span, or
    /// the scan range's nominal one before any reading is known.
    double levelBottom() const;
    double levelTop() const;
    /// The live trigger's state at the latest tick; none when the trigger is off or nothing runs.
    std::optional<Sweep::State> sweepState() const { return m_sweep; }
    /// The trigger's level row and time column on a picture of that layout.
    TriggerMarks triggerMarks(const Layout &layout) const;

    /// The strip above the plot: the span and the trigger's state, or why nothing is drawn.
    std::string heading() const;
    /// The trigger's state or the event shown: "Waiting for trigger", "event 3 of 12 at 0.081920 s".
    std::string status() const;
    /// The event shown after Next or Previous event: "event N of M at t s"; empty when none.
    const std::string &eventText() const { return m_eventText; }
    /// The table for a screen reader: the view's table, then the event line when one is shown.
    std::string tableText() const;
    /// The table's description: what it holds, the span it covers (the
    /// table's, as of the latest tick) and, with a valid readout, what lies
    /// under the pointer now.
    std::string tableDescription(const Readout &underPointer = Readout()) const;
    /// The span as the heading and the description say it: "0.1200 s to 1.1200 s, live".
    std::string spanText() const;

private:
    /// The trigger over the view's envelope, made again when the settings,
    /// the view or the rate change; none when off or its channel is not scanned.
    void makeTrigger();
    /// Puts the event at the trigger position and says which it is.
    void showEvent(std::int64_t event);
    /// The lanes' grids, labels and edges, which move only with the size and the range.
    void drawLanes(const Layout &layout, int lanes, Canvas &canvas) const;

    Feed m_feed;
    std::optional<View> m_view;
    bool m_haveReadings = false;
    std::uint32_t m_number = 0;
    double m_rate = 0;
    bool m_running = false;
    std::int64_t m_seenSamples = -1;

    TriggerSettings m_settings;
    std::optional<EdgeTrigger> m_edge;
    /// The trigger's source, packed, kept as samples come in while a trigger
    /// is on, so that counting its events reads a sixteenth of the buffer.
    SourceColumn m_column;
    std::uint32_t m_columnAcquisition = 0;   ///< the acquisition whose samples it holds
    LiveTrigger m_live;
    std::optional<Sweep::State> m_sweep;
    std::int64_t m_liveEvent = -1;      ///< the event of the live sweep shown; -1: none
    std::int64_t m_shownEvent = -1;     ///< the event Next or Previous moved to; -1: none
    double m_shownFirst = 0;            ///< the span it was shown in
    double m_shownSpan = 0;
    std::string m_eventText;
    /// Events in the whole buffer, counted once per buffer and settings.
    mutable std::int64_t m_eventCount = -1;
    std::int64_t m_countedScans = -1;

    bool m_tableStale = true;
    std::string m_tableSpan = "no samples";     ///< the span the table covers, as spanText() said it

    Pointer m_pointer;
    std::optional<int> m_dragX;     ///< where the drag was last taken in
    // The picture's traces, strokes and points, their storage reused from picture to picture.
    std::vector<Trace> m_traces;
    std::vector<Stroke> m_strokes;
    std::vector<Point> m_points;
};

} // namespace scope
