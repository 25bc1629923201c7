/*
 * Runs the card's checks through device::Card, one loop at a time. A loop is a fixed table of
 * checks, each of which is skipped, refused or run; after each run, putBack undoes whatever the
 * check changed on the card. Checks set the m_*Changed and m_*MayRun flags before they touch the
 * card, so that putBack also knows what to stop when a check throws. The EEPROM check first reads
 * the block twice to be sure of it, keeps it in the journal, writes test patterns and then writes
 * the kept block back and removes the journal. recoverJournal puts a journal's block back only
 * when the card holds that block or one of the test patterns. Results leave through the
 * SelfTestEvents callbacks as well as into the loop's vector.
 */
#include "selftest.h"

#include "checkedread.h"

#include "cardfacts.h"
#include "millivolttable.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <thread>

namespace selftest {

namespace {

using Clock = std::chrono::steady_clock;

// The fixture's wiring and the values the checks drive through it.
constexpr std::int32_t analogOutputRange = device::cardfacts::outputRangeCode;
constexpr std::int32_t analogInputRange = device::cardfacts::scanRangeCode;
constexpr std::int32_t scanRange = device::cardfacts::scanRangeCode;
// putBack drives both analog outputs to code 0 in this range.
constexpr std::int32_t zeroVoltRange = device::cardfacts::unipolarRangeCode;
// Inside the converter's range on both sides of zero, where a gain or an
// offset error shows; at the range's ends the input clips and hides it.
constexpr double analogPointsMillivolts[] = {-9000.0, 0.0, 9000.0};
// Two different levels held on analog outputs 0 and 1 during the scan, so
// that channels 0 and 1 can be told apart and checked.
constexpr double scanLevelsMillivolts[] = {5000.0, -3000.0};
constexpr double analogSettleSeconds = 0.010;     // output and input settle after a change
constexpr double digitalSettleSeconds = 0.001;    // DO reaches DI through the fixture's wires
constexpr std::int32_t pulseFrequency = 100'000;  // 0.1 Hz units: 10 kHz
constexpr std::int32_t pulseDuty = 5'000;         // 0.01 % units: 50 %
constexpr std::int32_t counterInitial = 1'000'000;
constexpr double countingSeconds = 0.25;
constexpr double tickSeconds = 0.050;             // the console's poll period
constexpr std::int32_t scanFirstChannel = 0, scanLastChannel = 15;
constexpr std::int32_t scanMinimumReady = 100;    // as the console: fewer stay for the next poll
/// A value no 12-bit converter or counter delivers: marks what a call did not store.
/// Bytes the EEPROM's block must hold at least: the ten that the console writes.
constexpr std::size_t eepromLeastBytes = 10;

// The attribute lets the compiler check each call's arguments against its pattern, as it does for
// printf.
std::string format(const char *pattern, ...) __attribute__((format(gnu_printf, 1, 2)));
// Text longer than 1023 bytes is cut short by vsnprintf, which still ends the buffer with a null.
std::string format(const char *pattern, ...)
{
    char buffer[1024];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

// Uses the steady clock, so a change of the wall clock does not bend the measured durations.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The millivolts that code gives on an analog output in analogOutputRange.
double outputMillivolts(std::int32_t code)
{
    // The 12-bit codes 0 to 4095 span -10 V to +10 V: code 0 gives -10000 mV, code 4095 gives
    // +10000 mV and code 2048 gives about +2.44 mV.
    return -10000.0 + code * 20000.0 / 4095.0;
}

/// The analog output code in analogOutputRange nearest millivolts.
std::int32_t outputCode(double millivolts)
{
    // The rounded inverse of outputMillivolts. For 0 mV it gives 2047.5, which lround rounds away
    // from zero to 2048, so the expected level is +2.44 mV and not 0. For +9000 mV it gives
    // 3890.25, rounded to 3890, and for -9000 mV it gives 204.75, rounded to 205.
    return static_cast<std::int32_t>(std::lround((millivolts + 10000.0) * 4095.0 / 20000.0));
}

// A named test pattern: byte gives the pattern's value at each index of the block.
struct EepromPattern
{
    const char *name;
    std::uint8_t (*byte)(std::size_t index);
};

// recoverJournal also uses this list to recognise a block that an unfinished round trip left
// behind. A pattern changed here therefore also changes what it is willing to write over.
constexpr EepromPattern eepromPatterns[] = {
    {"all zeros", [](std::size_t) -> std::uint8_t { return 0x00; }},
    {"all ones", [](std::size_t) -> std::uint8_t { return 0xFF; }},
    {"0x55/0xAA", [](std::size_t i) -> std::uint8_t { return i % 2 ? 0xAA : 0x55; }},
    {"counting", [](std::size_t i) -> std::uint8_t { return static_cast<std::uint8_t>(i); }},
};

/// The pre-fills of the two reads of a kept block: different in every byte,
/// and unlike the test patterns, so that a byte a read did not store shows.
std::uint8_t prefillA(std::size_t i) { return device::eepromFill(i); }
// The bitwise complement of prefillA, so the two pre-fills differ in every byte.
std::uint8_t prefillB(std::size_t i) { return static_cast<std::uint8_t>(~prefillA(i)); }

} // namespace

SelfTest::SelfTest(device::Card &card, const Options &options, InterruptQuery interrupted,
                   Journal journal, std::string libraryPath, SelfTestEvents events)
    : m_card(card)
    , m_options(options)
    , m_interrupted(std::move(interrupted))
    , m_journal(std::move(journal))
    , m_libraryPath(std::move(libraryPath))
    , m_events(std::move(events))
{
}

// The EEPROM entry points are in the list whether or not the fixture is fitted; a fitted fixture
// adds those of the loopback checks.
std::vector<device::EntryPoint> SelfTest::entryPointsUsed(bool fixture)
{
    using E = device::EntryPoint;
    std::vector<E> used = {E::OpenDevice, E::EEPROM_Read, E::EEPROM_Write};
    if (fixture) {
        for (const E entryPoint : {E::DO, E::DI, E::DA_INI, E::DA, E::AD, E::ADV, E::PRun, E::PEnd,
                                   E::CNT_Run, E::CNT_Read, E::CAL, E::TAD, E::TAD_Poll, E::TAD_Read,
                                   E::TAD_Stop})
            used.push_back(entryPoint);
    }
    return used;
}

// With no query set, nothing can interrupt the run. A query that returns a nonzero status stops
// the run by throwing Interrupted with that status and its text.
void SelfTest::stopIfInterrupted()
{
    if (!m_interrupted)
        return;
    const auto [status, what] = m_interrupted();
    if (status)
        throw Interrupted(status, what);
}

// Sleeps in steps of at most 5 ms and asks about interruption before each step, so a stop is seen
// within about 5 ms even during a long pause. A pause of 0 still asks once.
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

// A nonempty refusal means the card is taken, and OpenDevice is not called at all. Either failure
// leaves m_handle at -1 and the result as Error; the return value says whether the card is open.
bool SelfTest::open(CheckResult &result, const std::string &refusal)
{
    const auto start = Clock::now();
    result.name = "open";
    result.limits = "handle not -1";
    if (!refusal.empty()) {
        // Another program reads the card: it is not opened at all.
        m_handle = -1;
        result.seconds = secondsSince(start);
        result.verdict = Verdict::Error;
        result.reason = format("card %d is not free", static_cast<int>(m_options.card));
        result.measured = refusal;
        return false;
    }
    m_handle = m_card.OpenDevice(m_options.card);
    result.seconds = secondsSince(start);
    if (m_handle == -1) {
        result.verdict = Verdict::Error;
        result.reason = format("no card at index %d", static_cast<int>(m_options.card));
        result.measured = "ZK583_OpenDevice returned -1";
        return false;
    }
    result.measured = format("card %d: handle 0x%X", static_cast<int>(m_options.card),
                             static_cast<unsigned>(m_handle));
    return true;
}

// Runs the checks in table order and reports each one, whether run or not, through report. report
// names the result, times it from start, appends it to loop and hands it to the result event.
void SelfTest::runLoop(long loopNumber, std::vector<CheckResult> &loop)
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

    const auto report = [&](CheckResult &result, const Check &check, Clock::time_point start) {
        result.name = check.name;
        result.seconds = secondsSince(start);
        loop.push_back(result);
        if (m_events.result)
            m_events.result(result);
    };
    for (const Check &check : checks) {
        CheckResult result;
        const auto start = Clock::now();
        // Picks out the EEPROM check by its member pointer, for the rules that apply to it alone.
        const bool eeprom = check.run == &SelfTest::eepromRoundTrip;
        if (check.needsFixture && !m_options.fixture) {
            result.verdict = Verdict::Skip;
            result.reason = "needs the loopback fixture";
        } else if (eeprom && m_eepromBlocked) {
            result.verdict = Verdict::Error;
            result.reason = "not run: the journal of an earlier run could not be put back; it stays at "
                + m_journal.path();
        } else if (eeprom && loopNumber > 1 && !m_options.eepromEveryLoop) {
            // The EEPROM wears with each write: once a run unless asked.
            result.verdict = Verdict::Skip;
            result.reason = "once a run; --eeprom-every-loop runs it in every loop";
        } else {
            if (m_events.checkStarted)
                m_events.checkStarted(check.name);
            // When a check throws, putBack runs first and the Error result is reported before the
            // exception goes on. The interrupted check thus still appears in the loop, and the
            // card is reset even then.
            try {
                stopIfInterrupted();
                result = (this->*check.run)();
            } catch (const std::exception &stop) {
                // Whatever the check had filled in is dropped: an exception leaves no verdict.
                result = CheckResult{};
                result.verdict = Verdict::Error;
                putBack();
                result.reason = std::string(stop.what())
                    + (dynamic_cast<const Interrupted *>(&stop) ? "; the card was put back" : "");
                report(result, check, start);
                throw;
            }
            // putBack runs after every run check, whatever its verdict.
            putBack();
        }
        report(result, check, start);
    }
}

// Acts only on what the flags say was changed and clears each flag, so a second call does nothing.
// The scan and the pulse outputs are stopped before the analog and digital outputs are driven back
// to rest.
void SelfTest::putBack()
{
    // Each step on its own: what cannot be put back must not keep the rest
    // from it.
    const auto step = [](auto &&action) {
        try {
            action();
        } catch (const std::exception &) {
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
        step([&] { m_card.DA(m_handle, 0, zeroVoltRange, 0); });
        step([&] { m_card.DA(m_handle, 1, zeroVoltRange, 0); });
        m_analogChanged = false;
    }
    if (m_digitalChanged) {
        step([&] { m_card.DO(m_handle, 0); });
        m_digitalChanged = false;
    }
    // restoreEeprom's reason is dropped here. When the block does not read back, restoreEeprom
    // leaves the journal in place.
    if (m_eepromChanged) {
        step([&] {
            std::string why;
            restoreEeprom(why);
        });
        m_eepromChanged = false;
    }
}

// On success, block holds exactly the bytes a read stores, at least eepromLeastBytes of them;
// otherwise why says what went wrong and block is left untouched.
bool SelfTest::readEepromReliably(std::vector<std::uint8_t> &block, std::string &why)
{
    // The read's result says nothing, so its buffers say it: a byte that
    // still holds its own pre-fill after both reads was not stored.
    const device::EepromRead read = device::readEepromTwice(m_card, m_handle);
    const Block &first = read.first, &second = read.second;
    if (read.firstStoredNothing() || read.secondStoredNothing()) {
        why = read.firstStoredNothing() && read.secondStoredNothing()
            ? "a read stores nothing"
            : std::string(read.firstStoredNothing() ? "the first" : "the second")
                + " of two reads of the block stored nothing";
        return false;
    }
    // The stored length is the first index where the two reads differ. Stored bytes match in both
    // reads, while unstored bytes keep pre-fills that differ in every byte. For example, a library
    // that stores 16 bytes gives reads that agree on bytes 0 to 15 and differ from byte 16 on.
    std::size_t stored = 0;
    while (stored < first.size() && first[stored] == second[stored])
        ++stored;
    // A later byte that is not its own pre-fill means the two reads stored different values, not
    // that they stored less.
    for (std::size_t i = stored; i < first.size(); ++i) {
        if (first[i] != prefillA(i) || second[i] != prefillB(i)) {
            why = format("two reads of the block disagree at byte %zu (0x%02X, then 0x%02X)", i,
                         first[i], second[i]);
            return false;
        }
    }
    // Fewer than the ten bytes the console writes is refused, so a short block is never taken for
    // the whole one.
    if (stored < eepromLeastBytes) {
        why = stored ? format("a read stores only %zu bytes", stored) : std::string("a read stores nothing");
        return false;
    }
    block.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(stored));
    return true;
}

// Writes m_eepromKept into a whole block, padding the bytes past it with prefillA. It then reads
// back into a buffer pre-filled with prefillB and compares only the kept bytes. The journal is
// removed only after that comparison passes. A failure to remove it still returns true, since the
// card holds its block, and leaves the removal error in why.
bool SelfTest::restoreEeprom(std::string &why)
{
    Block kept{};
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = i < m_eepromKept.size() ? m_eepromKept[i] : prefillA(i);
    m_card.EEPROM_Write(m_handle, kept.data());
    Block reread{};
    for (std::size_t i = 0; i < reread.size(); ++i)
        reread[i] = prefillB(i);
    m_card.EEPROM_Read(m_handle, reread.data());
    for (std::size_t i = 0; i < m_eepromKept.size(); ++i) {
        if (reread[i] != m_eepromKept[i]) {
            why = format("block not restored: byte %zu was 0x%02X, reads 0x%02X; it stays in the journal %s",
                         i, m_eepromKept[i], reread[i], m_journal.path().c_str());
            return false;
        }
    }
    std::string error;
    if (!m_journal.remove(error)) {
        why = "block restored, but " + error;
        return true;
    }
    if (m_events.journalRemoved)
        m_events.journalRemoved();
    return true;
}

// Returns true when there is no journal, or when the journal's block is on the card by the end.
// Any other outcome sets m_eepromBlocked, so the round trip will not run. The result goes out only
// through the result event, not into a loop.
bool SelfTest::recoverJournal()
{
    if (!m_journal.exists())
        return true;
    CheckResult result;
    result.name = "eeprom journal";
    result.limits = "the block kept by a run that did not finish is back on the card";
    const auto start = Clock::now();
    const auto finish = [&](bool recovered) {
        result.seconds = secondsSince(start);
        if (m_events.result)
            m_events.result(result);
        m_eepromBlocked = !recovered;
        return recovered;
    };
    if (m_events.checkStarted)
        m_events.checkStarted("eeprom journal");
    std::string error;
    std::vector<std::uint8_t> kept, now;
    if (!m_journal.load(kept, error)) {
        result.verdict = Verdict::Error;
        result.reason = error + "; it is left in place and the EEPROM is not touched";
        return finish(false);
    }
    // The card is read before anything is judged, so that a library that cannot read the block
    // reliably never has it written over.
    if (!readEepromReliably(now, error)) {
        result.verdict = Verdict::Error;
        result.reason = "the EEPROM cannot be read reliably: " + error + "; the journal " + m_journal.path()
            + " is left in place";
        return finish(false);
    }
    // Only the bytes both reads hold are compared, so a journal and a card read of different
    // lengths are judged on what they share.
    const std::size_t compared = std::min(kept.size(), now.size());
    const auto holds = [&](auto byteAt) {
        for (std::size_t i = 0; i < compared; ++i)
            if (now[i] != byteAt(i))
                return false;
        return true;
    };
    // restoreEeprom writes m_eepromKept, so the journal's block must be in place before it is
    // called.
    m_eepromKept = kept;
    // When the card already holds the kept block, nothing is written and only the journal goes;
    // the verdict stays Pass.
    if (holds([&](std::size_t i) { return kept[i]; })) {
        m_journal.remove(error);
        if (m_events.journalRemoved)
            m_events.journalRemoved();
        result.measured = "a journal of an earlier run was found; the EEPROM already holds its block: "
            + Journal::hex(kept);
        return finish(true);
    }
    // Only a block this program could have left is written over: anything
    // else may be another card in the same place.
    const EepromPattern *left = nullptr;
    // When several patterns match, the last match in the list is the one named.
    for (const EepromPattern &pattern : eepromPatterns)
        if (holds(pattern.byte))
            left = &pattern;
    if (!left) {
        result.verdict = Verdict::Error;
        result.reason = "the EEPROM holds neither the block in the journal " + m_journal.path()
            + " nor a test pattern: it may be another card; neither is changed";
        result.measured = "journal " + Journal::hex(kept) + "; card " + Journal::hex(now);
        return finish(false);
    }
    // A failed restore is a Fail rather than an Error, because the card was written and did not
    // read back as written.
    std::string why;
    if (!restoreEeprom(why)) {
        result.verdict = Verdict::Fail;
        result.measured = why;
        return finish(false);
    }
    result.measured = format("a run that did not finish left the pattern %s; its kept block is written "
                             "back and verified: ", left->name)
        + Journal::hex(kept);
    if (m_events.note)
        m_events.note("EEPROM put back from the journal of a run that did not finish: " + Journal::hex(kept));
    return finish(true);
}

// The order matters: the block is read reliably and kept in the journal before any pattern is
// written, so a run killed in the middle of the check leaves behind what recoverJournal needs.
CheckResult SelfTest::eepromRoundTrip()
{
    CheckResult result;
    result.limits = "every byte a read stores reads back as written; the block reads back as it was";

    std::vector<std::uint8_t> kept;
    std::string why;
    if (!readEepromReliably(kept, why)) {
        // Without the block as it is, nothing may be written over it.
        result.verdict = Verdict::Error;
        result.reason = "the EEPROM cannot be read reliably: " + why + "; nothing was written to it";
        return result;
    }
    m_eepromKept = kept;
    std::string error;
    if (!m_journal.save(kept, m_libraryPath, error)) {
        result.verdict = Verdict::Error;
        result.hostFault = true;
        result.reason = "cannot keep the EEPROM's block in a journal: " + error + "; nothing was written to it";
        return result;
    }
    if (m_events.journalSaved)
        m_events.journalSaved(m_journal.path(), Journal::hex(kept));

    // Only the bytes a read stores are compared; the rest of each written block is never judged.
    const std::size_t stored = kept.size();
    int differing = 0;
    std::string firstDifference;
    for (const EepromPattern &pattern : eepromPatterns) {
        stopIfInterrupted();
        Block written{};
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = pattern.byte(i);
        // Set before the write, so that putBack restores the block if the write or anything after
        // it throws.
        m_eepromChanged = true;
        m_card.EEPROM_Write(m_handle, written.data());
        // Pre-filled with prefillA so that a byte the read did not store shows as its pre-fill,
        // which is unlike every pattern.
        Block read{};
        for (std::size_t i = 0; i < read.size(); ++i)
            read[i] = prefillA(i);
        m_card.EEPROM_Read(m_handle, read.data());
        for (std::size_t i = 0; i < stored; ++i) {
            if (read[i] == written[i])
                continue;
            // Every differing byte is counted, but only the first one is described.
            if (!differing++)
                firstDifference = format("pattern %s, byte %zu: wrote 0x%02X, read 0x%02X",
                                         pattern.name, i, written[i], read[i]);
        }
    }

    // The kept block goes back, and must read back as it was.
    m_eepromChanged = false;
    // restoreEeprom replaces this text only when the block does not read back or when the journal
    // cannot be removed.
    std::string restore = "block restored";
    const bool restored = restoreEeprom(restore);
    // With 4 patterns and a 10-byte block, 40 bytes are compared.
    const int compared = static_cast<int>(std::size(eepromPatterns) * stored);
    // A block that does not read back as it was fails the check even when every pattern read back
    // right.
    result.verdict = differing == 0 && restored ? Verdict::Pass : Verdict::Fail;
    result.measured = differing == 0
        ? format("%zu patterns, %d of %d bytes differ; %s", std::size(eepromPatterns), differing, compared, restore.c_str())
        : format("%d of %d bytes differ, first %s; %s", differing, compared, firstDifference.c_str(), restore.c_str());
    return result;
}

// 32 words: a single 1 walking across 16 zero bits, then a single 0 walking across 16 one bits. A
// line stuck high or low, or two lines joined, shows in at least one of them.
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
        // Only the 16 wired bits are compared; any higher bits DI returns are masked off.
        const std::int32_t read = m_card.DI(m_handle) & 0xFFFF;
        // differing++ yields 0 only on the first difference, so firstDifference describes the
        // first one.
        if (read != word && !differing++)
            firstDifference = format(", first: wrote 0x%04X, read 0x%04X", static_cast<unsigned>(word),
                                     static_cast<unsigned>(read));
    }
    result.verdict = differing ? Verdict::Fail : Verdict::Pass;
    result.measured = format("%d of %zu words differ%s", differing, words.size(), firstDifference.c_str());
    return result;
}

// Both outputs at three levels each, 6 points in all. Each reading is held against the level of
// the code actually written, not against the round millivolt target.
CheckResult SelfTest::analogLoopback()
{
    CheckResult result;
    const double limit = m_options.tolerances.analogMillivolts;
    result.limits = format("within %.1f mV of the output's level at -9, 0 and +9 V", limit);

    m_analogChanged = true;
    // Set before DA_INI, so that putBack drives the outputs back to 0 even if the initialisation
    // throws.
    m_card.DA_INI(m_handle);
    int outside = 0, points = 0;
    double worst = -1;
    std::string worstPoint;
    for (std::int32_t output = 0; output < 2; ++output) {
        for (const double millivolts : analogPointsMillivolts) {
            stopIfInterrupted();
            const std::int32_t code = outputCode(millivolts);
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
            // worst starts at -1, so the first point always sets worstPoint.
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

// Pulses from pulse output 0 are counted on counter 0. The counter starts at counterInitial and
// counts down, so the pulses counted are counterInitial minus what is left.
CheckResult SelfTest::pulsesToCounter()
{
    CheckResult result;
    // 100000 in 0.1 Hz units is 10000 Hz, about 2500 pulses in the 0.25 s of counting.
    const double frequency = pulseFrequency / 10.0;  // Hz
    const double limit = m_options.tolerances.counterPercent;
    result.limits = format("%.0f Hz within %.2f %%", frequency, limit);

    m_pulsesMayRun = true;
    m_card.PRun(m_handle, 0, 0, pulseFrequency, pulseDuty);
    m_card.CNT_Run(m_handle, 0, counterInitial);
    const auto start = Clock::now();
    pause(countingSeconds);
    const device::CounterRead read = device::readCounter(m_card, m_handle, 0);
    const std::int32_t status = read.status, count = read.count, time = read.time;
    const double hostSeconds = secondsSince(start);
    // Both pulse channels are ended here, as putBack would end them, so clearing the flag leaves
    // putBack nothing to stop.
    m_card.PEnd(m_handle, 0);
    m_card.PEnd(m_handle, 1);
    m_pulsesMayRun = false;

    // A read that stored no count gives nothing to judge, and the check fails at once.
    if (!read.countStored) {
        result.verdict = Verdict::Fail;
        result.measured = format("ZK583_CNT_Read returned %d and stored no count", static_cast<int>(status));
        return result;
    }
    if (status != 0 && count > 0) {
        // A count still above 0 is not over: the read itself failed.
        result.verdict = Verdict::Fail;
        result.measured = format("ZK583_CNT_Read failed: it returned %d with %d counts left",
                                 static_cast<int>(status), static_cast<int>(count));
        return result;
    }
    const double counted = static_cast<double>(counterInitial) - count;
    // The counter's own time (0.1 us units) says how long it counted; a card
    // that keeps it at 0 until the count is over is timed by this program.
    const bool cardTimed = time > 0;
    // A counter time of 2500000 in 0.1 us units is 0.25 s.
    const double seconds = cardTimed ? time * 1e-7 : hostSeconds;
    const double rate = seconds > 0 ? counted / seconds : 0;
    // With 2480 pulses in 0.25 s, the rate is 9920 Hz and the deviation 0.8 %.
    const double deviation = 100.0 * std::fabs(rate - frequency) / frequency;
    // A nonzero status with the count at 0 or below reaches this line and fails: the count ran out
    // before the counting time did.
    result.verdict = status == 0 && deviation <= limit ? Verdict::Pass : Verdict::Fail;
    result.measured = format("%.0f pulses in %.1f ms (%s): %.1f Hz, off by %.2f %%%s", counted,
                             seconds * 1000, cardTimed ? "counter's time" : "program's time", rate,
                             deviation, status == 0 ? "" : "; count over before its time");
    return result;
}

// Holds two known levels on AO0 and AO1 and starts a paced scan of channels 0 to 15. It then polls
// every tickSeconds and reads whole scans whenever at least scanMinimumReady samples wait, until
// scanSampleLimit samples have been asked for. The check fails on samples not stored, a rate off
// its pacing, levels off on channels 0 and 1, or a stall. A full card buffer is reported as a host
// fault instead.
CheckResult SelfTest::continuousScan()
{
    CheckResult result;
    const double limit = m_options.tolerances.scanRatePercent;
    const double levelLimit = m_options.tolerances.analogMillivolts;
    const double expectedSeconds = scanSampleLimit / pacedSampleRate;
    // A scan that delivers less than half its pacing is a stall: it gives up
    // then instead of waiting for ever.
    const double giveUpSeconds = 2 * expectedSeconds + 1;
    result.limits = format("all samples stored; %.0f samples/s within %.2f %%; channels 0 and 1 within "
                           "%.1f mV of AO0 at %+.0f mV and AO1 at %+.0f mV; %d samples within %.1f s",
                           pacedSampleRate, limit, levelLimit, scanLevelsMillivolts[0],
                           scanLevelsMillivolts[1], static_cast<int>(scanSampleLimit), giveUpSeconds);

    // Known, different levels on channels 0 and 1 through the fixture: a dead
    // converter or channels out of order show in the samples.
    m_analogChanged = true;
    m_card.DA_INI(m_handle);
    double expected[2];
    for (std::int32_t output = 0; output < 2; ++output) {
        const std::int32_t code = outputCode(scanLevelsMillivolts[output]);
        m_card.DA(m_handle, output, analogOutputRange, code);
        expected[output] = outputMillivolts(code);
    }
    pause(analogSettleSeconds);

    // Channels 0 to 15 make 16 samples per scan.
    const std::int32_t channels = scanLastChannel - scanFirstChannel + 1;
    m_card.CAL(m_handle);
    // Set before TAD, so that putBack stops the scan if anything from its start on throws.
    m_scanMayRun = true;
    const auto start = Clock::now();
    m_card.TAD(m_handle, scanFirstChannel, scanLastChannel, 0, 0, pacerDivisor);
    std::vector<std::int32_t> batch(65'536);
    device::MillivoltTable millivoltsOf(m_card, scanRange);  // the few codes two steady levels give
    long long asked = 0, stored = 0, levelSamples = 0, levelOutside = 0;
    double worstOff = -1;
    std::string worstLevel;
    int polls = 0;
    // The rate is measured between polls, from what the card had made by
    // each (read so far plus ready), so that the time the card takes to
    // start a scan does not count.
    bool haveFirst = false;
    double firstSeconds = 0, lastSeconds = 0, previousPoll = 0;
    long long firstMade = 0, lastMade = 0;
    bool stalled = false, overflowed = false;
    std::int32_t overflowReady = 0;
    double overflowGap = 0;
    while (asked < scanSampleLimit) {
        pause(tickSeconds);
        const double before = secondsSince(start);
        const std::int32_t ready = m_card.TAD_Poll(m_handle);
        const double after = secondsSince(start);
        ++polls;
        if (ready > cardFifoSamples - channels) {
            // The card's buffer filled between two polls (a full buffer loses
            // whole scans, so it may hold up to a scan less): samples were
            // lost because this computer did not poll in time.
            overflowed = true;
            overflowReady = ready;
            overflowGap = before - previousPoll;
            break;
        }
        // previousPoll is the end of the last poll that did not overflow, so overflowGap runs from
        // it to the start of the poll that did.
        previousPoll = after;
        if (ready > 0) {
            // Each poll is timed at its midpoint, and what the card has made is the samples read
            // so far plus those waiting. The rate is then (lastMade - firstMade) / (lastSeconds -
            // firstSeconds); for example, 48000 more samples made over 0.6 s gives 80000
            // samples/s.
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
            // stored counts what the read really stored and asked counts what it was asked for, so
            // asked - stored is the number of samples lost in reading.
            stored += device::readScan(m_card, m_handle, batch.data(), count).stored;
            asked += count;
            // Only channels 0 and 1 carry the held levels, so only the first two samples of each
            // scan are judged.
            for (std::int32_t scan = 0; scan < count; scan += channels) {
                for (std::int32_t channel = 0; channel < 2; ++channel) {
                    const std::int32_t raw = batch[static_cast<std::size_t>(scan + channel)];
                    // A sample the read did not store is not judged on its level; it already
                    // counts as lost through stored.
                    if (raw == device::unstoredSample)
                        continue;
                    const double reading = millivoltsOf(raw);
                    const double off = std::isfinite(reading)
                        ? std::fabs(reading - expected[channel])
                        : std::numeric_limits<double>::infinity();
                    ++levelSamples;
                    if (!(off <= levelLimit))
                        ++levelOutside;
                    if (off > worstOff) {
                        worstOff = off;
                        worstLevel = format("channel %d read %.1f mV (raw %d), expected %.1f mV",
                                            static_cast<int>(channel), reading,
                                            static_cast<int>(raw), expected[channel]);
                    }
                }
            }
        }
        // Checked after this poll's samples are taken, so the last batch still counts toward the
        // result.
        if (after > giveUpSeconds) {
            stalled = true;
            break;
        }
    }
    // The scan is stopped on every way out of the loop before anything is judged.
    m_card.TAD_Stop(m_handle);
    m_scanMayRun = false;

    // An overflow is an Error with hostFault rather than a Fail, and neither the rate nor the
    // levels are judged.
    if (overflowed) {
        result.verdict = Verdict::Error;
        result.hostFault = true;
        result.reason = format("the host did not keep up: the card's buffer was full (%d samples ready) "
                               "%.2f s after the previous poll, so samples were lost on this computer's "
                               "side; this says nothing about the card: run again",
                               static_cast<int>(overflowReady), overflowGap);
        result.measured = format("%lld samples read in %d polls before it", asked, polls);
        return result;
    }
    const double span = lastSeconds - firstSeconds;
    // With fewer than two polls that found samples ready, span is 0 and the rate 0, which fails on
    // deviation.
    const double rate = span > 0 ? (lastMade - firstMade) / span : 0;
    const double deviation = 100.0 * std::fabs(rate - pacedSampleRate) / pacedSampleRate;
    // At least one judged sample is required, so a scan that read nothing cannot pass on its
    // levels.
    const bool levelsRight = levelSamples > 0 && levelOutside == 0;
    result.verdict = !stalled && stored == asked && deviation <= limit && levelsRight ? Verdict::Pass : Verdict::Fail;
    result.measured = format("%lld samples read in %d polls, %lld stored, %lld lost; %.0f samples/s, off by %.2f %%; "
                             "%lld of %lld channel 0 and 1 samples off their level%s%s%s",
                             asked, polls, stored, asked - stored, rate, deviation, levelOutside,
                             levelSamples, worstLevel.empty() ? "" : ", worst ", worstLevel.c_str(),
                             stalled ? format("; stalled: %lld of %d samples after %.1f s", asked,
                                              static_cast<int>(scanSampleLimit), giveUpSeconds).c_str()
                                     : "");
    return result;
}

} // namespace selftest
