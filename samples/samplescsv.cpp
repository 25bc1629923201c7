/*
 * Turns an acquisition's samples into CSV text and writes it to an atomic file through a thread of
 * its own. SampleCsvRows lays the header and rows out into a caller's buffer. It copies
 * precomputed texts for raw codes, caches the text of each reading, and writes times from integers
 * when the scan rate allows. SampleCsvWriter fills one block at a time on the caller's thread in
 * writeSlice. It hands each full block to the writer thread by swapping m_block and m_pending
 * under m_mutex, and commit hands over the last block, stops the thread and puts the file in
 * place. open must run before writeSlice and commit; cancel and the destructor stop the thread.
 * writeSamplesCsv runs the whole sequence in one call, with progress reports.
 */
#include "samplescsv.h"

#include "cardfacts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace samples {

namespace {

/// The card's pacer clock: a scan takes a whole number of its ticks.
constexpr std::int64_t pacerClockHz = device::cardfacts::pacerClockHz;
/// Rows written between two looks at the clock.
constexpr std::int64_t rowsPerClockCheck = 256;
/// Raw codes whose texts are kept: any 16-bit converter's.
constexpr std::int32_t keptCodes = device::cardfacts::widestConverterCodes;
/// The longest text of a 64-bit integer or of a double, in its shortest form.
constexpr std::size_t numberBytes = 24;

template <typename T>
char *appendNumber(char *out, T value)
{
    // to_chars writes only the characters it needs, within numberBytes + 8 bytes of out, and adds
    // no terminator; the returned pointer is the text's end.
    return std::to_chars(out, out + numberBytes + 8, value).ptr;
}

char *appendText(char *out, std::string_view text)
{
    // No bounds check: the caller's buffer must have room, which rowBytes() sizes for rows.
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

} // namespace

// Builds a table for rangeCode from card and delegates; shared stays null, so m_millivolts refers
// to the owned table.
SampleCsvRows::SampleCsvRows(std::int32_t firstChannel, std::int32_t lastChannel,
                             double scansPerSecond, std::int32_t rangeCode, CsvColumns columns,
                             device::Card &card)
    : SampleCsvRows(firstChannel, lastChannel, scansPerSecond, columns,
                    std::make_unique<device::MillivoltTable>(card, rangeCode))
{
}

// Passes no owned table, so m_millivolts refers to the caller's table for the whole life of this
// object.
SampleCsvRows::SampleCsvRows(std::int32_t firstChannel, std::int32_t lastChannel,
                             double scansPerSecond, CsvColumns columns,
                             device::MillivoltTable &millivolts)
    : SampleCsvRows(firstChannel, lastChannel, scansPerSecond, columns, nullptr, &millivolts)
{
}

// m_ownMillivolts is declared before m_millivolts, so it is set before the reference binds to it.
// m_channels is at least 1 even when lastChannel < firstChannel, so no per-channel division sees
// zero.
SampleCsvRows::SampleCsvRows(std::int32_t firstChannel, std::int32_t lastChannel,
                             double scansPerSecond, CsvColumns columns,
                             std::unique_ptr<device::MillivoltTable> own,
                             device::MillivoltTable *shared)
    : m_firstChannel(firstChannel)
    , m_channels(std::max(1, lastChannel - firstChannel + 1))
    , m_scansPerSecond(scansPerSecond)
    , m_columns(columns)
    , m_ownMillivolts(std::move(own))
    , m_millivolts(shared ? *shared : *m_ownMillivolts)
{
    // One field (raw) or two fields (raw and millivolts) per channel, each at most numberBytes
    // plus a comma.
    const std::size_t channelBytes =
        (numberBytes + 1) * (m_columns == CsvColumns::RawAndMillivolts ? 2 : 1);
    // Worst case: scan number and time each with a separator, the channel fields, then CRLF.
    // Example: 16 channels with millivolts give 2*25 + 16*50 + 2 = 852 bytes.
    m_rowBytes = 2 * (numberBytes + 1) + std::size_t(m_channels) * channelBytes + 2;

    // The texts of the codes a converter gives, so that a sample costs a copy.
    m_rawTexts.resize(keptCodes);
    // Each code 0..keptCodes-1 gets its decimal text once, so appendRow copies instead of
    // converting.
    for (std::int32_t raw = 0; raw < keptCodes; ++raw) {
        Text &text = m_rawTexts[std::size_t(raw)];
        text.size = std::uint8_t(appendNumber(text.bytes, raw) - text.bytes);
    }

    // Every rate the card's pacer gives, 5,000,000 / ticks scans/s, has a
    // period of ticks x 2 units of 10^-7 s: each time is an exact decimal of
    // at most 7 places, written from integers.
    const double rate = m_scansPerSecond;
    // Rate 0, negative, infinite or NaN skips both integer schemes, leaving m_timeStep 0, so times
    // are written as doubles.
    if (rate > 0 && std::isfinite(rate)) {
        const double ticks = std::round(double(pacerClockHz) / rate);
        // The rate must come back exactly from a whole tick count. With the clock given above,
        // 50,000 scans/s is 100 ticks and gives a step of 200 units of 10^-7 s. The 2^40 cap keeps
        // scan * m_timeStep well inside int64 for long runs.
        if (ticks >= 1 && ticks <= double(std::int64_t{1} << 40) && double(pacerClockHz) / ticks == rate) {
            m_timeStep = static_cast<std::int64_t>(ticks) * (10'000'000 / pacerClockHz);
            m_timeDecimals = 7;
        }
    }
    // Any other rate that divides a power of ten, such as 6,250 scans/s (16
    // units of 10 us), does too.
    std::int64_t power = 1;
    // Only whole rates are tried, against powers of ten from 10^0 to 10^9. Example: 6250 fails at
    // 10,000 (remainder 3750) and divides 100,000, which gives 5 decimals and a step of 16. A rate
    // such as 3 never divides, so its step stays 0.
    for (int decimals = 0; m_timeStep == 0 && decimals <= 9 && rate >= 1 && rate == std::floor(rate);
         ++decimals) {
        const auto whole = static_cast<std::int64_t>(rate);
        if (power % whole == 0) {
            m_timeStep = power / whole;
            m_timeDecimals = decimals;
            break;
        }
        power *= 10;
    }
}

// The column order matches appendRow: raw channels first, then the _mV columns.
char *SampleCsvRows::appendHeader(char *out) const
{
    out = appendText(out, "scan,time_s");
    for (std::int32_t i = 0; i < m_channels; ++i) {
        out = appendText(out, ",ch");
        out = appendNumber(out, m_firstChannel + i);
    }
    if (m_columns == CsvColumns::RawAndMillivolts) {
        for (std::int32_t i = 0; i < m_channels; ++i) {
            out = appendText(out, ",ch");
            out = appendNumber(out, m_firstChannel + i);
            out = appendText(out, "_mV");
        }
    }
    return appendText(out, "\r\n");
}

// m_rows is declared before m_channels and m_scans, so both read an already built row layout; the
// integer division drops a partial last scan.
SampleCsvWriter::SampleCsvWriter(const AcquisitionRecord &acquisition, Columns columns,
                                 device::Card &card, std::string path)
    : m_acquisition(acquisition)
    , m_rows(acquisition.firstChannel, acquisition.lastChannel, acquisition.scansPerSecond,
             acquisition.rangeCode, columns, card)
    , m_file(std::move(path))
    , m_channels(m_rows.channels())
    , m_scans(std::max(0, acquisition.samplesTaken) / m_channels)
{
}

SampleCsvWriter::SampleCsvWriter(const AcquisitionRecord &acquisition, Columns columns,
                                 device::MillivoltTable &millivolts, std::string path)
    : m_acquisition(acquisition)
    , m_rows(acquisition.firstChannel, acquisition.lastChannel, acquisition.scansPerSecond,
             columns, millivolts)
    , m_file(std::move(path))
    , m_channels(m_rows.channels())
    , m_scans(std::max(0, acquisition.samplesTaken) / m_channels)
{
}

// Joins the writer thread, so the thread never runs on a destroyed m_pending or m_file.
SampleCsvWriter::~SampleCsvWriter()
{
    stopWriting();
}

// Joins any thread left from an earlier open before the flags are reset under it.
bool SampleCsvWriter::open()
{
    stopWriting();
    m_next = 0;
    m_failed = false;
    if (!m_file.open()) {
        m_failed = true;
        return false;
    }
    // Room for blockBytes plus one more row plus slack, because a row that starts below blockBytes
    // may end past it. m_pending has the same size, so swapping keeps both buffers large enough.
    m_block.resize(blockBytes + m_rows.rowBytes() + 64 * std::size_t(m_channels));
    m_pending.resize(m_block.size());
    // The header opens the first block and counts toward its fill.
    m_blockSize = std::size_t(m_rows.appendHeader(m_block.data()) - m_block.data());

    m_busy = false;
    m_stop = false;
    m_writeFailed = false;
    // Starts the thread last, once the flags it reads are reset.
    m_writer = std::thread([this] { writeBlocks(); });
    return true;
}

void SampleCsvWriter::writeBlocks()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // m_busy is tested before m_stop, so a block handed over just before a stop is still
        // written.
        m_wake.wait(lock, [this] { return m_busy || m_stop; });
        if (m_busy) {
            // The disk write runs without the lock, so handOver and stopWriting can take it while
            // the write runs.
            lock.unlock();
            const bool written = m_file.write(std::string_view(m_pending.data(), m_pendingSize));
            lock.lock();
            // A write failure sticks until the next open; handOver and stopWriting turn it into
            // m_failed.
            m_writeFailed = m_writeFailed || !written;
            m_busy = false;
            m_idle.notify_all();
        } else {
            return;
        }
    }
}

void SampleCsvWriter::stopWriting()
{
    // Does nothing without a running thread, so it may be called repeatedly, from cancel, commit,
    // open and the destructor.
    if (!m_writer.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
    // A failed block write only shows after the join; it moves into m_failed here.
    if (m_writeFailed)
        m_failed = true;
}

SampleCsvWriter::HandOver
SampleCsvWriter::handOver(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::unique_lock lock(m_mutex);
    const auto idle = [this] { return !m_busy; };
    // Without a deadline it waits as long as the previous block takes; commit uses this.
    if (!deadline)
        m_idle.wait(lock, idle);
    else if (!m_idle.wait_until(lock, *deadline, idle))
        return HandOver::Busy;  // the last block is still going to the disk
    if (m_writeFailed) {
        m_failed = true;
        return HandOver::Failed;
    }
    // The block just written becomes the new empty block, so no bytes are copied.
    m_block.swap(m_pending);
    m_pendingSize = m_blockSize;
    m_blockSize = 0;
    m_busy = true;
    m_wake.notify_one();
    return HandOver::Handed;
}

char *SampleCsvRows::appendReading(char *out, std::int32_t raw)
{
    const auto append = [](char *to, double reading) {
        // Not a number: the field stays empty, which every reader takes as missing.
        return std::isfinite(reading) ? appendNumber(to, reading) : to;
    };
    // Codes outside the cache range are converted every time.
    if (raw < 0 || raw >= keptCodes)
        return append(out, m_millivolts(raw));
    // The cache is allocated only on the first reading, so raw-only files never allocate it.
    if (m_readingTexts.empty()) {
        m_readingTexts.resize(keptCodes);
        m_known.assign(keptCodes, false);
    }
    Text &text = m_readingTexts[std::size_t(raw)];
    if (!m_known[std::size_t(raw)]) {
        text.size = std::uint8_t(append(text.bytes, m_millivolts(raw)) - text.bytes);
        m_known[std::size_t(raw)] = true;
    }
    // Whole slots are copied: a fixed size copies faster than the text's own.
    std::memcpy(out, text.bytes, sizeof text.bytes);
    // Only the text's own length advances out; the extra bytes copied are overwritten by the next
    // field.
    return out + text.size;
}

// Example at 6250 scans/s (step 16, 5 decimals): scan 1 gives units 16, which becomes "0.00016".
// Scan 3125 gives units 50,000, with whole part 0 and fraction 50,000; that trims to 5 with one
// digit, which gives "0.5".
char *SampleCsvRows::appendTime(char *out, std::int64_t scan) const
{
    // The exact decimal where the period allows it (0.00016 for the second
    // scan at 6,250 scans/s); else the shortest text that reads back as the
    // same double as scan / scansPerSecond.
    if (scan < 0 && m_timeStep != 0) {
        // Before a trigger's event: the time counts back from it.
        *out++ = '-';
        // Negation is safe here because the double path below handles any scan the step would
        // overflow.
        return appendTime(out, -scan);
    }
    // Either no integer step exists or scan * m_timeStep would overflow int64; the double path
    // then writes the sign itself.
    if (m_timeStep == 0 || scan > std::numeric_limits<std::int64_t>::max() / m_timeStep)
        return appendNumber(out, double(scan) / m_scansPerSecond);
    static constexpr std::int64_t powers[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000,
                                              10'000'000, 100'000'000, 1'000'000'000};
    const std::int64_t units = scan * m_timeStep;
    const std::int64_t one = powers[m_timeDecimals];
    out = appendNumber(out, units / one);
    std::int64_t fraction = units % one;
    if (fraction == 0)
        return out;
    int digits = m_timeDecimals;
    // fraction is non-zero here, so the trimming loop ends.
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    *out++ = '.';
    char *end = out + digits;
    // Runs once per digit even after fraction reaches 0, which writes the leading zeros: 16 with 5
    // digits gives "00016".
    for (char *at = end; at > out; fraction /= 10)
        *--at = char('0' + fraction % 10);
    return end;
}

// sample must point at m_channels values for this scan.
char *SampleCsvRows::appendRow(char *out, std::int64_t scan, const std::int32_t *sample)
{
    out = appendNumber(out, scan);
    *out++ = ',';
    out = appendTime(out, scan);
    for (std::int32_t i = 0; i < m_channels; ++i) {
        *out++ = ',';
        const std::int32_t raw = sample[i];
        if (raw >= 0 && raw < keptCodes) {
            const Text &text = m_rawTexts[std::size_t(raw)];
            std::memcpy(out, text.bytes, 8);  // 65535 is five digits: the first 8 bytes hold it
            out += text.size;
        } else {
            // Codes outside the cache, negative ones included, are converted in full.
            out = appendNumber(out, raw);
        }
    }
    if (m_columns == CsvColumns::RawAndMillivolts) {
        for (std::int32_t i = 0; i < m_channels; ++i) {
            *out++ = ',';
            out = appendReading(out, sample[i]);
        }
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Without a running thread (before open, or after commit or cancel) no rows are laid out.
bool SampleCsvWriter::writeSlice(std::chrono::microseconds budget)
{
    if (m_failed || !m_writer.joinable())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (m_next < m_scans) {
        // A full block goes to the thread before more rows are added. Busy ends the slice with the
        // block kept, and the next slice tries again.
        if (m_blockSize >= blockBytes) {
            const HandOver handed = handOver(deadline);
            if (handed == HandOver::Failed)
                return false;
            if (handed == HandOver::Busy)
                break;
        }
        // Rows are laid out in batches of rowsPerClockCheck between clock reads.
        const std::int64_t end = std::min(m_scans, m_next + rowsPerClockCheck);
        char *out = m_block.data() + m_blockSize;
        // The block has room for one row past blockBytes.
        for (; m_next < end && std::size_t(out - m_block.data()) < blockBytes; ++m_next)
            out = m_rows.appendRow(out, m_next, m_acquisition.samples + m_next * m_channels);
        m_blockSize = std::size_t(out - m_block.data());
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // False when every scan is laid out, though not yet written; commit finishes the rest.
    return m_next < m_scans;
}

// Refuses until writeSlice has laid out every scan.
bool SampleCsvWriter::commit()
{
    if (m_failed || m_next < m_scans || !m_writer.joinable())
        return false;
    // The last block is handed over with no deadline. stopWriting then lets the thread write it
    // before the join and picks up its failure.
    if (m_blockSize > 0
        && handOver(std::nullopt) != HandOver::Handed)
        return false;
    stopWriting();
    if (m_failed)
        return false;
    // The rename into place; a failure here leaves m_failed set with the file's error.
    if (!m_file.commit()) {
        m_failed = true;
        return false;
    }
    return true;
}

// The thread is stopped before the abort, so no write is running against the removed temporary
// file.
void SampleCsvWriter::cancel()
{
    stopWriting();
    m_file.abort();
    // Drops the unwritten rows, so a later commit has no block to hand over.
    m_blockSize = 0;
}

// Drives open, slices, commit and progress on the calling thread. A cancel and a failure both
// return false, and only a failure leaves text in *error.
bool writeSamplesCsv(const AcquisitionRecord &acquisition, SampleCsvWriter::Columns columns,
                     device::Card &card, const std::string &path,
                     const std::function<bool(std::int64_t, std::int64_t)> &progress,
                     std::string *error)
{
    SampleCsvWriter writer(acquisition, columns, card, path);
    const auto fail = [&] {
        if (error)
            *error = writer.error();
        return false;
    };
    if (!writer.open())
        return fail();
    // A slice long enough to fill a block or two between progress reports.
    while (writer.writeSlice(std::chrono::milliseconds(20))) {
        // progress returning false cancels the save and clears *error, which marks the result as a
        // cancel rather than a failure.
        if (progress && !progress(writer.scansWritten(), writer.scans())) {
            writer.cancel();
            if (error)
                error->clear();
            return false;
        }
    }
    // writeSlice also returns false after a failed write, so failed() is checked before commit.
    if (writer.failed() || !writer.commit())
        return fail();
    if (progress)
        progress(writer.scansWritten(), writer.scans());
    return true;
}

} // namespace samples
