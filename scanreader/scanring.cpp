/*
 * A bounded ring of whole scans with one writer and one reader. The head and tail count scans
 * written and read since the start and only grow, so a slot is a count modulo the capacity. The
 * reader calls writable(), fills the slots, then calls written(). The consumer calls readable() or
 * waitFor(), then read(). Neither side's counter is ever moved by the other.
 */
#include "scanring.h"

#include <algorithm>
#include <chrono>

namespace scanreader {

ScanRing::ScanRing(std::int32_t channels, std::int64_t scans)
    : m_channels(channels)
    , m_capacity(scans)
    , m_samples(new std::int32_t[std::size_t(scans) * std::size_t(channels)])
{
}

std::int32_t *ScanRing::writable(std::int64_t &scans)
{
    const std::int64_t head = m_head.load(std::memory_order_relaxed);
    // Head minus tail is the number of scans held. The acquire on the tail pairs with read()'s
    // release, so the consumer is done with freed slots before they are overwritten.
    const std::int64_t free = m_capacity - (head - m_tail.load(std::memory_order_acquire));
    const std::int64_t at = head % m_capacity;
    // Capped at the array's end so the room never wraps: with capacity 8, head 10 and tail 5, that
    // is 3 free at slot 2, so 3 scans; with tail 9, 7 are free but only 6 reach the end.
    scans = std::min(free, m_capacity - at);
    return m_samples.get() + at * m_channels;
}

void ScanRing::written(std::int64_t scans)
{
    // Only the reader moves the head, so a load and a store suffice; the release publishes the
    // samples to the consumer's acquire.
    m_head.store(m_head.load(std::memory_order_relaxed) + scans, std::memory_order_release);
    m_ready.notify_one();
}

void ScanRing::close()
{
    m_closed.store(true, std::memory_order_release);
    m_ready.notify_one();
}

const std::int32_t *ScanRing::readable(std::int64_t &scans, int timeoutMs)
{
    const std::int64_t tail = m_tail.load(std::memory_order_relaxed);
    const auto ready = [&] {
        return m_head.load(std::memory_order_acquire) > tail || m_closed.load(std::memory_order_acquire);
    };
    if (!ready()) {
        std::unique_lock lock(m_mutex);
        // Returns on a wake-up or at the timeout, whichever comes first; the count below is taken
        // afresh either way.
        m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    const std::int64_t at = tail % m_capacity;
    // Zero after a timeout, or once closed with nothing left; either gives nullptr.
    scans = std::min(m_head.load(std::memory_order_acquire) - tail, m_capacity - at);
    return scans > 0 ? m_samples.get() + at * m_channels : nullptr;
}

void ScanRing::read(std::int64_t scans)
{
    // Only the consumer moves the tail; the release hands the freed slots back to writable().
    m_tail.store(m_tail.load(std::memory_order_relaxed) + scans, std::memory_order_release);
}

std::int64_t ScanRing::waitFor(std::int64_t scans, int timeoutMs)
{
    const auto ready = [&] { return available() >= scans || m_closed.load(std::memory_order_acquire); };
    if (!ready()) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    return available();
}

std::int64_t ScanRing::available() const
{
    return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
}

bool ScanRing::closedAndEmpty() const
{
    // Closed first: every scan written before the close is then counted in the head.
    return m_closed.load(std::memory_order_acquire)
           && m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_relaxed);
}

} // namespace scanreader
