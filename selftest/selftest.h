#pragma once

#include "card.h"
#include "cardfacts.h"
#include "cardlibrary.h"
#include "journal.h"
#include "options.h"
#include "report.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace selftest {

/// Raised where the card library cannot go on: the library or an entry point
/// is missing.
struct CardLibraryFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// Raised at the next safe point after a signal or a console event asked the
/// program to stop.
struct Interrupted : std::runtime_error
{
    Interrupted(int status, const std::string &what)
        : std::runtime_error("stopped by " + what)
        , status(status)
    {
    }
    int status;  ///< the exit status it asks for
};

/// Raised when an entry point of the card library threw a C++ exception.
struct LibraryThrew : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// What the checks tell as they go.
struct SelfTestEvents
{
    std::function<void(const char *check)> checkStarted;       ///< a check begins
    std::function<void(const CheckResult &)> result;          ///< a result is made
    std::function<void(const std::string &)> note;            ///< a line for the table
    std::function<void(const std::string &path, const std::string &hex)> journalSaved; ///< the EEPROM's block is in the journal
    std::function<void()> journalRemoved;                     ///< the block is back and verified
};

/// The checks of one card, run loop by loop. Whatever a check changes on the
/// card (EEPROM contents, outputs, a running scan) is put back when it ends,
/// on every path that leaves the program able to: a failure, a missing entry
/// point, a signal.
class SelfTest
{
public:
    /// The exit status that the interruption asks for, and its name; status
    /// 0 while there was none. Polled between steps and while waiting.
    using InterruptQuery = std::function<std::pair<int, std::string>()>;

    /// journal keeps the EEPROM's block while the checks change it;
    /// libraryPath is written into it.
    SelfTest(device::Card &card, const Options &options, InterruptQuery interrupted,
             Journal journal, std::string libraryPath, SelfTestEvents events);

    /// The entry points that the checks and the putting back use, with and
    /// without the fixture: all are looked up before the card is opened.
    static std::vector<device::EntryPoint> entryPointsUsed(bool fixture);

    /// Opens the card; false, with the result saying why, when there is none
    /// or when refusal (non-empty) says which program holds it.
    bool open(CheckResult &result, const std::string &refusal);
    /// Puts back an EEPROM block that a run which did not finish left in the
    /// journal. True when there was nothing to do or it is back; false when
    /// the EEPROM check must not run (the journal is kept).
    bool recoverJournal();
    /// One loop of the checks after opening (loop counts from 1), each
    /// result handed to events.result as it is made and added to loop.
    /// Throws CardLibraryFailure, LibraryThrew or Interrupted after putting
    /// the card back; the check in progress is then in loop as an error.
    void runLoop(long loopNumber, std::vector<CheckResult> &loop);

    std::int32_t handle() const { return m_handle; }

    /// Pacer clock ticks per sample of the scan check, as the console's (TAD's last argument).
    static constexpr std::int32_t pacerDivisor = 50;
    /// The continuous scan's pacing: the card's pacer clock divided by pacerDivisor.
    static constexpr double pacedSampleRate = double(device::cardfacts::pacerClockHz) / pacerDivisor;  // samples/s over all channels
    /// The samples a scan check collects, as the console does.
    static constexpr std::int32_t scanSampleLimit = 200'000;
    /// The card's scan buffer, in samples: a poll that finds it full means
    /// that the host fell behind and samples were lost.
    static constexpr std::int32_t cardFifoSamples = device::cardfacts::fifoSamples;

    // The checks; each reads like what it does to the card.
    CheckResult eepromRoundTrip();
    CheckResult digitalLoopback();
    CheckResult analogLoopback();
    CheckResult pulsesToCounter();
    CheckResult continuousScan();

private:
    using Block = std::array<std::uint8_t, 33>;

    /// Reads the EEPROM twice, into buffers pre-filled with two different
    /// patterns: the bytes a read stores are those where both agree. False,
    /// with the reason in why, when the reads disagree or store nothing.
    bool readEepromReliably(std::vector<std::uint8_t> &block, std::string &why);
    /// Writes the kept block back and reads it back; true when it reads as kept.
    bool restoreEeprom(std::string &why);
    /// Puts back what the checks changed. A missing entry point here does not
    /// stop the rest from being put back.
    void putBack();
    /// Raises Interrupted once a stop was asked for.
    void stopIfInterrupted();
    /// Waits, raising Interrupted as soon as a stop is asked for.
    void pause(double seconds);

    device::Card &m_card;
    const Options m_options;
    InterruptQuery m_interrupted;
    Journal m_journal;
    std::string m_libraryPath;
    SelfTestEvents m_events;
    std::int32_t m_handle = -1;
    bool m_eepromBlocked = false;  ///< a journal could not be put back: keep off the EEPROM

    // What must be put back.
    bool m_eepromChanged = false;
    std::vector<std::uint8_t> m_eepromKept;
    bool m_digitalChanged = false;
    bool m_analogChanged = false;
    bool m_pulsesMayRun = false;
    bool m_scanMayRun = false;
};

} // namespace selftest
