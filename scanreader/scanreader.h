#pragma once

#include "scanring.h"

#include "card.h"
#include "cardfacts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace scanreader {

/// A card call that has not returned after this long never will: the card's
/// buffer has overflowed long before, and the reader is given up.
inline constexpr double hungCallSeconds = 5.0;
/// A scan that has brought no whole scan for this long (or for four scan
/// periods, when longer) has stopped, though the card still answers: the
/// reader ends as a card fault rather than wait for ever.
inline constexpr double stalledScanSeconds = 5.0;
/// The longest time between two polls of the card, as the console's tick.
inline constexpr double longestTickSeconds = 0.02;

/// What the reader asks of the card.
struct ScanSettings
{
    std::int32_t firstChannel = 0;
    std::int32_t lastChannel = 15;
    std::int64_t rate = 100'000;    ///< aggregate samples/s over all channels
    std::int32_t divisor = 50;      ///< pacer clock ticks per sample, as ZK583_TAD takes it
    /// Scans to read before the reader ends by itself; none: until stopped.
    std::optional<std::int64_t> limit;
    /// Whole scans the ring holds (see ringScansFor()).
    std::int64_t ringScans = 0;
    /// What the overflow message adds when the ring was full at the poll
    /// before: who was too slow to take the scans.
    std::string ringFullNote = "the ring was full";

    std::int32_t channels() const { return lastChannel - firstChannel + 1; }
    double scansPerSecond() const { return double(rate) / channels(); }
};

/// Whole scans in a ring that holds seconds of the scan at rate samples/s
/// over channels, and at least four of the card's FIFO, so that a poll
/// always finds room.
std::int64_t ringScansFor(double seconds, std::int64_t rate, std::int32_t channels);

/// How the reader ended.
enum class ReaderEnding {
    Reached,     ///< the limit was read
    Stopped,     ///< stop() was called
    CardFault,   ///< a card call failed, hung, or the scan stopped delivering
    Overflow,    ///< the card's FIFO overflowed: samples were lost after scansRead()
};

/// The card's continuous scan read on a thread of its own into a ring of
/// whole scans, polled at the console's tick. Every card call it makes is
/// checked: a read that stores less than it claims, a poll that fails, a
/// full FIFO (samples lost), a scan that stops delivering and a call that
/// never returns each end it with a message that says where. Once started,
/// the scan is stopped on every path, but a call that never returns.
class ScanReader
{
public:
    /// Called once, from the reader's thread or the caller of start() or
    /// abandonIfHung(), with how the reader ends and, for the faults, why.
    using EndHandler = std::function<void(ReaderEnding ending, const std::string &fault)>;

    ScanReader(device::Card &card, std::int32_t handle, const ScanSettings &settings, EndHandler onEnd);
    /// Stops and waits for the reader. An abandoned reader may still be
    /// inside the card: its owner must then keep it (and the card) for the
    /// rest of the process, and never destroy it.
    ~ScanReader();
    ScanReader(const ScanReader &) = delete;
    ScanReader &operator=(const ScanReader &) = delete;

    /// Starts the reading thread, which calibrates and starts the card's
    /// scan; returns once the card took it. false when the card refused the
    /// scan (it is stopped again, the ring closed and onEnd told) or did not
    /// return from starting it (the reader is then abandoned).
    bool start(bool raisePriority = true);
    /// Asks the reader to end; it stops the card's scan within a tick.
    void stop() { m_stopRequested.store(true, std::memory_order_release); }
    /// Whether the reader has ended and stopped the card's scan.
    bool done() const { return m_done.load(std::memory_order_acquire); }
    /// Gives the reader up if it has been inside one card call for longer
    /// than hungCallSeconds: it ends as a card fault naming the call, and the
    /// ring is closed with what it holds. true once given up.
    bool abandonIfHung();
    /// True once the reader was given up: it may never return from the card.
    bool abandoned() const { return m_abandoned.load(std::memory_order_acquire); }
    /// Waits for the reading thread, or lets it go once it was given up.
    void join();

    ScanRing &ring() { return m_ring; }
    const ScanSettings &settings() const { return m_settings; }
    /// Whole scans read from the card so far: after an overflow, the index
    /// of the first scan lost.
    std::int64_t scansRead() const { return m_scansRead.load(std::memory_order_acquire); }
    /// "after scan N (T s)": the last of scans read, named by its index from 0.
    std::string afterScan(std::int64_t scans) const;

private:
    /// The reader's thread: starts the card's scan, tells started whether
    /// the card took it, and reads until it ends.
    void run(std::promise<bool> &started);
    void finish(ReaderEnding ending, const std::string &fault);
    /// The reader is inside card call `name` from now on (nullptr: in none).
    void entering(const char *name);

    device::Card &m_card;
    const std::int32_t m_handle;
    const ScanSettings m_settings;
    EndHandler m_onEnd;
    ScanRing m_ring;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_ended{false};   ///< onEnd was called
    std::atomic<std::int64_t> m_scansRead{0};
    /// The card call the reader is inside, and since when (steady clock ticks).
    std::atomic<const char *> m_callName{nullptr};
    std::atomic<std::int64_t> m_callSince{0};
    bool m_raisePriority = true;
    std::thread m_thread;
};

} // namespace scanreader
