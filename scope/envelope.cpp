#include "envelope.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace scope {

namespace {

/// Samples of the buffer taken in per step of append(), so that the level-1
/// blocks one step writes are still in cache when the levels above read them.
constexpr std::size_t appendStep = 65'536;

/// Channels folded side by side in one pass over a row of scans: eight
/// lanes each of min, max, sum and sum of squares fit the SSE2 registers.
constexpr int foldWidth = 8;

/// Samples of a channel per block at a level (1 = blockFactor).
constexpr std::int64_t blockSize(int level)
{
    std::int64_t size = 1;
    for (int l = 0; l < level; ++l)
        size *= Envelope::blockFactor;
    return size;
}

/// Folds blockFactor scans, `stride` samples apart, into one level-1 block
/// for each of W neighbouring channels.
/// Written as plain loops over a fixed width so that the compiler turns them
/// into branch-free vector code, one lane per channel.
template<int W>
void foldScans(const std::int32_t *scans, std::size_t stride, std::int32_t *min,
               std::int32_t *max, std::int64_t *sum, double *sumOfSquares)
{
    std::int32_t lo[W];
    std::int32_t hi[W];
    std::int64_t s[W];
    double q[W];
    for (int j = 0; j < W; ++j) {
        const std::int32_t v = scans[j];
        lo[j] = v;
        hi[j] = v;
        s[j] = v;
        q[j] = double(v) * v;
    }
    for (int k = 1; k < Envelope::blockFactor; ++k) {
        const std::int32_t *scan = scans + k * stride;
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
        sum[j] = s[j];
        sumOfSquares[j] = q[j];
    }
}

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
}

void Envelope::reserve(std::size_t samples)
{
    for (int l = 1; l <= levelCount; ++l) {
        const auto rows = std::size_t(countAt(0, samples) / blockSize(l));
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
    auto min = std::make_unique<std::int32_t[]>(capacity);
    auto max = std::make_unique<std::int32_t[]>(capacity);
    auto sum = std::make_unique<std::int64_t[]>(capacity);
    auto sumOfSquares = std::make_unique<double[]>(capacity);
    std::copy_n(level.min.get(), level.capacity, min.get());
    std::copy_n(level.max.get(), level.capacity, max.get());
    std::copy_n(level.sum.get(), level.capacity, sum.get());
    std::copy_n(level.sumOfSquares.get(), level.capacity, sumOfSquares.get());
    level.min = std::move(min);
    level.max = std::move(max);
    level.sum = std::move(sum);
    level.sumOfSquares = std::move(sumOfSquares);
    level.capacity = capacity;
}

void Envelope::buildLevel1(std::size_t oldTaken)
{
    const int n = m_channelCount;
    const auto stride = std::size_t(n);
    // The last channel has the fewest samples: its first unfinished block is
    // the first row to build, and rows it has finished are whole for every channel.
    // Rebuilding a block another channel had finished gives the same values.
    const auto firstRow = std::size_t(countAt(n - 1, oldTaken) / blockFactor);
    const auto endRow = std::size_t(countAt(0, m_samplesTaken) / blockFactor);
    const auto wholeRows = std::size_t(countAt(n - 1, m_samplesTaken) / blockFactor);
    if (endRow <= firstRow)
        return;
    Level &level = m_levels[0];
    grow(level, endRow * stride);

    const auto fold = [&](auto width, std::size_t row, int channel) {
        const std::size_t at = row * stride + std::size_t(channel);
        foldScans<decltype(width)::value>(m_buffer + row * blockFactor * stride + std::size_t(channel),
                                          stride, &level.min[at], &level.max[at], &level.sum[at],
                                          &level.sumOfSquares[at]);
    };
    for (std::size_t row = firstRow; row < std::min(wholeRows, endRow); ++row) {
        int c = 0;
        for (; c + foldWidth <= n; c += foldWidth)
            fold(std::integral_constant<int, foldWidth>(), row, c);
        for (; c < n; ++c)
            fold(std::integral_constant<int, 1>(), row, c);
    }
    // The last row, when only its first channels have finished their block.
    for (std::size_t row = std::max(firstRow, wholeRows); row < endRow; ++row) {
        for (int c = 0; c < n; ++c) {
            if (std::size_t(countAt(c, m_samplesTaken) / blockFactor) > row)
                fold(std::integral_constant<int, 1>(), row, c);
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
    if (endRow <= firstRow)
        return;
    const Level &below = m_levels[levelNumber - 2];
    Level &level = m_levels[levelNumber - 1];
    grow(level, endRow * stride);

    for (std::size_t row = firstRow; row < endRow; ++row) {
        for (int c = 0; c < n; ++c) {
            if (countAt(c, m_samplesTaken) / size <= std::int64_t(row))
                continue;
            std::size_t from = row * blockFactor * stride + std::size_t(c);
            std::int32_t lo = below.min[from];
            std::int32_t hi = below.max[from];
            std::int64_t s = below.sum[from];
            double q = below.sumOfSquares[from];
            for (int k = 1; k < blockFactor; ++k) {
                from += stride;
                lo = std::min(lo, below.min[from]);
                hi = std::max(hi, below.max[from]);
                s += below.sum[from];
                q += below.sumOfSquares[from];
            }
            const std::size_t at = row * stride + std::size_t(c);
            level.min[at] = lo;
            level.max[at] = hi;
            level.sum[at] = s;
            level.sumOfSquares[at] = q;
        }
    }
}

template<bool withSums>
Statistics Envelope::summarise(int channel, std::int64_t first, std::int64_t last) const
{
    const std::int64_t count = countAt(channel, m_samplesTaken);
    std::int64_t i = std::clamp<std::int64_t>(first, 0, count);
    std::int64_t j = std::clamp<std::int64_t>(last, i, count);
    Statistics result;
    result.count = j - i;
    ColumnRange &range = result.range;

    const auto stride = std::int64_t(m_channelCount);
    const auto takeSample = [&](std::int64_t index) {
        const std::int32_t v = m_buffer[index * stride + channel];
        range.min = std::min(range.min, v);
        range.max = std::max(range.max, v);
        if constexpr (withSums) {
            result.sum += v;
            result.sumOfSquares += double(v) * v;
        }
    };
    // The ragged edges one sample at a time, up to the level-1 block edges.
    while (i < j && i % blockFactor != 0)
        takeSample(i++);
    while (j > i && j % blockFactor != 0)
        takeSample(--j);

    // Then up the levels: at each, the blocks between the edges and the next
    // level's block edges, until the coarsest blocks that fit cover the middle.
    for (int l = 1; l <= levelCount && i < j; ++l) {
        const Level &level = m_levels[l - 1];
        const std::int64_t size = blockSize(l);
        std::int64_t bi = i / size;
        std::int64_t bj = j / size;
        const auto takeBlock = [&](std::int64_t block) {
            const std::size_t at = std::size_t(block * stride + channel);
            range.min = std::min(range.min, level.min[at]);
            range.max = std::max(range.max, level.max[at]);
            if constexpr (withSums) {
                result.sum += level.sum[at];
                result.sumOfSquares += level.sumOfSquares[at];
            }
        };
        if (l == levelCount) {
            while (bi < bj)
                takeBlock(bi++);
        } else {
            while (bi < bj && bi % blockFactor != 0)
                takeBlock(bi++);
            while (bj > bi && bj % blockFactor != 0)
                takeBlock(--bj);
        }
        i = bi * size;
        j = bj * size;
    }
    return result;
}

Trace Envelope::query(int channel, std::int64_t first, std::int64_t last, int columns) const
{
    checkChannel(channel);
    Trace trace;
    if (columns <= 0)
        return trace;
    const std::int64_t span = std::max<std::int64_t>(last - first, 0);
    if (span < std::int64_t(minSamplesPerColumn) * columns) {
        trace.drawSamples = true;
        if (span == 0)
            return trace;
        // One sample beyond each edge, so that the line runs on out of view.
        const std::int64_t count = countAt(channel, m_samplesTaken);
        const std::int64_t from = std::clamp<std::int64_t>(first - 1, 0, count);
        const std::int64_t to = std::clamp<std::int64_t>(last + 1, from, count);
        trace.points.reserve(std::size_t(to - from));
        for (std::int64_t k = from; k < to; ++k)
            trace.points.push_back({k, m_buffer[k * m_channelCount + channel]});
        return trace;
    }
    trace.columns.resize(std::size_t(columns));
    std::int64_t begin = first;
    for (int c = 0; c < columns; ++c) {
        const std::int64_t end = first + (c + 1) * span / columns;
        trace.columns[std::size_t(c)] = summarise<false>(channel, begin, end).range;
        begin = end;
    }
    return trace;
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
