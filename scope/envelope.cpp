#include "envelope.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

// The loops over W neighbouring channels ("lanes") below are meant to become
// one SSE2 instruction per four lanes, with the lanes kept in registers. They
// carry "#pragma GCC unroll 1" because at -O3 GCC would otherwise unroll them
// into W scalar statements before its vectoriser sees them, which makes the
// build about twice as slow.
//
// SSE2 has no int32 min or max (compare and three logic instructions), but
// has both for float, and float holds every int32 below 2^24 exactly. The hot
// paths therefore work in float where the values allow it, check afterwards
// that they did, and fall back to plain int32 arithmetic where not.
//
// The float extremes are written `lo < v ? lo : v`, running value first: that
// is the operand order of the SSE min and max instructions, which overwrite
// their first operand, so GCC folds in place instead of copying each new value
// first (about a sixth fewer instructions in the build and in a query).
// Samples never convert to NaN, so the order changes no result.

namespace scope {

namespace {

/// Samples of the buffer taken in per step of append(), so that the level-1
/// blocks one step writes are still in cache when the levels above read them.
constexpr std::size_t appendStep = 65'536;

/// Float lanes in one SSE2 register.
constexpr int registerLanes = 4;

/// The level-1 fast fold takes samples in [fastCentre - fastReach,
/// fastCentre + fastReach], in raw code units: the card's 12-bit codes 0 to
/// 4095. A sample's distance from fastCentre squares to at most 2^22, so four
/// such squares sum exactly in float.
constexpr float fastCentre = 2048.0f;
constexpr float fastReach = 2048.0f;

/// Every int32 of smaller magnitude converts to float exactly.
constexpr float floatExactLimit = 16'777'216.0f; // 2^24

/// Samples of a channel per block at a level (1 = blockFactor).
constexpr std::int64_t blockSize(int level)
{
    std::int64_t size = 1;
    for (int l = 0; l < level; ++l)
        size *= Envelope::blockFactor;
    return size;
}

/// Folds blockFactor scans, `stride` samples apart, into one level-1 block
/// for each of W neighbouring channels, exactly for any int32 samples. The
/// sums are added to the level-2 block's: level 1 keeps none.
template<int W>
void foldSamplesExact(const std::int32_t *scans, std::size_t stride, std::int32_t *min,
                      std::int32_t *max, std::int64_t *sum, double *sumOfSquares)
{
    std::int32_t lo[W];
    std::int32_t hi[W];
    std::int64_t s[W];
    double q[W];
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j) {
        lo[j] = scans[j];
        hi[j] = scans[j];
        s[j] = 0;
        q[j] = 0;
    }
    for (int k = 0; k < Envelope::blockFactor; ++k) {
        const std::int32_t *scan = scans + std::size_t(k) * stride;
#pragma GCC unroll 1
        for (int j = 0; j < W; ++j) {
            const std::int32_t v = scan[j];
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
            s[j] += v;
            q[j] += double(v) * v;
        }
    }
    for (int j = 0; j < W; ++j) {
        min[j] = lo[j];
        max[j] = hi[j];
        sum[j] += s[j];
        sumOfSquares[j] += q[j];
    }
}

/// As foldSamplesExact, in float, for samples within fastReach of
/// fastCentre; false, with nothing written, if a sample is not.
template<int W>
bool foldSamplesFast(const std::int32_t *scans, std::size_t stride, std::int32_t *min,
                     std::int32_t *max, std::int64_t *sum, double *sumOfSquares)
{
    constexpr int partials = 4; // scans per partial sum of squares, and partial sums
    float lo[W];
    float hi[W];
    std::uint32_t s[W];
    float q[partials][W];
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j) {
        lo[j] = float(scans[j]);
        hi[j] = lo[j];
        s[j] = 0;
        for (int m = 0; m < partials; ++m)
            q[m][j] = 0;
    }
    for (int k = 0; k < Envelope::blockFactor; k += partials) {
#pragma GCC unroll 4
        for (int m = 0; m < partials; ++m) {
            const std::int32_t *scan = scans + std::size_t(k + m) * stride;
#pragma GCC unroll 1
            for (int j = 0; j < W; ++j) {
                const float v = float(scan[j]);
                lo[j] = lo[j] < v ? lo[j] : v;
                hi[j] = hi[j] > v ? hi[j] : v;
                // Wraps harmlessly when a sample is out of reach; the block is then refolded.
                s[j] += std::uint32_t(scan[j]);
                const float d = v - fastCentre;
                q[m][j] += d * d;
            }
        }
    }
    // A sample out of reach converts to a float out of reach too, so it shows here.
    int outOfReach = 0;
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j)
        outOfReach |= int(lo[j] < fastCentre - fastReach) | int(hi[j] > fastCentre + fastReach);
    if (outOfReach)
        return false;
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j) {
        min[j] = std::int32_t(lo[j]);
        max[j] = std::int32_t(hi[j]);
    }
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j)
        sum[j] += std::int32_t(s[j]);
    // The sum of squares of v from those of v - c: each term below stays under 2^29.
    constexpr auto c = std::int32_t(fastCentre);
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j) {
        const std::int32_t squares = std::int32_t(q[0][j]) + std::int32_t(q[1][j])
                                     + std::int32_t(q[2][j]) + std::int32_t(q[3][j]);
        sumOfSquares[j] += double(squares + 2 * c * std::int32_t(s[j]) - Envelope::blockFactor * c * c);
    }
    return true;
}

/// Folds a level-1 block for W neighbouring channels, fast where it can.
template<int W>
void foldSamples(const std::int32_t *scans, std::size_t stride, std::int32_t *min, std::int32_t *max,
                 std::int64_t *sum, double *sumOfSquares)
{
    if (!foldSamplesFast<W>(scans, stride, min, max, sum, sumOfSquares))
        foldSamplesExact<W>(scans, stride, min, max, sum, sumOfSquares);
}

/// Where a fold over the blocks of one parent reads and writes, each pointing
/// at the first of W neighbouring channels.
struct BlockFold
{
    const std::int32_t *belowMin;
    const std::int32_t *belowMax;
    const std::int64_t *belowSum;  ///< none below level 2
    const double *belowSquares;
    std::int32_t *prefixMin;   ///< of the blocks below
    std::int32_t *prefixMax;
    std::int32_t *suffixMin;
    std::int32_t *suffixMax;
    std::size_t stride;        ///< extremes entries from one block below to the next
    std::size_t sumStride;     ///< sums entries from one block below to the next
    std::int32_t *min;         ///< the parent
    std::int32_t *max;
    std::int64_t *sum;         ///< folded by the level-1 fold on level 2
    double *sumOfSquares;
};

/// Folds blockFactor blocks of the level below into one block of the level
/// above, and gives those blocks their prefix and suffix extremes, for each
/// of W neighbouring channels.
template<int W, bool withSums>
void foldBlocks(const BlockFold &f)
{
    // Everything is read before anything is written, and each array is
    // written by a loop of its own: the compiler cannot tell the arrays apart,
    // and would otherwise fold one lane at a time.
    constexpr int blocks = Envelope::blockFactor;
    std::int32_t lo[blocks][W];
    std::int32_t hi[blocks][W];
    std::int64_t s[W] = {};
    double q[W] = {};
    for (int k = 0; k < blocks; ++k) {
        const std::size_t at = std::size_t(k) * f.stride;
        const std::size_t atSums = std::size_t(k) * f.sumStride;
#pragma GCC unroll 1
        for (int j = 0; j < W; ++j) {
            lo[k][j] = f.belowMin[at + j];
            hi[k][j] = f.belowMax[at + j];
        }
        if constexpr (withSums) {
            for (int j = 0; j < W; ++j) {
                s[j] += f.belowSum[atSums + j];
                q[j] += f.belowSquares[atSums + j];
            }
        }
    }
    // Running extremes, forwards for the prefixes and backwards for the
    // suffixes, one loop each: with both in one loop over k, GCC leaves the
    // lanes scalar.
    std::int32_t prefixLo[blocks][W];
    std::int32_t prefixHi[blocks][W];
    std::int32_t suffixLo[blocks][W];
    std::int32_t suffixHi[blocks][W];
    std::int32_t runLo[W];
    std::int32_t runHi[W];
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j) {
        runLo[j] = lo[0][j];
        runHi[j] = hi[0][j];
    }
    for (int k = 0; k < blocks; ++k) {
#pragma GCC unroll 1
        for (int j = 0; j < W; ++j) {
            runLo[j] = lo[k][j] < runLo[j] ? lo[k][j] : runLo[j];
            runHi[j] = hi[k][j] > runHi[j] ? hi[k][j] : runHi[j];
            prefixLo[k][j] = runLo[j];
            prefixHi[k][j] = runHi[j];
        }
    }
#pragma GCC unroll 1
    for (int j = 0; j < W; ++j) {
        runLo[j] = lo[blocks - 1][j];
        runHi[j] = hi[blocks - 1][j];
    }
    for (int k = blocks - 1; k >= 0; --k) {
#pragma GCC unroll 1
        for (int j = 0; j < W; ++j) {
            runLo[j] = lo[k][j] < runLo[j] ? lo[k][j] : runLo[j];
            runHi[j] = hi[k][j] > runHi[j] ? hi[k][j] : runHi[j];
            suffixLo[k][j] = runLo[j];
            suffixHi[k][j] = runHi[j];
        }
    }
    const auto store = [&](const std::int32_t (&from)[blocks][W], std::int32_t *to) {
        for (int k = 0; k < blocks; ++k) {
#pragma GCC unroll 1
            for (int j = 0; j < W; ++j)
                to[std::size_t(k) * f.stride + j] = from[k][j];
        }
    };
    store(prefixLo, f.prefixMin);
    store(prefixHi, f.prefixMax);
    store(suffixLo, f.suffixMin);
    store(suffixHi, f.suffixMax);
    for (int j = 0; j < W; ++j) {
        f.min[j] = prefixLo[blocks - 1][j];
        f.max[j] = prefixHi[blocks - 1][j];
    }
    if constexpr (withSums) {
        for (int j = 0; j < W; ++j) {
            f.sum[j] = s[j];
            f.sumOfSquares[j] = q[j];
        }
    }
}

/// Calls fold.operator()<W>(channel) over channels [0, n) in groups of W =
/// `widest`, then 4, then 1 neighbouring channels.
template<int widest, typename Fold>
void forChannelGroups(int n, Fold &&fold)
{
    int c = 0;
    for (; c + widest <= n; c += widest)
        fold.template operator()<widest>(c);
    if constexpr (widest > registerLanes) {
        for (; c + registerLanes <= n; c += registerLanes)
            fold.template operator()<registerLanes>(c);
    }
    for (; c < n; ++c)
        fold.template operator()<1>(c);
}

/// The running lowest and highest values, and sums if kept, of W neighbouring channels.
template<int W, bool withSums>
struct Lanes
{
    struct NoSums
    {
    };
    struct Sums
    {
        std::int64_t sum[W] = {};
        double sumOfSquares[W] = {};
    };
    static constexpr int width = W;
    static constexpr bool keepsSums = withSums;
    static constexpr int step = W < registerLanes ? W : registerLanes;

    std::int32_t lo[W];
    std::int32_t hi[W];
    [[no_unique_address]] std::conditional_t<withSums, Sums, NoSums> sums;

    Lanes()
    {
        for (int j = 0; j < W; ++j) {
            lo[j] = ColumnRange().min;
            hi[j] = ColumnRange().max;
        }
    }

    /// Folds in W blocks.
    void take(const std::int32_t *min, const std::int32_t *max, const std::int64_t *sum, const double *sumOfSquares)
    {
#pragma GCC unroll 16
        for (int r = 0; r < W; r += step) {
#pragma GCC unroll 1
            for (int j = r; j < r + step; ++j) {
                lo[j] = min[j] < lo[j] ? min[j] : lo[j];
                hi[j] = max[j] > hi[j] ? max[j] : hi[j];
            }
        }
        if constexpr (withSums) {
            for (int j = 0; j < W; ++j) {
                sums.sum[j] += sum[j];
                sums.sumOfSquares[j] += sumOfSquares[j];
            }
        }
    }

    /// Folds in W samples.
    void take(const std::int32_t *samples)
    {
#pragma GCC unroll 16
        for (int r = 0; r < W; r += step) {
#pragma GCC unroll 1
            for (int j = r; j < r + step; ++j) {
                lo[j] = samples[j] < lo[j] ? samples[j] : lo[j];
                hi[j] = samples[j] > hi[j] ? samples[j] : hi[j];
            }
        }
        if constexpr (withSums) {
            for (int j = 0; j < W; ++j) {
                sums.sum[j] += samples[j];
                sums.sumOfSquares[j] += double(samples[j]) * samples[j];
            }
        }
    }

    /// The range of lane j.
    ColumnRange range(int j) const { return {lo[j], hi[j]}; }
};

/// As Lanes without sums, in float: exact when every value folded in is
/// below floatExactLimit in magnitude, which exact() tells.
template<int W>
struct FloatLanes
{
    static constexpr int width = W;
    static constexpr bool keepsSums = false;
    static constexpr int step = W < registerLanes ? W : registerLanes;

    float lo[W];
    float hi[W];

    FloatLanes()
    {
        for (int j = 0; j < W; ++j) {
            lo[j] = std::numeric_limits<float>::infinity();
            hi[j] = -std::numeric_limits<float>::infinity();
        }
    }

    void take(const std::int32_t *min, const std::int32_t *max, const std::int64_t *, const double *)
    {
#pragma GCC unroll 16
        for (int r = 0; r < W; r += step) {
#pragma GCC unroll 1
            for (int j = r; j < r + step; ++j) {
                const float a = float(min[j]);
                const float b = float(max[j]);
                lo[j] = lo[j] < a ? lo[j] : a;
                hi[j] = hi[j] > b ? hi[j] : b;
            }
        }
    }

    void take(const std::int32_t *samples)
    {
#pragma GCC unroll 16
        for (int r = 0; r < W; r += step) {
#pragma GCC unroll 1
            for (int j = r; j < r + step; ++j) {
                const float v = float(samples[j]);
                lo[j] = lo[j] < v ? lo[j] : v;
                hi[j] = hi[j] > v ? hi[j] : v;
            }
        }
    }

    /// True when every lane's extremes are exact. A value at or beyond the
    /// limit converts to a float at or beyond it, so it shows here.
    bool exact() const
    {
        // The lowest and highest of all lanes, then two compares, rather
        // than two compares per lane: first a register's width at a time.
        float lowest[step];
        float highest[step];
        for (int k = 0; k < step; ++k) {
            lowest[k] = lo[k];
            highest[k] = hi[k];
        }
        for (int r = step; r < W; r += step) {
#pragma GCC unroll 1
            for (int k = 0; k < step; ++k) {
                lowest[k] = lowest[k] < lo[r + k] ? lowest[k] : lo[r + k];
                highest[k] = highest[k] > hi[r + k] ? highest[k] : hi[r + k];
            }
        }
        for (int k = 1; k < step; ++k) {
            lowest[0] = lowest[0] < lowest[k] ? lowest[0] : lowest[k];
            highest[0] = highest[0] > highest[k] ? highest[0] : highest[k];
        }
        return lowest[0] > -floatExactLimit && highest[0] < floatExactLimit;
    }

    /// Every lane's range, once exact() holds and every lane has taken a value.
    void ranges(std::int32_t *low, std::int32_t *high) const
    {
        for (int j = 0; j < W; ++j) {
            low[j] = std::int32_t(lo[j]);
            high[j] = std::int32_t(hi[j]);
        }
    }
};

} // namespace

double Statistics::mean() const
{
    return count > 0 ? double(sum) / double(count) : std::nan("");
}

double Statistics::rms() const
{
    return count > 0 ? std::sqrt(sumOfSquares / double(count)) : std::nan("");
}

Envelope::Envelope() = default;

void Envelope::reset(const std::int32_t *buffer, int channelCount)
{
    if (channelCount < 1)
        throw std::invalid_argument("Envelope: channel count " + std::to_string(channelCount)
                                    + " is not at least 1");
    m_buffer = buffer;
    m_channelCount = channelCount;
    m_samplesTaken = 0;
    for (Level &level : m_levels)
        pointFields(level);
}

void Envelope::reserve(std::size_t samples)
{
    for (int l = 1; l <= levelCount; ++l) {
        // One row more: the level-1 fold adds into a level-2 row it has only begun.
        const auto rows = std::size_t(countAt(0, samples) / blockSize(l)) + 1;
        grow(m_levels[l - 1], rows * std::size_t(m_channelCount));
    }
}

void Envelope::append(std::size_t count)
{
    const std::size_t end = m_samplesTaken + count;
    while (m_samplesTaken < end) {
        const std::size_t oldTaken = m_samplesTaken;
        m_samplesTaken = std::min(end, oldTaken + appendStep);
        buildLevel1(oldTaken);
        for (int l = 2; l <= levelCount; ++l)
            buildLevel(l, oldTaken);
    }
}

std::int64_t Envelope::sampleCount(int channel) const
{
    checkChannel(channel);
    return countAt(channel, m_samplesTaken);
}

std::int64_t Envelope::countAt(int channel, std::size_t taken) const
{
    const auto n = std::size_t(m_channelCount);
    return std::int64_t((taken + n - 1 - std::size_t(channel)) / n);
}

void Envelope::checkChannel(int channel) const
{
    if (channel < 0 || channel >= m_channelCount)
        throw std::out_of_range("Envelope: channel " + std::to_string(channel) + " of "
                                + std::to_string(m_channelCount));
}

void Envelope::grow(Level &level, std::size_t entries)
{
    if (entries <= level.capacity)
        return;
    const std::size_t capacity = std::max(entries, 2 * level.capacity);
    // make_unique zeroes the arrays, so that copying a partly built last row
    // never reads an indeterminate value.
    const auto regrow = [&]<typename T>(std::unique_ptr<T[]> &entries) {
        auto grown = std::make_unique<T[]>(capacity);
        std::copy_n(entries.get(), level.capacity, grown.get());
        entries = std::move(grown);
    };
    {
        auto grown = std::make_unique<std::int32_t[]>(capacity * Level::fieldCount);
        std::copy_n(level.extremes.get(), level.capacity * Level::fieldCount, grown.get());
        level.extremes = std::move(grown);
    }
    if (&level != &m_levels[0]) {
        regrow(level.sum);
        regrow(level.sumOfSquares);
    }
    level.capacity = capacity;
    pointFields(level);
}

void Envelope::pointFields(Level &level) const
{
    const auto n = std::size_t(m_channelCount);
    std::int32_t *row = level.extremes.get();
    level.min = row;
    level.max = row + n;
    level.prefixMin = row + 2 * n;
    level.prefixMax = row + 3 * n;
    level.suffixMin = row + 4 * n;
    level.suffixMax = row + 5 * n;
}

void Envelope::buildLevel1(std::size_t oldTaken)
{
    const int n = m_channelCount;
    const auto stride = std::size_t(n);
    const std::size_t rowStride = Level::fieldCount * stride;
    constexpr std::size_t rowsPerParent = blockFactor;
    // The last channel has the fewest samples: rows it has finished are whole
    // for every channel. The sums go straight to level 2, so the build starts
    // over at the first level-2 row the last channel has not finished.
    // Rebuilding a block another channel had finished gives the same values.
    const auto firstRow = std::size_t(countAt(n - 1, oldTaken) / blockSize(2)) * rowsPerParent;
    const auto endRow = std::size_t(countAt(0, m_samplesTaken) / blockFactor);
    const auto wholeRows = std::size_t(countAt(n - 1, m_samplesTaken) / blockFactor);
    if (endRow <= firstRow)
        return;
    Level &level = m_levels[0];
    Level &parents = m_levels[1];
    grow(level, endRow * stride);
    grow(parents, (endRow / rowsPerParent + 1) * stride);

    const auto startParent = [&](std::size_t row) {
        if (row % rowsPerParent != 0)
            return;
        const std::size_t at = row / rowsPerParent * stride;
        std::fill_n(&parents.sum[at], stride, 0);
        std::fill_n(&parents.sumOfSquares[at], stride, 0.0);
    };
    for (std::size_t row = firstRow; row < wholeRows; ++row) {
        startParent(row);
        const std::int32_t *scans = m_buffer + row * blockFactor * stride;
        const std::size_t at = row * rowStride;
        const std::size_t parent = row / rowsPerParent * stride;
        // Eight lanes: with four, folding the sums at the end of each block costs a third more.
        forChannelGroups<2 * registerLanes>(n, [&]<int W>(int c) {
            foldSamples<W>(scans + c, stride, &level.min[at + c], &level.max[at + c], &parents.sum[parent + c],
                           &parents.sumOfSquares[parent + c]);
        });
    }
    // The last row, when only its first channels have finished their block.
    for (std::size_t row = std::max(firstRow, wholeRows); row < endRow; ++row) {
        startParent(row);
        for (int c = 0; c < n; ++c) {
            if (std::size_t(countAt(c, m_samplesTaken) / blockFactor) <= row)
                continue;
            const std::size_t at = row * rowStride + std::size_t(c);
            const std::size_t parent = row / rowsPerParent * stride + std::size_t(c);
            foldSamples<1>(m_buffer + row * blockFactor * stride + std::size_t(c), stride, &level.min[at],
                           &level.max[at], &parents.sum[parent], &parents.sumOfSquares[parent]);
        }
    }
}

void Envelope::buildLevel(int levelNumber, std::size_t oldTaken)
{
    const int n = m_channelCount;
    const auto stride = std::size_t(n);
    const std::int64_t size = blockSize(levelNumber);
    const auto firstRow = std::size_t(countAt(n - 1, oldTaken) / size);
    const auto endRow = std::size_t(countAt(0, m_samplesTaken) / size);
    const auto wholeRows = std::size_t(countAt(n - 1, m_samplesTaken) / size);
    if (endRow <= firstRow)
        return;
    Level &below = m_levels[levelNumber - 2];
    Level &level = m_levels[levelNumber - 1];
    grow(level, endRow * stride);

    const std::size_t rowStride = Level::fieldCount * stride;
    const auto fold = [&]<int W>(std::size_t row, int c) {
        const std::size_t from = row * blockFactor * rowStride + std::size_t(c);
        const std::size_t fromSums = row * blockFactor * stride + std::size_t(c);
        const std::size_t at = row * rowStride + std::size_t(c);
        const std::size_t atSums = row * stride + std::size_t(c);
        const auto foldLevel = levelNumber == 2 ? foldBlocks<W, false> : foldBlocks<W, true>;
        const bool sumsBelow = levelNumber > 2;
        foldLevel({&below.min[from], &below.max[from], sumsBelow ? &below.sum[fromSums] : nullptr,
                   sumsBelow ? &below.sumOfSquares[fromSums] : nullptr,
                       &below.prefixMin[from], &below.prefixMax[from], &below.suffixMin[from],
                       &below.suffixMax[from], rowStride, stride, &level.min[at], &level.max[at],
                       &level.sum[atSums], &level.sumOfSquares[atSums]});
    };
    for (std::size_t row = firstRow; row < wholeRows; ++row)
        forChannelGroups<2 * registerLanes>(n, [&]<int W>(int c) { fold.template operator()<W>(row, c); });
    for (std::size_t row = std::max(firstRow, wholeRows); row < endRow; ++row) {
        for (int c = 0; c < n; ++c) {
            if (std::size_t(countAt(c, m_samplesTaken) / size) > row)
                fold.template operator()<1>(row, c);
        }
    }
}

template<typename Accumulator>
void Envelope::accumulate(int channel, std::int64_t i, std::int64_t j, std::int64_t available,
                          Accumulator &lanes) const
{
    // A local, which the compiler may keep in registers: it cannot alias the blocks.
    Accumulator acc;
    const auto stride = std::size_t(m_channelCount);
    const auto takeSample = [&](std::int64_t index) {
        acc.take(m_buffer + std::size_t(index) * stride + std::size_t(channel));
    };
    // Indices are never negative here, so block arithmetic is shifts and masks.
    constexpr int factorBits = 4;
    static_assert(blockFactor == 1 << factorBits);
    constexpr std::int64_t factorMask = blockFactor - 1;
    // Level 1 keeps no sums: with sums, the samples reach up to level 2's block edges.
    constexpr int firstLevel = Accumulator::keepsSums ? 2 : 1;
    constexpr std::int64_t sampleMask = (std::int64_t(1) << (factorBits * firstLevel)) - 1;

    // The ragged edges one sample at a time, up to the block edges of the
    // first level used; both in rising order, which the hardware prefetches best.
    const std::int64_t head = std::min(j, (i + sampleMask) & ~sampleMask);
    for (; i < head; ++i)
        takeSample(i);
    const std::int64_t tail = std::max(i, j & ~sampleMask);
    for (std::int64_t k = tail; k < j; ++k)
        takeSample(k);
    j = tail;

    // Then up the levels: at each, the blocks between the edges and the next
    // level's block edges, until the coarsest blocks that fit cover the middle.
    // Without sums to keep, the blocks of a parent the span leaves by its
    // start (or enters by its end) are one suffix (or prefix) entry.
    for (int l = firstLevel; l <= levelCount && i < j; ++l) {
        const Level &level = m_levels[l - 1];
        const int sizeBits = factorBits * l;
        std::int64_t bi = i >> sizeBits;
        std::int64_t bj = j >> sizeBits;
        const auto at = [&](std::int64_t block) {
            return std::size_t(block) * Level::fieldCount * stride + std::size_t(channel);
        };
        const auto atSums = [&](std::int64_t block) { return std::size_t(block) * stride + std::size_t(channel); };
        const auto takeBlock = [&](std::int64_t block) {
            // Level 1 keeps no sums: no address into an array that is not there.
            acc.take(&level.min[at(block)], &level.max[at(block)],
                     level.sum ? &level.sum[atSums(block)] : nullptr,
                     level.sumOfSquares ? &level.sumOfSquares[atSums(block)] : nullptr);
        };
        if (l == levelCount) {
            while (bi < bj)
                takeBlock(bi++);
        } else {
            if constexpr (!Accumulator::keepsSums) {
                // The span runs past this parent's end, so the parent is whole.
                const std::int64_t parentEnd = (bi | factorMask) + 1;
                if ((bi & factorMask) != 0 && parentEnd <= bj) {
                    acc.take(&level.suffixMin[at(bi)], &level.suffixMax[at(bi)], nullptr, nullptr);
                    bi = parentEnd;
                }
            }
            while (bi < bj && (bi & factorMask) != 0)
                takeBlock(bi++);
            const std::int64_t top = std::max(bi, bj & ~factorMask);
            bool tailTaken = false;
            if constexpr (!Accumulator::keepsSums) {
                // A prefix exists once its parent is whole, for every lane.
                const bool parentWhole = ((bj >> factorBits) + 1) << (sizeBits + factorBits) <= available;
                if (top < bj && top == (bj & ~factorMask) && parentWhole) {
                    acc.take(&level.prefixMin[at(bj - 1)], &level.prefixMax[at(bj - 1)], nullptr, nullptr);
                    tailTaken = true;
                }
            }
            for (std::int64_t b = top; !tailTaken && b < bj; ++b)
                takeBlock(b);
            bj = top;
        }
        i = bi << sizeBits;
        j = bj << sizeBits;
    }
    lanes = acc;
}

template<bool withSums>
Statistics Envelope::summarise(int channel, std::int64_t first, std::int64_t last) const
{
    const std::int64_t count = countAt(channel, m_samplesTaken);
    const std::int64_t i = std::clamp<std::int64_t>(first, 0, count);
    const std::int64_t j = std::clamp<std::int64_t>(last, i, count);
    Lanes<1, withSums> lanes;
    accumulate(channel, i, j, count, lanes);
    Statistics result;
    result.count = j - i;
    result.range = lanes.range(0);
    if constexpr (withSums) {
        result.sum = lanes.sums.sum[0];
        result.sumOfSquares = lanes.sums.sumOfSquares[0];
    }
    return result;
}

bool Envelope::drawsSamples(std::int64_t first, std::int64_t last, int columns)
{
    return columns > 0 && std::max<std::int64_t>(last - first, 0) < std::int64_t(minSamplesPerColumn) * columns;
}

std::vector<SamplePoint> Envelope::points(int channel, std::int64_t first, std::int64_t last) const
{
    std::vector<SamplePoint> points;
    if (last <= first)
        return points;
    // One sample beyond each edge, so that the line runs on out of view.
    const std::int64_t count = countAt(channel, m_samplesTaken);
    const std::int64_t from = std::clamp<std::int64_t>(first - 1, 0, count);
    const std::int64_t to = std::clamp<std::int64_t>(last + 1, from, count);
    points.reserve(std::size_t(to - from));
    for (std::int64_t k = from; k < to; ++k)
        points.push_back({k, m_buffer[std::size_t(k) * std::size_t(m_channelCount) + std::size_t(channel)]});
    return points;
}

Trace Envelope::query(int channel, std::int64_t first, std::int64_t last, int columns) const
{
    checkChannel(channel);
    Trace trace;
    if (drawsSamples(first, last, columns)) {
        trace.drawSamples = true;
        trace.points = points(channel, first, last);
        return trace;
    }
    if (columns <= 0)
        return trace;
    const std::int64_t span = last - first;
    trace.columns.resize(std::size_t(columns));
    std::int64_t begin = first;
    for (int c = 0; c < columns; ++c) {
        const std::int64_t end = first + (c + 1) * span / columns;
        trace.columns[std::size_t(c)] = summarise<false>(channel, begin, end).range;
        begin = end;
    }
    return trace;
}

void Envelope::queryAll(std::int64_t first, std::int64_t last, int columns, std::vector<Trace> &traces) const
{
    const int n = m_channelCount;
    traces.resize(std::size_t(n));
    const bool samples = drawsSamples(first, last, columns);
    for (int c = 0; c < n; ++c) {
        Trace &trace = traces[std::size_t(c)];
        trace.drawSamples = samples;
        trace.columns.clear();
        trace.points.clear();
        if (samples)
            trace.points = points(c, first, last);
        else
            trace.columns.resize(std::size_t(std::max(columns, 0)));
    }
    if (samples || columns <= 0)
        return;

    // Every channel has samples [0, whole); the first `extra` channels have one more.
    const auto whole = std::int64_t(m_samplesTaken / std::size_t(n));
    const auto extra = int(m_samplesTaken % std::size_t(n));
    const std::int64_t span = last - first;
    std::int64_t begin = first;
    for (int column = 0; column < columns; ++column) {
        const std::int64_t end = first + (column + 1) * span / columns;
        const std::int64_t i = std::clamp<std::int64_t>(begin, 0, whole);
        const std::int64_t j = std::clamp<std::int64_t>(end, i, whole);
        // Sixteen channels at a time share one walk over the levels.
        forChannelGroups<4 * registerLanes>(n, [&]<int W>(int c) {
            if (i == j) {
                for (int k = 0; k < W; ++k)
                    traces[std::size_t(c + k)].columns[std::size_t(column)] = ColumnRange();
                return;
            }
            // Each lane takes every sample of [i, j), so none is empty.
            FloatLanes<W> fast;
            // The last lane's count, without a division per column.
            const std::int64_t available = whole + (c + W - 1 < extra ? 1 : 0);
            accumulate(c, i, j, available, fast);
            if (fast.exact()) {
                std::int32_t low[W];
                std::int32_t high[W];
                fast.ranges(low, high);
                for (int k = 0; k < W; ++k)
                    traces[std::size_t(c + k)].columns[std::size_t(column)] = {low[k], high[k]};
                return;
            }
            Lanes<W, false> lanes;
            accumulate(c, i, j, available, lanes);
            for (int k = 0; k < W; ++k)
                traces[std::size_t(c + k)].columns[std::size_t(column)] = lanes.range(k);
        });
        if (begin <= whole && whole < end) {
            for (int c = 0; c < extra; ++c) {
                ColumnRange &range = traces[std::size_t(c)].columns[std::size_t(column)];
                const std::int32_t v = m_buffer[std::size_t(whole) * std::size_t(n) + std::size_t(c)];
                range = {std::min(range.min, v), std::max(range.max, v)};
            }
        }
        begin = end;
    }
}

ColumnRange Envelope::range(int channel, std::int64_t first, std::int64_t last) const
{
    checkChannel(channel);
    return summarise<false>(channel, first, last).range;
}

Statistics Envelope::statistics(int channel, std::int64_t first, std::int64_t last) const
{
    checkChannel(channel);
    return summarise<true>(channel, first, last);
}

} // namespace scope
