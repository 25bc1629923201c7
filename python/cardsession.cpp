#include "cardsession.h"

#include "cardlocator.h"
#include "conversioncard.h"
#include "libraryloader.h"
#include "options.h"
#include "recording.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>

namespace zk583py {

namespace {

using Clock = std::chrono::steady_clock;

/// The longest a wait goes without asking whether Ctrl+C was pressed.
constexpr auto interruptPoll = std::chrono::milliseconds(20);
/// The 12-bit converter's codes.
constexpr std::int32_t converterCodes = 4096;

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void requireWithin(const char *what, std::int64_t value, std::int64_t low, std::int64_t high)
{
    if (value < low || value > high)
        throw RangeError(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high)
                         + ", not " + std::to_string(value));
}

/// The card's 0.1 Hz units for hertz, or RangeError naming the range.
std::int32_t tenthsOfHertz(double hertz)
{
    const double tenths = std::round(hertz * 10);
    if (!std::isfinite(hertz) || tenths < double(slowestPulseTenthsHz) || tenths > double(fastestPulseTenthsHz))
        throw RangeError("frequency must be 0.1 to 1000000 Hz, not " + number(hertz));
    return static_cast<std::int32_t>(tenths);
}

/// Every card open in the process, by index.
std::mutex registryMutex;
std::vector<std::weak_ptr<CardSession>> &registry()
{
    static std::vector<std::weak_ptr<CardSession>> cards;
    return cards;
}

} // namespace

std::string programsFolder(const std::string &moduleFolder, const std::vector<std::string> &relativeCandidates)
{
    namespace fs = std::filesystem;
    std::string first;
    for (const std::string &relative : relativeCandidates) {
        std::error_code error;
        const fs::path folder = fs::weakly_canonical(fs::path(moduleFolder) / relative, error);
        if (error)
            continue;
        if (first.empty())
            first = folder.string();
        if (fs::is_regular_file(folder / device::loader::simulatedCardFile, error))
            return folder.string();
    }
    return first;
}

device::CardLibrary &cardLibrary(const std::string &programs)
{
    static device::CardLibrary library(device::cardLibraryCandidates(programs));
    return library;
}

std::pair<std::int32_t, std::int32_t> channelRun(const std::vector<std::int64_t> &channels)
{
    std::string given;
    for (std::size_t i = 0; i < channels.size() && i < 17; ++i)
        given += (i ? ", " : "") + std::to_string(channels[i]);
    if (channels.size() > 17)
        given += ", ...";
    const std::string refusal = "channels must be one ascending run within 0-15, such as range(2, 6); not ["
                                + given + "]";
    if (channels.empty())
        throw RangeError(refusal);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i] < 0 || channels[i] > 15 || (i > 0 && channels[i] != channels[i - 1] + 1))
            throw RangeError(refusal);
    }
    return {static_cast<std::int32_t>(channels.front()), static_cast<std::int32_t>(channels.back())};
}

std::int32_t pacerDivisor(std::int64_t rate)
{
    // The recorder's own check and words, from its command line.
    const auto parsed = recorder::parseOptions({"--rate", std::to_string(rate), "-o", "-"});
    if (!parsed.options)
        throw RangeError(parsed.error);
    return parsed.options->divisor;
}

/// The card under one lock: a call from the scan reader's thread and one from
/// the card's caller never meet inside the card library.
class CardSession::LockedCard : public device::Card
{
public:
    explicit LockedCard(device::CardLibrary &library)
        : m_library(library)
        , m_card(library)
    {
    }

private:
    template <typename Call>
    auto locked(Call call) -> decltype(call())
    {
        const std::lock_guard lock(m_mutex);
        return call();
    }

public:

    std::int32_t OpenDevice(std::int32_t cardIndex) override { return locked([&] { return m_card.OpenDevice(cardIndex); }); }
    std::int32_t CAL(std::int32_t handle) override { return locked([&] { return m_card.CAL(handle); }); }
    std::int32_t AD(std::int32_t handle, std::int32_t channel, std::int32_t rangeCode, std::int32_t extra1,
                    std::int32_t extra2) override
    {
        return locked([&] { return m_card.AD(handle, channel, rangeCode, extra1, extra2); });
    }
    double ADV(std::int32_t rangeCode, std::int32_t raw) override { return locked([&] { return m_card.ADV(rangeCode, raw); }); }
    std::int32_t TAD(std::int32_t handle, std::int32_t firstChannel, std::int32_t lastChannel,
                     std::int32_t scanSetting, std::int32_t extra1, std::int32_t extra2) override
    {
        return locked([&] { return m_card.TAD(handle, firstChannel, lastChannel, scanSetting, extra1, extra2); });
    }
    std::int32_t TAD_Poll(std::int32_t handle) override { return locked([&] { return m_card.TAD_Poll(handle); }); }
    std::int32_t TAD_Read(std::int32_t handle, std::int32_t *destination, std::int32_t count) override
    {
        return locked([&] { return m_card.TAD_Read(handle, destination, count); });
    }
    std::int32_t TAD_Stop(std::int32_t handle) override { return locked([&] { return m_card.TAD_Stop(handle); }); }
    std::int32_t DO(std::int32_t handle, std::int32_t word) override { return locked([&] { return m_card.DO(handle, word); }); }
    std::int32_t DI(std::int32_t handle) override { return locked([&] { return m_card.DI(handle); }); }
    std::int32_t DA_INI(std::int32_t handle) override { return locked([&] { return m_card.DA_INI(handle); }); }
    std::int32_t DA(std::int32_t handle, std::int32_t output, std::int32_t rangeCode, std::int32_t code) override
    {
        return locked([&] { return m_card.DA(handle, output, rangeCode, code); });
    }
    std::int32_t PRun(std::int32_t handle, std::int32_t channel, std::int32_t type, std::int32_t firstValue,
                      std::int32_t secondValue) override
    {
        return locked([&] { return m_card.PRun(handle, channel, type, firstValue, secondValue); });
    }
    std::int32_t PEnd(std::int32_t handle, std::int32_t channel) override { return locked([&] { return m_card.PEnd(handle, channel); }); }
    std::int32_t CNT_Run(std::int32_t handle, std::int32_t counter, std::int32_t initialValue) override
    {
        return locked([&] { return m_card.CNT_Run(handle, counter, initialValue); });
    }
    std::int32_t CNT_Read(std::int32_t handle, std::int32_t counter, std::int32_t *count, std::int32_t *timeValue) override
    {
        return locked([&] { return m_card.CNT_Read(handle, counter, count, timeValue); });
    }
    std::int32_t EEPROM_Write(std::int32_t handle, const std::uint8_t *block) override
    {
        return locked([&] { return m_card.EEPROM_Write(handle, block); });
    }
    std::int32_t EEPROM_Read(std::int32_t handle, std::uint8_t *block) override
    {
        return locked([&] { return m_card.EEPROM_Read(handle, block); });
    }

    /// The entry points the programs never call, by their address.
    std::int32_t CloseDevice(std::int32_t handle)
    {
        const auto function = reinterpret_cast<ZK583_CloseDevice_fn>(m_library.resolve(device::EntryPoint::CloseDevice));
        return locked([&] { return function(handle); });
    }
    std::int32_t PState(std::int32_t handle, std::int32_t channel)
    {
        const auto function = reinterpret_cast<ZK583_PState_fn>(m_library.resolve(device::EntryPoint::PState));
        return locked([&] { return function(handle, channel); });
    }
    std::int32_t PSetData(std::int32_t handle, std::int32_t channel, std::int32_t first, std::int32_t second)
    {
        const auto function = reinterpret_cast<ZK583_PSetData_fn>(m_library.resolve(device::EntryPoint::PSetData));
        return locked([&] { return function(handle, channel, first, second); });
    }

private:
    device::CardLibrary &m_library;
    device::LibraryCard m_card;
    std::mutex m_mutex;
};

/// The card's caller: a thread that makes the script's calls into the card
/// one after the other. It is shared with the thread itself, so that a call
/// that never returns keeps what it uses for the rest of the process.
struct CardSession::Caller
{
    explicit Caller(device::CardLibrary &library)
        : card(library)
    {
    }

    LockedCard card;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    bool ends = false;
    /// The call being made, and since when (steady clock ticks).
    std::atomic<const char *> inside{nullptr};
    std::atomic<std::int64_t> since{0};
    std::thread thread;

    static void run(const std::shared_ptr<Caller> &self)
    {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->ends || !self->calls.empty(); });
                if (self->calls.empty())
                    return;
                next = std::move(self->calls.front());
                self->calls.pop_front();
            }
            next();
        }
    }

    /// How long the caller has been inside its call; 0 when it is in none.
    double stuckSeconds() const
    {
        if (!inside.load(std::memory_order_acquire))
            return 0;
        const Clock::time_point start{Clock::duration(since.load(std::memory_order_relaxed))};
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

CardSession::CardSession(device::CardLibrary &library, std::int32_t index)
    : m_library(library)
    , m_index(index)
    , m_caller(std::make_shared<Caller>(library))
{
    m_caller->thread = std::thread([caller = m_caller] { Caller::run(caller); });
}

CardSession::~CardSession()
{
    close();
    {
        const std::lock_guard lock(m_caller->mutex);
        m_caller->ends = true;
    }
    m_caller->wake.notify_one();
    // A caller stuck inside the card is let go: it keeps what it needs.
    if (m_caller->inside.load(std::memory_order_acquire))
        m_caller->thread.detach();
    else
        m_caller->thread.join();
}

std::shared_ptr<CardSession> CardSession::open(device::CardLibrary &library, std::int32_t index,
                                               const InterruptCheck &interrupted)
{
    if (index < 0)
        throw RangeError("card must be 0 or more, not " + std::to_string(index));
    library.load();
    library.resolve(device::EntryPoint::OpenDevice);
    {
        const std::lock_guard lock(registryMutex);
        for (const auto &weak : registry()) {
            if (const auto open = weak.lock(); open && open->m_index == index && !open->m_closed)
                throw Error("card " + std::to_string(index) + " is open already in this process: use that "
                            "zk583.Card, or close it first");
        }
    }
    std::shared_ptr<CardSession> card(new CardSession(library, index));
    // Nothing to put back until the card is open.
    card->m_closed = true;
    const std::int32_t handle = card->run<std::int32_t>(
        "ZK583_OpenDevice", [index](LockedCard &c) { return c.OpenDevice(index); }, interrupted);
    if (handle < 0)
        throw NoCardError("no card at index " + std::to_string(index) + ": ZK583_OpenDevice returned "
                          + std::to_string(handle));
    card->m_handle = handle;
    card->m_closed = false;
    const std::lock_guard lock(registryMutex);
    auto &cards = registry();
    cards.erase(std::remove_if(cards.begin(), cards.end(), [](const auto &weak) { return weak.expired(); }),
                cards.end());
    cards.push_back(card);
    return card;
}

std::vector<std::shared_ptr<CardSession>> CardSession::openCards()
{
    const std::lock_guard lock(registryMutex);
    std::vector<std::shared_ptr<CardSession>> open;
    for (const auto &weak : registry()) {
        if (auto card = weak.lock(); card && !card->m_closed)
            open.push_back(std::move(card));
    }
    return open;
}

template <typename Result>
Result CardSession::run(const char *name, std::function<Result(LockedCard &)> f, const InterruptCheck &interrupted)
{
    requireAnswering();
    // What the call gives, shared with the caller: a call that outlives this
    // wait (Ctrl+C, a timeout) writes into it, not into this frame.
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Result result{};
        std::exception_ptr error;
    };
    auto pending = std::make_shared<Pending>();
    const std::shared_ptr<Caller> caller = m_caller;
    {
        const std::lock_guard lock(caller->mutex);
        caller->calls.push_back([caller, pending, f = std::move(f), name] {
            caller->since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            caller->inside.store(name, std::memory_order_release);
            Result result{};
            std::exception_ptr error;
            try {
                result = f(caller->card);
            } catch (...) {
                error = std::current_exception();
            }
            caller->inside.store(nullptr, std::memory_order_release);
            const std::lock_guard lock(pending->mutex);
            pending->result = result;
            pending->error = error;
            pending->finished = true;
            pending->done.notify_one();
        });
    }
    caller->wake.notify_one();
    const auto deadline = Clock::now()
                          + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(scanreader::hungCallSeconds));
    std::unique_lock lock(pending->mutex);
    while (!pending->done.wait_for(lock, interruptPoll, [&] { return pending->finished; })) {
        lock.unlock();
        if (interrupted && interrupted())
            throw Interrupted();
        if (Clock::now() >= deadline) {
            // The call in progress is the one to blame: it may be the scan
            // reader's, holding the card.
            const char *blocking = device::entryPointInProgress();
            char message[160];
            std::snprintf(message, sizeof message, "the card did not return from %s in %.0f s",
                          blocking ? blocking : name, scanreader::hungCallSeconds);
            throw CardError(message);
        }
        lock.lock();
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
    return pending->result;
}

void CardSession::requireAnswering() const
{
    if (m_caller->stuckSeconds() >= scanreader::hungCallSeconds) {
        const char *name = m_caller->inside.load(std::memory_order_acquire);
        throw CardError(std::string("the card has not returned from ") + (name ? name : "a call")
                        + " for more than 5 s; it takes no other call until it does");
    }
}

void CardSession::requireOpen() const
{
    if (m_closed)
        throw Error("card " + std::to_string(m_index) + " is closed");
}

void CardSession::requireFree() const
{
    requireOpen();
    if (const auto scan = m_scan.lock(); scan && !scan->stopped())
        throw Error("a scan is running on card " + std::to_string(m_index) + ": stop it first");
    if (m_recording)
        throw Error("card " + std::to_string(m_index) + " is recording");
}

device::Card &CardSession::lockedCard()
{
    return m_caller->card;
}

std::shared_ptr<ScanSession> CardSession::runningScan() const
{
    auto scan = m_scan.lock();
    return scan && !scan->stopped() ? scan : nullptr;
}

void CardSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    const InterruptCheck never;
    if (auto scan = m_scan.lock()) {
        scan->stop();
        // A card that never returned from the scan's call takes no other.
        if (scan->abandoned())
            return;
    }
    // Each step on its own: a card that fails one is still put back as far
    // as it goes.
    const auto attempt = [&](const char *name, std::function<std::int32_t(LockedCard &)> f) {
        try {
            run<std::int32_t>(name, std::move(f), never);
        } catch (const std::exception &) {
        }
    };
    const std::int32_t handle = m_handle;
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        if (m_pulsesStarted[std::size_t(channel)])
            attempt("ZK583_PEnd", [handle, channel](LockedCard &c) { return c.PEnd(handle, channel); });
    }
    // Closing also stops the scan and the pulses on a card whose library
    // has it; the programs never call it, so a library may lack it.
    bool canClose = false;
    try {
        canClose = m_library.resolve(device::EntryPoint::CloseDevice) != nullptr;
    } catch (const std::exception &) {
    }
    if (canClose)
        attempt("ZK583_CloseDevice", [handle](LockedCard &c) { return c.CloseDevice(handle); });
}

void CardSession::calibrate(const InterruptCheck &interrupted)
{
    requireFree();
    m_library.resolve(device::EntryPoint::CAL);
    const std::int32_t handle = m_handle;
    const std::int32_t result = run<std::int32_t>("ZK583_CAL", [handle](LockedCard &c) { return c.CAL(handle); },
                                                  interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_CAL returned " + std::to_string(result));
}

void CardSession::digitalOut(std::int64_t word, const InterruptCheck &interrupted)
{
    requireWithin("word", word, 0, 0xFFFF);
    requireOpen();
    m_library.resolve(device::EntryPoint::DO);
    const std::int32_t handle = m_handle;
    const auto value = static_cast<std::int32_t>(word);
    const std::int32_t result = run<std::int32_t>(
        "ZK583_DO", [handle, value](LockedCard &c) { return c.DO(handle, value); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_DO returned " + std::to_string(result));
}

std::int32_t CardSession::digitalIn(const InterruptCheck &interrupted)
{
    requireOpen();
    m_library.resolve(device::EntryPoint::DI);
    const std::int32_t handle = m_handle;
    const std::int32_t word = run<std::int32_t>("ZK583_DI", [handle](LockedCard &c) { return c.DI(handle); },
                                                interrupted);
    if (word < 0 || word > 0xFFFF)
        throw CardError("the card failed: ZK583_DI returned " + std::to_string(word));
    return word;
}

std::int32_t CardSession::analogInRaw(std::int64_t channel, std::int64_t rangeCode, const InterruptCheck &interrupted)
{
    requireWithin("channel", channel, 0, 15);
    requireWithin("range_code", rangeCode, 0, inputRangeCount - 1);
    requireFree();
    m_library.resolve(device::EntryPoint::AD);
    const std::int32_t handle = m_handle;
    const auto ch = static_cast<std::int32_t>(channel);
    const auto range = static_cast<std::int32_t>(rangeCode);
    const std::int32_t raw = run<std::int32_t>(
        "ZK583_AD", [handle, ch, range](LockedCard &c) { return c.AD(handle, ch, range, 0, 1); }, interrupted);
    if (raw < 0 || raw >= converterCodes)
        throw CardError("the card failed: ZK583_AD returned " + std::to_string(raw));
    return raw;
}

double CardSession::analogInVolts(std::int64_t channel, std::int64_t rangeCode, const InterruptCheck &interrupted)
{
    requireWithin("channel", channel, 0, 15);
    requireWithin("range_code", rangeCode, 0, inputRangeCount - 1);
    requireFree();
    // Both entry points before the card is called.
    m_library.resolve(device::EntryPoint::AD);
    m_library.resolve(device::EntryPoint::ADV);
    const std::int32_t raw = analogInRaw(channel, rangeCode, interrupted);
    const auto range = static_cast<std::int32_t>(rangeCode);
    const double millivolts = run<double>(
        "ZK583_ADV", [range, raw](LockedCard &c) { return c.ADV(range, raw); }, interrupted);
    return millivolts / 1000;
}

std::int32_t CardSession::analogOut(std::int64_t output, double volts, std::int64_t rangeCode,
                                   const InterruptCheck &interrupted)
{
    requireWithin("output", output, 0, 1);
    requireWithin("range_code", rangeCode, 0, std::int64_t(outputRanges.size()) - 1);
    const OutputRange &range = outputRanges[std::size_t(rangeCode)];
    if (!(volts >= range.lowVolts && volts <= range.highVolts))
        throw RangeError("volts must be " + number(range.lowVolts) + " to " + number(range.highVolts)
                         + " in range_code " + std::to_string(rangeCode) + ", not " + number(volts));
    requireOpen();
    m_library.resolve(device::EntryPoint::DA);
    const auto code = static_cast<std::int32_t>(
        std::lround((volts - range.lowVolts) / (range.highVolts - range.lowVolts) * (converterCodes - 1)));
    const std::int32_t handle = m_handle;
    const auto out = static_cast<std::int32_t>(output);
    const auto rc = static_cast<std::int32_t>(rangeCode);
    const std::int32_t result = run<std::int32_t>(
        "ZK583_DA", [handle, out, rc, code](LockedCard &c) { return c.DA(handle, out, rc, code); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_DA returned " + std::to_string(result));
    return code;
}

void CardSession::resetAnalogOutputs(const InterruptCheck &interrupted)
{
    requireOpen();
    m_library.resolve(device::EntryPoint::DA_INI);
    const std::int32_t handle = m_handle;
    const std::int32_t result = run<std::int32_t>(
        "ZK583_DA_INI", [handle](LockedCard &c) { return c.DA_INI(handle); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_DA_INI returned " + std::to_string(result));
}

void CardSession::pulseStart(std::int64_t channel, std::int32_t type, double hertz, std::int64_t second,
                             const InterruptCheck &interrupted)
{
    requireWithin("channel", channel, 0, 1);
    const std::int32_t tenths = tenthsOfHertz(hertz);
    if (type == 0)
        requireWithin("duty in 0.01 %", second, 1, 9999);
    else
        requireWithin("count", second, 1, std::numeric_limits<std::int32_t>::max());
    requireOpen();
    // A pulse output is only started where it can be stopped.
    m_library.resolve(device::EntryPoint::PRun);
    m_library.resolve(device::EntryPoint::PEnd);
    const std::int32_t handle = m_handle;
    const auto ch = static_cast<std::int32_t>(channel);
    const auto value = static_cast<std::int32_t>(second);
    m_pulsesStarted[std::size_t(channel)] = true;
    const std::int32_t result = run<std::int32_t>(
        "ZK583_PRun", [=](LockedCard &c) { return c.PRun(handle, ch, type, tenths, value); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_PRun returned " + std::to_string(result));
}

void CardSession::pulseUpdate(std::int64_t channel, double hertz, std::int64_t second,
                              const InterruptCheck &interrupted)
{
    requireWithin("channel", channel, 0, 1);
    const std::int32_t tenths = tenthsOfHertz(hertz);
    requireWithin("duty or count", second, 1, std::numeric_limits<std::int32_t>::max());
    requireOpen();
    m_library.resolve(device::EntryPoint::PSetData);
    const std::int32_t handle = m_handle;
    const auto ch = static_cast<std::int32_t>(channel);
    const auto value = static_cast<std::int32_t>(second);
    const std::int32_t result = run<std::int32_t>(
        "ZK583_PSetData", [=](LockedCard &c) { return c.PSetData(handle, ch, tenths, value); }, interrupted);
    if (result < 0)
        throw CardError("the card refused ZK583_PSetData (" + std::to_string(result)
                        + "): it changes only a running pulse output");
}

void CardSession::pulseStop(std::int64_t channel, const InterruptCheck &interrupted)
{
    requireWithin("channel", channel, 0, 1);
    requireOpen();
    m_library.resolve(device::EntryPoint::PEnd);
    const std::int32_t handle = m_handle;
    const auto ch = static_cast<std::int32_t>(channel);
    const std::int32_t result = run<std::int32_t>(
        "ZK583_PEnd", [=](LockedCard &c) { return c.PEnd(handle, ch); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_PEnd returned " + std::to_string(result));
    m_pulsesStarted[std::size_t(channel)] = false;
}

bool CardSession::pulseRunning(std::int64_t channel, const InterruptCheck &interrupted)
{
    requireWithin("channel", channel, 0, 1);
    requireOpen();
    m_library.resolve(device::EntryPoint::PState);
    const std::int32_t handle = m_handle;
    const auto ch = static_cast<std::int32_t>(channel);
    const std::int32_t state = run<std::int32_t>(
        "ZK583_PState", [=](LockedCard &c) { return c.PState(handle, ch); }, interrupted);
    if (state < 0)
        throw CardError("the card failed: ZK583_PState returned " + std::to_string(state));
    return state != 0;
}

void CardSession::counterStart(std::int64_t initial, const InterruptCheck &interrupted)
{
    requireWithin("initial", initial, 0, std::numeric_limits<std::int32_t>::max());
    requireOpen();
    m_library.resolve(device::EntryPoint::CNT_Run);
    const std::int32_t handle = m_handle;
    const auto value = static_cast<std::int32_t>(initial);
    const std::int32_t result = run<std::int32_t>(
        "ZK583_CNT_Run", [=](LockedCard &c) { return c.CNT_Run(handle, 0, value); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_CNT_Run returned " + std::to_string(result));
}

CounterReading CardSession::counterRead(const InterruptCheck &interrupted)
{
    requireOpen();
    m_library.resolve(device::EntryPoint::CNT_Read);
    const std::int32_t handle = m_handle;
    struct Read
    {
        std::int32_t status = -1, count = 0, time = 0;
    };
    // Pre-filled, so that a call that stores nothing is told apart.
    constexpr std::int32_t unset = std::numeric_limits<std::int32_t>::min();
    const Read read = run<Read>(
        "ZK583_CNT_Read",
        [=](LockedCard &c) {
            Read r{-1, unset, unset};
            r.status = c.CNT_Read(handle, 0, &r.count, &r.time);
            return r;
        },
        interrupted);
    if (read.status < 0)
        throw CardError("the card failed: ZK583_CNT_Read returned " + std::to_string(read.status)
                        + " (a counter that was never started reads -1)");
    if (read.count == unset || read.time == unset)
        throw CardError("the card failed: ZK583_CNT_Read returned " + std::to_string(read.status)
                        + " but left the count or the time unwritten");
    return {read.count, double(read.time) * 1e-7, read.status == 1};
}

std::vector<std::uint8_t> CardSession::eepromRead(const InterruptCheck &interrupted)
{
    requireOpen();
    m_library.resolve(device::EntryPoint::EEPROM_Read);
    const std::int32_t handle = m_handle;
    struct Read
    {
        std::int32_t status = -1;
        bool unwritten = false;
        std::array<std::uint8_t, eepromBytes + 1> block{};
    };
    const Read read = run<Read>(
        "ZK583_EEPROM_Read",
        [=](LockedCard &c) {
            // Two sentinels: a byte the card leaves as it was cannot pass for one read.
            Read first, second;
            first.block.fill(0x5A);
            second.block.fill(0xA5);
            first.status = c.EEPROM_Read(handle, first.block.data());
            if (first.status >= 0)
                second.status = c.EEPROM_Read(handle, second.block.data());
            if (first.status >= 0 && second.status >= 0
                && !std::equal(first.block.begin(), first.block.begin() + eepromBytes, second.block.begin()))
                first.unwritten = true;
            return first;
        },
        interrupted);
    if (read.unwritten)
        throw CardError("the card failed: ZK583_EEPROM_Read left bytes of the block unwritten");
    if (read.status < 0)
        throw CardError("the card failed: ZK583_EEPROM_Read returned " + std::to_string(read.status));
    return {read.block.begin(), read.block.begin() + eepromBytes};
}

void CardSession::eepromWrite(const std::vector<std::uint8_t> &block, const InterruptCheck &interrupted)
{
    if (block.size() != eepromBytes)
        throw RangeError("the EEPROM block must be exactly 32 bytes, not " + std::to_string(block.size()));
    requireOpen();
    m_library.resolve(device::EntryPoint::EEPROM_Write);
    const std::int32_t handle = m_handle;
    std::array<std::uint8_t, eepromBytes> bytes{};
    std::copy(block.begin(), block.end(), bytes.begin());
    const std::int32_t result = run<std::int32_t>(
        "ZK583_EEPROM_Write", [=](LockedCard &c) { return c.EEPROM_Write(handle, bytes.data()); }, interrupted);
    if (result < 0)
        throw CardError("the card failed: ZK583_EEPROM_Write returned " + std::to_string(result));
}

const std::vector<double> &CardSession::scanMillivolts(const InterruptCheck &interrupted)
{
    if (m_scanMillivolts.empty()) {
        m_library.resolve(device::EntryPoint::ADV);
        m_scanMillivolts = run<std::vector<double>>(
            "ZK583_ADV",
            [](LockedCard &c) {
                std::vector<double> table(converterCodes);
                for (std::int32_t code = 0; code < converterCodes; ++code)
                    table[std::size_t(code)] = c.ADV(scanreader::scanRangeCode, code);
                return table;
            },
            interrupted);
    }
    return m_scanMillivolts;
}

std::shared_ptr<ScanSession> CardSession::scan(const std::vector<std::int64_t> &channels, std::int64_t rate,
                                               double bufferSeconds, const InterruptCheck &)
{
    const auto [first, last] = channelRun(channels);
    const std::int32_t divisor = pacerDivisor(rate);
    if (!(bufferSeconds > 0) || !std::isfinite(bufferSeconds) || bufferSeconds > 3600)
        throw RangeError("buffer_seconds must be more than 0 and at most 3600, not " + number(bufferSeconds));
    requireFree();
    requireAnswering();
    // Every entry point the scan calls, before the card is touched: a scan
    // is never left running where it cannot be stopped.
    for (const auto entryPoint : {device::EntryPoint::CAL, device::EntryPoint::TAD, device::EntryPoint::TAD_Poll,
                                  device::EntryPoint::TAD_Read, device::EntryPoint::TAD_Stop})
        m_library.resolve(entryPoint);
    scanreader::ScanSettings settings;
    settings.firstChannel = first;
    settings.lastChannel = last;
    settings.rate = rate;
    settings.divisor = divisor;
    settings.ringScans = scanreader::ringScansFor(bufferSeconds, rate, last - first + 1);
    settings.ringFullNote = "the script read too slowly: the scan's buffer (buffer_seconds) was full";
    auto session = std::make_shared<ScanSession>(shared_from_this(), settings);
    session->start();
    m_scan = session;
    return session;
}

ScanSession::ScanSession(std::shared_ptr<CardSession> card, const scanreader::ScanSettings &settings)
    : m_card(std::move(card))
    , m_settings(settings)
    , m_reader(std::make_unique<scanreader::ScanReader>(
          m_card->lockedCard(), m_card->handle(), settings,
          [this](scanreader::ReaderEnding ending, const std::string &fault) {
              const std::lock_guard lock(m_endMutex);
              m_ending = ending;
              m_fault = fault;
          }))
{
}

ScanSession::~ScanSession()
{
    stop();
    if (m_reader->abandoned() && !m_reader->done()) {
        // The reader is inside the card and may never come back: it keeps
        // the reader, the card and the ring for the rest of the process.
        static_cast<void>(m_reader.release());
        static_cast<void>(new std::shared_ptr<CardSession>(m_card));
    }
}

void ScanSession::start()
{
    if (!m_reader->start())
        throw CardError(fault());
}

void ScanSession::stop()
{
    m_stopRequested = true;
    m_reader->stop();
    // The reader stops the card's scan within a tick; one inside a call
    // that never returns is given up after the call's timeout.
    while (!m_reader->done() && !m_reader->abandonIfHung())
        m_reader->ring().waitFor(m_reader->ring().capacityScans() + 1, 20);
    m_reader->join();
}

std::int64_t ScanSession::available()
{
    return m_reader->ring().available();
}

std::string ScanSession::fault() const
{
    const std::lock_guard lock(m_endMutex);
    return m_fault;
}

std::string ScanSession::lostMessage() const
{
    return "samples lost: " + fault() + "; scan " + std::to_string(firstLost()) + " is the first scan lost";
}

ScanSession::Outcome ScanSession::take(std::int32_t *raw, double *volts, std::int64_t scans, bool whole,
                                       std::optional<double> timeout, const InterruptCheck &interrupted,
                                       std::int64_t &got)
{
    const std::lock_guard consumer(m_consumer);
    got = 0;
    if (volts && !m_millivolts)
        m_millivolts = &m_card->scanMillivolts(interrupted);
    const auto deadline = timeout ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(std::max(0.0, *timeout)))
                                  : Clock::time_point::max();
    scanreader::ScanRing &ring = m_reader->ring();
    const std::int32_t channels = m_settings.channels();
    for (;;) {
        // Closed first: every scan written before the close is then counted.
        const bool closed = ring.closed();
        while (got < scans && ring.available() > 0) {
            std::int64_t ready = 0;
            const std::int32_t *from = ring.readable(ready, 0);
            const std::int64_t n = std::min(ready, scans - got);
            const std::size_t samples = std::size_t(n) * std::size_t(channels);
            const std::size_t at = std::size_t(got) * std::size_t(channels);
            if (raw) {
                std::memcpy(raw + at, from, samples * sizeof(std::int32_t));
            } else {
                const double *millivolts = m_millivolts->data();
                double *to = volts + at;
                for (std::size_t i = 0; i < samples; ++i) {
                    const std::int32_t code = from[i];
                    to[i] = code >= 0 && code < converterCodes ? millivolts[code] / 1000
                                                               : std::numeric_limits<double>::quiet_NaN();
                }
            }
            ring.read(n);
            got += n;
        }
        if (got == scans || (!whole && got > 0))
            return Outcome::Complete;
        if (closed && ring.available() == 0) {
            const std::lock_guard lock(m_endMutex);
            switch (m_ending) {
            case scanreader::ReaderEnding::Overflow:
                return Outcome::Lost;
            case scanreader::ReaderEnding::CardFault:
                return Outcome::Failed;
            case scanreader::ReaderEnding::Reached:
            case scanreader::ReaderEnding::Stopped:
                return Outcome::Ended;
            }
        }
        if (closed)
            continue;
        // A reader stuck inside the card ends the scan as a card fault.
        if (m_reader->abandonIfHung())
            continue;
        if (interrupted && interrupted())
            return Outcome::Interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return Outcome::TimedOut;
        const auto wait = std::min<Clock::duration>(interruptPoll, deadline - now);
        ring.waitFor(1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    }
}

RecordResult record(const std::shared_ptr<CardSession> &card, const std::string &path,
                    const std::vector<std::int64_t> &channels, std::int64_t rate, std::optional<double> seconds,
                    std::optional<std::int64_t> scans, const std::string &format, const InterruptCheck &interrupted)
{
    const auto [first, last] = channelRun(channels);
    std::vector<std::string> arguments{"--channels", std::to_string(first) + "-" + std::to_string(last), "--rate",
                                       std::to_string(rate), "--format", format, "--quiet", "-o", path};
    if (seconds && scans)
        throw RangeError("give seconds or scans, not both");
    if (seconds) {
        if (!(*seconds > 0) || !std::isfinite(*seconds))
            throw RangeError("seconds must be more than 0, not " + number(*seconds));
        char text[64];
        std::snprintf(text, sizeof text, "%.17gs", *seconds);
        arguments.insert(arguments.begin(), {"--time", text});
    }
    if (scans) {
        if (*scans < 1)
            throw RangeError("scans must be 1 or more, not " + std::to_string(*scans));
        arguments.insert(arguments.begin(), {"--samples", std::to_string(*scans)});
    }
    // The recorder's own options, checked with its own words.
    const auto parsed = recorder::parseOptions(arguments);
    if (!parsed.options)
        throw RangeError(parsed.error);
    const recorder::Options &options = *parsed.options;
    if (card->runningScan())
        throw Error("a scan is running on card " + std::to_string(card->index()) + ": stop it first");
    for (const auto entryPoint : {device::EntryPoint::CAL, device::EntryPoint::ADV, device::EntryPoint::TAD,
                                  device::EntryPoint::TAD_Poll, device::EntryPoint::TAD_Read,
                                  device::EntryPoint::TAD_Stop})
        card->library().resolve(entryPoint);

    struct Taken
    {
        CardSession &card;
        explicit Taken(CardSession &c) : card(c) { card.setRecording(true); }
        ~Taken() { card.setRecording(false); }
    } taken(*card);

    auto conversions = std::make_unique<recorder::ConversionCard>();
    const std::string source = card->libraryPath() + (card->simulated() ? " (simulated card)" : "");
    auto sink = recorder::makeSink(options, *conversions, source);
    if (!sink->open() || !sink->begin()) {
        // Nothing was recorded: a .part with no scan in it would only be in the way.
        sink->discard();
        throw Error(sink->error() + "; the card was not touched");
    }
    conversions->fill(card->lockedCard(), recorder::scanRangeCode);
    auto recording = std::make_unique<recorder::Recording>(options, card->lockedCard(), card->handle(), *sink);
    recording->start();
    bool stopped = false;
    while (!recording->ended()) {
        std::this_thread::sleep_for(interruptPoll);
        if (!stopped && interrupted && interrupted()) {
            stopped = true;
            recording->stop();
        }
        recording->abandonHungReader();
    }
    recording->join();

    RecordResult result;
    const recorder::PartFile &file = sink->file();
    const bool placed = std::filesystem::status(file.partPath()).type() == std::filesystem::file_type::not_found
                        || file.direct();
    result.path = file.direct() ? options.output : placed ? file.placedPath() : file.partPath();
    result.scans = recording->scansInFile();
    result.bytes = sink->bytes();
    result.firstChannel = options.firstChannel;
    result.lastChannel = options.lastChannel;
    result.rate = options.rate;
    result.scansPerSecond = options.scansPerSecond();
    result.format = format;
    result.interrupted = stopped;
    if (recording->readerAbandoned()) {
        // The reader is inside the card and may never come back: the
        // recording whose reader it is stays for the rest of the process,
        // with the card it calls.
        static_cast<void>(recording.release());
        static_cast<void>(conversions.release());
        static_cast<void>(new std::shared_ptr<CardSession>(card));
    }
    const std::string where = result.path + (result.scans == 0 ? " holds no scan"
                                             : " ends with scan " + std::to_string(result.scans - 1));
    switch (recording->ending()) {
    case recorder::Ending::Reached:
    case recorder::Ending::Stopped:
    case recorder::Ending::ReaderGone:
        break;
    case recorder::Ending::CardFault:
        throw CardError(recording->fault() + "; " + where);
    case recorder::Ending::Overflow:
        throw SamplesLost("samples lost: " + recording->fault() + "; " + where, result.scans);
    case recorder::Ending::WriteFailed:
        throw Error(recording->fault() + "; " + where);
    }
    return result;
}

} // namespace zk583py
