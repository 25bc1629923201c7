#pragma once

#include "commands.h"
#include "layout.h"
#include "trigger.h"
#include "view.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

/// The scope window's texts, the same on every platform.
namespace texts {
inline constexpr std::string_view title = "Scope";
/// The table's accessible name and the first part of its description.
inline constexpr std::string_view tableName = "Scope";
inline constexpr std::string_view tableDescription =
    "Min, max, mean and RMS in mV of each shown channel over the span on screen";
inline constexpr std::string_view noSamples =
    "No samples yet: the scope shows what the continuous acquisition (AD连续) takes.";
inline constexpr std::string_view noChannel = "No channel shown: right-click to choose channels.";
inline constexpr std::string_view waiting = "Waiting for trigger";
inline constexpr std::string_view freeRunning = "No trigger: drawn untriggered (Auto)";
inline constexpr std::string_view stopped = "Single sweep taken: R re-arms";
inline constexpr std::string_view triggered = "Triggered";
inline constexpr std::string_view noEvents = "no event";

// The trigger's controls: each one's visible label, also its accessible name.
inline constexpr std::string_view triggerOn = "Trigger";
inline constexpr std::string_view triggerChannel = "Trigger channel";
inline constexpr std::string_view triggerLevel = "Trigger level (mV)";
inline constexpr std::string_view slope = "Slope";
inline constexpr std::string_view mode = "Mode";
inline constexpr std::string_view hysteresis = "Hysteresis (mV)";
inline constexpr std::string_view position = "Position (%)";
inline constexpr std::string_view holdoff = "Holdoff (ms)";
inline constexpr std::string_view slopes[] = {"Rising", "Falling"};
inline constexpr std::string_view modes[] = {"Auto", "Normal", "Single"};
} // namespace texts

/// What must be drawn again after a change.
struct Changes
{
    bool picture = false;   ///< the picture: at once
    bool table = false;     ///< the screen reader's table: at most once a tick

    Changes &operator|=(const Changes &other)
    {
        picture = picture || other.picture;
        table = table || other.table;
        return *this;
    }
};

/// The trigger's marks on a picture.
struct TriggerMarks
{
    int lane = -1;          ///< the shown lane of the source; -1: not shown
    int levelRow = -1;      ///< the level's row in that lane
    int column = -1;        ///< the trigger time's column in the plot; -1: off the plot
};

/// The scope apart from any toolkit: the view of the samples, the feed,
/// the commands, the trigger, the texts and what must be drawn again. A
/// front end calls tick() at each acquisition tick, passes the user's
/// input on, and draws what it answers.
class Scope
{
public:
    explicit Scope(Feed feed);

    /// Takes in what the acquisition holds now, with the live trigger's
    /// sweep when it is on; says what must be drawn again, the table at
    /// most once here, for all the changes since the last tick.
    Changes tick();
    /// Whether a change waits for the next tick to reach the table.
    bool tablePending() const { return m_tableStale; }
    /// The picture and the table must be drawn again (a new size, a new font).
    Changes changed();

    View &view() { return *m_view; }
    const View &view() const { return *m_view; }
    /// Whether any sample was taken in.
    bool hasSamples() const { return m_view->scans() > 0; }

    /// Whether a command can be run now (menus grey it out otherwise).
    bool canRun(Command command) const;
    /// Runs a command on the view; copy and save are the front end's own and change nothing here.
    Changes run(Command command);
    /// The wheel turned by notches (positive: away from the user) with the pointer at anchor (0..1 across the plot).
    Changes wheel(double notches, double anchor);
    /// The plot dragged by pixels of a plot `columns` wide.
    Changes drag(double pixels, int columns);
    Changes setChannelShown(int k, bool shown);
    Changes showAllChannels();

    const TriggerSettings &trigger() const { return m_settings; }
    /// Takes new trigger settings; refused with the reason (nothing changes) when checkTrigger refuses them.
    std::optional<std::string> setTrigger(const TriggerSettings &settings);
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
    /// The table's description: what it holds, the span it covers and, with
    /// a valid readout, what lies under the pointer.
    std::string tableDescription(const Readout &underPointer = Readout()) const;
    /// The span as the heading and the description say it: "0.1200 s to 1.1200 s, live".
    std::string spanText() const;

private:
    /// The trigger over the view's envelope, made again when the settings,
    /// the view or the rate change; none when off or its channel is not scanned.
    void makeTrigger();
    /// Puts the event at the trigger position and says which it is.
    void showEvent(std::int64_t event);
    Changes viewChanged();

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
};

} // namespace scope
