// zk583-record: records the card's continuous scan to a CSV or sigrok
// session file, in constant memory, for as long as asked or until stopped.
#include "conversioncard.h"
#include "options.h"
#include "platform.h"
#include "recording.h"

#include "cardlibrary.h"
#include "commandline.h"
#include "cardlocator.h"
#include "fatalerror.h"
#include "libraryloader.h"

#include <chrono>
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

/// Where the file ends: its last whole scan and that scan's time.
std::string fileEnd(const recorder::Options &options, std::int64_t scans)
{
    if (scans == 0)
        return options.output + " holds no scan";
    return options.output + " ends with scan " + std::to_string(scans - 1) + " at "
           + fixed(double(scans - 1) / options.scansPerSecond(), 6) + " s";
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
    if (commandline::pathKind(options.output) == 'o')
        return usage("cannot write " + options.output + ": it is a folder or a device, not a file");
    if (const std::string folder = recorder::platform::folderOf(options.output); commandline::pathKind(folder) != 'o')
        return usage("cannot write " + options.output + ": there is no folder " + folder);
    if (commandline::pathKind(options.output + ".part") != 'n')
        return usage("cannot write " + options.output + ".part: it exists, left by a recording that did not "
                     "finish; move it away or remove it");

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
    device::LibraryCard card(library);

    recorder::ConversionCard conversions;
    const auto sink = recorder::makeSink(options, conversions);
    if (!sink->begin()) {
        // Nothing was recorded: a .part with no scan in it would only be in the way.
        sink->discard();
        complain(sink->error() + "; the card was not touched");
        return writeFailed;
    }
    const std::int32_t handle = card.OpenDevice(options.card);
    if (handle < 0) {
        sink->discard();
        complain("no card at index " + std::to_string(options.card) + ": ZK583_OpenDevice returned -1");
        return cardUnavailable;
    }
    conversions.fill(card, recorder::scanRangeCode);

    const bool showStatus = !options.quiet && recorder::platform::outputIsTerminal();
    recorder::Recording recording(options, card, handle, *sink);
    const auto start = std::chrono::steady_clock::now();
    recording.start();
    auto nextStatus = start;
    bool statusShown = false;
    commandline::Interruption interruption;
    while (!recording.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!interruption.status && commandline::interruption().status) {
            interruption = commandline::interruption();
            recording.stop();
        }
        recording.abandonHungReader();
        const auto now = std::chrono::steady_clock::now();
        if (showStatus && now >= nextStatus) {
            nextStatus = now + std::chrono::milliseconds(250);
            const double elapsed = std::chrono::duration<double>(now - start).count();
            const auto &progress = recording.progress();
            const std::int64_t scans = progress.scansRead;
            const std::string line = "\r" + fixed(elapsed, 1) + " s  " + std::to_string(scans) + " scans  "
                                     + fixed(elapsed > 0 ? double(scans) * options.channels() / elapsed : 0, 0)
                                     + " samples/s  0 lost  " + sizeText(progress.bytes) + "    ";
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
            statusShown = true;
        }
    }
    recording.join();
    if (statusShown)
        std::fputs("\n", stdout);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::int64_t scans = recording.scansInFile();
    const bool finishedFile = commandline::pathKind(options.output + ".part") == 'n';
    int status = finished;
    switch (recording.ending()) {
    case recorder::Ending::Reached:
        break;
    case recorder::Ending::Stopped:
        status = interruption.status;
        break;
    case recorder::Ending::CardFault:
        complain(recording.fault() + "; " + fileEnd(options, scans));
        status = cardFailed;
        break;
    case recorder::Ending::Overflow:
        complain(recording.fault() + "; " + fileEnd(options, scans));
        status = samplesLost;
        break;
    case recorder::Ending::WriteFailed:
        complain(recording.fault() + "; " + (finishedFile ? fileEnd(options, scans)
                                                          : options.output + ".part is left as it is"));
        status = writeFailed;
        break;
    }
    if (!options.quiet) {
        const double signalSeconds = double(scans) / options.scansPerSecond();
        std::string summary = (interruption.status ? std::string("Stopped by ") + interruption.name + ": r" : "R")
                              + "ecorded " + std::to_string(scans) + " scans of " + std::to_string(options.channels())
                              + " channels (" + std::to_string(scans * options.channels()) + " samples, "
                              + fixed(signalSeconds, signalSeconds < 1 ? 6 : 3) + " s of signal) in "
                              + fixed(elapsed, 1) + " s to " + (finishedFile ? options.output : options.output + ".part")
                              + ", " + sizeText(sink->bytes())
                              + (recording.ending() == recorder::Ending::Overflow ? ", samples lost after it\n"
                                                                                 : ", 0 samples lost\n");
        std::fputs(summary.c_str(), stdout);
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
