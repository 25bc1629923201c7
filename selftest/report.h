#pragma once

#include <string>
#include <vector>

namespace selftest {

/// PASS and FAIL are the card's verdicts. SKIP: the check did not run (it
/// needs the fixture, or runs once per run). ERROR: the check ran but could
/// give no verdict: the run was stopped, the card library failed, crashed or
/// hung, the card gave nothing to judge, or the host did not keep up.
enum class Verdict { Pass, Fail, Skip, Error };

/// "PASS", "FAIL", "SKIP" or "ERROR".
const char *verdictText(Verdict verdict);

/// One check's outcome in one loop.
struct CheckResult
{
    std::string name;       ///< the check's name, such as "digital loopback"
    Verdict verdict = Verdict::Pass;
    bool hostFault = false; ///< an ERROR that this computer caused, not the card: run again
    std::string measured;   ///< what was measured, with units
    std::string limits;     ///< what it was held against
    std::string reason;     ///< why it was skipped, or what stopped it
    double seconds = 0;     ///< how long it took
};

/// What identifies a run: the program, the card library, the card, when and where.
struct RunInfo
{
    std::string version;
    std::string libraryPath;    ///< empty until a card library is loaded
    bool simulated = false;
    int card = 0;
    int handle = -1;
    bool opened = false;        ///< the handle is known
    bool fixture = false;
    std::string startedUtc;     ///< ISO 8601, such as 2026-12-12T17:30:05Z
    std::string host;
    long loopsPlanned = 1;
    std::string eepromKept;     ///< the EEPROM's block as it was, in hex, once it is read
};

/// The verdicts counted over a whole run.
struct Tally
{
    long passed = 0, failed = 0, skipped = 0, errors = 0;
    long hostErrors = 0;        ///< of the errors, those the host caused

    void add(const CheckResult &result);
    long tests() const { return passed + failed + skipped + errors; }
};

/// The lines that open the table: the program and the card library in use.
std::string libraryText(const RunInfo &info);
/// The line for standard error that names the card library in use and says
/// when it is the simulated card, without the program's name.
std::string libraryNotice(const RunInfo &info);
/// The lines that follow once the card is open: card, handle, date, host, fixture.
std::string cardText(const RunInfo &info);
/// One line of the table.
std::string resultLine(const CheckResult &result);
/// "N passed, N failed, N skipped", ", N errors" when there were any, and
/// ", on the simulated card" when the run was on it.
std::string closingLine(const Tally &tally, bool simulated);

/// The JUnit XML report, written as the run goes: the head, one suite per
/// loop as it ends, the tail; the head is written again at the end, in its
/// place, with the run's counts.
namespace junit {
/// Bytes the head takes, whatever its counts: it is padded with spaces.
constexpr std::size_t headSize = 320;
/// The XML declaration and the testsuites start tag, headSize bytes long.
std::string head(const Tally &tally, double seconds);
/// One loop's testsuite (loop counts from 1); stoppedBecause, when not
/// empty, says why the run ended in it.
std::string suite(const RunInfo &info, long loop, long loopsRun,
                  const std::vector<CheckResult> &results, const std::string &stoppedBecause);
/// Closes the testsuites element.
std::string tail();
/// A whole report that says the run began and has not finished: what stays
/// in place when the program is killed or the machine stops.
std::string inProgress(const RunInfo &info);
} // namespace junit

/// text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string &text);

} // namespace selftest
