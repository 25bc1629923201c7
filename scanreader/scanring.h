#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace scanreader {

/// Whole scans between the card's reader and whoever takes them (a file's
/// writer, a script): a bounded ring, filled by one thread and drained by
/// another. The reader never waits on a lock: a consumer held back by the
/// system must not hold it back too.
class ScanRing
{
public:
    ScanRing(std::int32_t channels, std::int64_t scans);

    /// Room for whole scans at the write position, without wrapping: where
    /// and how many scans. The reader's side.
    std::int32_t *writable(std::int64_t &scans);
    void written(std::int64_t scans);
    /// No more scans will come. The reader's side.
    void close();
    /// Scans ready at the read position, without wrapping; waits up to
    /// timeoutMs for some. nullptr with 0 scans when none. The consumer's side.
    const std::int32_t *readable(std::int64_t &scans, int timeoutMs);
    void read(std::int64_t scans);
    /// Waits up to timeoutMs until at least scans scans are ready or the ring
    /// is closed; the scans ready. The consumer's side.
    std::int64_t waitFor(std::int64_t scans, int timeoutMs);
    /// Scans ready to be read now.
    std::int64_t available() const;
    /// Scans read (taken by the consumer) since the start: the index of the
    /// next scan to be read.
    std::int64_t position() const { return m_tail.load(std::memory_order_acquire); }
    bool closed() const { return m_closed.load(std::memory_order_acquire); }
    bool closedAndEmpty() const;
    std::int64_t capacityScans() const { return m_capacity; }
    std::int32_t channels() const { return m_channels; }

private:
    const std::int32_t m_channels;
    const std::int64_t m_capacity;
    /// Left unset: the system gives a page only once the reader writes it,
    /// so a ring of hours costs nothing until it fills.
    std::unique_ptr<std::int32_t[]> m_samples;
    std::atomic<std::int64_t> m_head{0};   ///< scans written in all
    std::atomic<std::int64_t> m_tail{0};   ///< scans read in all
    std::atomic<bool> m_closed{false};
    // Only the consumer takes the lock, to sleep until scans come; the reader
    // wakes it without the lock, and a wake-up lost in between costs one
    // timeout at most.
    std::mutex m_mutex;
    std::condition_variable m_ready;
};

} // namespace scanreader
