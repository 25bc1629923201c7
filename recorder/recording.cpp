#include "recording.h"

#include "partfile.h"
#include "platform.h"
#include "samplescsv.h"
#include "sigroksession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace recorder {

namespace {

using Clock = std::chrono::steady_clock;

/// Bytes gathered before they go to the file in one write.
constexpr std::size_t csvBlockBytes = 256 * 1024;
/// The writer hands what it has to the file, and the file to the disk, at
/// least this often.
constexpr auto flushInterval = std::chrono::milliseconds(500);
/// What a sample holds until the card writes it: no converter's code.
constexpr std::int32_t notStored = std::numeric_limits<std::int32_t>::min();
/// The longest time between two polls of the card, as the console's tick.
constexpr double longestTickSeconds = 0.02;

/// A CSV file, rows as the console's "Save samples..." lays them out. Whole
/// rows only ever reach the file, so a .part left by a crash ends with a
/// whole line, and a failed write is cut back to the last one.
class CsvSink : public Sink
{
public:
    CsvSink(const Options &options, device::Card &card)
        : m_rows(options.firstChannel, options.lastChannel, options.scansPerSecond(), scanRangeCode,
                 options.format == Format::CsvMillivolts ? procedures::CsvColumns::RawAndMillivolts
                                                          : procedures::CsvColumns::Raw,
                 card)
        , m_file(options.output)
        , m_channels(options.channels())
    {
        m_block.resize(csvBlockBytes + m_rows.rowBytes() + 64);
    }

    bool begin() override
    {
        if (!m_file.open())
            return false;
        m_blockSize = std::size_t(m_rows.appendHeader(m_block.data()) - m_block.data());
        return writeBlock();
    }

    bool write(const std::int32_t *samples, std::int64_t scans) override
    {
        for (std::int64_t i = 0; i < scans; ++i) {
            char *out = m_rows.appendRow(m_block.data() + m_blockSize, m_scansTaken,
                                         samples + i * m_channels);
            m_blockSize = std::size_t(out - m_block.data());
            ++m_scansTaken;
            if (m_blockSize >= csvBlockBytes && !writeBlock())
                return false;
        }
        return true;
    }

    bool flush() override { return writeBlock() && (m_file.direct() || m_file.sync()); }

    bool finish(PartFile::Placement placement) override
    {
        if (!m_failed && !writeBlock())
            return finish(placement);
        if (m_failed && m_file.direct()) {
            // A pipe or a device keeps what it took; there is nothing to cut back.
            m_error = m_file.error();
            m_file.finish(placement);
            return m_readerGone;
        }
        if (m_failed) {
            // Cut back to the last whole row written, which freed the room
            // that the failed write took.
            const std::string reason = m_file.error();
            if (!m_file.truncate(m_file.size()))
                return false;
            m_error = reason;
        }
        if (!m_file.finish(placement)) {
            m_error = m_file.error();
            return false;
        }
        return true;
    }

    void discard() override { m_file.remove(); }
    const PartFile &file() const override { return m_file; }
    std::int64_t scansInFile() const override { return m_scansInFile; }
    std::uint64_t bytes() const override { return m_file.size(); }
    const std::string &error() const override { return m_error.empty() ? m_file.error() : m_error; }

private:
    bool writeBlock()
    {
        if (m_failed)
            return false;
        if (m_blockSize > 0 && !m_file.write(std::string_view(m_block.data(), m_blockSize))) {
            m_failed = true;
            m_readerGone = m_file.readerGone();
            return false;
        }
        m_blockSize = 0;
        m_scansInFile = m_scansTaken;
        return true;
    }

    procedures::SampleCsvRows m_rows;
    PartFile m_file;
    const std::int32_t m_channels;
    std::vector<char> m_block;
    std::size_t m_blockSize = 0;
    std::int64_t m_scansTaken = 0;    ///< scans laid out, in the file or the block
    std::int64_t m_scansInFile = 0;   ///< scans whose rows reached the file
    bool m_failed = false;
    std::string m_error;
};

/// The .part file as the sigrok session writer sees it. What a failed write
/// left stays, for the writer to finish up to its last whole chunk.
class PartOutput : public samples::OutputFile
{
public:
    explicit PartOutput(PartFile &file)
        : m_file(file)
    {
    }
    bool open() override { return m_file.open(); }
    bool write(std::string_view bytes) override { return m_file.write(bytes); }
    bool truncate(std::uint64_t size) override { return m_file.truncate(size); }
    bool commit() override { return m_file.finish(placement); }
    void abort() override {}
    const std::string &target() const override { return m_file.target(); }
    const std::string &error() const override { return m_file.error(); }

    /// Where commit() puts the file.
    PartFile::Placement placement = PartFile::Placement::Replace;

private:
    PartFile &m_file;
};

/// A sigrok session file. Its members are written a chunk of a quarter of a
/// second at a time, so that the file is flushed at least twice a second; the
/// zip's central directory comes only at its end, so its .part is read only
/// once salvaged (--salvage).
class SigrokSink : public Sink
{
public:
    SigrokSink(const Options &options, device::Card &card, const std::string &source)
        : m_file(options.output)
        , m_writer(card, makeOutput(), options.firstChannel, options.lastChannel,
                   options.scansPerSecond(), scanRangeCode,
                   std::max<std::int64_t>(1, std::llround(std::floor(options.scansPerSecond() / 4))))
        , m_channels(options.channels())
    {
        // A recording of days must not keep a directory entry per member in memory.
        if (!m_file.direct())
            m_writer.spillMembersTo(m_file.partPath() + ".members");
        m_writer.addGlobalMetadata("card library", source);
    }

    bool begin() override { return m_writer.open(); }

    bool write(const std::int32_t *samples, std::int64_t scans) override
    {
        return m_writer.write(samples, std::size_t(scans) * std::size_t(m_channels));
    }

    bool flush() override { return !m_writer.failed() && m_file.sync(); }

    bool finish(PartFile::Placement placement) override
    {
        m_output->placement = placement;
        if (!m_writer.failed() && m_writer.commit())
            return true;
        return m_writer.salvage();
    }

    void discard() override { m_file.remove(); }
    const PartFile &file() const override { return m_file; }
    std::int64_t scansInFile() const override { return m_writer.scansWritten(); }
    std::uint64_t bytes() const override { return m_file.size(); }
    const std::string &error() const override { return m_writer.error(); }

private:
    std::unique_ptr<samples::OutputFile> makeOutput()
    {
        auto output = std::make_unique<PartOutput>(m_file);
        m_output = output.get();
        return output;
    }

    PartFile m_file;
    PartOutput *m_output = nullptr;
    samples::SigrokSessionWriter m_writer;
    const std::int32_t m_channels;
};

} // namespace

std::unique_ptr<Sink> makeSink(const Options &options, device::Card &card, const std::string &source)
{
    if (options.format == Format::Sigrok)
        return std::make_unique<SigrokSink>(options, card, source);
    return std::make_unique<CsvSink>(options, card);
}

ScanRing::ScanRing(std::int32_t channels, std::int64_t scans)
    : m_channels(channels)
    , m_capacity(scans)
    , m_samples(std::size_t(scans) * std::size_t(channels))
{
}

std::int32_t *ScanRing::writable(std::int64_t &scans)
{
    const std::int64_t head = m_head.load(std::memory_order_relaxed);
    const std::int64_t free = m_capacity - (head - m_tail.load(std::memory_order_acquire));
    const std::int64_t at = head % m_capacity;
    scans = std::min(free, m_capacity - at);
    return m_samples.data() + at * m_channels;
}

void ScanRing::written(std::int64_t scans)
{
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
        m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    const std::int64_t at = tail % m_capacity;
    scans = std::min(m_head.load(std::memory_order_acquire) - tail, m_capacity - at);
    return scans > 0 ? m_samples.data() + at * m_channels : nullptr;
}

void ScanRing::read(std::int64_t scans)
{
    m_tail.store(m_tail.load(std::memory_order_relaxed) + scans, std::memory_order_release);
}

bool ScanRing::closedAndEmpty() const
{
    // Closed first: every scan written before the close is then counted in the head.
    return m_closed.load(std::memory_order_acquire)
           && m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_relaxed);
}

namespace {

std::int64_t ringScans(const Options &options)
{
    // At least a few of the card's FIFO, so that a poll always finds room.
    const double samples = std::max(ringSeconds * double(options.rate), 4.0 * cardFifoSamples);
    return std::int64_t(samples) / options.channels() + 1;
}

} // namespace

Recording::Recording(const Options &options, device::Card &card, std::int32_t handle, Sink &sink)
    : m_options(options)
    , m_card(card)
    , m_handle(handle)
    , m_sink(sink)
    , m_channels(options.channels())
    , m_limit(options.scanLimit())
    , m_ring(options.channels(), ringScans(options))
{
}

void Recording::end(Ending ending, const std::string &fault)
{
    const std::lock_guard lock(m_endMutex);
    // The first fault is what the run reports; a stop or the count reached
    // only while no fault came.
    if (!m_endSet || (isFault(ending) && !isFault(m_ending))) {
        m_ending = ending;
        m_fault = fault;
        m_endSet = true;
    }
    m_stopRequested = true;
}

void Recording::start()
{
    m_card.CAL(m_handle);
    if (m_card.TAD(m_handle, m_options.firstChannel, m_options.lastChannel, 0, 0, m_options.divisor) < 0) {
        end(Ending::CardFault, "the card refused to start the scan: ZK583_TAD returned an error");
        m_card.TAD_Stop(m_handle);
        m_ring.close();
        m_readerDone = true;
    } else {
        m_reader = std::thread([this] { readCard(); });
    }
    m_writer = std::thread([this] { writeFile(); });
}

std::string Recording::afterScan(std::int64_t scans) const
{
    // Scans are named by their index from 0, as in the file.
    if (scans == 0)
        return "before scan 0";
    char text[96];
    std::snprintf(text, sizeof text, "after scan %lld (%.6f s)", static_cast<long long>(scans - 1),
                  double(scans - 1) / m_options.scansPerSecond());
    return text;
}

void Recording::readCard()
{
    // The reader does little, but must do it in time; where the system does
    // not allow that, it runs as ordinary work.
    platform::raiseThreadPriority();
    // Poll often enough that the card's FIFO is at most a quarter full
    // between polls, and at least as often as the console's tick.
    const double fifoSeconds = double(cardFifoSamples) / double(m_options.rate);
    const auto tick = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(fifoSeconds / 4, 0.001, longestTickSeconds)));
    const auto stallLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(stalledScanSeconds, 4 / m_options.scansPerSecond())));
    auto next = Clock::now();
    auto previousPoll = next;
    auto lastDelivery = next;  // the latest poll that found a whole scan in the card
    std::int64_t scans = 0;
    bool ringFull = false;  // at the last poll, samples stayed in the card for want of room
    while (!m_stopRequested) {
        next += tick;
        const auto now = Clock::now();
        if (next < now)
            next = now;
        std::this_thread::sleep_until(next);
        if (m_stopRequested)
            break;
        entering("ZK583_TAD_Poll");
        const std::int32_t ready = m_card.TAD_Poll(m_handle);
        entering(nullptr);
        const auto polled = previousPoll;
        previousPoll = Clock::now();
        if (ready < 0) {
            end(Ending::CardFault, "the card failed: ZK583_TAD_Poll returned " + std::to_string(ready));
            break;
        }
        if (ready > cardFifoSamples - m_channels) {
            // A full FIFO (a full one drops whole scans, so it may hold up to
            // a scan less) lost samples that this computer did not read in time.
            char when[80];
            std::snprintf(when, sizeof when, ", %.3f s after the previous poll",
                          std::chrono::duration<double>(previousPoll - polled).count());
            end(Ending::Overflow, "the card's buffer overflowed " + afterScan(scans) + when
                                      + ": the host fell behind and samples were lost"
                                      + (ringFull ? " (the file was written too slowly: the ring before it was full)"
                                                  : ""));
            break;
        }
        if (ready >= m_channels) {
            lastDelivery = previousPoll;
        } else if (previousPoll - lastDelivery > stallLimit) {
            char what[80];
            std::snprintf(what, sizeof what, "no whole scan came in %.1f s ",
                          std::chrono::duration<double>(previousPoll - lastDelivery).count());
            end(Ending::CardFault, std::string("the card's scan stopped: ") + what + afterScan(scans));
            break;
        }
        // Only whole scans are read; the rest stays in the card.
        std::int64_t wanted = ready / m_channels;
        if (m_limit)
            wanted = std::min(wanted, *m_limit - scans);
        ringFull = false;
        while (wanted > 0) {
            std::int64_t room = 0;
            std::int32_t *to = m_ring.writable(room);
            // A full ring leaves the rest in the card until the writer catches up.
            const std::int64_t take = std::min(wanted, room);
            if (take <= 0) {
                ringFull = true;
                break;
            }
            const auto count = static_cast<std::int32_t>(take * m_channels);
            // What the card leaves unwritten keeps this value: a read that
            // stored less than it claims never reaches the file.
            std::fill(to, to + count, notStored);
            entering("ZK583_TAD_Read");
            const std::int32_t got = m_card.TAD_Read(m_handle, to, count);
            entering(nullptr);
            if (got != count) {
                end(Ending::CardFault, "the card failed: ZK583_TAD_Read gave " + std::to_string(got)
                                           + " of " + std::to_string(count) + " samples ready");
                break;
            }
            if (const std::int32_t *hole = std::find(to, to + count, notStored); hole != to + count) {
                end(Ending::CardFault, "the card failed: ZK583_TAD_Read returned " + std::to_string(got)
                                           + " but left sample " + std::to_string(hole - to)
                                           + " of them unwritten");
                break;
            }
            m_ring.written(take);
            scans += take;
            wanted -= take;
            m_progress.scansRead = scans;
        }
        if (m_limit && scans >= *m_limit) {
            end(Ending::Reached, {});
            break;
        }
    }
    // The card is put back on every path.
    entering("ZK583_TAD_Stop");
    m_card.TAD_Stop(m_handle);
    entering(nullptr);
    m_ring.close();
    m_readerDone = true;
}

void Recording::writeFile()
{
    auto lastFlush = Clock::now();
    bool failed = false;
    for (;;) {
        std::int64_t scans = 0;
        const std::int32_t *samples = m_ring.readable(scans, 50);
        if (samples && !failed) {
            if (!m_sink.write(samples, scans)) {
                failed = true;
                if (m_sink.readerGone())
                    end(Ending::ReaderGone, {});
                else
                    end(Ending::WriteFailed, m_sink.error());
            }
            m_ring.read(scans);
            m_progress.scansWritten = m_sink.scansInFile();
            m_progress.bytes = m_sink.bytes();
        } else if (samples) {
            m_ring.read(scans);  // dropped: the file has stopped at its last whole scan
        }
        if (!failed && Clock::now() - lastFlush >= flushInterval) {
            lastFlush = Clock::now();
            if (!m_sink.flush()) {
                failed = true;
                if (m_sink.readerGone())
                    end(Ending::ReaderGone, {});
                else
                    end(Ending::WriteFailed, m_sink.error());
            }
            m_progress.scansWritten = m_sink.scansInFile();
            m_progress.bytes = m_sink.bytes();
        }
        if (m_ring.closedAndEmpty())
            break;
    }
    // A recording that ended in a fault never replaces a file that is
    // there, nor does one that was asked not to.
    bool keep = m_options.noClobber;
    {
        const std::lock_guard lock(m_endMutex);
        keep = keep || isFault(m_ending);
    }
    if (!m_sink.finish(keep ? PartFile::Placement::Beside : PartFile::Placement::Replace))
        end(Ending::WriteFailed, m_sink.error());
    m_progress.scansWritten = m_sink.scansInFile();
    m_progress.bytes = m_sink.bytes();
    m_writerDone = true;
}

void Recording::entering(const char *name)
{
    // The time first: whoever sees the name sees a time at least as new.
    if (name)
        m_callSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    m_callName.store(name, std::memory_order_release);
}

void Recording::abandonHungReader()
{
    if (m_readerAbandoned || m_readerDone)
        return;
    const char *name = m_callName.load(std::memory_order_acquire);
    if (!name)
        return;
    const Clock::time_point since{Clock::duration(m_callSince.load(std::memory_order_relaxed))};
    const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
    if (seconds < hungCallSeconds)
        return;
    char message[160];
    std::snprintf(message, sizeof message, "the card did not return from %s in %.0f s, so the scan could not be "
                  "stopped", name, hungCallSeconds);
    end(Ending::CardFault, message);
    m_readerAbandoned = true;
    // The reader is inside the card, not in the ring: the writer takes what
    // the ring holds, and ends.
    m_ring.close();
}

void Recording::join()
{
    if (m_readerAbandoned && !m_readerDone)
        m_reader.detach();
    if (m_reader.joinable())
        m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
}

} // namespace recorder
