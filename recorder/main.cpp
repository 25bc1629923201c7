// zk583-record: records the card's continuous scan to a CSV or sigrok
// session file, in constant memory, for as long as asked or until stopped.
#include "conversioncard.h"
#include "options.h"
#include "platform.h"
#include "recording.h"
#include "salvage.h"
#include "triggeredsink.h"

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
    if (!options.toStandardOutput()) {
        // A symbolic link is followed: its target is what is written.
        recorder::PartFile probe(options.output);
        const std::string &target = probe.target();
        const char kind = commandline::pathKind(target);
        if (kind == 'o' && !probe.direct())
            return usage("cannot write " + options.output + ": it is a folder, not a file");
        if (probe.direct() && options.format == recorder::Format::Sigrok && commandline::isPipe(target))
            return usage("cannot write a sigrok session to the pipe " + options.output
                         + ": the file is a zip, which needs seeking; give a file name");
        if (const std::string folder = recorder::platform::folderOf(target); commandline::pathKind(folder) != 'o')
            return usage("cannot write " + options.output + ": there is no folder " + folder);
        if (options.noClobber && kind == 'f')
            return usage("cannot write " + options.output + ": it exists, and --no-clobber keeps it");
        // Another recording's file, running or left: refused before the card is looked for.
        if (probe.refuseIfPresent()) {
            complain(probe.error() + "; the card was not touched");
            return usageError;
        }
    }

    commandline::installInterruptHandler();
    device::setFatalErrorHandler([](const std::string &message) { throw LibraryFailure(message); });
    device::CardLibrary library(device::cardLibraryCandidates(device::loader::programDirectory()));
    try {
        library.load();
        for (const device::EntryPoint entryPoint : entryPointsUsed)
            library.resolve(entryPoint);
    } catch (const LibraryFailure &failure) {
        complain(failure.what() + std::string("; the card was not touched"));
        return cardUnavailable;
    }
    // Synthetic samples must never pass for a card's: the library is named
    // first, and the simulated card marked as such.
    const std::string source = library.loadedPath() + (library.simulated() ? " (simulated card)" : "");
    if (options.noSimulated && library.simulated()) {
        complain("only the simulated card was found (" + library.loadedPath()
                 + "), and --no-simulated refuses it; the card was not touched");
        return cardUnavailable;
    }
    if (!options.quiet || library.simulated())
        complain("card library " + library.loadedPath()
                 + (library.simulated() ? " (the simulated card: no hardware, the samples are synthetic)" : ""));
    device::LibraryCard card(library);

    recorder::ConversionCard conversions;
    const auto fileSink = recorder::makeSink(options, conversions, source);
    // With a trigger, the file is held from the start but written from the event on.
    if (!fileSink->open() || (!options.trigger && !fileSink->begin())) {
        // Nothing was recorded: a .part with no scan in it would only be in the way.
        fileSink->discard();
        complain(fileSink->error() + "; the card was not touched");
        return fileSink->file().refusal() != recorder::PartFile::Refusal::None ? usageError : writeFailed;
    }
    if (options.format == recorder::Format::Sigrok && options.rate % options.channels() != 0)
        complain("note: a sigrok session holds its rate in whole hertz: " + fixed(options.scansPerSecond(), 2)
                 + " Hz per channel is written as " + std::to_string(std::llround(options.scansPerSecond()))
                 + " Hz, so times read from it are off by up to "
                 + fixed(std::abs(std::llround(options.scansPerSecond()) / options.scansPerSecond() - 1) * 100, 4)
                 + " %; CSV times are exact");
    const std::int32_t handle = card.OpenDevice(options.card);
    if (handle < 0) {
        fileSink->discard();
        complain("no card at index " + std::to_string(options.card) + ": ZK583_OpenDevice returned -1");
        return cardUnavailable;
    }
    conversions.fill(card, recorder::scanRangeCode);
    std::unique_ptr<recorder::TriggeredSink> triggered;
    if (options.trigger) {
        // The converter's codes and their readings in the scan's range.
        triggered = std::make_unique<recorder::TriggeredSink>(
            *fileSink, options, conversions.table()->readings(device::cardfacts::converterCodes));
    }
    recorder::Sink &sink = triggered ? static_cast<recorder::Sink &>(*triggered) : *fileSink;

    StatusLine statusLine(!options.quiet && recorder::platform::errorIsTerminal());
    const std::optional<std::int64_t> limit = options.scanLimit();
    recorder::Recording recording(options, card, handle, sink);
    const auto start = std::chrono::steady_clock::now();
    recording.start();
    auto nextStatus = start;
    commandline::Interruption interruption;
    while (!recording.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!interruption.status && commandline::interruption().status) {
            interruption = commandline::interruption();
            recording.stop();
        }
        recording.abandonHungReader();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextStatus) {
            nextStatus = now + std::chrono::milliseconds(250);
            const double elapsed = std::chrono::duration<double>(now - start).count();
            const auto &progress = recording.progress();
            std::int64_t scans = progress.scansRead;
            const bool waiting = triggered && !triggered->eventScan();
            if (triggered && triggered->eventScan())
                scans = std::max<std::int64_t>(0, scans - *triggered->eventScan());
            std::string line = durationText(elapsed) + "  "
                               + (waiting ? "waiting for " + triggered->description() + ", "
                                                + std::to_string(scans) + " scans read"
                                          : std::to_string(scans) + " scans")
                               + "  " + std::to_string(options.rate) + " samples/s  0 lost  " + sizeText(progress.bytes);
            if (limit && *limit > 0 && !waiting) {
                const double done = double(scans) / double(*limit);
                const double left = double(*limit - scans) / options.scansPerSecond();
                line += "  " + fixed(done * 100, 0) + " %  " + durationText(left) + " left";
            }
            statusLine.show(line);
        }
    }
    recording.join();
    statusLine.clear();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::int64_t scans = recording.scansInFile();
    const recorder::PartFile &file = sink.file();
    // Where the file is now: in place (perhaps beside an earlier file it
    // did not replace), or still as FILE.part when it could not be put there.
    const bool placed = commandline::pathKind(file.partPath()) == 'n' || file.direct();
    const std::string where = file.direct() ? options.output : placed ? file.placedPath() : file.partPath();
    std::string besideNote;
    if (placed && !file.direct() && file.placedPath() != file.target())
        besideNote = "; " + file.target() + ", which was there before, is kept as it was";
    int status = finished;
    switch (recording.ending()) {
    case recorder::Ending::Reached:
        break;
    case recorder::Ending::Stopped:
        // Stopped while waiting for a trigger that never came: the file is
        // finished and says so, as asked.
        status = triggered && !triggered->eventScan() ? finished : interruption.status;
        break;
    case recorder::Ending::ReaderGone:
        // The reader of the pipe has what it wanted, as with head(1).
        status = interruption.status;
        break;
    case recorder::Ending::CardFault:
        complain(recording.fault() + "; " + fileEnd(options, where, scans) + besideNote);
        status = cardFailed;
        break;
    case recorder::Ending::Overflow:
        complain(recording.fault() + "; " + fileEnd(options, where, scans) + besideNote);
        status = samplesLost;
        break;
    case recorder::Ending::WriteFailed:
        complain(recording.fault() + "; " + (placed ? fileEnd(options, where, scans) + besideNote
                                                    : file.partPath() + " is left as it is"));
        status = writeFailed;
        break;
    }
    if (!options.quiet) {
        const double signalSeconds = double(scans) / options.scansPerSecond();
        std::string start;
        if (interruption.status)
            start = std::string("Stopped by ") + interruption.name + ": r";
        else if (recording.ending() == recorder::Ending::ReaderGone)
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
        std::string summary = start + "ecorded " + plural(scans, "scan", "scans") + " of "
                              + plural(options.channels(), "channel", "channels") + " ("
                              + plural(scans * options.channels(), "sample", "samples") + ", "
                              + fixed(signalSeconds, signalSeconds < 1 ? 6 : 3) + " s of signal) in "
                              + fixed(elapsed, 1) + " s to " + outputName(where) + ", " + sizeText(sink.bytes())
                              + (recording.ending() == recorder::Ending::Overflow ? ", samples lost after it"
                                                                                 : ", 0 samples lost")
                              + (library.simulated() ? ", from the simulated card\n" : "\n");
        // Standard output may be the samples themselves.
        std::fputs(summary.c_str(), options.toStandardOutput() ? stderr : stdout);
    }
    // A console close handler waits for this before Windows ends the process.
    commandline::interruptionHandled();
    if (recording.readerAbandoned()) {
        // The reader is still inside the card library: unloading it, or
        // anything that waits for that thread, would hang or crash the exit.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
