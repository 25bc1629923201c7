#include "scanreader.h"

#include "checkedread.h"

#include "threadpriority.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <limits>
#include <utility>

namespace scanreader {

namespace {

using Clock = std::chrono::steady_clock;

/// What a sample holds until the card writes it: no converter's code.

} // namespace

std::int64_t ringScansFor(double seconds, std::int64_t rate, std::int32_t channels)
{
    // At least a few of the card's FIFO, so that a poll always finds room.
    const double samples = std::max(seconds * double(rate), 4.0 * device::cardfacts::fifoSamples);
    return std::int64_t(samples) / channels + 1;
}

ScanReader::ScanReader(device::Card &card, std::int32_t handle, const ScanSettings &settings, EndHandler onEnd)
    : m_card(card)
    , m_handle(handle)
    , m_settings(settings)
    , m_onEnd(std::move(onEnd))
    , m_ring(settings.channels(), settings.ringScans)
{
}

ScanReader::~ScanReader()
{
    stop();
    join();
}

void ScanReader::finish(ReaderEnding ending, const std::string &fault)
{
    if (!m_ended.exchange(true) && m_onEnd)
        m_onEnd(ending, fault);
}

bool ScanReader::start(bool raisePriority)
{
    m_raisePriority = raisePriority;
    // The scan is started on the reader's own thread, just before its first
    // poll: at the fastest rate the card's FIFO lasts 13 ms, less than a
    // busy machine may take to start a thread.
    auto started = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = started->get_future();
    m_thread = std::thread([this, started] { run(*started); });
    // A call that never returns is given up after its timeout.
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (abandonIfHung())
            return false;
    }
    return answer.get();
}

std::string ScanReader::afterScan(std::int64_t scans) const
{
    // Scans are named by their index from 0, as in the file.
    if (scans == 0)
        return "before scan 0";
    char text[96];
    std::snprintf(text, sizeof text, "after scan %lld (%.6f s)", static_cast<long long>(scans - 1),
                  double(scans - 1) / m_settings.scansPerSecond());
    return text;
}

void ScanReader::run(std::promise<bool> &started)
{
    // The reader does little, but must do it in time; where the system does
    // not allow that, it runs as ordinary work.
    if (m_raisePriority)
        raiseThreadPriority();
    entering("ZK583_CAL");
    m_card.CAL(m_handle);
    entering("ZK583_TAD");
    const std::int32_t refused = m_card.TAD(m_handle, m_settings.firstChannel, m_settings.lastChannel, 0, 0,
                                            m_settings.divisor);
    entering(nullptr);
    if (refused < 0) {
        finish(ReaderEnding::CardFault, "the card refused to start the scan: ZK583_TAD returned an error");
        m_card.TAD_Stop(m_handle);
        m_ring.close();
        m_done.store(true, std::memory_order_release);
        started.set_value(false);
        return;
    }
    started.set_value(true);
    const std::int32_t channels = m_settings.channels();
    const std::optional<std::int64_t> limit = m_settings.limit;
    // Poll often enough that the card's FIFO is at most a quarter full
    // between polls, and at least as often as the console's tick.
    const double fifoSeconds = double(device::cardfacts::fifoSamples) / double(m_settings.rate);
    const auto tick = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(fifoSeconds / 4, 0.001, longestTickSeconds)));
    const auto stallLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(stalledScanSeconds, 4 / m_settings.scansPerSecond())));
    auto next = Clock::now();
    auto previousPoll = next;
    auto lastDelivery = next;  // the latest poll that found a whole scan in the card
    std::int64_t scans = 0;
    bool ringFull = false;  // at the last poll, samples stayed in the card for want of room
    ReaderEnding ending = ReaderEnding::Stopped;
    std::string fault;
    while (!m_stopRequested.load(std::memory_order_acquire)) {
        next += tick;
        const auto now = Clock::now();
        if (next < now)
            next = now;
        std::this_thread::sleep_until(next);
        if (m_stopRequested.load(std::memory_order_acquire))
            break;
        entering("ZK583_TAD_Poll");
        const std::int32_t ready = m_card.TAD_Poll(m_handle);
        entering(nullptr);
        if (m_abandoned.load(std::memory_order_acquire))
            break;  // given up while inside the card: the ring is closed
        const auto polled = previousPoll;
        previousPoll = Clock::now();
        if (ready < 0) {
            ending = ReaderEnding::CardFault;
            fault = "the card failed: ZK583_TAD_Poll returned " + std::to_string(ready);
            break;
        }
        if (ready > device::cardfacts::fifoSamples - channels) {
            // A full FIFO (a full one drops whole scans, so it may hold up to
            // a scan less) lost samples that this computer did not read in time.
            char when[80];
            std::snprintf(when, sizeof when, ", %.3f s after the previous poll",
                          std::chrono::duration<double>(previousPoll - polled).count());
            ending = ReaderEnding::Overflow;
            fault = "the card's buffer overflowed " + afterScan(scans) + when
                    + ": the host fell behind and samples were lost"
                    + (ringFull ? " (" + m_settings.ringFullNote + ")" : "");
            break;
        }
        if (ready >= channels) {
            lastDelivery = previousPoll;
        } else if (previousPoll - lastDelivery > stallLimit) {
            char what[80];
            std::snprintf(what, sizeof what, "no whole scan came in %.1f s ",
                          std::chrono::duration<double>(previousPoll - lastDelivery).count());
            ending = ReaderEnding::CardFault;
            fault = std::string("the card's scan stopped: ") + what + afterScan(scans);
            break;
        }
        // Only whole scans are read; the rest stays in the card.
        std::int64_t wanted = ready / channels;
        if (limit)
            wanted = std::min(wanted, *limit - scans);
        ringFull = false;
        while (wanted > 0) {
            std::int64_t room = 0;
            std::int32_t *to = m_ring.writable(room);
            // A full ring leaves the rest in the card until the consumer catches up.
            const std::int64_t take = std::min(wanted, room);
            if (take <= 0) {
                ringFull = true;
                break;
            }
            const auto count = static_cast<std::int32_t>(take * channels);
            // What the card leaves unwritten never reaches the ring's consumer.
            entering("ZK583_TAD_Read");
            const device::ScanRead read = device::readScan(m_card, m_handle, to, count);
            entering(nullptr);
            if (m_abandoned.load(std::memory_order_acquire))
                break;
            if (read.returned != count) {
                ending = ReaderEnding::CardFault;
                fault = "the card failed: ZK583_TAD_Read gave " + std::to_string(read.returned) + " of "
                        + std::to_string(count) + " samples ready";
                break;
            }
            if (read.firstUnstored >= 0) {
                ending = ReaderEnding::CardFault;
                fault = "the card failed: ZK583_TAD_Read returned " + std::to_string(read.returned)
                        + " but left sample " + std::to_string(read.firstUnstored) + " of them unwritten";
                break;
            }
            m_ring.written(take);
            scans += take;
            wanted -= take;
            m_scansRead.store(scans, std::memory_order_release);
        }
        if (!fault.empty())
            break;
        if (limit && scans >= *limit) {
            ending = ReaderEnding::Reached;
            break;
        }
    }
    finish(ending, fault);
    // The card is put back on every path.
    entering("ZK583_TAD_Stop");
    m_card.TAD_Stop(m_handle);
    entering(nullptr);
    m_ring.close();
    m_done.store(true, std::memory_order_release);
}

void ScanReader::entering(const char *name)
{
    // The time first: whoever sees the name sees a time at least as new.
    if (name)
        m_callSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    m_callName.store(name, std::memory_order_release);
}

bool ScanReader::abandonIfHung()
{
    if (m_abandoned.load(std::memory_order_acquire))
        return true;
    if (m_done.load(std::memory_order_acquire))
        return false;
    const char *name = m_callName.load(std::memory_order_acquire);
    if (!name)
        return false;
    const Clock::time_point since{Clock::duration(m_callSince.load(std::memory_order_relaxed))};
    const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
    if (seconds < hungCallSeconds)
        return false;
    char message[160];
    std::snprintf(message, sizeof message, "the card did not return from %s in %.0f s, so the scan could not be "
                  "stopped", name, hungCallSeconds);
    finish(ReaderEnding::CardFault, message);
    m_abandoned.store(true, std::memory_order_release);
    stop();
    // The reader is inside the card, not in the ring: the consumer takes what
    // the ring holds, and ends.
    m_ring.close();
    return true;
}

void ScanReader::join()
{
    if (m_abandoned.load(std::memory_order_acquire) && !m_done.load(std::memory_order_acquire)) {
        if (m_thread.joinable())
            m_thread.detach();
        return;
    }
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace scanreader
