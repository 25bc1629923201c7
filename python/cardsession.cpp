/*
 * Keeps each open card and its scans. CardSession sends every call into the card library through
 * one caller thread per card and waits for the answer in 20 ms polls, so Ctrl+C and a card that
 * never answers can end the wait, while one lock on the card keeps those calls apart from the scan
 * reader's. Sessions are listed in a process-wide registry of weak pointers that find and
 * openCards read, so a card is open only once per process. ScanSession runs a ScanReader on the
 * card, and take hands its ring's scans to the script, carrying the scans of an interrupted take
 * over to the next one. recordOptions and record check a request and run the recorder on the same
 * card, and a call that never returns keeps what it uses alive for the rest of the process.
 */
#include "cardsession.h"

#include "cardlocator.h"
#include "checkedread.h"
#include "forwardingcard.h"
#include "libraryloader.h"
#include "options.h"
#include "recorder.h"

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

// %g keeps numbers short in messages, such as 0.5 or 1e+06.
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Both bounds are inclusive.
void requireWithin(const char *what, std::int64_t value, std::int64_t low, std::int64_t high)
{
    if (value < low || value > high)
        throw RangeError(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high)
                         + ", not " + std::to_string(value));
}

/// The card's 0.1 Hz units for hertz, or RangeError naming the range.
std::int32_t tenthsOfHertz(double hertz)
{
    // Rounded to the nearest 0.1 Hz: 12.34 Hz gives 123. The range is checked on the rounded
    // value, and isfinite refuses NaN, which would fail neither comparison.
    const double tenths = std::round(hertz * 10);
    if (!std::isfinite(hertz) || tenths < double(slowestPulseTenthsHz) || tenths > double(fastestPulseTenthsHz))
        throw RangeError("frequency must be 0.1 to 1000000 Hz, not " + number(hertz));
    return static_cast<std::int32_t>(tenths);
}

// UINT64_MAX until setScanMemoryLimit is called, so by default no buffer is refused for its size.
std::atomic<std::uint64_t> scanMemoryLimit{UINT64_MAX};

/// "3.8 GB", for messages.
std::string gigabytes(double bytes)
{
    char text[32];
    // Decimal gigabytes: 3.8e9 bytes prints as "3.8 GB".
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

/// Every card open in the process, by index.
std::mutex registryMutex;
// Weak pointers: the registry never keeps a card alive; an entry expires when the card's last
// owner lets go, and open() prunes the expired ones.
std::vector<std::weak_ptr<CardSession>> &registry()
{
    static std::vector<std::weak_ptr<CardSession>> cards;
    return cards;
}

} // namespace

void setScanMemoryLimit(std::uint64_t bytes)
{
    // scan() reads this each time it is called, so a change affects only the scans started after
    // it.
    scanMemoryLimit = bytes;
}

// Returns the first candidate folder that holds the simulated card's file; without one, the first
// candidate that resolved, or an empty string when none did.
std::string programsFolder(const std::string &moduleFolder, const std::vector<std::string> &relativeCandidates)
{
    namespace fs = std::filesystem;
    std::string first;
    for (const std::string &relative : relativeCandidates) {
        std::error_code error;
        // weakly_canonical resolves the part that exists and keeps the rest as written, so a
        // folder need not exist to count as the first.
        const fs::path folder = fs::weakly_canonical(fs::path(moduleFolder) / relative, error);
        if (error)
            continue;
        if (first.empty())
            first = folder.string();
        // The error code is reused: a failed check is simply false, and the next candidate is
        // tried.
        if (fs::is_regular_file(folder / device::loader::simulatedCardFile, error))
            return folder.string();
    }
    return first;
}

device::CardLibrary &cardLibrary(const std::string &programs)
{
    // Built once, from the first folder it is asked with; later calls return the same library
    // whatever folder they pass.
    static device::CardLibrary library(device::cardLibraryCandidates(programs));
    return library;
}

// Returns the first and last channel of a run: [2, 3, 4, 5] gives (2, 5). An empty list, a gap, a
// repeat, a step down or a value outside 0-15 is refused.
std::pair<std::int32_t, std::int32_t> channelRun(const std::vector<std::int64_t> &channels)
{
    std::string given;
    // Only the first 17 values go into the message; a longer list ends with "...".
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
    constexpr std::int64_t clock = device::cardfacts::pacerClockHz;
    if (rate < 1 || rate > clock)
        throw RangeError("rate must be 1 to 5000000 samples/s, not " + std::to_string(rate));
    // Only exact divisors of the clock are taken. With a 5000000 Hz clock, 100000 gives divisor
    // 50, and 300000 is refused with 250000 and 312500 as the nearest rates.
    if (clock % rate != 0) {
        // The whole rates either side that the pacer gives: clock / N for a whole N.
        std::int64_t below = 1, above = clock;
        // The clock's divisors are also the rates it gives, since clock / (clock / d) is d. below
        // ends as the last one under rate and above as the first one over it; the walk runs only
        // when the rate is refused.
        for (std::int64_t divisor = 1; divisor <= clock; ++divisor) {
            if (clock % divisor != 0)
                continue;
            if (divisor < rate)
                below = divisor;
            else if (divisor > rate) {
                above = divisor;
                break;
            }
        }
        throw RangeError("rate must divide 5000000 (the card's pacer gives 5000000/N samples/s for a whole N); "
                         + std::to_string(rate) + " does not: the nearest rates are " + std::to_string(below)
                         + " and " + std::to_string(above));
    }
    return static_cast<std::int32_t>(clock / rate);
}

/// The card under one lock: a call from the scan reader's thread and one from
/// the card's caller never meet inside the card library.
class CardSession::LockedCard : public device::ForwardingCard
{
public:
    explicit LockedCard(device::CardLibrary &library)
        : ForwardingCard(m_card)
        , m_card(library)
    {
    }

private:
    // before and after bracket each entry point, so the mutex is held for one library call at a
    // time.
    void before(device::EntryPoint) override { m_mutex.lock(); }
    void after(device::EntryPoint) override { m_mutex.unlock(); }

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
    // A queue: calls run one at a time, in the order they were added.
    std::deque<std::function<void()>> calls;
    // Set by the destructor; run returns only once ends is set and the queue is empty, so calls
    // already queued still run.
    bool ends = false;
    /// The call being made, and since when (steady clock ticks).
    std::atomic<const char *> inside{nullptr};
    std::atomic<std::int64_t> since{0};
    std::thread thread;

    // self is the thread's own shared_ptr, so the Caller outlives the CardSession when the thread
    // is detached.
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
            // Called outside the queue's lock, so other calls can be queued while this one runs.
            next();
        }
    }

    /// How long the caller has been inside its call; 0 when it is in none.
    double stuckSeconds() const
    {
        if (!inside.load(std::memory_order_acquire))
            return 0;
        // since is stored before inside, and inside with release, so an acquire load that sees a
        // non-null inside also sees its since.
        const Clock::time_point start{Clock::duration(since.load(std::memory_order_relaxed))};
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

CardSession::CardSession(device::CardLibrary &library, std::int32_t index)
    : m_library(library)
    , m_index(index)
    , m_caller(std::make_shared<Caller>(library))
{
    // The thread captures its own copy of the shared_ptr to the Caller.
    m_caller->thread = std::thread([caller = m_caller] { Caller::run(caller); });
}

CardSession::~CardSession()
{
    // close comes first, so its calls still reach a caller thread that runs them before ends is
    // set.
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

// Loads the library, claims the card from other processes, opens it through the caller and adds it
// to the registry; the steps that do not touch the card come first.
std::shared_ptr<CardSession> CardSession::open(device::CardLibrary &library, std::int32_t index,
                                               const std::string &holder, const std::string &openedAt,
                                               const InterruptCheck &interrupted)
{
    if (index < 0)
        throw RangeError("card must be 0 or more, not " + std::to_string(index));
    // A missing library or OpenDevice entry point fails here, before the card is claimed.
    library.load();
    library.resolve(device::EntryPoint::OpenDevice);
    // One open at a time, so that two threads opening one card cannot both
    // have it; the registry's own lock is never held across a card call.
    static std::mutex opening;
    const std::lock_guard one(opening);
    // find skips closed cards, so a closed card at the same index does not block a new open.
    if (const auto open = find(index))
        throw Error("card " + std::to_string(index) + " is open already in this process"
                    + (open->m_openedAt.empty() ? "" : " (opened at " + open->m_openedAt + ")")
                    + ": use that zk583.Card (a zk583.Scan's .card), or close it first");
    std::shared_ptr<CardSession> card(new CardSession(library, index));
    card->m_openedAt = openedAt;
    card->m_interrupted = interrupted;
    // Nothing to put back until the card is open.
    card->m_closed = true;
    // Held before the card is opened, so that no other process reads it meanwhile.
    card->m_claim = device::claimCard(library, index, holder);
    if (!card->m_claim.held())
        throw CardBusyError(card->m_claim.refusal());
    // The open goes through the caller thread like any other call, so a card that never answers
    // ends the wait with CardError.
    const std::int32_t handle = card->run<std::int32_t>(device::EntryPoint::OpenDevice, [index](LockedCard &c) { return c.OpenDevice(index); });
    // A negative handle means no card; 0 and above is kept as the handle.
    if (handle < 0)
        throw NoCardError("no card at index " + std::to_string(index) + ": ZK583_OpenDevice returned "
                          + std::to_string(handle));
    card->m_handle = handle;
    card->m_closed = false;
    // The registry's lock is taken only after the card call; opening is still held, so no second
    // open of this index can come in between.
    const std::lock_guard lock(registryMutex);
    auto &cards = registry();
    cards.erase(std::remove_if(cards.begin(), cards.end(), [](const auto &weak) { return weak.expired(); }),
                cards.end());
    cards.push_back(card);
    return card;
}

std::shared_ptr<CardSession> CardSession::find(std::int32_t index)
{
    // openCards copies the live sessions under the lock; find searches that copy without it.
    for (auto &open : openCards()) {
        if (open->m_index == index)
            return open;
    }
    return nullptr;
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

// Queues f on the caller thread and waits for it in polls of 20 ms, checking for Ctrl+C and the
// hung-call deadline between polls.
template <typename Result>
Result CardSession::run(device::EntryPoint entryPoint, std::function<Result(LockedCard &)> f, bool interruptible)
{
    const char *name = device::entryPointName(entryPoint);
    // A caller still stuck in an earlier call refuses this one at once, instead of queuing it
    // behind that call.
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
    // Shared by the queued call and this wait: if the wait throws, the call still finishes into
    // pending, which it keeps alive.
    auto pending = std::make_shared<Pending>();
    const std::shared_ptr<Caller> caller = m_caller;
    {
        const std::lock_guard lock(caller->mutex);
        // The lambda holds caller and pending, not this, so a call that outlives the session
        // writes only into objects it owns.
        caller->calls.push_back([caller, pending, f = std::move(f), name] {
            caller->since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            caller->inside.store(name, std::memory_order_release);
            Result result{};
            std::exception_ptr error;
            try {
                // An exception from f is kept in error and rethrown on the waiting thread.
                result = f(caller->card);
            } catch (...) {
                error = std::current_exception();
            }
            // inside is cleared before the result is published, so requireAnswering stops refusing
            // as soon as the call returned.
            caller->inside.store(nullptr, std::memory_order_release);
            const std::lock_guard lock(pending->mutex);
            pending->result = result;
            pending->error = error;
            pending->finished = true;
            pending->done.notify_one();
        });
    }
    caller->wake.notify_one();
    // The deadline counts from queuing, so time spent behind earlier calls counts toward it.
    const auto deadline = Clock::now()
                          + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(scanreader::hungCallSeconds));
    std::unique_lock lock(pending->mutex);
    // wait_for with a predicate returns false only when the poll ran out; the lock is let go
    // during the checks so the call can publish its result meanwhile.
    while (!pending->done.wait_for(lock, interruptPoll, [&] { return pending->finished; })) {
        lock.unlock();
        // Only an interruptible wait ends on Ctrl+C, and only when an interrupt check was given;
        // close passes false.
        if (interruptible && m_interrupted && m_interrupted())
            throw Interrupted();
        if (Clock::now() >= deadline) {
            // The call in progress is the one to blame: it may be the scan
            // reader's, holding the card.
            const char *blocking = device::entryPointInProgress();
            char message[160];
            std::snprintf(message, sizeof message, "the card did not return from %s in %.0f s",
                          blocking ? blocking : name, scanreader::hungCallSeconds);
            // The call goes on in the caller thread; later calls are refused by requireAnswering
            // until it returns.
            throw CardError(message);
        }
        lock.lock();
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
    return pending->result;
}

// The entry point is resolved before any call is queued; a negative result becomes CardError
// naming the entry point.
std::int32_t CardSession::checkedCall(device::EntryPoint entryPoint,
                                      std::function<std::int32_t(device::Card &, std::int32_t handle)> f)
{
    m_library.resolve(entryPoint);
    // The handle is copied into the lambda, so the caller thread never reads m_handle.
    const std::int32_t handle = m_handle;
    const std::int32_t result =
        run<std::int32_t>(entryPoint, [handle, f = std::move(f)](LockedCard &c) { return f(c, handle); });
    if (result < 0)
        throw CardError(std::string("the card failed: ") + device::entryPointName(entryPoint) + " returned "
                        + std::to_string(result));
    return result;
}

void CardSession::requireAnswering() const
{
    // stuckSeconds is 0 when no call is in progress, so only a call past hungCallSeconds is
    // refused.
    if (m_caller->stuckSeconds() >= scanreader::hungCallSeconds) {
        const char *name = m_caller->inside.load(std::memory_order_acquire);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", scanreader::hungCallSeconds);
        throw CardError(std::string("the card has not returned from ") + (name ? name : "a call") + " for more than "
                        + seconds + " s; it takes no other call until it does");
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
    // m_scan is weak: a scan whose object is gone, or that is no longer running, does not hold the
    // card.
    if (const auto scan = m_scan.lock(); scan && scan->running())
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
    return scan && scan->running() ? scan : nullptr;
}

void CardSession::close()
{
    // A second close returns at once. The steps run in order: stop the scan, end the pulse outputs
    // started, call CloseDevice where it exists, then release the claim.
    if (m_closed)
        return;
    m_closed = true;
    if (auto scan = m_scan.lock()) {
        // stop keeps a reason only when the scan had none, so a reason given earlier stays.
        scan->stop("the scan was stopped: card " + std::to_string(m_index) + " was closed");
        // A card that never returned from the scan's call takes no other,
        // and stays held: it may still be scanning.
        if (scan->abandoned())
            return;
    }
    // Each step on its own: a card that fails one is still put back as far
    // as it goes, and Ctrl+C does not stop it half way.
    const auto attempt = [&](device::EntryPoint entryPoint, std::function<std::int32_t(LockedCard &)> f) {
        try {
            // Every failure, a hung step's CardError among them, is swallowed, so each step is
            // tried whatever the one before did.
            run<std::int32_t>(entryPoint, std::move(f), false);
        } catch (const std::exception &) {
        }
    };
    const std::int32_t handle = m_handle;
    // Only the channels marked by pulseStart are ended; pulseStop clears the mark.
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        if (m_pulsesStarted[std::size_t(channel)])
            attempt(device::EntryPoint::PEnd, [handle, channel](LockedCard &c) { return c.PEnd(handle, channel); });
    }
    // Closing also stops the scan and the pulses on a card whose library
    // has it; the programs never call it, so a library may lack it.
    bool canClose = false;
    try {
        // A resolve that throws or returns null both mean CloseDevice is skipped.
        canClose = m_library.resolve(device::EntryPoint::CloseDevice) != nullptr;
    } catch (const std::exception &) {
    }
    if (canClose)
        attempt(device::EntryPoint::CloseDevice, [handle](LockedCard &c) { return c.CloseDevice(handle); });
    // Only a caller that answered lets the card go: one stuck inside it may still be at work.
    if (!m_caller->inside.load(std::memory_order_acquire))
        m_claim.release();
}

void CardSession::calibrate()
{
    requireFree();
    checkedCall(device::EntryPoint::CAL, [](device::Card &c, std::int32_t handle) { return c.CAL(handle); });
}

void CardSession::digitalOut(std::int64_t word)
{
    // The arguments are checked before requireOpen, so a bad value is reported even on a closed
    // card.
    requireWithin("word", word, 0, 0xFFFF);
    requireOpen();
    const auto value = static_cast<std::int32_t>(word);
    checkedCall(device::EntryPoint::DO, [value](device::Card &c, std::int32_t handle) { return c.DO(handle, value); });
}

std::int32_t CardSession::digitalIn()
{
    requireOpen();
    const std::int32_t word =
        checkedCall(device::EntryPoint::DI, [](device::Card &c, std::int32_t handle) { return c.DI(handle); });
    // A negative result was already refused by checkedCall; a word wider than 16 bits is a card
    // fault as well.
    if (word > 0xFFFF)
        throw CardError("the card failed: ZK583_DI returned " + std::to_string(word));
    return word;
}

std::int32_t CardSession::analogInRaw(std::int64_t channel, std::int64_t rangeCode)
{
    requireWithin("channel", channel, 0, device::cardfacts::inputChannels - 1);
    requireWithin("range_code", rangeCode, 0, inputRangeCount - 1);
    requireFree();
    const auto ch = static_cast<std::int32_t>(channel);
    const auto range = static_cast<std::int32_t>(rangeCode);
    const std::int32_t raw = checkedCall(device::EntryPoint::AD, [ch, range](device::Card &c, std::int32_t handle) {
        return c.AD(handle, ch, range, 0, 1);
    });
    // The 12-bit converter gives codes 0 to 4095; 4096 or more is a card fault.
    if (raw >= converterCodes)
        throw CardError("the card failed: ZK583_AD returned " + std::to_string(raw));
    return raw;
}

double CardSession::analogInVolts(std::int64_t channel, std::int64_t rangeCode)
{
    requireWithin("channel", channel, 0, device::cardfacts::inputChannels - 1);
    requireWithin("range_code", rangeCode, 0, inputRangeCount - 1);
    requireFree();
    // Both entry points before the card is called.
    m_library.resolve(device::EntryPoint::AD);
    m_library.resolve(device::EntryPoint::ADV);
    const std::int32_t raw = analogInRaw(channel, rangeCode);
    const auto range = static_cast<std::int32_t>(rangeCode);
    // ADV gives the code's millivolts in that range; dividing by 1000 gives volts.
    const double millivolts =
        run<double>(device::EntryPoint::ADV, [range, raw](LockedCard &c) { return c.ADV(range, raw); });
    return millivolts / 1000;
}

std::int32_t CardSession::analogOut(std::int64_t output, double volts, std::int64_t rangeCode)
{
    requireWithin("output", output, 0, 1);
    requireWithin("range_code", rangeCode, 0, std::int64_t(outputRanges.size()) - 1);
    const OutputRange &range = outputRanges[std::size_t(rangeCode)];
    // Written as the negation of "within", so a NaN is refused as well.
    if (!(volts >= range.lowVolts && volts <= range.highVolts))
        throw RangeError("volts must be " + number(range.lowVolts) + " to " + number(range.highVolts)
                         + " in range_code " + std::to_string(rangeCode) + ", not " + number(volts));
    requireOpen();
    // The range maps linearly onto codes 0 to 4095: 2.5 V in a 0 to 5 V range gives lround(0.5 ×
    // 4095) = 2048.
    const auto code = static_cast<std::int32_t>(
        std::lround((volts - range.lowVolts) / (range.highVolts - range.lowVolts) * (converterCodes - 1)));
    const auto out = static_cast<std::int32_t>(output);
    const auto rc = static_cast<std::int32_t>(rangeCode);
    checkedCall(device::EntryPoint::DA,
                [out, rc, code](device::Card &c, std::int32_t handle) { return c.DA(handle, out, rc, code); });
    return code;
}

void CardSession::resetAnalogOutputs()
{
    requireOpen();
    checkedCall(device::EntryPoint::DA_INI, [](device::Card &c, std::int32_t handle) { return c.DA_INI(handle); });
}

void CardSession::pulseStart(std::int64_t channel, std::int32_t type, double hertz, std::int64_t second)
{
    requireWithin("channel", channel, 0, 1);
    const std::int32_t tenths = tenthsOfHertz(hertz);
    // Type 0 takes a duty in 0.01 % steps, 1 to 9999; any other type takes a pulse count.
    if (type == 0)
        requireWithin("duty in 0.01 %", second, 1, 9999);
    else
        requireWithin("count", second, 1, std::numeric_limits<std::int32_t>::max());
    requireOpen();
    // A pulse output is only started where it can be stopped.
    m_library.resolve(device::EntryPoint::PEnd);
    const auto ch = static_cast<std::int32_t>(channel);
    const auto value = static_cast<std::int32_t>(second);
    // Marked before PRun, so close tries PEnd on this channel even when PRun threw.
    m_pulsesStarted[std::size_t(channel)] = true;
    checkedCall(device::EntryPoint::PRun, [=](device::Card &c, std::int32_t handle) {
        return c.PRun(handle, ch, type, tenths, value);
    });
}

void CardSession::pulseUpdate(std::int64_t channel, double hertz, std::int64_t second)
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
        device::EntryPoint::PSetData, [=](LockedCard &c) { return c.PSetData(handle, ch, tenths, value); });
    // Called through run rather than checkedCall, so the refusal can say that only a running
    // output is changed.
    if (result < 0)
        throw CardError("the card refused ZK583_PSetData (" + std::to_string(result)
                        + "): it changes only a running pulse output");
}

void CardSession::pulseStop(std::int64_t channel)
{
    requireWithin("channel", channel, 0, 1);
    requireOpen();
    const auto ch = static_cast<std::int32_t>(channel);
    checkedCall(device::EntryPoint::PEnd, [ch](device::Card &c, std::int32_t handle) { return c.PEnd(handle, ch); });
    // Cleared only after PEnd succeeded; after a failed PEnd, close still tries to end the output.
    m_pulsesStarted[std::size_t(channel)] = false;
}

bool CardSession::pulseRunning(std::int64_t channel)
{
    requireWithin("channel", channel, 0, 1);
    requireOpen();
    const auto ch = static_cast<std::int32_t>(channel);
    return checkedCall(device::EntryPoint::PState,
                       [ch](device::Card &c, std::int32_t handle) { return c.PState(handle, ch); }) != 0;
}

void CardSession::counterStart(std::int64_t initial)
{
    requireWithin("initial", initial, 0, std::numeric_limits<std::int32_t>::max());
    requireOpen();
    const auto value = static_cast<std::int32_t>(initial);
    checkedCall(device::EntryPoint::CNT_Run,
                [value](device::Card &c, std::int32_t handle) { return c.CNT_Run(handle, 0, value); });
    // Set only after CNT_Run succeeded; counterRead uses it to tell a script's mistake from a card
    // fault.
    m_counterStarted = true;
}

CounterReading CardSession::counterRead()
{
    requireOpen();
    m_library.resolve(device::EntryPoint::CNT_Read);
    const std::int32_t handle = m_handle;
    const device::CounterRead read = run<device::CounterRead>(
        device::EntryPoint::CNT_Read, [=](LockedCard &c) { return device::readCounter(c, handle, 0); });
    // A counter that was never started reads -1: the script's mistake, not the card's.
    if (read.status == -1 && !m_counterStarted)
        throw Error("counter 0 was not started: call counter_start() before counter_read()");
    if (read.status < 0)
        throw CardError("the card failed: ZK583_CNT_Read returned " + std::to_string(read.status));
    if (!read.countStored || !read.timeStored)
        throw CardError("the card failed: ZK583_CNT_Read returned " + std::to_string(read.status)
                        + " but left the count or the time unwritten");
    // time counts 100 ns ticks: 10000000 ticks give 1.0 s. The flag is whether the status was 1.
    return {read.count, double(read.time) * 1e-7, read.status == 1};
}

std::vector<std::uint8_t> CardSession::eepromRead()
{
    requireOpen();
    m_library.resolve(device::EntryPoint::EEPROM_Read);
    const std::int32_t handle = m_handle;
    const device::EepromRead read = run<device::EepromRead>(
        device::EntryPoint::EEPROM_Read, [=](LockedCard &c) { return device::readEepromTwice(c, handle); });
    // The block is read twice; either read failing is a card fault, and the message names the
    // first failing status.
    if (read.firstStatus < 0 || read.secondStatus < 0)
        throw CardError("the card failed: ZK583_EEPROM_Read returned "
                        + std::to_string(read.firstStatus < 0 ? read.firstStatus : read.secondStatus));
    if (read.stored() < eepromBytes)
        throw CardError("the card failed: ZK583_EEPROM_Read left bytes of the block unwritten");
    // Only the first read's bytes are returned, cut to eepromBytes.
    return {read.first.begin(), read.first.begin() + eepromBytes};
}

void CardSession::eepromWrite(const std::vector<std::uint8_t> &block)
{
    if (block.size() != eepromBytes)
        throw RangeError("the EEPROM block must be exactly 32 bytes, not " + std::to_string(block.size()));
    requireOpen();
    m_library.resolve(device::EntryPoint::EEPROM_Write);
    const std::int32_t handle = m_handle;
    // The block is copied into a fixed array that the lambda captures by value, so the queued call
    // owns its own copy.
    std::array<std::uint8_t, eepromBytes> bytes{};
    std::copy(block.begin(), block.end(), bytes.begin());
    const std::int32_t result = run<std::int32_t>(device::EntryPoint::EEPROM_Write, [=](LockedCard &c) { return c.EEPROM_Write(handle, bytes.data()); });
    if (result < 0)
        throw CardError("the card failed: ZK583_EEPROM_Write returned " + std::to_string(result));
}

// Builds the range's table of millivolts for all 4096 codes once, in one queued call, and keeps
// it; the reference returned stays valid because a filled table is never rebuilt.
const std::vector<double> &CardSession::millivolts(std::int32_t rangeCode)
{
    requireWithin("range_code", rangeCode, 0, inputRangeCount - 1);
    // Held across the card call, so two threads never fill one table at once.
    const std::lock_guard lock(m_millivoltsMutex);
    std::vector<double> &table = m_millivolts[std::size_t(rangeCode)];
    if (table.empty()) {
        m_library.resolve(device::EntryPoint::ADV);
        table = run<std::vector<double>>(
            device::EntryPoint::ADV,
            [rangeCode](LockedCard &c) {
                std::vector<double> codes(converterCodes);
                for (std::int32_t code = 0; code < converterCodes; ++code)
                    codes[std::size_t(code)] = c.ADV(rangeCode, code);
                return codes;
            });
    }
    return table;
}

// Checks channels, rate and buffer length, that the card is free and answering, resolves every
// entry point the scan calls, sizes the ring and refuses one too large, then starts the reader.
std::shared_ptr<ScanSession> CardSession::scan(const std::vector<std::int64_t> &channels, std::int64_t rate,
                                               double bufferSeconds)
{
    const auto [first, last] = channelRun(channels);
    const std::int32_t divisor = pacerDivisor(rate);
    // !(x > 0) refuses NaN as well as 0 and negative values.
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
    // Refused before the card is started: a buffer larger than the machine
    // could never fill without the system ending the process.
    const double bytes = double(settings.ringScans) * settings.channels() * double(sizeof(std::int32_t));
    if (bytes > double(scanMemoryLimit.load()))
        throw RangeError("buffer_seconds=" + number(bufferSeconds) + " at " + std::to_string(rate)
                         + " samples/s asks for " + gigabytes(bytes) + " of buffer; this machine has "
                         + gigabytes(double(scanMemoryLimit.load())) + " of memory");
    settings.ringFullNote = "the script read too slowly: the scan's buffer (buffer_seconds) was full";
    std::shared_ptr<ScanSession> session;
    try {
        // The session is built before start(), so running out of memory here leaves the card
        // untouched.
        session = std::make_shared<ScanSession>(shared_from_this(), settings);
    } catch (const std::bad_alloc &) {
        throw RangeError("buffer_seconds=" + number(bufferSeconds) + " asks for " + gigabytes(bytes)
                         + " of buffer, more than the system gives");
    }
    // start() comes before m_scan is set, so a scan that failed to start is never the card's scan.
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
        // A heap copy of the card's shared_ptr that is never freed keeps the card alive for the
        // reader that was let go.
        static_cast<void>(new std::shared_ptr<CardSession>(m_card));
    }
}

void ScanSession::start()
{
    // m_started, on the steady clock, times measured_rate; m_startTime, on the system clock, is
    // t0.
    m_started = Clock::now();
    m_startTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!m_reader->start())
        throw CardError(fault());
}

void ScanSession::stop(const std::string &why)
{
    {
        const std::lock_guard lock(m_endMutex);
        // Only the first reason given is kept.
        if (m_stopReason.empty())
            m_stopReason = why;
    }
    m_stopRequested = true;
    m_reader->stop();
    // The reader stops the card's scan within a tick; one inside a call
    // that never returns is given up after the call's timeout.
    while (!m_reader->done() && !m_reader->abandonIfHung())
        m_reader->ring().waitFor(m_reader->ring().capacityScans() + 1, 20);
    m_reader->join();
}

std::string ScanSession::stopReason() const
{
    const std::lock_guard lock(m_endMutex);
    return m_stopReason.empty() ? "the scan was stopped" : m_stopReason;
}

std::int64_t ScanSession::available()
{
    // Scans carried from an interrupted take count as available and are taken off position, so the
    // script sees them as not yet read.
    return m_reader->ring().available() + m_carriedScans.load(std::memory_order_acquire);
}

std::int64_t ScanSession::position() const
{
    return m_reader->ring().position() - m_carriedScans.load(std::memory_order_acquire);
}

double ScanSession::measuredScansPerSecond() const
{
    const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    const std::int64_t scans = m_reader->scansRead();
    // 0.0 until the first scan came, and never a division by zero.
    return scans > 0 && seconds > 0 ? double(scans) / seconds : 0.0;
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

namespace {

/// Codes to volts through a table of millivolts; NaN for a code outside it.
void toVolts(const std::int32_t *codes, std::size_t samples, const std::vector<double> &millivolts, double *volts)
{
    const double *table = millivolts.data();
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int32_t code = codes[i];
        // A code outside 0 to 4095 has no entry in the table and gives NaN.
        volts[i] = code >= 0 && code < converterCodes ? table[code] / 1000 : std::numeric_limits<double>::quiet_NaN();
    }
}

/// The clock's deadline timeout seconds from now; none waits for ever, as
/// does a timeout too long for the clock.
Clock::time_point deadlineAfter(std::optional<double> timeout)
{
    constexpr double longest = 1e9;   // s, some 30 years: past any wait that ends
    // !(x < longest) also catches infinity and NaN, both of which wait for ever.
    if (!timeout || !(*timeout < longest))
        return Clock::time_point::max();
    return Clock::now()
           + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, *timeout)));
}

} // namespace

// Takes up to scans scans, in order, into raw or volts (exactly one non-null); whole waits for all
// of them, otherwise it returns once at least one came. got counts what was written, and one take
// runs at a time.
ScanSession::Outcome ScanSession::take(std::int32_t *raw, double *volts, std::int64_t scans, bool whole,
                                       std::optional<double> timeout, std::int64_t &got)
{
    const std::lock_guard consumer(m_consumer);
    got = 0;
    // The millivolt table is fetched on the first volts take and kept as a pointer into the card's
    // cache.
    if (volts && !m_millivolts)
        m_millivolts = &m_card->millivolts(device::cardfacts::scanRangeCode);
    const auto deadline = deadlineAfter(timeout);
    scanreader::ScanRing &ring = m_reader->ring();
    const std::int32_t channels = m_settings.channels();
    const auto width = std::size_t(channels);
    // A whole take in volts keeps the raw codes as well: an interrupted one
    // carries them to the next take, whichever it asks for.
    std::unique_ptr<std::int32_t[]> stagedCodes;
    // Only a whole volts take stages codes: a take that is not whole returns before an interrupt
    // while it has scans, and a raw take already has its codes in raw.
    if (volts && whole && scans > 0)
        stagedCodes.reset(new std::int32_t[std::size_t(scans) * width]);
    std::int32_t *staged = stagedCodes.get();
    // Appends n scans at row got, copying codes or converting them to volts; with 4 channels, scan
    // 3 starts at sample 12.
    const auto deliver = [&](const std::int32_t *from, std::int64_t n) {
        const std::size_t samples = std::size_t(n) * width;
        const std::size_t at = std::size_t(got) * width;
        if (raw) {
            std::memcpy(raw + at, from, samples * sizeof(std::int32_t));
        } else {
            if (staged)
                std::memcpy(staged + at, from, samples * sizeof(std::int32_t));
            toVolts(from, samples, *m_millivolts, volts + at);
        }
        got += n;
    };
    // What an interrupted take had taken comes first.
    if (const std::int64_t carried = m_carriedScans.load(std::memory_order_relaxed); carried > 0 && scans > 0) {
        const std::int64_t n = std::min(carried, scans);
        deliver(m_carried.data() + m_carriedAt, n);
        m_carriedAt += std::size_t(n) * width;
        m_carriedScans.store(carried - n, std::memory_order_release);
        if (carried == n) {
            m_carried.clear();
            m_carriedAt = 0;
        }
    }
    for (;;) {
        // Closed first: every scan written before the close is then counted.
        const bool closed = ring.closed();
        // The loop repeats because one readable block may hold fewer scans than are available.
        while (got < scans && ring.available() > 0) {
            std::int64_t ready = 0;
            const std::int32_t *from = ring.readable(ready, 0);
            const std::int64_t n = std::min(ready, scans - got);
            deliver(from, n);
            ring.read(n);
        }
        if (got == scans || (!whole && got > 0))
            return Outcome::Complete;
        // Only once the ring is drained does the reader's ending decide the outcome; Reached and
        // Stopped both give Stopped.
        if (closed && ring.available() == 0) {
            const std::lock_guard lock(m_endMutex);
            switch (m_ending) {
            case scanreader::ReaderEnding::Overflow:
                return Outcome::Lost;
            case scanreader::ReaderEnding::CardFault:
                return Outcome::Failed;
            case scanreader::ReaderEnding::Reached:
            case scanreader::ReaderEnding::Stopped:
                return Outcome::Stopped;
            }
        }
        if (closed)
            continue;
        // A reader stuck inside the card ends the scan as a card fault.
        if (m_reader->abandonIfHung())
            continue;
        if (const InterruptCheck &interrupted = m_card->interrupted(); interrupted && interrupted()) {
            // Nothing taken is dropped: the next take gives it first.
            if (got > 0) {
                // The scans written go back into the carried store at m_carriedAt, ahead of any
                // left over, so the next take gives them again in order; got drops to 0.
                const std::int32_t *codes = raw ? raw : staged;
                m_carried.insert(m_carried.begin() + std::ptrdiff_t(m_carriedAt), codes,
                                 codes + std::size_t(got) * width);
                m_carriedScans.fetch_add(got, std::memory_order_release);
                got = 0;
            }
            return Outcome::Interrupted;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return Outcome::TimedOut;
        // Waits at most 20 ms, less when the deadline is nearer, rounded up to whole milliseconds.
        const auto wait = std::min<Clock::duration>(interruptPoll, deadline - now);
        ring.waitFor(1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    }
}

// Checks the request field by field (channels, rate, path, length, format, pre-trigger), then runs
// the recorder's own checks of the settings and the output.
recorder::Options recordOptions(const RecordRequest &request, std::int32_t card)
{
    recorder::Options options;
    options.card = card;
    const auto [first, last] = channelRun(request.channels);
    options.firstChannel = first;
    options.lastChannel = last;
    options.divisor = pacerDivisor(request.rate);
    options.rate = request.rate;
    if (request.path.empty())
        throw RangeError("path must name a file to record to, not ''");
    options.output = request.path;
    if (request.seconds) {
        if (!(*request.seconds > 0) || !std::isfinite(*request.seconds))
            throw RangeError("seconds must be more than 0, not " + number(*request.seconds));
        options.seconds = request.seconds;
    }
    if (request.scans) {
        if (*request.scans < 1)
            throw RangeError("scans must be 1 or more, not " + std::to_string(*request.scans));
        options.scans = request.scans;
    }
    // A recording from a script needs a length, as seconds, scans or both.
    if (!request.seconds && !request.scans)
        throw RangeError("give seconds or scans: a recording from a script ends by itself");
    if (request.format == "csv")
        options.format = recorder::Format::Csv;
    else if (request.format == "csv-mv")
        options.format = recorder::Format::CsvMillivolts;
    else if (request.format == "sr")
        options.format = recorder::Format::Sigrok;
    else
        throw RangeError("format must be 'csv', 'csv-mv' or 'sr', not '" + request.format + "'");
    options.formatGiven = true;
    options.quiet = true;
    options.noClobber = request.noClobber;
    options.trigger = request.trigger;
    if (request.preTrigger && !(*request.preTrigger >= 0 && std::isfinite(*request.preTrigger)))
        throw RangeError("pre_trigger must be 0 or more seconds, not " + number(*request.preTrigger));
    // The recorder's own checks, in the script's words.
    const recorder::SettingNames names{"seconds", "scans", "trigger", "pre_trigger", "path", "no_clobber"};
    // An empty string means the settings passed.
    if (const std::string error = recorder::checkSettings(options, request.preTrigger, names); !error.empty())
        throw RangeError(error);
    if (const recorder::OutputRefusal refusal = recorder::checkOutput(options, names)) {
        // An output already taken raises Error; any other refusal raises RangeError.
        if (refusal.taken)
            throw Error(refusal.message);
        throw RangeError(refusal.message);
    }
    return options;
}

// Refuses a running scan, resolves every entry point the recording calls, marks the card as
// recording, opens the file before the card is touched, then runs the recorder with a stop check
// it polls.
RecordResult record(const std::shared_ptr<CardSession> &card, const recorder::Options &options)
{
    if (card->runningScan())
        throw Error("a scan is running on card " + std::to_string(card->index()) + ": stop it first");
    for (const auto entryPoint : {device::EntryPoint::CAL, device::EntryPoint::ADV, device::EntryPoint::TAD,
                                  device::EntryPoint::TAD_Poll, device::EntryPoint::TAD_Read,
                                  device::EntryPoint::TAD_Stop})
        card->library().resolve(entryPoint);

    /// The card is the recording's until it ends.
    struct HeldForRecording
    {
        CardSession &card;
        // setRecording(false) runs on every way out, a throw included, so requireFree lets later
        // calls in again.
        explicit HeldForRecording(CardSession &c) : card(c) { card.setRecording(true); }
        ~HeldForRecording() { card.setRecording(false); }
    } held(*card);

    const std::string source = card->libraryPath() + (card->simulated() ? " (simulated card)" : "");
    auto recording = std::make_unique<recorder::Recorder>(options, source);
    if (!recording->openFile())
        throw Error(recording->error() + "; the card was not touched");
    bool stopped = false;
    recording->run(card->lockedCard(), card->handle(), [&](const recorder::Recorder &) {
        // Once interrupted, the recording stays stopped without asking again.
        if (!stopped && card->interrupted() && card->interrupted()())
            stopped = true;
        return stopped;
    });

    RecordResult result;
    result.path = recording->where();
    result.scans = recording->scansInFile();
    result.bytes = recording->bytes();
    result.firstChannel = options.firstChannel;
    result.lastChannel = options.lastChannel;
    result.rate = options.rate;
    result.scansPerSecond = options.scansPerSecond();
    result.format = options.format == recorder::Format::Csv ? "csv"
                    : options.format == recorder::Format::CsvMillivolts ? "csv-mv" : "sr";
    result.interrupted = stopped;
    if (const recorder::TriggeredSink *trigger = recording->trigger(); trigger && trigger->eventScan()) {
        result.eventScan = *trigger->eventScan();
        result.scansBeforeEvent = trigger->scansBeforeEvent();
    }
    const recorder::Ending ending = recording->ending();
    const std::string fault = recording->fault();
    if (recording->readerAbandoned()) {
        // The reader is inside the card and may never come back: the
        // recording whose reader it is stays for the rest of the process,
        // with the card it calls.
        static_cast<void>(recording.release());
        static_cast<void>(new std::shared_ptr<CardSession>(card));
    }
    // 1000 scans read, for example, as "run.csv ends with scan 999".
    const std::string where = result.path + (result.scans == 0 ? " holds no scan"
                                             : " ends with scan " + std::to_string(result.scans - 1));
    // ReaderGone returns like a reached end; every fault names the file and its last scan in the
    // message.
    switch (ending) {
    case recorder::Ending::Reached:
    case recorder::Ending::Stopped:
    case recorder::Ending::ReaderGone:
        break;
    case recorder::Ending::CardFault:
        throw CardError(fault + "; " + where);
    case recorder::Ending::Overflow:
        throw SamplesLost("samples lost: " + fault + "; " + where, result.scans);
    case recorder::Ending::WriteFailed:
        throw Error(fault + "; " + where);
    }
    return result;
}

} // namespace zk583py
