#pragma once

#include <string>
#include <vector>

namespace selftest {

enum class Verdict { Pass, Fail, Skip, Error };

/// "PASS", "FAIL", "SKIP" or "ERROR".
const char *verdictText(Verdict verdict);

/// One check's outcome in one loop.
struct CheckResult
{
    std::string name;       ///< the check's name, such as "digital loopback"
    Verdict verdict = Verdict::Pass;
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
};

/// Everything a report holds: the run, each loop's results, and how the run
/// ended when it ended early.
struct Report
{
    RunInfo info;
    std::vector<std::vector<CheckResult>> loops;
    std::string stoppedBecause;  ///< empty for a run that went to its end
    double seconds = 0;

    int count(Verdict verdict) const;
};

/// The lines that open the table: the program and the card library in use.
std::string libraryText(const RunInfo &info);
/// The lines that follow once the card is open: card, handle, date, host, fixture.
std::string cardText(const RunInfo &info);
/// One line of the table.
std::string resultLine(const CheckResult &result);
/// "N passed, N failed, N skipped".
std::string closingLine(const Report &report);
/// The report as JUnit XML: one testsuite per loop, one testcase per check.
std::string junitXml(const Report &report);

} // namespace selftest
