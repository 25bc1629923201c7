// zk583-selftest: checks a ZK583 card on a test stand and gives a verdict, a
// table on standard output, an optional JUnit XML report and an exit status.
#include "atomicfile.h"
#include "cardlibrary.h"
#include "cardlocator.h"
#include "fatalerror.h"
#include "libraryloader.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "selftest.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

enum ExitStatus {
    allPassed = 0,
    checkFailed = 1,
    usageError = 2,
    cardUnavailable = 3,
    libraryCrashed = 4,
};

/// The run's report and where it goes; reached from the crash handler too.
struct Run
{
    selftest::Report report;
    std::unique_ptr<console::AtomicFile> junit;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
Run *currentRun = nullptr;
const selftest::SelfTest *currentTest = nullptr;

void say(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void complain(const std::string &message)
{
    std::fputs(("zk583-selftest: " + message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

/// Writes the report file, whatever state the run is in; true when it is in place.
bool writeReport(Run &run)
{
    if (!run.junit)
        return true;
    run.report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    if (run.junit->write(selftest::junitXml(run.report)) && run.junit->commit())
        return true;
    complain("cannot write the report: " + run.junit->error());
    return false;
}

/// Ends the run: the closing line, the report, the status.
int finish(Run &run, int status)
{
    say(std::to_string(run.report.loops.size()) + " of " + std::to_string(run.report.info.loopsPlanned)
        + " loops run");
    say(selftest::closingLine(run.report));
    if (!writeReport(run) && status == allPassed)
        status = checkFailed;
    return status;
}

/// A crash inside the card library: nothing on the card can be trusted to be
/// put back, so say so, keep the report and end.
void onCrash(const char *what)
{
    const char *entryPoint = device::entryPointInProgress();
    if (!entryPoint) {
        selftest::platform::writeError("zk583-selftest: crashed (");
        selftest::platform::writeError(what);
        selftest::platform::writeError(") outside the card library\n");
        return;  // the fault ends the program the ordinary way
    }
    selftest::platform::writeError("zk583-selftest: the card library crashed in ");
    selftest::platform::writeError(entryPoint);
    selftest::platform::writeError(" (");
    selftest::platform::writeError(what);
    selftest::platform::writeError("); the card cannot be put back: its EEPROM, outputs and scan "
                                   "are as the crash left them\n");
    if (currentRun) {
        Run &run = *currentRun;
        const std::string because = std::string("the card library crashed in ") + entryPoint + " ("
            + what + "); the card was not put back";
        run.report.stoppedBecause = because;
        if (!run.report.loops.empty()) {
            selftest::CheckResult crashed;
            const char *check = currentTest ? currentTest->checkInProgress() : nullptr;
            crashed.name = check ? check : "crash";
            crashed.verdict = selftest::Verdict::Error;
            crashed.reason = because;
            run.report.loops.back().push_back(crashed);
        }
        writeReport(run);
    }
    selftest::platform::exitNow(libraryCrashed);
}

} // namespace

int main(int argc, char *argv[])
{
    const auto parsed = selftest::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        complain(parsed.error);
        std::fputs(selftest::usageText().c_str(), stderr);
        return usageError;
    }
    const selftest::Options &options = *parsed.options;
    if (options.help) {
        std::fputs(selftest::usageText().c_str(), stdout);
        return allPassed;
    }
    if (options.version) {
        say("zk583-selftest " ZK583_VERSION);
        return allPassed;
    }

    Run run;
    currentRun = &run;
    selftest::RunInfo &info = run.report.info;
    info.version = ZK583_VERSION;
    info.card = options.card;
    info.fixture = options.fixture;
    info.loopsPlanned = options.repeat;
    info.startedUtc = selftest::platform::utcNow();
    info.host = selftest::platform::hostName();

    // The report's folder must take it before the card is touched.
    if (!options.junitPath.empty()) {
        run.junit = std::make_unique<console::AtomicFile>(options.junitPath);
        if (!run.junit->open()) {
            complain("cannot write the report: " + run.junit->error());
            return usageError;
        }
    }

    selftest::platform::installInterruptHandler();
    selftest::platform::installCrashHandler(onCrash);
    device::setFatalErrorHandler(
        [](const std::string &message) { throw selftest::CardLibraryFailure(message); });
    const auto stopForCardLibrary = [&](const std::string &message) {
        complain(message);
        run.report.stoppedBecause = message;
        return finish(run, cardUnavailable);
    };

    device::CardLibrary library(device::cardLibraryCandidates(device::loader::programDirectory()));
    try {
        library.load();
    } catch (const selftest::CardLibraryFailure &failure) {
        return stopForCardLibrary(failure.what());
    }
    info.libraryPath = library.loadedPath();
    info.simulated = library.simulated();
    std::fputs(selftest::libraryText(info).c_str(), stdout);
    std::fflush(stdout);

    device::LibraryCard card(library);
    selftest::SelfTest test(card, options, [] { return selftest::platform::interruptStatus() != 0; });
    currentTest = &test;
    run.report.loops.emplace_back();
    selftest::CheckResult opened;
    try {
        if (!test.open(opened)) {
            run.report.loops.back().push_back(opened);
            return stopForCardLibrary("no card at index " + std::to_string(options.card)
                                      + ": ZK583_OpenDevice returned -1");
        }
    } catch (const selftest::CardLibraryFailure &failure) {
        return stopForCardLibrary(failure.what());
    }
    info.handle = test.handle();
    info.opened = true;
    std::fputs(selftest::cardText(info).c_str(), stdout);

    const auto show = [](const selftest::CheckResult &result) { say(selftest::resultLine(result)); };
    for (long loop = 1; loop <= options.repeat; ++loop) {
        if (loop > 1)
            run.report.loops.emplace_back();
        auto &results = run.report.loops.back();
        say("loop " + std::to_string(loop) + " of " + std::to_string(options.repeat));
        if (loop == 1) {
            results.push_back(opened);
            show(opened);
        }
        try {
            test.runLoop(results, show);
        } catch (const selftest::Interrupted &) {
            const int status = selftest::platform::interruptStatus();
            complain("stopped by Ctrl+C; the card was put back");
            run.report.stoppedBecause = "stopped by Ctrl+C; the card was put back";
            return finish(run, status ? status : 130);
        } catch (const selftest::CardLibraryFailure &failure) {
            return stopForCardLibrary(failure.what());
        }
        bool failed = false;
        for (const auto &result : results)
            failed = failed || result.verdict == selftest::Verdict::Fail;
        if (failed && options.untilFail)
            break;
    }
    return finish(run, run.report.count(selftest::Verdict::Fail) ? checkFailed : allPassed);
}
