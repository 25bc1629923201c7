#pragma once

#include "cardfacts.h"
#include "envelope.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scope {

/// What a scope view draws from: the acquisition's sample buffer, scan after
/// scan, and how it was taken.
struct Acquisition
{
    const std::int32_t *samples = nullptr;  ///< the sample buffer, scan after scan
    std::int64_t samplesTaken = 0;          ///< samples in the buffer, across all channels
    int firstChannel = 0;                   ///< card channel of each scan's first sample
    int lastChannel = 0;                    ///< card channel of each scan's last sample
    double scansPerSecond = 0;              ///< the paced scan rate
    std::uint32_t number = 0;               ///< counts acquisitions started; a new one reuses the buffer
    bool running = false;                   ///< still taking samples
};

/// A grid line: where it sits and its label.
struct Tick
{
    double value;       ///< seconds on the time axis, millivolts on a lane's axis
    std::string label;
};

/// What lies under the pointer: the time, and each shown channel's reading
/// at the nearest sample.
struct Readout
{
    bool valid = false;                 ///< false when no sample is in view
    std::int64_t sample = 0;            ///< the nearest sample's index within its channel
    double seconds = 0;                 ///< its time from the scan's start
    std::vector<int> channels;          ///< the shown channels (lane order)
    std::vector<double> millivolts;     ///< their readings, in the same order
};

/// The state of a scope view, apart from any toolkit: which samples are on
/// screen, which channels are shown, where each reading goes, the grid, the
/// cursor readout and the screen-reader table. A front end feeds it the
/// acquisition at each tick and its input events, and draws what it answers.
///
/// The horizontal position is counted in samples of a channel (scans); the
/// time of scan i is i / scansPerSecond, as in a saved CSV file.
class View
{
public:
    /// How the span on screen follows an acquisition that is still running.
    enum class Follow {
        Newest,     ///< the span keeps its width, its right edge on the newest scan
        All,        ///< the span is every scan taken so far
        None,       ///< the span stays where the user put it
    };

    /// Span shown while an acquisition runs, until the user zooms: one second.
    static constexpr double liveSeconds = 1.0;
    /// The narrowest span: this many scans across the plot.
    static constexpr double minSpan = 8;

    /// millivolts[code] is the card's reading of raw code 0..4095 in the
    /// scan's range (the card's ADV, asked once per code). Codes outside the
    /// table read as the nearest end of it.
    explicit View(std::vector<double> millivolts);

    /// Takes in what the acquisition holds now: the samples written since the
    /// last call, or a new acquisition (another number or buffer) from its start.
    void update(const Acquisition &acquisition);

    const Envelope &envelope() const { return m_envelope; }
    /// Channels in each scan.
    int channelCount() const { return m_envelope.channelCount(); }
    /// Scans taken in (samples of each whole scan's channel).
    std::int64_t scans() const;
    bool running() const { return m_acquisition.running; }
    double scansPerSecond() const { return m_acquisition.scansPerSecond; }
    /// The card channel of each scan's first sample.
    int firstChannel() const { return m_acquisition.firstChannel; }
    /// The name of channel k of the scan: "CH" and the card's channel number.
    std::string channelName(int k) const;

    bool channelShown(int k) const;
    void setChannelShown(int k, bool shown);
    /// The shown channels, top lane first.
    std::vector<int> shownChannels() const;

    // The span on screen, in scans: [first, first + span).
    double first() const { return m_first; }
    double span() const { return m_span; }
    Follow follow() const { return m_follow; }
    /// The whole samples [firstSample, lastSample) a trace over the span queries.
    std::int64_t firstSample() const;
    std::int64_t lastSample() const;
    /// Seconds at the span's left and right edges.
    double firstSeconds() const;
    double lastSeconds() const;

    /// Zooms by factor (above 1 widens the span) about the point at
    /// anchor (0 = left edge, 1 = right edge) of the span.
    void zoom(double factor, double anchor = 0.5);
    /// Moves the span by fraction of its width (positive: later).
    void pan(double fraction);
    /// Drags the span by pixels of a plot `columns` wide (positive: content moves right).
    void drag(double pixels, int columns);
    /// The span's left edge to the first scan.
    void home();
    /// The span's right edge to the newest scan, following it while the acquisition runs.
    void end();
    /// Every scan taken, and every scan as it comes while the acquisition runs.
    void fitAll();
    /// The span [first, first + span), within the scans taken, where it stays.
    void show(double first, double span);

    /// Each channel's trace across `columns` pixel columns (hidden ones too,
    /// indexed by channel); the storage is reused from call to call.
    void traces(int columns, std::vector<Trace> &out) const;

    /// The reading of a raw code, in millivolts.
    double millivolts(std::int32_t raw) const;
    /// Each raw code's reading, by code, as the view was made with.
    const std::vector<double> &millivoltTable() const { return m_millivolts; }
    /// The lowest and highest reading a lane spans, in millivolts.
    double bottomMillivolts() const { return m_bottom; }
    double topMillivolts() const { return m_top; }
    /// Where a reading goes in a lane of that top and height (pixels, y down).
    double laneY(double millivolts, double laneTop, double laneHeight) const;
    /// The x of scan index `scan` on a plot `columns` wide starting at x = 0.
    double columnX(double scan, int columns) const;

    /// Vertical grid: at most `most` lines across the time span, in seconds.
    std::vector<Tick> timeTicks(int most) const;
    /// Horizontal grid within a lane: at most `most` lines, in millivolts.
    std::vector<Tick> millivoltTicks(int most) const;

    /// The time and shown readings at pixel column x of a plot `columns` wide.
    Readout readout(double x, int columns) const;
    /// The readout as one line of text, such as "t = 0.012345 s  CH0 4998.8 mV  CH1 …".
    static std::string readoutText(const Readout &readout, const View &view);

    /// One row per shown channel: name, then min, max, mean and RMS in mV over the span on screen.
    struct TableRow
    {
        std::string channel;
        double min, max, mean, rms;     ///< NaN when the span holds no sample
    };
    std::vector<TableRow> table() const;
    /// The table as text for a screen reader: a header line, then a line per row,
    /// cells separated by tabs, each line ended by '\n'.
    std::string tableText() const;

private:
    void clampSpan();
    /// Channels of the scan, for the shown flags.
    static constexpr int maxChannels = device::cardfacts::inputChannels;

    const std::vector<double> m_millivolts;
    double m_bottom = 0;
    double m_top = 0;
    Envelope m_envelope;
    Acquisition m_acquisition;
    std::array<bool, maxChannels> m_shown;
    double m_first = 0;
    double m_span = 0;
    Follow m_follow = Follow::Newest;
};

/// The step of at most `most` grid lines across `range`: 1, 2 or 5 times a power of ten.
double gridStep(double range, int most);
/// A number's text with as many decimals as `step` needs ("0.25", "-5000").
std::string gridLabel(double value, double step);

} // namespace scope
