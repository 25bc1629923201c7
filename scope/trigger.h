#pragma once

#include "envelope.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scope {

/// Which way the source channel must cross the level.
enum class Slope {
    Rising,
    Falling,
};

/// What a live view does when no event comes.
enum class TriggerMode {
    Auto,       ///< after two sweep lengths without an event, draws untriggered
    Normal,     ///< keeps the last triggered sweep, and waits
    Single,     ///< one triggered sweep, then stops until re-armed
};

/// An edge trigger's settings, as the user gives them.
struct TriggerSettings
{
    /// The default hysteresis: about ten codes of a 12-bit converter over
    /// -10..+10 V, above the noise of a few codes.
    static constexpr double defaultHysteresisMillivolts = 50;
    /// The default trigger position: 10 % of the sweep from its left edge.
    static constexpr double defaultPosition = 0.1;

    bool enabled = false;
    int channel = 0;                    ///< the source, as the card numbers it (0..15)
    double levelMillivolts = 0;
    Slope slope = Slope::Rising;
    double hysteresisMillivolts = defaultHysteresisMillivolts;
    TriggerMode mode = TriggerMode::Auto;
    double position = defaultPosition;  ///< of the trigger point in the sweep, 0..1 from the left
    double holdoffSeconds = 0;          ///< after an event, the time before the next one counts

    friend bool operator==(const TriggerSettings &, const TriggerSettings &) = default;
};

/// Why settings cannot be taken: one line naming the setting and its range;
/// none when they can. bottom and top are the readings the converter spans.
std::optional<std::string> checkTrigger(const TriggerSettings &settings, double bottomMillivolts,
                                        double topMillivolts);

/// One channel's samples side by side, 16 bits each: a trigger's source,
/// kept as the samples come in. Counting the events of a busy signal must
/// look at every sample, and in the interleaved buffer each sample of a
/// channel lies on a cache line of its own; here 32 share one.
///
/// Codes outside -2..32767 are held at the nearer end, which changes no
/// comparison with a level code within -1..32766 (see EdgeTrigger).
class SourceColumn
{
public:
    /// Forgets the samples held, to hold channelIndex's of a new buffer.
    void reset(int channelIndex);
    /// Takes in the channel's samples the envelope has and the column has not.
    void update(const Envelope &envelope);

    int channel() const { return m_channel; }
    std::int64_t size() const { return static_cast<std::int64_t>(m_samples.size()); }
    const std::int16_t *data() const { return m_samples.data(); }

    static constexpr std::int32_t lowest = -2;
    static constexpr std::int32_t highest = 32767;

private:
    int m_channel = -1;
    std::vector<std::int16_t> m_samples;
};

/// An edge trigger over one channel of an envelope's samples, in raw codes.
///
/// An event is the first sample of the source that lies past the level in
/// the slope's direction (at or above it, rising; at or below it, falling)
/// after the signal was beyond the hysteresis band on the other side (below
/// level - hysteresis, rising; above level + hysteresis, falling). With a
/// hysteresis of 0, the band is the level itself. After an event, events
/// closer than the holdoff are not counted.
///
/// The search reads the envelope's blocks first: a span whose extremes
/// cannot hold a crossing is passed whole, so finding the one event of a
/// long buffer costs a few hundred block reads, not a pass over the samples.
class EdgeTrigger
{
public:
    /// millivolts[code] is the reading of raw code `code` (rising with the
    /// code); level and hysteresis are turned into codes through it.
    /// channelIndex is the source's index within the scan (0 = the scan's
    /// first channel); holdoffScans is the holdoff in scans.
    EdgeTrigger(const Envelope &envelope, int channelIndex, const std::vector<double> &millivolts,
                double levelMillivolts, Slope slope, double hysteresisMillivolts, std::int64_t holdoffScans = 0);

    /// Counts from a packed copy of the source's samples, kept by the caller
    /// as they come in (none: from the envelope). It must be of the same
    /// channel and buffer, and outlive the trigger; where it holds fewer
    /// samples than a count needs, that count reads the envelope.
    void setColumn(const SourceColumn *column) { m_column = column; }

    /// The codes at and past which a sample fires, and beyond which it arms,
    /// for a level and band in millivolts over that table.
    static std::pair<std::int32_t, std::int32_t> codes(const std::vector<double> &millivolts, double levelMillivolts,
                                                       Slope slope, double hysteresisMillivolts);

    /// The first event at a sample index >= from and < to, or none; sample
    /// indices are within the channel (scans). Samples before `from` decide
    /// whether the trigger is armed there.
    std::optional<std::int64_t> next(std::int64_t from, std::int64_t to) const;
    /// The last event at a sample index < before (and >= 0), or none.
    std::optional<std::int64_t> previous(std::int64_t before) const;
    /// Every event in [0, to), in order; to < 0: every sample taken.
    std::vector<std::int64_t> all(std::int64_t to = -1) const;
    /// The events in [0, to), counted; to < 0: every sample taken.
    std::int64_t count(std::int64_t to = -1) const;

    /// The raw codes the search compares with: a sample fires at or past
    /// fireCode, and arms beyond armCode.
    std::int32_t fireCode() const { return m_fire; }
    std::int32_t armCode() const { return m_arm; }

private:
    /// Whether the trigger is armed just before sample `at` (from the samples before it).
    bool armedBefore(std::int64_t at) const;
    /// The first event in [from, to) given the state before `from`; -1 when none.
    std::int64_t search(std::int64_t from, std::int64_t to, bool armed) const;
    /// Calls onEvent with every event in [0, to), in order.
    template<typename OnEvent>
    void walk(std::int64_t to, OnEvent &&onEvent) const;
    /// Whether raw is past the level in the slope's direction, or beyond the band on the other side.
    bool fires(std::int32_t raw) const;
    bool arms(std::int32_t raw) const;
    /// The events in the column's samples [0, to), sixty-four at a time.
    std::int64_t countPacked(std::int64_t to) const;

    const Envelope &m_envelope;
    const int m_channel;
    const bool m_rising;
    std::int32_t m_fire = 0;
    std::int32_t m_arm = 0;
    const std::int64_t m_holdoff;
    const SourceColumn *m_column = nullptr;
};

/// The same edge trigger over samples as they stream past, one at a time,
/// for a recording that cannot look back: the codes of EdgeTrigger, the
/// state carried from sample to sample.
class EdgeDetector
{
public:
    EdgeDetector(const std::vector<double> &millivolts, double levelMillivolts, Slope slope,
                 double hysteresisMillivolts);
    /// Takes the next sample; true when it is an event.
    bool take(std::int32_t raw)
    {
        const bool fires = m_rising ? raw >= m_fire : raw <= m_fire;
        if (fires && m_armed) {
            m_armed = false;
            return true;
        }
        if (m_rising ? raw < m_arm : raw > m_arm)
            m_armed = true;
        return false;
    }

private:
    bool m_rising;
    std::int32_t m_fire;
    std::int32_t m_arm;
    bool m_armed = false;
};

/// How a live view's sweep is chosen at each tick.
struct Sweep
{
    enum class State {
        Triggered,      ///< an event came within the last two sweep lengths: show its sweep at first
        Waiting,        ///< no event lately: "Waiting for trigger"; Normal keeps its last sweep (first, when event >= 0)
        FreeRunning,    ///< Auto with no event in two sweep lengths: draw untriggered
        Stopped,        ///< Single after its sweep: keep it until re-armed
    };
    State state = State::Waiting;
    /// The first scan of the sweep of `event`.
    double first = 0;
    /// The event of the sweep shown last; -1 before any.
    std::int64_t event = -1;
};

/// The live trigger: at each tick, the newest complete sweep that starts at
/// an event. A sweep of `span` scans holds its event at position x span from
/// its left edge; it is complete once the samples reach past its right
/// edge: the sample just beyond it, which a line is drawn to, is taken.
class LiveTrigger
{
public:
    /// Forgets the sweeps shown: a new acquisition, new settings, or Single re-armed.
    void rearm();
    /// The sweep to show now, over an envelope of `scans` scans, with a
    /// span of `span` scans; Single stops after its first sweep until rearm().
    Sweep tick(const EdgeTrigger &trigger, const TriggerSettings &settings, std::int64_t scans, double span);

private:
    std::int64_t m_lastEvent = -1;      ///< the event of the last sweep shown
    std::int64_t m_lastEventScans = 0;  ///< scans taken when an event was last seen (or the trigger armed)
    std::int64_t m_armedAt = 0;         ///< the first scan an event may be at (Single: since re-armed)
    bool m_stopped = false;
    bool m_started = false;
};

} // namespace scope
