// The card library's C entry points, over one simulated card per process.

#include "zk583sim.h"

#include "calltrace.h"
#include "settings.h"
#include "simulatedcard.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace {

/// Values of a TAD_Read shown in the trace: one scan of all channels.
constexpr std::int64_t tracedSamples = 16;

/// The process's one card, with its settings and trace.
struct Library
{
    // Fields are built in their declared order, so clock and settings already exist when card
    // reads them here; moving card above either would hand it an unconstructed object.
    Library()
        : settings(simcard::Settings::read([](const char *name) { return std::getenv(name); }))
        , card(clock, simcard::CardOptions{settings.absent, settings.sampleRate})
    {
        // Settings::read only collects malformed values; they are printed here, once per process,
        // and the defaults stay in force.
        for (const std::string &problem : settings.problems)
            std::fprintf(stderr, "%s\n", problem.c_str());
        // Runs after card is built, so a saved EEPROM replaces the erased contents the card starts
        // with.
        if (!settings.eepromPath.empty())
            loadEeprom();
        // A trace file that cannot be opened is reported but not fatal: every entry point checks
        // isOpen and skips tracing.
        if (!settings.tracePath.empty() && !trace.open(settings.tracePath))
            std::fprintf(stderr,
                         "simulated ZK583 card: ZK583SIM_TRACE=\"%s\" cannot be written; no trace\n",
                         settings.tracePath.c_str());
    }

    /// The EEPROM as an earlier run left it in ZK583SIM_EEPROM; erased when
    /// the file is not there yet.
    void loadEeprom()
    {
        // One byte more than the EEPROM holds, so a file that is too long reads eepromSize + 1
        // bytes and fails the exact-size check below, just as a short one does.
        std::uint8_t contents[simcard::SimulatedCard::eepromSize + 1];
        std::FILE *file = std::fopen(settings.eepromPath.c_str(), "rb");
        // No file yet is the normal first run: the erased EEPROM is kept without a message, and
        // the first successful ZK583_EEPROM_Write creates the file.
        if (!file)
            return;
        const std::size_t got = std::fread(contents, 1, sizeof contents, file);
        std::fclose(file);
        if (got == simcard::SimulatedCard::eepromSize)
            card.setEepromContents(contents);
        else
            std::fprintf(stderr, "simulated ZK583 card: ZK583SIM_EEPROM=\"%s\" does not hold %d bytes; "
                                 "using an erased EEPROM\n",
                         settings.eepromPath.c_str(), int(simcard::SimulatedCard::eepromSize));
    }

    /// Keeps what the EEPROM holds now in ZK583SIM_EEPROM, as a card keeps it without power.
    void saveEeprom(const std::uint8_t *contents)
    {
        // "wb" truncates, so the file holds only the latest block; a file that cannot be opened is
        // ignored and the card keeps its contents in memory.
        if (std::FILE *file = std::fopen(settings.eepromPath.c_str(), "wb")) {
            std::fwrite(contents, 1, simcard::SimulatedCard::eepromSize, file);
            std::fclose(file);
        }
    }

    simcard::SteadyClock clock;
    simcard::Settings settings;
    simcard::SimulatedCard card;
    simcard::CallTrace trace;
    // One lock for card and trace together: each entry point holds it across its call and its
    // trace line, so calls from several threads run one at a time and lines appear in call order.
    std::mutex mutex;
};

Library &library()
{
    // Built on first use; the language guarantees the construction happens once even when threads
    // reach it together.
    static Library instance;
    return instance;
}

/// Sets the library up as it is loaded, so the trace file starts empty even before the first call.
struct LoadAtStart
{
    // A namespace-scope object's constructor runs as the module is initialised, so the environment
    // is read, the EEPROM loaded and the trace file opened before the first entry point is called.
    LoadAtStart() { library(); }
} loadAtStart;

/// Writes a line for a call with plain integer arguments.
template<typename Result, typename... Args>
void traceCall(Library &lib, std::string_view name, Result result, Args... args)
{
    if (!lib.trace.isOpen())
        return;
    simcard::TraceLine line(name);
    (line.arg(std::int64_t(args)), ...);
    line.result(result);
    lib.trace.write(line.text());
}

/// Calls method on the card under the lock, and traces the call with its
/// plain integer arguments and result.
template<auto method, typename... Args>
int32_t tracedCall(std::string_view name, Args... args)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    // The member pointer is a template argument, so each wrapper names its card method at compile
    // time and forwards its own arguments unchanged.
    const int32_t result = (lib.card.*method)(args...);
    // Traced while the lock is still held, so the line's place in the file matches the order in
    // which the card saw the calls.
    traceCall(lib, name, std::int64_t(result), args...);
    return result;
}

/// Calls an EEPROM method under the lock, and traces the block it wrote or read.
template<auto method, typename Block>
int32_t eepromCall(std::string_view name, int32_t handle, Block *block)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const int32_t result = (lib.card.*method)(handle, block);
    // Only the write entry point passes a const block, so only a successful write with
    // ZK583SIM_EEPROM set reaches the disk; reads never touch the file.
    if constexpr (std::is_const_v<Block>) {
        if (result == 0 && !lib.settings.eepromPath.empty())
            lib.saveEeprom(block);
    }
    if (lib.trace.isOpen()) {
        simcard::TraceLine line(name);
        line.arg(handle).arg("block").result(std::int64_t(result));
        // The block is dumped only on success; after a failed read the block was not filled and
        // its bytes would mean nothing.
        if (result == 0)
            line.bytes("block", block, simcard::SimulatedCard::eepromSize);
        lib.trace.write(line.text());
    }
    return result;
}

} // namespace

extern "C" {

// Entry points whose arguments are all plain integers go through tracedCall; those with pointer
// arguments or extra trace details build their lines by hand.
int32_t ZK583_CALL ZK583_OpenDevice(int32_t cardIndex)
{
    return tracedCall<&simcard::SimulatedCard::openDevice>("ZK583_OpenDevice", cardIndex);
}

int32_t ZK583_CALL ZK583_CloseDevice(int32_t handle)
{
    return tracedCall<&simcard::SimulatedCard::closeDevice>("ZK583_CloseDevice", handle);
}

int32_t ZK583_CALL ZK583_CAL(int32_t handle)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const int32_t result = lib.card.calibrate(handle);
    // calibrationCount is read after calibrate, so the line shows the count including this call
    // when it succeeded.
    if (lib.trace.isOpen())
        lib.trace.write(simcard::TraceLine("ZK583_CAL")
                            .arg(handle)
                            .result(std::int64_t(result))
                            .detail("calibrations", lib.card.calibrationCount())
                            .text());
    return result;
}

int32_t ZK583_CALL ZK583_AD(int32_t handle, int32_t channel, int32_t rangeCode, int32_t extra1,
                 int32_t extra2)
{
    return tracedCall<&simcard::SimulatedCard::analogInput>("ZK583_AD",
        handle, channel, rangeCode, extra1, extra2);
}

// No handle: the conversion is static and works without an open card; the lock is taken so this
// trace line is not interleaved with another call's.
double ZK583_CALL ZK583_ADV(int32_t rangeCode, int32_t raw)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const double result = simcard::SimulatedCard::rawToMillivolts(rangeCode, raw);
    traceCall(lib, "ZK583_ADV", result, rangeCode, raw);
    return result;
}

int32_t ZK583_CALL ZK583_TAD(int32_t handle, int32_t firstChannel, int32_t lastChannel, int32_t scanSetting,
                  int32_t extra1, int32_t extra2)
{
    return tracedCall<&simcard::SimulatedCard::startScan>("ZK583_TAD",
        handle, firstChannel, lastChannel, scanSetting, extra1, extra2);
}

int32_t ZK583_CALL ZK583_TAD_Poll(int32_t handle)
{
    return tracedCall<&simcard::SimulatedCard::pollScan>("ZK583_TAD_Poll", handle);
}

int32_t ZK583_CALL ZK583_TAD_Read(int32_t handle, int32_t *destination, int32_t count)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const int32_t result = lib.card.readScan(handle, destination, count);
    if (lib.trace.isOpen()) {
        simcard::TraceLine line("ZK583_TAD_Read");
        line.arg(handle).arg("destination").arg(count).result(std::int64_t(result));
        // Only filled entries are shown, and at most tracedSamples of them, so a read of 1000
        // values still gives one short line.
        if (result > 0)
            line.values("destination", destination, result, tracedSamples);
        lib.trace.write(line.text());
    }
    return result;
}

int32_t ZK583_CALL ZK583_TAD_Stop(int32_t handle)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const int32_t result = lib.card.stopScan(handle);
    if (lib.trace.isOpen()) {
        simcard::TraceLine line("ZK583_TAD_Stop");
        line.arg(handle).result(std::int64_t(result));
        // Delivered and lost totals are asked for only after a successful stop, when the handle is
        // known to be open; the card clamps each to int32.
        if (result == 0)
            line.detail("delivered", lib.card.deliveredSamples(handle))
                .detail("lost", lib.card.lostSamples(handle));
        lib.trace.write(line.text());
    }
    return result;
}

int32_t ZK583_CALL ZK583_DO(int32_t handle, int32_t word)
{
    return tracedCall<&simcard::SimulatedCard::digitalOutput>("ZK583_DO", handle, word);
}

int32_t ZK583_CALL ZK583_DI(int32_t handle)
{
    return tracedCall<&simcard::SimulatedCard::digitalInput>("ZK583_DI", handle);
}

int32_t ZK583_CALL ZK583_DA_INI(int32_t handle)
{
    return tracedCall<&simcard::SimulatedCard::resetAnalogOutputs>("ZK583_DA_INI", handle);
}

int32_t ZK583_CALL ZK583_DA(int32_t handle, int32_t output, int32_t rangeCode, int32_t code)
{
    return tracedCall<&simcard::SimulatedCard::analogOutput>("ZK583_DA",
        handle, output, rangeCode, code);
}

int32_t ZK583_CALL ZK583_PRun(int32_t handle, int32_t channel, int32_t type, int32_t firstValue,
                   int32_t secondValue)
{
    return tracedCall<&simcard::SimulatedCard::startPulse>("ZK583_PRun",
        handle, channel, type, firstValue, secondValue);
}

int32_t ZK583_CALL ZK583_PEnd(int32_t handle, int32_t channel)
{
    return tracedCall<&simcard::SimulatedCard::endPulse>("ZK583_PEnd", handle, channel);
}

int32_t ZK583_CALL ZK583_PState(int32_t handle, int32_t channel)
{
    return tracedCall<&simcard::SimulatedCard::pulseState>("ZK583_PState", handle, channel);
}

int32_t ZK583_CALL ZK583_PSetData(int32_t handle, int32_t channel, int32_t firstValue, int32_t secondValue)
{
    return tracedCall<&simcard::SimulatedCard::setPulseData>("ZK583_PSetData",
        handle, channel, firstValue, secondValue);
}

int32_t ZK583_CALL ZK583_CNT_Run(int32_t handle, int32_t counter, int32_t initialValue)
{
    return tracedCall<&simcard::SimulatedCard::startCounter>("ZK583_CNT_Run",
        handle, counter, initialValue);
}

int32_t ZK583_CALL ZK583_CNT_Read(int32_t handle, int32_t counter, int32_t *count, int32_t *timeValue)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const int32_t result = lib.card.readCounter(handle, counter, count, timeValue);
    if (lib.trace.isOpen()) {
        simcard::TraceLine line("ZK583_CNT_Read");
        line.arg(handle).arg(counter).arg("count").arg("time").result(std::int64_t(result));
        // count and time are filled by readCounter only when it succeeds, returning 0, or 1 for a
        // reading marked over; otherwise they hold whatever the caller left there.
        if (result >= 0)
            line.detail("count", *count).detail("time", *timeValue);
        lib.trace.write(line.text());
    }
    return result;
}

// A successful write is also kept in ZK583SIM_EEPROM when it is set, so the next process starts
// from it.
int32_t ZK583_CALL ZK583_EEPROM_Write(int32_t handle, const uint8_t *block)
{
    return eepromCall<&simcard::SimulatedCard::writeEeprom>("ZK583_EEPROM_Write", handle, block);
}

int32_t ZK583_CALL ZK583_EEPROM_Read(int32_t handle, uint8_t *block)
{
    return eepromCall<&simcard::SimulatedCard::readEeprom>("ZK583_EEPROM_Read", handle, block);
}

// Exported only by the simulator: lets a test ask how many scan samples were lost without stopping
// the scan.
int32_t ZK583_CALL ZK583SIM_LostSamples(int32_t handle)
{
    return tracedCall<&simcard::SimulatedCard::lostSamples>("ZK583SIM_LostSamples", handle);
}

} // extern "C"
