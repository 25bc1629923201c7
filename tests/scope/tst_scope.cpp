// The scope envelope against a naive min/max over the very same samples.
#include "envelope.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

using scope::ColumnRange;
using scope::Envelope;
using scope::SamplePoint;
using scope::Statistics;

namespace {

/// The samples a test acquisition takes.
enum class Signal {
    // Each draw of the fixed-seed generator is cast straight to int32, so values cover the whole
    // signed range and a column's sum of squares gets close to what double holds exactly.
    Random, ///< full-scale int32 noise, fixed seed: sums near their limits
    // Each channel is monotonic, so the minimum and maximum of any span are its first and last
    // samples, which is where a wrong block boundary shows.
    Ramp,   ///< even channels rise, odd ones fall: every extreme sits on a column edge
    // Usually a uniform code 0..4096; about one sample in 3000 is swapped for an entry of
    // outliers.
    Codes,  ///< the card's codes 0 to 4096, with a rare outlier just beyond what float or the fast fold hold
};

/// Values just beyond the reach of the fast level-1 fold (0 to 4096) and of
/// float's exact integers (below 2^24), and the extremes.
constexpr std::int32_t outliers[] = {-1, 4097, 16'777'215, 16'777'217, -16'777'217,
                                     std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()};

// Samples in one block of level l, blockFactor to the power l; level(0) is 1.
constexpr std::int64_t level(int l)
{
    std::int64_t size = 1;
    for (int i = 0; i < l; ++i)
        size *= Envelope::blockFactor;
    return size;
}

// Samples are interleaved by scan: sample i is scan i / channels of channel i % channels. The
// fixed seed means two calls with the same arguments give the same samples.
std::vector<std::int32_t> makeSamples(Signal signal, int channels, std::int64_t count)
{
    std::vector<std::int32_t> samples(static_cast<std::size_t>(count));
    std::mt19937 random(583);
    for (std::int64_t i = 0; i < count; ++i) {
        // With 3 channels, sample 7 is scan 2 of channel 1.
        const std::int64_t k = i / channels;
        const int c = int(i % channels);
        std::int32_t &v = samples[std::size_t(i)];
        switch (signal) {
        case Signal::Random:
            v = std::int32_t(random());
            break;
        case Signal::Ramp:
            // Channel 0 reads -1000, -995, -990, ...; channel 1 reads 999'999, 999'996, ...
            v = c % 2 == 0 ? std::int32_t(5 * k - 1000 + c) : std::int32_t(1'000'000 - 3 * k - c);
            break;
        case Signal::Codes:
            v = std::int32_t(random() % 4097);
            // A second draw decides the outlier, and a third picks which one.
            if (random() % 3000 == 0)
                v = outliers[random() % std::size(outliers)];
            break;
        }
    }
    return samples;
}

/// Channel samples [first, last) of the first `taken` samples, one at a time.
Statistics naiveStatistics(const std::vector<std::int32_t> &samples, std::size_t taken,
                           int channels, int channel, std::int64_t first, std::int64_t last)
{
    Statistics s;
    // A view starting before scan 0 is clamped to it. Indices only grow with k, so the first one
    // past taken ends the loop.
    for (std::int64_t k = std::max<std::int64_t>(first, 0); k < last; ++k) {
        const std::int64_t at = k * channels + channel;
        if (at >= std::int64_t(taken))
            break;
        const std::int32_t v = samples[std::size_t(at)];
        ++s.count;
        s.range.min = std::min(s.range.min, v);
        s.range.max = std::max(s.range.max, v);
        s.sum += v;
        // Squared in double, because int32 squares overflow 32 bits.
        s.sumOfSquares += double(v) * v;
    }
    return s;
}

QString text(const ColumnRange &r)
{
    // Shown in failure messages.
    return r.empty() ? QStringLiteral("empty") : QStringLiteral("[%1, %2]").arg(r.min).arg(r.max);
}

// Two NaNs count as equal, as means of empty spans may be. The tolerance is relative, with an
// absolute floor of 1e-12 near zero.
bool close(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

/// Where the trace of one channel differs from the naive one, or an empty string.
QString traceFault(const scope::Trace &trace, const Envelope &envelope, const std::vector<std::int32_t> &samples,
                   int channel, std::int64_t first, std::int64_t last, int columns)
{
    const int channels = envelope.channelCount();
    const std::size_t taken = envelope.samplesTaken();
    // A view whose last lies before its first counts as empty.
    const std::int64_t span = std::max<std::int64_t>(last - first, 0);
    // Samples are drawn when a column would average fewer than minSamplesPerColumn samples. With
    // no columns, columns are drawn instead, and there are none.
    const bool drawSamples = columns > 0 && span < Envelope::minSamplesPerColumn * std::int64_t(columns);
    const QString where = QStringLiteral("channel %1 after %2 samples: ").arg(channel).arg(taken);
    if (trace.drawSamples != drawSamples)
        return where + QStringLiteral("drawSamples %1").arg(trace.drawSamples);

    if (drawSamples) {
        std::vector<SamplePoint> points;
        // Expected points run from one scan before first (clamped to 0) through last inclusive,
        // one scan after the view, minus scans not yet taken. With first 100 and last 150 that is
        // scans 99..150, 52 points.
        for (std::int64_t k = std::max<std::int64_t>(first - 1, 0); span > 0 && k <= last; ++k) {
            const std::int64_t at = k * channels + channel;
            if (at < std::int64_t(taken))
                points.push_back({k, samples[std::size_t(at)]});
        }
        // Columns must also be empty, so columns left in a trace kept from an earlier batch fail
        // here.
        if (trace.points != points || !trace.columns.empty())
            return where + QStringLiteral("%1 points, want %2").arg(trace.points.size()).arg(points.size());
        return {};
    }

    // In column mode no points may remain, and a negative column count means zero columns.
    if (!trace.points.empty() || trace.columns.size() != std::size_t(std::max(columns, 0)))
        return where + QStringLiteral("%1 columns and %2 points").arg(trace.columns.size()).arg(trace.points.size());
    for (int c = 0; c < columns; ++c) {
        // Integer division splits the span with no gap or overlap: first 0, span 10 and 3 columns
        // give [0,3), [3,6) and [6,10).
        const std::int64_t a = first + c * span / columns;
        const std::int64_t b = first + (c + 1) * span / columns;
        // A column beyond the taken samples must come out as the same empty range the naive pass
        // gives.
        const ColumnRange want = naiveStatistics(samples, taken, channels, channel, a, b).range;
        const ColumnRange got = trace.columns[std::size_t(c)];
        if (got != want)
            return where + QStringLiteral("column %1 spans [%2, %3): got %4, want %5")
                               .arg(c).arg(a).arg(b).arg(text(got), text(want));
    }
    return {};
}

/// Sample indices where blocks of every level up to `top` meet, one either side, and the ends.
std::vector<std::int64_t> blockEdges(int top, std::int64_t count)
{
    // count - 1 and count + 3 probe the last sample and spans past the end. The set sorts the
    // edges and drops duplicates.
    std::set<std::int64_t> edges{0, 1, count - 1, count, count + 3};
    for (int l = 1; l <= top; ++l) {
        // Whole multiples of each level's block size, with one sample either side.
        for (std::int64_t k : {1, 2, 15, 16, 17}) {
            for (std::int64_t d : {-1, 0, 1})
                edges.insert(k * level(l) + d);
        }
    }
    std::vector<std::int64_t> inRange;
    for (std::int64_t e : edges) {
        // Drops -1 from an empty channel and edges more than three past the end.
        if (e >= 0 && e <= count + 3)
            inRange.push_back(e);
    }
    return inRange;
}

} // namespace

// Lets the data columns carry these types.
Q_DECLARE_METATYPE(Signal)
Q_DECLARE_METATYPE(std::vector<std::int64_t>)

class TestScope : public QObject
{
    Q_OBJECT

private slots:
    // A fresh envelope per row, so only the reused rows bring in earlier state, on purpose.
    void init() { m_envelope = Envelope(); }

    void query_data();
    void query();
    void spansAcrossBlockEdges_data();
    void spansAcrossBlockEdges();
    void rejectsBadChannels();

private:
    Envelope m_envelope;
};

void TestScope::query_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<int>("channels");
    QTest::addColumn<std::vector<std::int64_t>>("batches");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("reused");

    // reused defaults to false.
    const auto row = [](const char *tag, Signal signal, int channels,
                        std::vector<std::int64_t> batches, qint64 first, qint64 last,
                        int columns, bool reused = false) {
        QTest::newRow(tag) << signal << channels << batches << first << last << columns << reused;
    };
    // Two whole top-level blocks and a partial third.
    constexpr std::int64_t big = 2 * level(5) + 51'203;

    // Zoom levels: whole buffers, and about one block of each level per column
    // with the view starting off any block edge.
    row("random 1 ch: whole buffer at 1,200 columns", Signal::Random, 1, {big}, 0, big, 1200);
    row("random 1 ch: whole buffer at 1 column, top-level blocks", Signal::Random, 1, {big}, 0, big, 1);
    row("ramp 1 ch: whole buffer at 3 columns", Signal::Ramp, 1, {big}, 0, big, 3);
    // For levels 1 to 4, each column holds one sample fewer than a block, exactly a block, or one
    // more. The view starts 7 samples before a block edge, and level 4 uses 8 columns to keep the
    // buffer small.
    for (int l = 1; l <= 4; ++l) {
        for (int d : {-1, 0, 1}) {
            const qint64 perColumn = level(l) + d;
            const qint64 first = 3 * level(l) - 7;
            const int columns = l == 4 ? 8 : 60;
            const qint64 last = first + perColumn * columns;
            for (Signal signal : {Signal::Random, Signal::Ramp}) {
                const QByteArray tag = QStringLiteral("%1 1 ch: %2 per column from %3")
                                           .arg(signal == Signal::Random ? "random" : "ramp")
                                           .arg(perColumn).arg(first).toLatin1();
                row(tag.constData(), signal, 1, {last + 100}, first, last, columns);
            }
        }
    }
    // 640'005 samples over 16 channels are 40'000 full scans and 5 samples more. The view ends one
    // scan later, so channels 0..4 reach scan 40'000 and the rest stop before it.
    row("codes 16 ch: whole buffer at 1,200 columns", Signal::Codes, 16, {640'005}, 0, 40'001, 1200);
    row("codes 20 ch: 2,500 per column", Signal::Codes, 20, {2'000'013}, 0, 100'001, 40);
    row("ramp 3 ch: 96.7 per column", Signal::Ramp, 3, {100'003}, 1000, 30'000, 300);
    // 10'007 samples are 625 full scans plus 7, and 626 scans over 20 columns give 31.3 per
    // column.
    row("random 16 ch, last scan partial: 31.3 per column", Signal::Random, 16, {10'007}, 0, 626, 20);
    row("ramp 16 ch, last scan partial: 6.3 per column", Signal::Ramp, 16, {10'007}, 0, 626, 100);

    // Edges of the data and of the arithmetic.
    row("ramp 1 ch: view runs past the last sample", Signal::Ramp, 1, {1000}, 500, 2500, 100);
    row("ramp 1 ch: view starts before the first sample", Signal::Ramp, 1, {1000}, -300, 700, 50);
    row("ramp 1 ch: exactly 2 per column", Signal::Ramp, 1, {1000}, 5, 205, 100);
    row("ramp 1 ch: 1.99 per column draws samples", Signal::Ramp, 1, {1000}, 5, 204, 100);
    row("random 1 ch: zoomed in draws samples and neighbours", Signal::Random, 1, {1000}, 100, 150, 400);
    row("ramp 1 ch: zoomed in on the whole buffer, no neighbours", Signal::Ramp, 1, {10}, 0, 10, 100);
    // Channel 0 holds scans 0..10 and channel 1 holds scans 0..9. So the view 11..14 keeps channel
    // 0's scan 10 as the neighbour before it, and channel 1 gets no points.
    row("ramp 2 ch: zoomed in past the end keeps the last sample", Signal::Ramp, 2, {21}, 11, 14, 100);
    // A zero span draws samples, with no points.
    row("ramp 1 ch: empty view", Signal::Ramp, 1, {100}, 40, 40, 10);
    // Zero columns: neither samples nor columns are drawn.
    row("ramp 1 ch: no columns", Signal::Ramp, 1, {100}, 0, 100, 0);
    row("empty buffer at 100 columns", Signal::Random, 4, {0}, 0, 1000, 100);
    row("empty buffer zoomed in", Signal::Random, 4, {0}, 0, 10, 100);
    row("single sample at 1 column", Signal::Random, 1, {1}, 0, 1, 1);
    row("single sample at 10 columns", Signal::Random, 1, {1}, 0, 1000, 10);

    // A buffer still growing, queried after every batch; batches end inside
    // blocks and scans, and some are empty.
    row("ramp 1 ch: one sample per batch", Signal::Ramp, 1, std::vector<std::int64_t>(300, 1), 0, 300, 20);
    row("random 3 ch: uneven batches", Signal::Random, 3,
        {1, 0, 15, 17, 767, 2, 1, 8000, 4096, 5000, 3}, 0, 6000, 128);
    row("ramp 16 ch: uneven batches", Signal::Ramp, 16,
        {5, 250, 11, 4096, 33, 0, 5612}, 0, 626, 40, true);
    row("codes 7 ch: uneven batches", Signal::Codes, 7,
        {3, 109, 1, 1500, 0, 70'000, 6'999}, 0, 11'202, 300);
    row("random 16 ch: uneven batches, zoomed in", Signal::Random, 16,
        {5, 250, 11, 4096, 33, 5612}, 300, 340, 1200);
    // The first two batches cross the first top-level edge, and the later ones end inside
    // top-level and level-4 blocks.
    row("random 1 ch: batches across top-level blocks", Signal::Random, 1,
        {level(5) - 1, 2, level(4) * 9 + 5, level(5) - 100'000, 1}, 0, big, 1200, true);
}

void TestScope::query()
{
    QFETCH(Signal, signal);
    QFETCH(int, channels);
    QFETCH(std::vector<std::int64_t>, batches);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(int, columns);
    QFETCH(bool, reused);

    // All batches together; the samples are made for the whole run at once.
    std::int64_t total = 0;
    for (std::int64_t b : batches)
        total += b;
    const std::vector<std::int32_t> samples = makeSamples(signal, channels, total);

    // The buffer holds extremes where no sample has arrived yet, so a block
    // built from samples not taken in shows.
    std::vector<std::int32_t> buffer(samples.size());
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = i % 2 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();

    // The envelope first indexes 5 channels of ramp samples, so state kept across reset would
    // spoil the result.
    if (reused) {
        // A previous acquisition of other samples and another scan, on the same envelope.
        const std::vector<std::int32_t> previous = makeSamples(Signal::Ramp, 5, 70'001);
        m_envelope.reset(previous.data(), 5);
        m_envelope.append(previous.size());
    }
    // The envelope reads from buffer, which is filled batch by batch below.
    m_envelope.reset(buffer.data(), channels);

    // Kept across batches, as a view keeps them, so that stale columns or points would show.
    std::vector<scope::Trace> traces;
    std::size_t taken = 0;
    for (std::int64_t batch : batches) {
        // A batch is copied in before append is given its count.
        std::copy_n(samples.begin() + std::ptrdiff_t(taken), batch, buffer.begin() + std::ptrdiff_t(taken));
        m_envelope.append(std::size_t(batch));
        taken += std::size_t(batch);
        QCOMPARE(m_envelope.samplesTaken(), taken);
        // Channel by channel, and all channels at once.
        m_envelope.queryAll(first, last, columns, traces);
        QCOMPARE(traces.size(), std::size_t(channels));
        for (int c = 0; c < channels; ++c) {
            // The naive trace reads samples, not buffer, so a sentinel that leaks into a result
            // makes the comparison fail.
            const QString fault = traceFault(m_envelope.query(c, first, last, columns), m_envelope, samples,
                                             c, first, last, columns);
            QVERIFY2(fault.isEmpty(), qPrintable("query, " + fault));
            const QString allFault = traceFault(traces[std::size_t(c)], m_envelope, samples, c, first, last, columns);
            QVERIFY2(allFault.isEmpty(), qPrintable("queryAll, " + allFault));
        }
    }
}

void TestScope::spansAcrossBlockEdges_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("topLevel");
    QTest::addColumn<qint64>("samples");

    QTest::newRow("empty buffer") << Signal::Random << 3 << 0 << qint64(0);
    QTest::newRow("single sample") << Signal::Random << 1 << 0 << qint64(1);
    QTest::newRow("random 3 ch, level-1 edges, last block partial") << Signal::Random << 3 << 1 << qint64(3 * 40 + 2);
    QTest::newRow("ramp 2 ch, level-2 edges") << Signal::Ramp << 2 << 2 << qint64(2 * (17 * level(2) + 9));
    QTest::newRow("codes 20 ch, level-2 edges") << Signal::Codes << 20 << 2 << qint64(20 * (3 * level(2) + 40) + 7);
    QTest::newRow("codes 1 ch, level-4 edges") << Signal::Codes << 1 << 4 << qint64(17 * level(4) + 77);
    QTest::newRow("random 16 ch, level-3 edges") << Signal::Random << 16 << 3 << qint64(16 * (2 * level(3) + 300) + 5);
    QTest::newRow("random 1 ch, level-4 edges") << Signal::Random << 1 << 4 << qint64(17 * level(4) + 77);
    QTest::newRow("ramp 1 ch, top-level edges") << Signal::Ramp << 1 << 5 << qint64(2 * level(5) + 4097);
}

void TestScope::spansAcrossBlockEdges()
{
    QFETCH(Signal, signal);
    QFETCH(int, channels);
    QFETCH(int, topLevel);
    QFETCH(qint64, samples);

    const std::vector<std::int32_t> buffer = makeSamples(signal, channels, samples);
    m_envelope.reset(buffer.data(), channels);
    m_envelope.append(buffer.size());

    // The set holds a single channel when there is only one, so it is not checked twice.
    for (int c : std::set<int>{0, channels - 1}) {
        // With a partial last scan, the first channel has more samples than the last.
        const std::int64_t count = m_envelope.sampleCount(c);
        const std::vector<std::int64_t> edges = blockEdges(topLevel, count);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            // The naive sums grow from each start edge to every later edge.
            Statistics want;
            std::int64_t from = edges[i];
            for (std::size_t j = i; j < edges.size(); ++j) {
                const Statistics step = naiveStatistics(buffer, buffer.size(), channels, c, from, edges[j]);
                want.count += step.count;
                want.range.min = std::min(want.range.min, step.range.min);
                want.range.max = std::max(want.range.max, step.range.max);
                want.sum += step.sum;
                want.sumOfSquares += step.sumOfSquares;
                from = edges[j];

                const Statistics got = m_envelope.statistics(c, edges[i], edges[j]);
                const QString span = QStringLiteral("channel %1, [%2, %3): ").arg(c).arg(edges[i]).arg(edges[j]);
                // Count, range and sum are integers and must match exactly.
                QVERIFY2(got.count == want.count && got.range == want.range && got.sum == want.sum,
                         qPrintable(span + QStringLiteral("%1 samples %2 sum %3, want %4 samples %5 sum %6")
                                               .arg(got.count).arg(text(got.range)).arg(got.sum)
                                               .arg(want.count).arg(text(want.range)).arg(want.sum)));
                // Sums of squares are doubles added in another order, so they are compared with a
                // tolerance.
                QVERIFY2(close(got.sumOfSquares, want.sumOfSquares) && close(got.mean(), want.mean())
                             && close(got.rms(), want.rms()),
                         qPrintable(span + QStringLiteral("mean %1 rms %2, want %3 and %4")
                                               .arg(got.mean()).arg(got.rms()).arg(want.mean()).arg(want.rms())));
                // range() must agree with the range that statistics() gives.
                QVERIFY2(m_envelope.range(c, edges[i], edges[j]) == want.range, qPrintable(span + "range"));
            }
        }
    }
}

void TestScope::rejectsBadChannels()
{
    const std::int32_t samples[] = {1, 2, 3, 4};
    // Zero channels are refused.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_envelope.reset(samples, 0));
    m_envelope.reset(samples, 2);
    m_envelope.append(4);
    // With 2 channels, -1 and 2 both lie outside.
    for (int channel : {-1, 2}) {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_envelope.sampleCount(channel));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_envelope.query(channel, 0, 2, 1));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_envelope.range(channel, 0, 2));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_envelope.statistics(channel, 0, 2));
    }
    // Channel 1 holds samples 2 and 4, so scans 0..2 sum to 6.
    QCOMPARE(m_envelope.statistics(1, 0, 2).sum, std::int64_t{6});
}

QTEST_APPLESS_MAIN(TestScope)
#include "tst_scope.moc"
