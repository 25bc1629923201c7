#pragma once

#include "card.h"
#include "options.h"
#include "report.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace selftest {

/// Raised where the card library cannot go on: the library or an entry point
/// is missing.
struct CardLibraryFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// Raised at the next safe point after Ctrl+C.
struct Interrupted : std::runtime_error
{
    Interrupted() : std::runtime_error("stopped by Ctrl+C") {}
};

/// The checks of one card, run loop by loop. Whatever a check changes on the
/// card (EEPROM contents, outputs, a running scan) is put back when it ends,
/// on every path that leaves the program able to: a failure, a missing entry
/// point, Ctrl+C.
class SelfTest
{
public:
    /// Tells whether Ctrl+C was pressed; polled between steps and while waiting.
    using InterruptQuery = std::function<bool()>;
    /// Receives each result as it is made.
    using ResultSink = std::function<void(const CheckResult &)>;

    SelfTest(device::Card &card, const Options &options, InterruptQuery interrupted);

    /// Opens the card; false, with the result saying why, when there is none.
    bool open(CheckResult &result);
    /// One loop of the checks after opening, each result handed to sink and
    /// added to loop as it is made. Throws CardLibraryFailure or Interrupted
    /// after putting the card back; the check in progress is then in loop as
    /// an error.
    void runLoop(std::vector<CheckResult> &loop, const ResultSink &sink);

    std::int32_t handle() const { return m_handle; }
    /// The name of the check that is running, or nullptr between checks.
    const char *checkInProgress() const { return m_checkInProgress; }

    /// The continuous scan's pacing: the card's 5 MHz pacer clock divided by 50.
    static constexpr double pacedSampleRate = 100'000.0;  // samples/s over all channels
    /// The samples a scan check collects, as the console does.
    static constexpr std::int32_t scanSampleLimit = 200'000;

    // The checks; each reads like what it does to the card.
    CheckResult eepromRoundTrip();
    CheckResult digitalLoopback();
    CheckResult analogLoopback();
    CheckResult pulsesToCounter();
    CheckResult continuousScan();

private:
    using Block = std::array<std::uint8_t, 33>;

    /// Puts back what the checks changed. A missing entry point here does not
    /// stop the rest from being put back.
    void putBack();
    /// Raises Interrupted after Ctrl+C.
    void stopIfInterrupted();
    /// Waits, raising Interrupted as soon as Ctrl+C comes.
    void pause(double seconds);

    device::Card &m_card;
    const Options m_options;
    InterruptQuery m_interrupted;
    std::int32_t m_handle = -1;
    const char *m_checkInProgress = nullptr;

    // What must be put back.
    bool m_eepromChanged = false;
    Block m_eepromKept{};
    bool m_digitalChanged = false;
    bool m_analogChanged = false;
    bool m_pulsesMayRun = false;
    bool m_scanMayRun = false;
};

} // namespace selftest
