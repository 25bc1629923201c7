// The worker process: everything that touches the card library.
#include "cardclaim.h"
#include "cardlibrary.h"
#include "cardlocator.h"
#include "fatalerror.h"
#include "libraryloader.h"
#include "platform.h"
#include "programs.h"
#include "protocol.h"
#include "selftest.h"
#include "watchedcard.h"

namespace selftest {

namespace {

int work(const Options &options, std::intptr_t pipe)
{

    bool supervisorGone = false;
    const auto send = [&](std::string_view tag, const std::vector<std::string> &fields = {}) {
        if (!supervisorGone && !platform::writeToSupervisor(pipe, protocol::encode(tag, fields)))
            supervisorGone = true;
    };
    const auto stop = [&](int status, const std::string &because) {
        send("stop", {std::to_string(status), because});
        return status;
    };

    device::setFatalErrorHandler([](const std::string &message) { throw CardLibraryFailure(message); });
    device::CardLibrary library(device::cardLibraryCandidates(device::loader::programDirectory()));
    try {
        library.load();
        send("library", {library.loadedPath(), library.simulated() ? "1" : "0"});
        // Before anything else is asked of the library: a stand that wants a
        // real card must not get a verdict from the software model.
        if (options.noSimulated && library.simulated())
            return stop(cardUnavailable, "only the simulated card was found; --no-simulated refuses it");
        // Every entry point the run may need, before the card is touched: one
        // found missing halfway would leave the card as the run had changed it.
        for (const device::EntryPoint entryPoint : SelfTest::entryPointsUsed(options.fixture))
            library.resolve(entryPoint);
    } catch (const CardLibraryFailure &failure) {
        return stop(cardUnavailable, failure.what());
    }

    device::LibraryCard libraryCard(library);
    WatchedCard card(libraryCard, [&](const char *entryPoint) {
        if (entryPoint)
            send("call", {entryPoint});
        else
            send("returned");
    });
    const auto interrupted = [&]() -> std::pair<int, std::string> {
        const platform::Interruption interruption = platform::interruption();
        if (interruption.status)
            return {interruption.status, interruption.name};
        if (supervisorGone)
            return {143, "the end of the supervising process"};
        return {0, {}};
    };
    bool loopFailed = false;
    SelfTestEvents events;
    events.checkStarted = [&](const char *check) { send("check", {check}); };
    events.result = [&](const CheckResult &result) {
        loopFailed = loopFailed || result.verdict == Verdict::Fail;
        send("result", protocol::resultFields(result));
    };
    events.note = [&](const std::string &text) { send("note", {text}); };
    events.journalSaved = [&](const std::string &path, const std::string &hex) { send("journal", {path, hex}); };
    events.journalRemoved = [&] { send("journal-removed"); };
    const std::string journalFolder =
        options.journalFolder.empty() ? platform::stateFolder() : options.journalFolder;
    SelfTest test(card, options, interrupted, Journal(journalFolder, options.card), library.loadedPath(),
                  events);

    // The process that opens the card holds it, until it ends: another
    // program reading it would take part of the scan from under the checks.
    const device::CardClaim claim = device::claimCard(library, options.card, "zk583-selftest");
    try {
        CheckResult opened;
        if (!test.open(opened, claim.refusal())) {
            send("loop", {"1"});
            events.result(opened);
            return stop(cardUnavailable, claim.held() ? "no card at index " + std::to_string(options.card)
                                                            + ": ZK583_OpenDevice returned -1"
                                                      : claim.refusal());
        }
        send("opened", {std::to_string(test.handle())});
        for (long loop = 1; loop <= options.repeat; ++loop) {
            send("loop", {std::to_string(loop)});
            loopFailed = false;
            std::vector<CheckResult> results;
            if (loop == 1) {
                events.result(opened);
                test.recoverJournal();
            }
            test.runLoop(loop, results);
            if (loopFailed && options.untilFail)
                break;
        }
    } catch (const Interrupted &stopped) {
        return stop(stopped.status, std::string(stopped.what()) + "; the card was put back");
    } catch (const CardLibraryFailure &failure) {
        return stop(cardUnavailable, failure.what());
    } catch (const LibraryThrew &thrown) {
        return stop(libraryCrashed, std::string("the card library failed: ") + thrown.what()
                                        + "; what could be put back was put back");
    } catch (const std::exception &failure) {
        return stop(libraryCrashed, std::string("the self-test failed: ") + failure.what());
    }
    return stop(allPassed, {});
}

} // namespace

int runWorker(const Options &options, std::intptr_t pipe)
{
    platform::prepareWorker();
    platform::installInterruptHandler();
    const int status = work(options, pipe);
    // A console close handler waits for this before Windows ends the process.
    platform::interruptionHandled();
    return status;
}

} // namespace selftest
