#include "selftest.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace selftest {

namespace {

using Clock = std::chrono::steady_clock;

// The fixture's wiring and the values the checks drive through it.
constexpr std::int32_t analogOutputRange = 3;     // -10..+10 V, 12-bit codes
constexpr std::int32_t analogInputRange = 4;      // -10..+10 V, 12-bit converter
constexpr std::int32_t zeroVoltRange = 1;         // 0..+10 V: code 0 is exactly 0 V
constexpr std::int32_t analogCodes[] = {0, 2048, 4095};  // both ends and the middle
constexpr double analogSettleSeconds = 0.010;     // output and input settle after a change
constexpr double digitalSettleSeconds = 0.001;    // DO reaches DI through the fixture's wires
constexpr std::int32_t pulseFrequency = 100'000;  // 0.1 Hz units: 10 kHz
constexpr std::int32_t pulseDuty = 5'000;         // 0.01 % units: 50 %
constexpr std::int32_t counterInitial = 1'000'000;
constexpr double countingSeconds = 0.25;
constexpr double tickSeconds = 0.050;             // the console's poll period
constexpr std::int32_t scanFirstChannel = 0, scanLastChannel = 15;
constexpr std::int32_t scanMinimumReady = 100;    // as the console: fewer stay for the next poll
/// A sample value no 12-bit converter delivers: marks what a read did not store.
constexpr std::int32_t notStored = std::numeric_limits<std::int32_t>::min();

std::string format(const char *pattern, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string format(const char *pattern, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The millivolts that code gives on an analog output in analogOutputRange.
double outputMillivolts(std::int32_t code)
{
    return -10000.0 + code * 20000.0 / 4095.0;
}

struct EepromPattern
{
    const char *name;
    std::uint8_t (*byte)(std::size_t index);
};

constexpr EepromPattern eepromPatterns[] = {
    {"all zeros", [](std::size_t) -> std::uint8_t { return 0x00; }},
    {"all ones", [](std::size_t) -> std::uint8_t { return 0xFF; }},
    {"0x55/0xAA", [](std::size_t i) -> std::uint8_t { return i % 2 ? 0xAA : 0x55; }},
    {"counting", [](std::size_t i) -> std::uint8_t { return static_cast<std::uint8_t>(i); }},
};
/// The bytes compared: the ten that the console writes.
constexpr std::size_t eepromComparedBytes = 10;

} // namespace

SelfTest::SelfTest(device::Card &card, const Options &options, InterruptQuery interrupted)
    : m_card(card)
    , m_options(options)
    , m_interrupted(std::move(interrupted))
{
}

void SelfTest::stopIfInterrupted()
{
    if (m_interrupted && m_interrupted())
        throw Interrupted();
}

void SelfTest::pause(double seconds)
{
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (;;) {
        stopIfInterrupted();
        const auto now = Clock::now();
        if (now >= end)
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(5)));
    }
}

bool SelfTest::open(CheckResult &result)
{
    const auto start = Clock::now();
    result.name = "open";
    m_handle = m_card.OpenDevice(m_options.card);
    result.seconds = secondsSince(start);
    result.limits = "handle not -1";
    if (m_handle == -1) {
        result.verdict = Verdict::Fail;
        result.measured = format("card %d: handle -1", static_cast<int>(m_options.card));
        return false;
    }
    result.measured = format("card %d: handle 0x%X", static_cast<int>(m_options.card),
                             static_cast<unsigned>(m_handle));
    return true;
}

void SelfTest::runLoop(std::vector<CheckResult> &loop, const ResultSink &sink)
{
    struct Check
    {
        const char *name;
        bool needsFixture;
        CheckResult (SelfTest::*run)();
    };
    static constexpr Check checks[] = {
        {"eeprom round trip", false, &SelfTest::eepromRoundTrip},
        {"digital loopback", true, &SelfTest::digitalLoopback},
        {"analog loopback", true, &SelfTest::analogLoopback},
        {"pulses to counter", true, &SelfTest::pulsesToCounter},
        {"continuous scan", true, &SelfTest::continuousScan},
    };

    for (const Check &check : checks) {
        CheckResult result;
        const auto start = Clock::now();
        if (check.needsFixture && !m_options.fixture) {
            result.verdict = Verdict::Skip;
            result.reason = "needs the loopback fixture";
        } else {
            m_checkInProgress = check.name;
            try {
                stopIfInterrupted();
                result = (this->*check.run)();
                putBack();
                m_checkInProgress = nullptr;
            } catch (const std::exception &stop) {
                m_checkInProgress = nullptr;
                result.verdict = Verdict::Error;
                result.reason = stop.what();
                result.name = check.name;
                result.seconds = secondsSince(start);
                loop.push_back(result);
                sink(result);
                putBack();
                throw;
            }
        }
        result.name = check.name;
        result.seconds = secondsSince(start);
        loop.push_back(result);
        sink(result);
    }
}

void SelfTest::putBack()
{
    // Each step on its own: what cannot be put back must not keep the rest
    // from it.
    const auto step = [](auto &&action) {
        try {
            action();
        } catch (const CardLibraryFailure &) {
        }
    };
    if (m_scanMayRun) {
        step([&] { m_card.TAD_Stop(m_handle); });
        m_scanMayRun = false;
    }
    if (m_pulsesMayRun) {
        step([&] { m_card.PEnd(m_handle, 0); });
        step([&] { m_card.PEnd(m_handle, 1); });
        m_pulsesMayRun = false;
    }
    if (m_analogChanged) {
        step([&] {
            m_card.DA(m_handle, 0, zeroVoltRange, 0);
            m_card.DA(m_handle, 1, zeroVoltRange, 0);
        });
        m_analogChanged = false;
    }
    if (m_digitalChanged) {
        step([&] { m_card.DO(m_handle, 0); });
        m_digitalChanged = false;
    }
    if (m_eepromChanged) {
        step([&] { m_card.EEPROM_Write(m_handle, m_eepromKept.data()); });
        m_eepromChanged = false;
    }
}

CheckResult SelfTest::eepromRoundTrip()
{
    CheckResult result;
    result.limits = "bytes 0-9 read back as written; the block reads back as it was";

    Block kept{};
    m_card.EEPROM_Read(m_handle, kept.data());
    m_eepromKept = kept;

    int differing = 0;
    std::string firstDifference;
    for (const EepromPattern &pattern : eepromPatterns) {
        stopIfInterrupted();
        Block written{};
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = pattern.byte(i);
        m_eepromChanged = true;
        m_card.EEPROM_Write(m_handle, written.data());
        Block read{};
        m_card.EEPROM_Read(m_handle, read.data());
        for (std::size_t i = 0; i < eepromComparedBytes; ++i) {
            if (read[i] == written[i])
                continue;
            if (!differing++)
                firstDifference = format("pattern %s, byte %zu: wrote 0x%02X, read 0x%02X",
                                         pattern.name, i, written[i], read[i]);
        }
    }

    // The kept block goes back, and must read back as it was.
    m_card.EEPROM_Write(m_handle, m_eepromKept.data());
    m_eepromChanged = false;
    Block reread{};
    m_card.EEPROM_Read(m_handle, reread.data());
    std::string restore = "block restored";
    bool restored = true;
    for (std::size_t i = 0; i < reread.size(); ++i) {
        if (reread[i] != m_eepromKept[i]) {
            restore = format("block not restored: byte %zu was 0x%02X, reads 0x%02X", i,
                             m_eepromKept[i], reread[i]);
            restored = false;
            break;
        }
    }

    const int compared = static_cast<int>(std::size(eepromPatterns) * eepromComparedBytes);
    result.verdict = differing == 0 && restored ? Verdict::Pass : Verdict::Fail;
    result.measured = differing == 0
        ? format("%zu patterns, %d of %d bytes differ; %s", std::size(eepromPatterns), differing, compared, restore.c_str())
        : format("%d of %d bytes differ, first %s; %s", differing, compared, firstDifference.c_str(), restore.c_str());
    return result;
}

CheckResult SelfTest::digitalLoopback()
{
    CheckResult result;
    result.limits = "DI reads back each DO word on all 16 bits";
    std::vector<std::int32_t> words;
    for (int bit = 0; bit < 16; ++bit)
        words.push_back(1 << bit);                       // walking ones
    for (int bit = 0; bit < 16; ++bit)
        words.push_back(0xFFFF & ~(1 << bit));           // walking zeros

    int differing = 0;
    std::string firstDifference;
    for (const std::int32_t word : words) {
        stopIfInterrupted();
        m_digitalChanged = true;
        m_card.DO(m_handle, word);
        pause(digitalSettleSeconds);
        const std::int32_t read = m_card.DI(m_handle) & 0xFFFF;
        if (read != word && !differing++)
            firstDifference = format(", first: wrote 0x%04X, read 0x%04X", static_cast<unsigned>(word),
                                     static_cast<unsigned>(read));
    }
    result.verdict = differing ? Verdict::Fail : Verdict::Pass;
    result.measured = format("%d of %zu words differ%s", differing, words.size(), firstDifference.c_str());
    return result;
}

CheckResult SelfTest::analogLoopback()
{
    CheckResult result;
    const double limit = m_options.tolerances.analogMillivolts;
    result.limits = format("within %.1f mV of the output's level", limit);

    m_analogChanged = true;
    m_card.DA_INI(m_handle);
    int outside = 0, points = 0;
    double worst = -1;
    std::string worstPoint;
    for (std::int32_t output = 0; output < 2; ++output) {
        for (const std::int32_t code : analogCodes) {
            stopIfInterrupted();
            m_card.DA(m_handle, output, analogOutputRange, code);
            pause(analogSettleSeconds);
            // Output n is wired to input channel n.
            const std::int32_t raw = m_card.AD(m_handle, output, analogInputRange, 0, 1);
            const double read = m_card.ADV(analogInputRange, raw);
            const double expected = outputMillivolts(code);
            const double off = std::isfinite(read) ? std::fabs(read - expected)
                                                   : std::numeric_limits<double>::infinity();
            ++points;
            if (!(off <= limit))
                ++outside;
            if (off > worst) {
                worst = off;
                worstPoint = format("AO%d code %d: read %.1f mV (raw %d), expected %.1f mV, off by %.1f mV",
                                    static_cast<int>(output), static_cast<int>(code), read,
                                    static_cast<int>(raw), expected, off);
            }
        }
    }
    result.verdict = outside ? Verdict::Fail : Verdict::Pass;
    result.measured = format("%d of %d points outside; worst %s", outside, points, worstPoint.c_str());
    return result;
}

CheckResult SelfTest::pulsesToCounter()
{
    CheckResult result;
    const double frequency = pulseFrequency / 10.0;  // Hz
    const double limit = m_options.tolerances.counterPercent;
    result.limits = format("%.0f Hz within %.2f %%", frequency, limit);

    m_pulsesMayRun = true;
    m_card.PRun(m_handle, 0, 0, pulseFrequency, pulseDuty);
    m_card.CNT_Run(m_handle, 0, counterInitial);
    const auto start = Clock::now();
    pause(countingSeconds);
    std::int32_t count = 0, time = 0;
    const std::int32_t status = m_card.CNT_Read(m_handle, 0, &count, &time);
    const double hostSeconds = secondsSince(start);
    m_card.PEnd(m_handle, 0);
    m_card.PEnd(m_handle, 1);
    m_pulsesMayRun = false;

    const double counted = static_cast<double>(counterInitial) - count;
    // The counter's own time (0.1 us units) says how long it counted; a card
    // that keeps it at 0 until the count is over is timed by this program.
    const bool cardTimed = time > 0;
    const double seconds = cardTimed ? time * 1e-7 : hostSeconds;
    const double rate = seconds > 0 ? counted / seconds : 0;
    const double deviation = 100.0 * std::fabs(rate - frequency) / frequency;
    result.verdict = status == 0 && deviation <= limit ? Verdict::Pass : Verdict::Fail;
    result.measured = format("%.0f pulses in %.1f ms (%s): %.1f Hz, off by %.2f %%%s", counted,
                             seconds * 1000, cardTimed ? "counter's time" : "program's time", rate,
                             deviation, status == 0 ? "" : "; count over before its time");
    return result;
}

CheckResult SelfTest::continuousScan()
{
    CheckResult result;
    const double limit = m_options.tolerances.scanRatePercent;
    const double expectedSeconds = scanSampleLimit / pacedSampleRate;
    // A scan that delivers less than half its pacing is a stall: it gives up
    // then instead of waiting for ever.
    const double giveUpSeconds = 2 * expectedSeconds + 1;
    result.limits = format("all samples stored; %.0f samples/s within %.2f %%; %d samples within %.1f s",
                           pacedSampleRate, limit, static_cast<int>(scanSampleLimit), giveUpSeconds);

    const std::int32_t channels = scanLastChannel - scanFirstChannel + 1;
    m_card.CAL(m_handle);
    m_scanMayRun = true;
    const auto start = Clock::now();
    m_card.TAD(m_handle, scanFirstChannel, scanLastChannel, 0, 0, 50);
    std::vector<std::int32_t> batch(65'536);
    long long asked = 0, stored = 0;
    int polls = 0;
    // The rate is measured between polls, from what the card had made by
    // each (read so far plus ready), so that the time the card takes to
    // start a scan does not count.
    bool haveFirst = false;
    double firstSeconds = 0, lastSeconds = 0;
    long long firstMade = 0, lastMade = 0;
    bool stalled = false;
    while (asked < scanSampleLimit) {
        pause(tickSeconds);
        const double before = secondsSince(start);
        const std::int32_t ready = m_card.TAD_Poll(m_handle);
        const double after = secondsSince(start);
        ++polls;
        if (ready > 0) {
            const double at = (before + after) / 2;
            if (!haveFirst) {
                haveFirst = true;
                firstSeconds = at;
                firstMade = asked + ready;
            }
            lastSeconds = at;
            lastMade = asked + ready;
        }
        if (ready >= scanMinimumReady) {
            // Only whole scans are read; the rest stays in the card.
            const std::int32_t count = ready / channels * channels;
            if (static_cast<std::size_t>(count) > batch.size())
                batch.resize(static_cast<std::size_t>(count));
            std::fill(batch.begin(), batch.begin() + count, notStored);
            m_card.TAD_Read(m_handle, batch.data(), count);
            asked += count;
            for (std::int32_t i = 0; i < count; ++i)
                stored += batch[static_cast<std::size_t>(i)] != notStored;
        }
        if (after > giveUpSeconds) {
            stalled = true;
            break;
        }
    }
    m_card.TAD_Stop(m_handle);
    m_scanMayRun = false;

    const double span = lastSeconds - firstSeconds;
    const double rate = span > 0 ? (lastMade - firstMade) / span : 0;
    const double deviation = 100.0 * std::fabs(rate - pacedSampleRate) / pacedSampleRate;
    result.verdict = !stalled && stored == asked && deviation <= limit ? Verdict::Pass : Verdict::Fail;
    result.measured = format("%lld samples read in %d polls, %lld stored, %lld lost; %.0f samples/s, off by %.2f %%%s",
                             asked, polls, stored, asked - stored, rate, deviation,
                             stalled ? format("; stalled: %lld of %d samples after %.1f s", asked,
                                              static_cast<int>(scanSampleLimit), giveUpSeconds).c_str()
                                     : "");
    return result;
}

} // namespace selftest
