// zk583-record: records the card's continuous scan to a CSV or sigrok
// session file, in constant memory, for as long as asked or until stopped.
#include "options.h"
#include "platform.h"
#include "recorder.h"
#include "salvage.h"

#include "cardclaim.h"
#include "cardlibrary.h"
#include "commandline.h"
#include "cardlocator.h"
#include "fatalerror.h"
#include "libraryloader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The exit statuses, as --help and the manual page give them.
enum ExitStatus {
    finished = 0,
    cardFailed = 1,
    usageError = 2,
    cardUnavailable = 3,
    samplesLost = 4,
    writeFailed = 5,
};

/// Every entry point the recording calls, resolved before the card is opened.
constexpr device::EntryPoint entryPointsUsed[] = {
    device::EntryPoint::OpenDevice, device::EntryPoint::CAL,       device::EntryPoint::ADV,
    device::EntryPoint::TAD,        device::EntryPoint::TAD_Poll,  device::EntryPoint::TAD_Read,
    device::EntryPoint::TAD_Stop,
};

struct LibraryFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void complain(const std::string &message)
{
    std::fputs(("zk583-record: " + message + "\n").c_str(), stderr);
}

int usage(const std::string &message)
{
    complain(message);
    std::fputs(recorder::usageText().c_str(), stderr);
    return usageError;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string sizeText(std::uint64_t bytes)
{
    if (bytes < 1024 * 1024)
        return fixed(double(bytes) / 1024, 1) + " KiB";
    return fixed(double(bytes) / (1024 * 1024), 1) + " MiB";
}

/// How the output is named in messages.
std::string outputName(const std::string &path)
{
    return path == "-" ? std::string("standard output") : path;
}

/// Where the file ends: its last whole scan and that scan's time.
std::string fileEnd(const recorder::Options &options, const std::string &file, std::int64_t scans)
{
    if (scans == 0)
        return outputName(file) + " holds no scan";
    return outputName(file) + " ends with scan " + std::to_string(scans - 1) + " at "
           + fixed(double(scans - 1) / options.scansPerSecond(), 6) + " s";
}

std::string plural(std::int64_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

/// "2 min 5 s", "4.2 s": a duration for the status line.
std::string durationText(double seconds)
{
    if (seconds < 60)
        return fixed(seconds, 1) + " s";
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600)
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

/// The status line, redrawn on standard error while it is a terminal, and
/// cleared before the summary.
class StatusLine
{
public:
    explicit StatusLine(bool shown)
        : m_shown(shown)
    {
    }
    void show(const std::string &text)
    {
        if (!m_shown)
            return;
        // Padded over what the line held before, rather than cleared by an
        // escape sequence that not every console takes.
        std::string line = "\r" + text;
        if (text.size() < m_width)
            line.append(m_width - text.size(), ' ');
        m_width = std::max(m_width, text.size());
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    void clear()
    {
        if (!m_shown || m_width == 0)
            return;
        std::fputs(("\r" + std::string(m_width, ' ') + "\r").c_str(), stderr);
        std::fflush(stderr);
        m_width = 0;
    }

private:
    const bool m_shown;
    std::size_t m_width = 0;
};

/// The status line while recording.
std::string statusText(const recorder::Recorder &session, double elapsed)
{
    const recorder::Options &options = session.options();
    const recorder::TriggeredSink *triggered = session.trigger();
    const recorder::Progress &progress = session.progress();
    std::int64_t scans = progress.scansRead;
    const bool waiting = triggered && !triggered->eventScan();
    if (triggered && triggered->eventScan())
        scans = std::max<std::int64_t>(0, scans - *triggered->eventScan());
    std::string line = durationText(elapsed) + "  "
                       + (waiting ? "waiting for " + triggered->description() + ", " + std::to_string(scans)
                                        + " scans read"
                                  : std::to_string(scans) + " scans")
                       + "  " + std::to_string(options.rate) + " samples/s  0 lost  " + sizeText(progress.bytes);
    const std::optional<std::int64_t> limit = options.scanLimit();
    if (limit && *limit > 0 && !waiting) {
        const double done = double(scans) / double(*limit);
        const double left = double(*limit - scans) / options.scansPerSecond();
        line += "  " + fixed(done * 100, 0) + " %  " + durationText(left) + " left";
    }
    return line;
}

/// The closing line, without its end: how the recording started and ended,
/// and what the file holds.
std::string summaryText(const recorder::Recorder &session, const commandline::Interruption &interruption,
                        const std::string &where, double elapsed)
{
    const recorder::Options &options = session.options();
    const recorder::TriggeredSink *triggered = session.trigger();
    const std::int64_t scans = session.scansInFile();
    const double signalSeconds = double(scans) / options.scansPerSecond();
    std::string start;
    if (interruption.status)
        start = std::string("Stopped by ") + interruption.name + ": r";
    else if (session.ending() == recorder::Ending::ReaderGone)
        start = "Stopped, standard output was closed: r";
    else
        start = "R";
    if (triggered && triggered->eventScan()) {
        const std::int64_t event = *triggered->eventScan();
        start = "Triggered at scan " + std::to_string(event) + " ("
                + fixed(double(event) / options.scansPerSecond(), 6) + " s after the start) by "
                + triggered->description() + ", with " + std::to_string(triggered->scansBeforeEvent())
                + " scans before it: " + (start == "R" ? std::string("r") : start);
    } else if (triggered) {
        start = "No trigger event came (" + triggered->description() + "): " + (start == "R" ? "r" : start);
    }
    return start + "ecorded " + plural(scans, "scan", "scans") + " of "
           + plural(options.channels(), "channel", "channels") + " ("
           + plural(scans * options.channels(), "sample", "samples") + ", "
           + fixed(signalSeconds, signalSeconds < 1 ? 6 : 3) + " s of signal) in " + fixed(elapsed, 1) + " s to "
           + outputName(where) + ", " + sizeText(session.bytes())
           + (session.ending() == recorder::Ending::Overflow ? ", samples lost after it" : ", 0 samples lost");
}

/// Says what ended the recording, where it is a fault; the exit status.
int reportEnding(const recorder::Recorder &session, const commandline::Interruption &interruption,
                 const std::string &where)
{
    const recorder::Options &options = session.options();
    const std::int64_t scans = session.scansInFile();
    const recorder::TriggeredSink *triggered = session.trigger();
    const std::string besideNote = session.besideNote();
    switch (session.ending()) {
    case recorder::Ending::Reached:
        return finished;
    case recorder::Ending::Stopped:
        // Stopped while waiting for a trigger that never came: the file is
        // finished and says so, as asked.
        return triggered && !triggered->eventScan() ? finished : interruption.status;
    case recorder::Ending::ReaderGone:
        // The reader of the pipe has what it wanted, as with head(1).
        return interruption.status;
    case recorder::Ending::CardFault:
        complain(session.fault() + "; " + fileEnd(options, where, scans) + besideNote);
        return cardFailed;
    case recorder::Ending::Overflow:
        complain(session.fault() + "; " + fileEnd(options, where, scans) + besideNote);
        return samplesLost;
    case recorder::Ending::WriteFailed:
        complain(session.fault() + "; "
                 + (session.placed() ? fileEnd(options, where, scans) + besideNote
                                     : session.partPath() + " is left as it is"));
        return writeFailed;
    }
    return cardFailed;
}

/// The card library, loaded with every entry point the recording calls,
/// before the card is touched; nullptr after saying why not.
std::unique_ptr<device::CardLibrary> loadLibrary(const recorder::Options &options)
{
    device::setFatalErrorHandler([](const std::string &message) { throw LibraryFailure(message); });
    auto library = std::make_unique<device::CardLibrary>(
        device::cardLibraryCandidates(device::loader::programDirectory()));
    try {
        library->load();
        for (const device::EntryPoint entryPoint : entryPointsUsed)
            library->resolve(entryPoint);
    } catch (const LibraryFailure &failure) {
        complain(failure.what() + std::string("; the card was not touched"));
        return nullptr;
    }
    // Synthetic samples must never pass for a card's: the library is named
    // first, and the simulated card marked as such.
    if (options.noSimulated && library->simulated()) {
        complain("only the simulated card was found (" + library->loadedPath()
                 + "), and --no-simulated refuses it; the card was not touched");
        return nullptr;
    }
    if (!options.quiet || library->simulated())
        complain("card library " + library->loadedPath()
                 + (library->simulated() ? " (the simulated card: no hardware, the samples are synthetic)" : ""));
    return library;
}

/// A sigrok session's rate is whole hertz: says how far its times are off.
void noteWholeHertz(const recorder::Options &options)
{
    if (options.format != recorder::Format::Sigrok || options.rate % options.channels() == 0)
        return;
    complain("note: a sigrok session holds its rate in whole hertz: " + fixed(options.scansPerSecond(), 2)
             + " Hz per channel is written as " + std::to_string(std::llround(options.scansPerSecond()))
             + " Hz, so times read from it are off by up to "
             + fixed(std::abs(std::llround(options.scansPerSecond()) / options.scansPerSecond() - 1) * 100, 4)
             + " %; CSV times are exact");
}

int runSalvage(const recorder::Options &options)
{
    const recorder::Salvaged salvaged = recorder::salvage(options.salvage, options.output);
    if (!salvaged.saved) {
        complain(salvaged.message);
        return salvaged.refused ? usageError : writeFailed;
    }
    if (!options.quiet)
        std::fputs((salvaged.message + "\n").c_str(), stdout);
    return finished;
}

} // namespace

int main(int argc, char *argv[])
{
    const auto parsed = recorder::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options)
        return usage(parsed.error);
    const recorder::Options &options = *parsed.options;
    if (options.help) {
        std::fputs(recorder::usageText().c_str(), stdout);
        return finished;
    }
    if (options.version) {
        std::fputs("zk583-record " ZK583_VERSION "\n", stdout);
        return finished;
    }
    if (!options.salvage.empty())
        return runSalvage(options);
    if (const recorder::OutputRefusal refusal = recorder::checkOutput(options)) {
        if (!refusal.taken)
            return usage(refusal.message);
        complain(refusal.message);
        return usageError;
    }

    commandline::installInterruptHandler();
    const std::unique_ptr<device::CardLibrary> loaded = loadLibrary(options);
    if (!loaded)
        return cardUnavailable;
    device::CardLibrary &library = *loaded;
    const std::string source = library.loadedPath() + (library.simulated() ? " (simulated card)" : "");
    device::LibraryCard card(library);

    recorder::Recorder session(options, source);
    if (!session.openFile()) {
        complain(session.error() + "; the card was not touched");
        return session.refusedByName() ? usageError : writeFailed;
    }
    noteWholeHertz(options);
    // Held until the program ends: another program reading the same card
    // would take part of its samples, unseen by either.
    const device::CardClaim claim = device::claimCard(library, options.card, "zk583-record");
    if (!claim.held()) {
        session.discard();
        complain(claim.refusal() + "; the card was not touched");
        return cardUnavailable;
    }
    const std::int32_t handle = card.OpenDevice(options.card);
    if (handle < 0) {
        session.discard();
        complain("no card at index " + std::to_string(options.card) + ": ZK583_OpenDevice returned -1");
        return cardUnavailable;
    }

    StatusLine statusLine(!options.quiet && recorder::platform::errorIsTerminal());
    const auto start = std::chrono::steady_clock::now();
    auto nextStatus = start;
    commandline::Interruption interruption;
    session.run(card, handle, [&](const recorder::Recorder &running) {
        if (!interruption.status && commandline::interruption().status)
            interruption = commandline::interruption();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextStatus) {
            nextStatus = now + std::chrono::milliseconds(250);
            statusLine.show(statusText(running, std::chrono::duration<double>(now - start).count()));
        }
        return interruption.status != 0;
    });
    statusLine.clear();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string where = session.where();
    const int status = reportEnding(session, interruption, where);
    if (!options.quiet) {
        const std::string summary = summaryText(session, interruption, where, elapsed)
                                    + (library.simulated() ? ", from the simulated card\n" : "\n");
        // Standard output may be the samples themselves.
        std::fputs(summary.c_str(), options.toStandardOutput() ? stderr : stdout);
    }
    // A console close handler waits for this before Windows ends the process.
    commandline::interruptionHandled();
    if (session.readerAbandoned()) {
        // The reader is still inside the card library: unloading it, or
        // anything that waits for that thread, would hang or crash the exit.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
