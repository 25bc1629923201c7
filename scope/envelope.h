#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace scope {

/// The lowest and highest raw value of the samples one pixel column spans.
/// A column that spans no sample has min > max.
struct ColumnRange
{
    std::int32_t min = std::numeric_limits<std::int32_t>::max(); ///< lowest raw value
    std::int32_t max = std::numeric_limits<std::int32_t>::min(); ///< highest raw value

    /// True when the column spans no sample, so there is nothing to stroke.
    bool empty() const { return min > max; }

    friend bool operator==(const ColumnRange &, const ColumnRange &) = default;
};

/// One sample of a channel, drawn as a vertex of a polyline.
struct SamplePoint
{
    std::int64_t index;  ///< the sample's index within its channel
    std::int32_t value;  ///< its raw value

    friend bool operator==(const SamplePoint &, const SamplePoint &) = default;
};

/// What a front end draws of one channel across a row of pixel columns.
struct Trace
{
    /// True when a column would span fewer than minSamplesPerColumn samples:
    /// draw points joined by lines instead of columns.
    bool drawSamples = false;
    /// One min-to-max stroke per pixel column, left to right; empty when drawSamples.
    std::vector<ColumnRange> columns;
    /// The samples in view and the one just outside each edge, where they
    /// exist, in index order; empty unless drawSamples.
    std::vector<SamplePoint> points;
};

/// A channel's values over a span, for the screen-reader table.
struct Statistics
{
    std::int64_t count = 0;         ///< samples in the span
    ColumnRange range;              ///< lowest and highest raw value (min > max when count is 0)
    std::int64_t sum = 0;           ///< sum of the raw values
    double sumOfSquares = 0;        ///< sum of the squared raw values

    /// Mean raw value; NaN when the span holds no sample.
    double mean() const;
    /// Root mean square of the raw values; NaN when the span holds no sample.
    double rms() const;
};

/// The min/max envelope of an acquisition's samples, kept per channel in
/// levels of blocks, each level blockFactor times coarser than the one below,
/// so that the cost of drawing follows the screen, not the data.
///
/// The envelope reads a sample buffer it does not own, interleaved scan after
/// scan with channelCount samples per scan. Channel c (0 = the scan's first
/// sample) has its sample i at buffer[i * channelCount + c]. Samples taken in
/// must stay in place, unchanged, until the next reset().
///
/// Every answer is exact: blocks cover the middle of a span, and the partial
/// blocks at its edges are combined from finer levels and from the samples.
class Envelope
{
public:
    /// Samples of a channel per level-1 block, and blocks per block of the level above.
    static constexpr int blockFactor = 16;
    /// Levels of blocks kept: 16 to 1,048,576 samples of a channel per block.
    /// A whole 10,000,001-sample buffer is at most ten top-level blocks.
    static constexpr int levelCount = 5;
    /// Below this many samples per pixel column, a trace draws the samples themselves.
    static constexpr int minSamplesPerColumn = 2;

    /// An envelope of no samples, over one channel and no buffer.
    Envelope();

    /// Starts over on a new buffer of channelCount (at least 1) samples per scan, none taken in.
    void reset(const std::int32_t *buffer, int channelCount);
    /// Makes room for the blocks of `samples` samples at the current channel
    /// count, so that taking them in allocates nothing. The room outlives reset().
    void reserve(std::size_t samples);
    /// Takes in the next `count` samples of the buffer, just written after
    /// those already taken in; a batch may end anywhere, even inside a scan.
    void append(std::size_t count);

    /// Samples per scan in the buffer.
    int channelCount() const { return m_channelCount; }
    /// Samples of the buffer taken in, across all channels.
    std::size_t samplesTaken() const { return m_samplesTaken; }
    /// Samples of one channel taken in.
    std::int64_t sampleCount(int channel) const;
    /// Sample i of channel, which must have been taken in.
    const std::int32_t &sample(int channel, std::int64_t i) const
    {
        return m_buffer[std::size_t(i) * std::size_t(m_channelCount) + std::size_t(channel)];
    }

    /// The trace of channel samples [first, last) across `columns` pixel columns.
    /// With span = last - first, column c spans the samples
    /// [first + c * span / columns, first + (c + 1) * span / columns),
    /// in integer arithmetic rounding down; a column past the samples taken is
    /// empty. When span < minSamplesPerColumn * columns, the trace holds the
    /// samples in view instead (drawSamples). An empty span (last <= first)
    /// gives no points.
    Trace query(int channel, std::int64_t first, std::int64_t last, int columns) const;
    /// Sets `traces` to every channel's trace over the same samples and
    /// columns, as query() gives them one by one. Cheaper: a scan's channels
    /// share their cache lines, and the traces' storage is reused, so a view
    /// that keeps them from one frame to the next allocates nothing.
    void queryAll(std::int64_t first, std::int64_t last, int columns, std::vector<Trace> &traces) const;

    /// The lowest and highest raw value of channel samples [first, last), clipped to those taken.
    ColumnRange range(int channel, std::int64_t first, std::int64_t last) const;

    /// Count, range and sums of channel samples [first, last), clipped to those taken.
    Statistics statistics(int channel, std::int64_t first, std::int64_t last) const;

private:
    /// One level's blocks, row after row: block b of channel c is entry b * channelCount + c.
    /// Once a block's parent (its block on the level above) is whole, the block
    /// also holds the extremes of its parent's blocks up to it (prefix) and from
    /// it on (suffix): a span that covers part of a parent then takes one entry,
    /// not up to fifteen.
    ///
    /// A block's extremes lie together, row after row: min, max, prefix min,
    /// prefix max, suffix min, suffix max, each channelCount entries, so that
    /// the few a span's edge reads share a page and mostly a cache line pair.
    /// Block b of channel c is then extremes entry b * fieldCount * channelCount + c
    /// of each field, and entry b * channelCount + c of the sums.
    struct Level
    {
        static constexpr std::size_t fieldCount = 6;
        std::unique_ptr<std::int32_t[]> extremes;    ///< owns the six fields below
        std::int32_t *min = nullptr;
        std::int32_t *max = nullptr;
        std::int32_t *prefixMin = nullptr;
        std::int32_t *prefixMax = nullptr;
        std::int32_t *suffixMin = nullptr;
        std::int32_t *suffixMax = nullptr;
        std::unique_ptr<std::int64_t[]> sum;         ///< from level 2 up: level 1 keeps none
        std::unique_ptr<double[]> sumOfSquares;      ///< from level 2 up
        std::size_t capacity = 0;  ///< blocks times channels allocated
    };

    /// Samples of a channel, with `taken` samples of the buffer taken in.
    std::int64_t countAt(int channel, std::size_t taken) const;
    void checkChannel(int channel) const;
    void grow(Level &level, std::size_t entries);
    /// Points a level's fields into its extremes at the current channel count.
    void pointFields(Level &level) const;
    void buildLevel1(std::size_t oldTaken);
    void buildLevel(int level, std::size_t oldTaken);
    /// Folds samples [i, j) of neighbouring channels from `channel` on, all
    /// of which those channels have taken in, into `lanes` (one per channel).
    /// `available` is the sample count of the last of those channels.
    template<typename Accumulator>
    void accumulate(int channel, std::int64_t i, std::int64_t j, std::int64_t available, Accumulator &lanes) const;
    /// Whether a trace over samples [first, last) at `columns` draws the samples themselves.
    static bool drawsSamples(std::int64_t first, std::int64_t last, int columns);
    /// The samples in view and the one beyond each edge, for a trace that draws samples.
    std::vector<SamplePoint> points(int channel, std::int64_t first, std::int64_t last) const;
    template<bool withSums>
    Statistics summarise(int channel, std::int64_t first, std::int64_t last) const;

    const std::int32_t *m_buffer = nullptr;
    int m_channelCount = 1;
    std::size_t m_samplesTaken = 0;
    /// m_levels[0] is level 1 (blocks of blockFactor samples).
    std::array<Level, levelCount> m_levels;
};

} // namespace scope
