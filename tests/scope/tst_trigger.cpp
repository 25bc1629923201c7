// The edge trigger over the simulated card's documented signals: events
// expected from the signals' periods and phases, and from a plain
// sample-by-sample pass written here, never from the code under test.
#include "envelope.h"
#include "trigger.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

using scope::EdgeTrigger;
using scope::Envelope;
using scope::LiveTrigger;
using scope::Slope;
using scope::Sweep;
using scope::TriggerMode;
using scope::TriggerSettings;

namespace {

// Sixteen interleaved channels per scan; scans comes to 1,200,000 / 16 * 4 = 300,000 scans, which
// is 4,800,000 samples.
constexpr int channels = 16;
/// Scans in the test buffer: 4 MB of samples, past the envelope's top level.
constexpr std::int64_t scans = 1'200'000 / channels * 4;

/// The code the simulated card's converter gives, range -10..+10 V.
std::int32_t rawOf(double millivolts)
{
    // Rounds to the nearest code and clamps to 0..4095. For example, 0 mV gives 10000 * 4096 /
    // 20000 = 2048, and 1000 mV gives 2252.8, which rounds to 2253; +10000 mV would give 4096,
    // which is clamped to 4095.
    return std::int32_t(std::clamp(std::lround((millivolts + 10000) * 4096 / 20000), 0L, 4095L));
}

// Maps each code to its reading, the reverse of rawOf: code 2048 reads 0 mV, code 2253 reads about
// 1000.98 mV and code 4095 reads 9995.1171875 mV, the upper bound passed to checkTrigger.
std::vector<double> millivoltTable()
{
    std::vector<double> table(4096);
    for (int code = 0; code < 4096; ++code)
        table[std::size_t(code)] = -10000 + code * 20000.0 / 4096;
    return table;
}

/// The simulated card's signals at its default rate: sample k of the scan
/// (across channels) is taken at k / 100,000 s.
std::vector<std::int32_t> simulatedCardSamples(std::int64_t count)
{
    // Sample k sits at index s * channels + c, so channel c of scan s is k = 16s + c.
    std::vector<std::int32_t> samples(std::size_t(count * channels));
    // The fixed seed makes the noise channel the same on every run, so the plain pass and the code
    // under test see identical data.
    std::mt19937 noise(583);
    std::uniform_real_distribution<double> within(-200, 200);
    for (std::int64_t s = 0; s < count; ++s) {
        for (int c = 0; c < channels; ++c) {
            const std::int64_t k = s * channels + c;
            double mv = 0;
            // Because k = 16s + c and c is below 16, k % 4096 < 2048 holds for scans s % 256 <
            // 128, and k % 128 < 64 holds for s % 8 < 4; the triangle's 2048-sample period is 128
            // scans.
            switch (c) {
            case 9: {
                const double phase = double(k % 2048) / 2048;  // triangle, -4 V to +4 V
                mv = -4000 + 8000 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase);
                break;
            }
            case 11:
                mv = k % 4096 < 2048 ? 3000 : -3000;  // square, 24.414 Hz
                break;
            case 12:
                mv = k % 128 < 64 ? 5000 : 0;  // square, 781.25 Hz
                break;
            case 15:
                mv = within(noise);  // noise, +-200 mV
                break;
            default:
                // Every other channel stays at 0 mV, code 2048.
                mv = 0;
            }
            samples[std::size_t(k)] = rawOf(mv);
        }
    }
    return samples;
}

/// Every event of a channel, by a plain pass over its samples.
std::vector<std::int64_t> plainEvents(const std::vector<std::int32_t> &samples, int channel, int channelCount,
                                      double level, Slope slope, double hysteresis, std::int64_t holdoff = 0)
{
    // The reference detector every trigger path is checked against; it reads each code through the
    // same table as the trigger.
    const std::vector<double> mv = millivoltTable();
    std::vector<std::int64_t> events;
    // Starting disarmed means a channel that is already past the level at sample 0 gives no event
    // until it first moves beyond the arming band.
    bool armed = false;
    std::int64_t quietUntil = 0;
    const std::int64_t count = std::int64_t(samples.size()) / channelCount;
    for (std::int64_t i = 0; i < count; ++i) {
        // Samples inside the holdoff are skipped outright, so they can neither fire nor re-arm.
        if (i < quietUntil)
            continue;
        const double v = mv[std::size_t(samples[std::size_t(i * channelCount + channel)])];
        const bool past = slope == Slope::Rising ? v >= level : v <= level;
        // With hysteresis, a rising trigger re-arms only strictly below level - hysteresis; with
        // none, any reading not past the level re-arms it.
        const bool beyond = hysteresis > 0 ? (slope == Slope::Rising ? v < level - hysteresis : v > level + hysteresis)
                                           : !past;
        if (past && armed) {
            events.push_back(i);
            armed = false;
            // At least one sample is skipped, so holdoff 0 behaves like no holdoff. For example,
            // channel 12 with holdoff 20 fires at 8, stays quiet until 28, re-arms on the low
            // scans 28..31 and fires at 32.
            quietUntil = i + std::max<std::int64_t>(1, holdoff);
        } else if (beyond) {
            armed = true;
        }
    }
    return events;
}

} // namespace

// These types become QTest data columns below, which needs them registered as metatypes.
Q_DECLARE_METATYPE(TriggerSettings)
Q_DECLARE_METATYPE(std::vector<std::int32_t>)
Q_DECLARE_METATYPE(std::vector<std::int64_t>)

class TestTrigger : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. The envelope is given the address of m_samples' storage,
    // so the vector is filled first and left unchanged afterwards.
    void initTestCase()
    {
        m_samples = simulatedCardSamples(scans);
        m_envelope.reset(m_samples.data(), channels);
        // Takes in the whole buffer at once; tests that need a growing buffer build their own
        // Envelope over the same samples.
        m_envelope.append(m_samples.size());
    }

    void documentedSignals_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("rising");
        QTest::addColumn<double>("hysteresis");
        QTest::addColumn<qint64>("period");   ///< scans between events; 0: compare with the plain pass only
        QTest::addColumn<qint64>("phase");    ///< the first event's scan

        // Channel 11 is high for scans 0..127 of every 256: it rises at 256,
        // 512, ... (not at 0: nothing armed it before) and falls at 128, 384, ...
        QTest::newRow("ch11 rising at 0 mV") << 11 << 0.0 << true << 50.0 << qint64(256) << qint64(256);
        // Falling needs the signal above 50 mV to arm, which is true from scan 0, so the first
        // fall at 128 fires.
        QTest::newRow("ch11 falling at 0 mV") << 11 << 0.0 << false << 50.0 << qint64(256) << qint64(128);
        // Channel 12 is 5 V for scans 0..3 of every 8.
        QTest::newRow("ch12 rising at 2500 mV") << 12 << 2500.0 << true << 50.0 << qint64(8) << qint64(8);
        // Channel 12 is high from scan 0, which arms the falling trigger; the first low scan, 4,
        // fires.
        QTest::newRow("ch12 falling at 2500 mV") << 12 << 2500.0 << false << 50.0 << qint64(8) << qint64(4);
        // The triangle crosses each level once a period (128 scans) each way.
        QTest::newRow("ch9 rising at -3000 mV") << 9 << -3000.0 << true << 50.0 << qint64(0) << qint64(0);
        QTest::newRow("ch9 rising at 0 mV") << 9 << 0.0 << true << 50.0 << qint64(0) << qint64(0);
        // A wider band of 200 mV still lies well inside the triangle's swing, so the crossings
        // stay the same.
        QTest::newRow("ch9 falling at 3500 mV") << 9 << 3500.0 << false << 200.0 << qint64(0) << qint64(0);
        // With no hysteresis, every reading below 1234 mV re-arms the trigger.
        QTest::newRow("ch9 rising with no hysteresis") << 9 << 1234.0 << true << 0.0 << qint64(0) << qint64(0);
        // A level at the very reading of the triangle's highest (lowest)
        // sample: only those samples reach it, once a period.
        std::int32_t highest = 0, lowest = 4095;
        // One triangle period is 128 scans, so its extreme codes all appear within the first 128
        // scans.
        for (std::int64_t s = 0; s < 128; ++s) {
            highest = std::max(highest, m_samples[std::size_t(s * channels + 9)]);
            lowest = std::min(lowest, m_samples[std::size_t(s * channels + 9)]);
        }
        // Past uses >=, so a level equal to the peak's reading still fires on the peak samples.
        QTest::newRow("ch9 rising to its peak") << 9 << millivoltTable()[std::size_t(highest)] << true << 50.0
                                                << qint64(0) << qint64(0);
        QTest::newRow("ch9 falling to its trough") << 9 << millivoltTable()[std::size_t(lowest)] << false << 50.0
                                                   << qint64(0) << qint64(0);
        // Noise of +-200 mV never leaves a band of 500 mV, and crosses 0 often.
        QTest::newRow("ch15 noise, hysteresis 500 mV") << 15 << 0.0 << true << 500.0 << qint64(-1) << qint64(0);
        // With no band, every dip below 0 mV re-arms, so the noise fires many times.
        QTest::newRow("ch15 noise, hysteresis 0") << 15 << 0.0 << true << 0.0 << qint64(0) << qint64(0);
        // A level never reached.
        QTest::newRow("ch11 at 5000 mV") << 11 << 5000.0 << true << 50.0 << qint64(-1) << qint64(0);
    }

    void documentedSignals()
    {
        QFETCH(int, channel);
        QFETCH(double, level);
        QFETCH(bool, rising);
        QFETCH(double, hysteresis);
        QFETCH(qint64, period);
        QFETCH(qint64, phase);
        const Slope slope = rising ? Slope::Rising : Slope::Falling;
        // Built over the shared envelope that holds the whole buffer.
        const EdgeTrigger trigger(m_envelope, channel, millivoltTable(), level, slope, hysteresis);

        const std::vector<std::int64_t> events = trigger.all();
        QCOMPARE(events, plainEvents(m_samples, channel, channels, level, slope, hysteresis));
        if (period > 0) {
            QVERIFY(!events.empty());
            QCOMPARE(events.front(), phase);
            for (std::size_t i = 1; i < events.size(); ++i)
                QCOMPARE(events[i] - events[i - 1], std::int64_t(period));
            // Events fall at phase, phase + period, and so on up to scan scans - 1. For channel 11
            // rising, (299,999 - 256) / 256 + 1 = 1171 events, the last at 299,776.
            QCOMPARE(std::int64_t(events.size()), (scans - 1 - phase) / period + 1);
        } else if (period < 0) {
            QVERIFY(events.empty());
        } else {
            QVERIFY(events.size() > 100);
        }
        QCOMPARE(trigger.count(), std::int64_t(events.size()));
        // The same counts from the source's packed column, to any end, not
        // only after whole runs of 64 samples.
        scope::SourceColumn column;
        column.reset(channel);
        column.update(m_envelope);
        EdgeTrigger packed(m_envelope, channel, millivoltTable(), level, slope, hysteresis);
        packed.setColumn(&column);
        // count(to) is checked against the number of events below to, which lower_bound gives; a
        // negative to stands for the whole buffer.
        for (const std::int64_t to : {0, 1, 63, 64, 65, 129, 4097, 20'011, -1}) {
            const auto end = to < 0 ? events.end() : std::lower_bound(events.begin(), events.end(), to);
            QCOMPARE(packed.count(to), std::int64_t(end - events.begin()));
        }
        // A recording's detector, sample by sample, finds the same events.
        scope::EdgeDetector detector(millivoltTable(), level, slope, hysteresis);
        std::vector<std::int64_t> streamed;
        for (std::int64_t i = 0; i < scans; ++i)
            if (detector.take(m_samples[std::size_t(i * channels + channel)]))
                streamed.push_back(i);
        QCOMPARE(streamed, events);

        // Next and previous walk the same events, from any point.
        std::mt19937 random(11);
        for (int i = 0; i < 200; ++i) {
            // The modulus lets at reach scans itself, one past the last scan.
            const std::int64_t at = std::int64_t(random() % std::uint32_t(scans + 1));
            const auto after = std::lower_bound(events.begin(), events.end(), at);
            // next(at, end) is expected to give the first event at or after at; previous(at) the
            // last event strictly before it, or nullopt when there is none.
            const std::optional<std::int64_t> next = trigger.next(at, scans);
            QCOMPARE(next, after == events.end() ? std::nullopt : std::optional<std::int64_t>(*after));
            const std::optional<std::int64_t> previous = trigger.previous(at);
            QCOMPARE(previous, after == events.begin() ? std::nullopt : std::optional<std::int64_t>(*(after - 1)));
        }
    }

    void holdoffSkipsTheEventsWithinIt()
    {
        // Channel 12 rises every 8 scans: a holdoff of 20 scans keeps every third.
        const EdgeTrigger trigger(m_envelope, 12, millivoltTable(), 2500, Slope::Rising, 50, 20);
        // all(4000) limits the search to the first 4000 scans, so the plain pass is given exactly
        // those scans.
        const std::vector<std::int64_t> events = trigger.all(4000);
        QCOMPARE(events, plainEvents(std::vector<std::int32_t>(m_samples.begin(), m_samples.begin() + 4000 * channels),
                                     12, channels, 2500, Slope::Rising, 50, 20));
        QCOMPARE(events[1] - events[0], std::int64_t(24));
        // From one scan after the first event, next skips the rises at 16 and 24, which lie inside
        // the holdoff.
        QCOMPARE(trigger.next(events[0] + 1, 4000), std::optional<std::int64_t>(events[1]));
        QCOMPARE(trigger.previous(events[2]), std::optional<std::int64_t>(events[1]));
    }

    void edgesOfTheBuffer_data()
    {
        QTest::addColumn<std::vector<std::int32_t>>("samples");   // one channel
        QTest::addColumn<std::vector<std::int64_t>>("events");

        // The low code reads about -1001 mV and the high code about +1001 mV, beyond the 50 mV
        // band on each side of the 0 mV level.
        const std::int32_t low = rawOf(-1000), high = rawOf(1000);
        // The single rise comes after 69,999 low samples, so it is found only if the search
        // reaches the very last sample.
        std::vector<std::int32_t> lastOnly(70'000, low);
        lastOnly.back() = high;
        QTest::newRow("an event in the last sample") << lastOnly << std::vector<std::int64_t>{69'999};
        std::vector<std::int32_t> firstHigh(5'000, high);
        QTest::newRow("high from the first sample: nothing armed it") << firstHigh << std::vector<std::int64_t>{};
        std::vector<std::int32_t> second(5'000, high);
        second[0] = low;
        QTest::newRow("an event in the second sample") << second << std::vector<std::int64_t>{1};
        QTest::newRow("no samples") << std::vector<std::int32_t>{} << std::vector<std::int64_t>{};
        // Codes past 16 bits either way, as a card library could give them;
        // cut to 16 bits they would read 100 and -100, both below the level.
        std::vector<std::int32_t> wide(200, low);
        // Each -65,636 is expected to arm the trigger as a reading below the band, and the 65,636
        // after it to fire; the last pair ends on sample 199, the final sample.
        for (const std::size_t at : {70u, 130u, 199u}) {
            wide[at] = 65'636;
            wide[at - 1] = -65'636;
        }
        QTest::newRow("codes past 16 bits") << wide << std::vector<std::int64_t>{70, 130, 199};
    }

    void edgesOfTheBuffer()
    {
        QFETCH(std::vector<std::int32_t>, samples);
        QFETCH(std::vector<std::int64_t>, events);
        Envelope envelope;
        // A one-channel envelope, so scan index and sample index coincide.
        envelope.reset(samples.data(), 1);
        envelope.append(samples.size());
        const EdgeTrigger trigger(envelope, 0, millivoltTable(), 0, Slope::Rising, 50);
        QCOMPARE(trigger.all(), events);
        const auto count = std::int64_t(samples.size());
        // From scan 0 the search covers the whole buffer, and previous from count looks back over
        // all of it.
        QCOMPARE(trigger.next(0, count), events.empty() ? std::nullopt : std::optional<std::int64_t>(events.front()));
        QCOMPARE(trigger.previous(count),
                 events.empty() ? std::nullopt : std::optional<std::int64_t>(events.back()));
        scope::SourceColumn column;
        column.reset(0);
        column.update(envelope);
        EdgeTrigger packed(envelope, 0, millivoltTable(), 0, Slope::Rising, 50);
        packed.setColumn(&column);
        QCOMPARE(packed.count(), std::int64_t(events.size()));
    }

    void aGrowingBufferFindsEachEventOnceItIsTakenIn()
    {
        Envelope envelope;
        envelope.reset(m_samples.data(), channels);
        const EdgeTrigger trigger(envelope, 11, millivoltTable(), 0, Slope::Rising, 50);
        // Counted from a packed column kept as the samples come in.
        scope::SourceColumn column;
        column.reset(11);
        EdgeTrigger packed(envelope, 11, millivoltTable(), 0, Slope::Rising, 50);
        packed.setColumn(&column);
        const std::vector<std::int64_t> every = plainEvents(m_samples, 11, channels, 0, Slope::Rising, 50);
        std::size_t taken = 0;
        // Odd batch sizes such as 17 and 7 end partway through a scan, so channel 11 can lag the
        // other channels.
        for (const std::size_t batch : {1000u, 4095u, 17u, 65'536u, 300'000u, 7u, 1'000'000u}) {
            taken = std::min(m_samples.size(), taken + batch);
            // The batch is clamped to the samples still left, so append never asks for more than
            // the buffer holds.
            envelope.append(std::min(batch, m_samples.size() - envelope.samplesTaken()));
            const std::int64_t have = envelope.sampleCount(11);
            std::vector<std::int64_t> expected;
            // An event is expected only once channel 11's sample at that scan has been taken in.
            for (const std::int64_t e : every)
                if (e < have)
                    expected.push_back(e);
            QCOMPARE(trigger.all(), expected);
            // The packed column is brought up to date after each append and before it is counted.
            column.update(envelope);
            QCOMPARE(packed.count(), std::int64_t(expected.size()));
        }
    }

    void liveSweeps_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("level");
        QTest::addColumn<QList<int>>("states");   ///< Sweep::State per tick

        // The states are stored as ints so the expected list fits a QList<int> column.
        const int triggered = int(Sweep::State::Triggered), waiting = int(Sweep::State::Waiting);
        const int free = int(Sweep::State::FreeRunning), stopped = int(Sweep::State::Stopped);
        // Ticks of 312 scans (50 ms at 6,250 scans/s) with a sweep of 100 scans.
        QTest::newRow("Auto, repeating") << int(TriggerMode::Auto) << 0.0
                                         << QList<int>{waiting, triggered, triggered, triggered};
        // For example, the first tick has 312 scans: the event at 256 needs scan 346, so the
        // trigger waits; at 624 scans, 512 + 90 = 602 is below 624, so the sweep at 512 is shown.
        QTest::newRow("Normal, repeating") << int(TriggerMode::Normal) << 0.0
                                           << QList<int>{waiting, triggered, triggered, triggered};
        QTest::newRow("Single stops after one sweep") << int(TriggerMode::Single) << 0.0
                                                      << QList<int>{waiting, triggered, stopped, stopped};
        QTest::newRow("Normal, level never reached waits") << int(TriggerMode::Normal) << 5000.0
                                                           << QList<int>{waiting, waiting, waiting, waiting};
        // Auto shows a free-running trace only after a tick has passed with no event.
        QTest::newRow("Auto, level never reached runs free") << int(TriggerMode::Auto) << 5000.0
                                                             << QList<int>{waiting, free, free, free};
        QTest::newRow("Single, level never reached waits") << int(TriggerMode::Single) << 5000.0
                                                           << QList<int>{waiting, waiting, waiting, waiting};
    }

    void liveSweeps()
    {
        QFETCH(int, mode);
        QFETCH(double, level);
        QFETCH(QList<int>, states);
        TriggerSettings settings;
        settings.enabled = true;
        settings.channel = 11;
        settings.levelMillivolts = level;
        settings.mode = TriggerMode(mode);
        const double span = 100;
        Envelope envelope;
        envelope.reset(m_samples.data(), channels);
        const EdgeTrigger trigger(envelope, 11, millivoltTable(), level, Slope::Rising, 50);
        LiveTrigger live;
        QList<int> seen;
        std::int64_t shown = -1;
        for (int tick = 0; tick < states.size(); ++tick) {
            envelope.append(std::size_t(312 * channels));
            // Each tick is given the count of channel 11 samples taken so far and a sweep 100
            // scans wide.
            const Sweep sweep = live.tick(trigger, settings, envelope.sampleCount(11), span);
            seen.push_back(int(sweep.state));
            if (sweep.state == Sweep::State::Triggered) {
                // The newest complete sweep: its event is a rising edge of
                // channel 11 (every 256 scans), 10 % from its left edge, and
                // the samples reach past its right edge.
                QCOMPARE(sweep.event % 256, std::int64_t(0));
                // At the default position, the event sits 10 scans into the 100-scan sweep.
                QCOMPARE(sweep.first, double(sweep.event) - 10);
                QVERIFY(sweep.event + 90 < envelope.sampleCount(11));
                // The shown sweep is the newest complete one: a later event's sweep would still
                // reach past the samples taken.
                QVERIFY(sweep.event + 90 + 256 >= envelope.sampleCount(11));
                shown = sweep.event;
            }
            if (sweep.state == Sweep::State::Stopped)
                QCOMPARE(sweep.event, shown);
        }
        QCOMPARE(seen, states);
        // After rearm, a Single trigger may fire again on the next tick.
        live.rearm();
        envelope.append(std::size_t(312 * channels));
        QVERIFY(live.tick(trigger, settings, envelope.sampleCount(11), span).state != Sweep::State::Stopped);
    }

    void aSweepIsShownOnceTheSampleBeyondItsEdgeIsTaken()
    {
        // The first event of channel 11 is at scan 256; its sweep of 100
        // scans ends at 346, and its line runs on to sample 346, there once
        // 347 scans are.
        TriggerSettings settings;
        settings.enabled = true;
        settings.channel = 11;
        Envelope envelope;
        envelope.reset(m_samples.data(), channels);
        const EdgeTrigger trigger(envelope, 11, millivoltTable(), 0, Slope::Rising, 50);
        LiveTrigger live;
        // This takes scans 0..345; sample 346 is not yet there.
        envelope.append(std::size_t(346 * channels));
        QCOMPARE(live.tick(trigger, settings, envelope.sampleCount(11), 100).state, Sweep::State::Waiting);
        // One more scan makes 347, so sample 346 now exists.
        envelope.append(std::size_t(channels));
        const Sweep sweep = live.tick(trigger, settings, envelope.sampleCount(11), 100);
        QCOMPARE(sweep.state, Sweep::State::Triggered);
        QCOMPARE(sweep.event, std::int64_t(256));
    }

    void badSettings_data()
    {
        QTest::addColumn<TriggerSettings>("settings");
        QTest::addColumn<QString>("reason");
        TriggerSettings s;
        s.channel = 16;
        QTest::newRow("channel 16") << s << "invalid trigger channel 16: give a channel from 0 to 15";
        // Each row starts from the defaults, so only the field under test is invalid.
        s = {};
        s.channel = -1;
        QTest::newRow("channel -1") << s << "invalid trigger channel -1: give a channel from 0 to 15";
        s = {};
        s.levelMillivolts = 10001;
        // The upper bound, 9995.1171875, is expected to appear as 9995.12 in the message.
        QTest::newRow("level above the range") << s << "invalid trigger level 10001 mV: give a level from -10000 to 9995.12 mV";
        s = {};
        // NaN fails every comparison, so this row expects it refused rather than slipping past
        // range checks.
        s.levelMillivolts = std::nan("");
        QTest::newRow("level not a number") << s << "invalid trigger level nan mV: give a level from -10000 to 9995.12 mV";
        s = {};
        s.hysteresisMillivolts = -1;
        QTest::newRow("hysteresis below 0") << s << "invalid hysteresis -1 mV: give 0 or more";
        s = {};
        s.holdoffSeconds = -0.5;
        QTest::newRow("holdoff below 0") << s << "invalid holdoff -0.5 s: give 0 or more";
        s = {};
        s.position = 1.5;
        QTest::newRow("position past the sweep") << s << "invalid trigger position 1.5: give 0 to 1 (0 % to 100 % of the sweep)";
        s = {};
        // An empty reason means the defaults must pass.
        QTest::newRow("the defaults") << s << QString();
    }

    void badSettings()
    {
        QFETCH(TriggerSettings, settings);
        QFETCH(QString, reason);
        // The range is the table's readings of codes 0 and 4095; nullopt becomes an empty QString
        // to match the defaults row.
        const std::optional<std::string> refused = scope::checkTrigger(settings, -10000, 9995.1171875);
        QCOMPARE(refused ? QString::fromStdString(*refused) : QString(), reason);
    }

private:
    // Filled once in initTestCase and shared by every slot; the envelope reads from it.
    std::vector<std::int32_t> m_samples;
    Envelope m_envelope;
};

// The tests need no QApplication object.
QTEST_APPLESS_MAIN(TestTrigger)
#include "tst_trigger.moc"
