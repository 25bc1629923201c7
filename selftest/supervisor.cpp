// The supervising process: starts the worker, prints the table as the
// worker's messages come, writes the report, and watches each call into the
// card library, so that a crash or a call that never returns is still told.
#include "atomicfile.h"
#include "platform.h"
#include "programs.h"
#include "protocol.h"
#include "report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace selftest {

namespace {

using Clock = std::chrono::steady_clock;

/// How long the worker may take to put the card back after an interruption
/// before a call it is in counts as hung, at most: whoever stops a program
/// wants it to end soon.
constexpr double interruptedCallSeconds = 5.0;

void say(const std::string &line)
{
    // A terminal that went away (SIGHUP) fails the write; the run goes on.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void complain(const std::string &message)
{
    std::fputs(("zk583-selftest: " + message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

/// The run as the supervisor sees it, and its report file.
class Run
{
public:
    explicit Run(const Options &options) : m_options(options) {}

    RunInfo info;
    Tally tally;
    std::string stoppedBecause;

    /// Puts a report that says the run is in progress in place, and opens
    /// the one that replaces it at the end; false, with the reason told,
    /// when the path cannot take a report.
    bool openReport()
    {
        const std::string &path = m_options.junitPath;
        if (path.empty())
            return true;
        if (platform::pathKind(path) == 'o') {
            complain("cannot write the report: " + path + " is not a regular file");
            return false;
        }
        console::AtomicFile inProgress(path);
        if (!inProgress.open() || !inProgress.write(junit::inProgress(info)) || !inProgress.commit()) {
            complain("cannot write the report: " + inProgress.error());
            return false;
        }
        m_report = std::make_unique<console::AtomicFile>(path);
        if (!m_report->open() || !m_report->write(junit::head(tally, 0))) {
            complain("cannot write the report: " + m_report->error());
            return false;
        }
        return true;
    }

    /// Loop loop begins; the one before it has ended.
    void beginLoop(long loop)
    {
        endLoop();
        m_loop = loop;
        say("loop " + std::to_string(loop) + " of " + std::to_string(info.loopsPlanned));
    }

    /// Counts, prints and keeps a result of the loop in progress.
    void add(const CheckResult &result)
    {
        tally.add(result);
        m_results.push_back(result);
        say(resultLine(result));
    }

    /// The loop in progress ran to its end.
    void loopFinished() { m_loopFinished = true; }

    /// The closing lines and the report; the status, made 1 from 0 when the
    /// report could not be written.
    int finish(int status)
    {
        if (m_loopFinished)
            endLoop();
        say(std::to_string(m_loopsRun) + " of " + std::to_string(info.loopsPlanned) + " loops run");
        say(closingLine(tally, info.simulated));
        if (!m_report)
            return status;
        // The suite of the loop the run stopped in, or of a run that stopped
        // before any, naming why.
        if (!m_results.empty() || m_loop == 0 || !stoppedBecause.empty())
            writeSuite(std::max(m_loop, 1L));
        const double seconds = secondsBetween(m_start, Clock::now());
        if (m_report->write(junit::tail()) && m_report->overwrite(0, junit::head(tally, seconds))
            && m_report->commit())
            return status;
        complain("cannot write the report: " + m_report->error());
        return status == allPassed ? checkFailed : status;
    }

private:
    void endLoop()
    {
        if (m_loop == 0)
            return;
        ++m_loopsRun;
        writeSuite(m_loop);
        m_loopFinished = false;
    }

    void writeSuite(long loop)
    {
        if (m_report)
            m_report->write(junit::suite(info, loop, m_loopsRun, m_results, stoppedBecause));
        // Written as each loop ends, so that memory does not grow with --repeat.
        m_results.clear();
    }

    const Options &m_options;
    std::unique_ptr<console::AtomicFile> m_report;
    std::vector<CheckResult> m_results;
    long m_loop = 0;
    long m_loopsRun = 0;
    bool m_loopFinished = false;
    Clock::time_point m_start = Clock::now();
};

} // namespace

int runSupervisor(const Options &options, const std::vector<std::string> &arguments)
{
    Run run(options);
    RunInfo &info = run.info;
    info.version = ZK583_VERSION;
    info.card = options.card;
    info.fixture = options.fixture;
    info.loopsPlanned = options.repeat;
    info.startedUtc = platform::utcNow();
    info.host = platform::hostName();

    // The report's place must take it before the card is touched.
    if (!run.openReport())
        return usageError;

    platform::installInterruptHandler();
    platform::Worker worker;
    std::string error;
    if (!platform::startWorker(arguments, worker, error)) {
        complain(error);
        run.stoppedBecause = error;
        return run.finish(libraryCrashed);
    }

    // What the worker is doing, from its messages.
    std::string check, call, journal;
    Clock::time_point callStart{};
    bool inCall = false, finalWord = false, hung = false;
    int stopStatus = 0;
    std::string stopBecause;
    platform::Interruption interruption;
    Clock::time_point interruptedAt{};

    const auto handle = [&](const protocol::Message &message) {
        const std::string &tag = message.tag;
        if (tag == "call") {
            call = message.field(0);
            callStart = Clock::now();
            inCall = true;
        } else if (tag == "returned") {
            inCall = false;
        } else if (tag == "check") {
            check = message.field(0);
        } else if (tag == "result") {
            run.add(protocol::resultOf(message));
            check.clear();
        } else if (tag == "library") {
            info.libraryPath = message.field(0);
            info.simulated = message.field(1) == "1";
            std::fputs(libraryText(info).c_str(), stdout);
            std::fflush(stdout);
            // Said where a stand's log keeps it, also when standard output
            // goes elsewhere: a run on the simulated card checks no hardware.
            complain(libraryNotice(info));
        } else if (tag == "opened") {
            info.handle = std::atoi(message.field(0).c_str());
            info.opened = true;
            std::fputs(cardText(info).c_str(), stdout);
            std::fflush(stdout);
        } else if (tag == "loop") {
            run.beginLoop(std::atol(message.field(0).c_str()));
        } else if (tag == "note") {
            say(message.field(0));
        } else if (tag == "journal") {
            journal = message.field(0);
            info.eepromKept = message.field(1);
        } else if (tag == "journal-removed") {
            journal.clear();
        } else if (tag == "stop") {
            finalWord = true;
            stopStatus = std::atoi(message.field(0).c_str());
            stopBecause = message.field(1);
        }
    };

    std::string pending;
    char buffer[4096];
    for (;;) {
        const long got = platform::readFromWorker(worker, buffer, sizeof buffer, 50);
        if (got > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                handle(protocol::decode(std::string_view(pending).substr(0, end)));
                pending.erase(0, end + 1);
            }
        } else if (got < 0) {
            break;
        }
        const auto now = Clock::now();
        if (!interruption.status) {
            interruption = platform::interruption();
            if (interruption.status) {
                interruptedAt = now;
                platform::forwardInterruption(worker, interruption);
            }
        }
        if (inCall) {
            double allowed = options.callTimeout;
            double taken = secondsBetween(callStart, now);
            if (interruption.status) {
                allowed = std::min(allowed, interruptedCallSeconds);
                taken = secondsBetween(std::max(callStart, interruptedAt), now);
            }
            if (taken > allowed) {
                hung = true;
                break;
            }
        } else if (interruption.status
                   && secondsBetween(interruptedAt, now) > options.callTimeout + 2 * interruptedCallSeconds) {
            // Whatever holds the worker up, a stop was asked for.
            inCall = false;
            hung = true;
            break;
        }
    }
    if (hung)
        platform::killWorker(worker);
    const std::string ended = platform::waitForWorker(worker);

    const std::string journalLeft = journal.empty()
        ? std::string()
        : "; the EEPROM's kept block stays in the journal " + journal + " and goes back at the next run";
    const auto stopCheck = [&](const std::string &because) {
        // The check that was running, or the card library itself, ends in error.
        CheckResult stopped;
        stopped.name = check.empty() ? "card library" : check;
        stopped.verdict = Verdict::Error;
        stopped.reason = because;
        run.add(stopped);
    };
    int status;
    if (hung) {
        const std::string after = interruption.status ? std::string(" after ") + interruption.name : "";
        const std::string because = (inCall ? call + " did not return within "
                                                  + secondsText(interruption.status
                                                                    ? std::min(options.callTimeout, interruptedCallSeconds)
                                                                    : options.callTimeout)
                                                  + " s" + after
                                            : "the card's process did not stop" + after)
            + "; the card could not be put back: its EEPROM, outputs and scan are as the call left them"
            + journalLeft;
        complain(because);
        stopCheck(because);
        run.stoppedBecause = because;
        status = libraryHung;
    } else if (!finalWord) {
        const std::string because = inCall
            ? "the card library crashed in " + call + " (" + ended
                + "); the card cannot be put back: its EEPROM, outputs and scan are as the crash left them"
                + journalLeft
            : "the worker process ended without a word (" + ended + ") outside the card library" + journalLeft;
        complain(because);
        stopCheck(because);
        run.stoppedBecause = because;
        status = libraryCrashed;
    } else if (stopStatus != allPassed) {
        complain(stopBecause + journalLeft);
        run.stoppedBecause = stopBecause + journalLeft;
        // A run in which no check ran still shows why, as an error.
        if (run.tally.tests() == 0 || !check.empty())
            stopCheck(stopBecause);
        status = stopStatus;
    } else {
        run.loopFinished();
        const long cardErrors = run.tally.errors - run.tally.hostErrors;
        status = run.tally.failed || cardErrors ? checkFailed : run.tally.hostErrors ? hostFault : allPassed;
    }
    const int finalStatus = run.finish(status);
    platform::interruptionHandled();
    return finalStatus;
}

} // namespace selftest
