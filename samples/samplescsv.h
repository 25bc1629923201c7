#pragma once

#include "atomicfile.h"
#include "card.h"
#include "millivolttable.h"
#include "procedures.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace samples {

using procedures::AcquisitionRecord;

/// Which columns a samples CSV carries.
enum class CsvColumns {
    Raw,                ///< the raw codes
    RawAndMillivolts,   ///< the raw codes, then each channel in millivolts
};

/// Lays out the rows of a samples CSV, as the console saves an acquisition
/// and the recorder streams a scan: the header row, and one row per scan from
/// its samples. Shared by both, so that the two files follow the same rules
/// (see SampleCsvWriter).
class SampleCsvRows
{
public:
    /// Scans hold channels firstChannel..lastChannel, taken at scansPerSecond
    /// and converted in rangeCode; card gives the readings in millivolts.
    SampleCsvRows(std::int32_t firstChannel, std::int32_t lastChannel, double scansPerSecond,
                  std::int32_t rangeCode, CsvColumns columns, device::Card &card);
    /// The same, with the readings from a table shared with others (its range the scan's).
    SampleCsvRows(std::int32_t firstChannel, std::int32_t lastChannel, double scansPerSecond,
                  CsvColumns columns, device::MillivoltTable &millivolts);

    /// Channels in each scan.
    std::int32_t channels() const { return m_channels; }
    /// The most bytes a row, or the header, can take.
    std::size_t rowBytes() const { return m_rowBytes; }
    /// Lays out the header row at out; returns its end.
    char *appendHeader(char *out) const;
    /// Lays out the row of scan number scan (negative before a trigger's
    /// event, whose scan is 0), whose samples start at sample; returns its end.
    char *appendRow(char *out, std::int64_t scan, const std::int32_t *sample);

private:
    /// A number's text, kept for the raw codes a converter gives.
    struct Text
    {
        char bytes[31];
        std::uint8_t size;
    };

    SampleCsvRows(std::int32_t firstChannel, std::int32_t lastChannel, double scansPerSecond,
                  CsvColumns columns, std::unique_ptr<device::MillivoltTable> own,
                  device::MillivoltTable *shared = nullptr);
    char *appendTime(char *out, std::int64_t scan) const;
    char *appendReading(char *out, std::int32_t raw);

    const std::int32_t m_firstChannel;
    const std::int32_t m_channels;
    const double m_scansPerSecond;
    const CsvColumns m_columns;
    /// The readings, when no table was given to share.
    std::unique_ptr<device::MillivoltTable> m_ownMillivolts;
    device::MillivoltTable &m_millivolts;
    std::size_t m_rowBytes = 0;
    // Where the scan period is a whole number of 10^-m_timeDecimals s, the
    // time is written from integers: m_timeStep of those units per scan.
    std::int64_t m_timeStep = 0;
    int m_timeDecimals = 0;
    // Texts of the raw codes 0..65535 and of their readings, each made
    // once, when first met.
    std::vector<Text> m_rawTexts;
    std::vector<Text> m_readingTexts;
    std::vector<bool> m_known;
};

/// Writes an acquisition's samples as CSV (RFC 4180: comma-separated, CRLF
/// line ends, '.' as decimal point whatever the locale): a header row
/// "scan,time_s,ch0,...,ch15", then one row per whole scan with its number
/// from 0, its time from the scan's start at the paced scan rate, and the raw
/// codes as the card returned them. With millivolts, each channel's reading
/// through the card's ADV in the scan's range follows, as "ch0_mV", ...; a
/// reading that is not a finite number is left empty. A last scan that is not
/// whole is left out.
///
/// The file appears under its name only once whole: it is written to a
/// temporary file beside it in large blocks, and renamed into place by
/// commit(). A cancel or a failure leaves any file of that name as it was.
/// Rows are laid out a slice at a time on the caller's thread (the card's ADV
/// is called there); each full block goes to the file on a thread of the
/// writer's own while the next is laid out, so a slow disk never holds the
/// caller for longer than a slice.
class SampleCsvWriter
{
public:
    using Columns = CsvColumns;

    /// Bytes gathered before they go to the file in one write.
    static constexpr std::size_t blockBytes = 4 << 20;

    /// The samples are read from acquisition.samples as the writing goes on;
    /// they must stay as they are until it ends. path is UTF-8.
    SampleCsvWriter(const AcquisitionRecord &acquisition, Columns columns, device::Card &card,
                    std::string path);
    /// The same, with the readings from a table shared with others, of the
    /// acquisition's range.
    SampleCsvWriter(const AcquisitionRecord &acquisition, Columns columns,
                    device::MillivoltTable &millivolts, std::string path);
    ~SampleCsvWriter();
    SampleCsvWriter(const SampleCsvWriter &) = delete;
    SampleCsvWriter &operator=(const SampleCsvWriter &) = delete;

    /// Creates the temporary file and lays out the header; false, with the
    /// reason in error(), when the folder cannot take it.
    bool open();
    /// Lays out whole rows, and hands full blocks to the file, until about
    /// budget has passed; true while rows remain. false once all are laid out
    /// or the writing failed (see failed()).
    bool writeSlice(std::chrono::microseconds budget);
    /// Writes what is left, flushes to the disk and puts the file in place;
    /// false, with the reason in error(), when that fails. It waits for the
    /// disk: a window runs it on a thread of its own.
    bool commit();
    /// Gives up: the temporary file goes, an existing file stays as it was.
    void cancel();

    /// Whole scans in the file when it is done.
    std::int64_t scans() const { return m_scans; }
    /// Scans written so far.
    std::int64_t scansWritten() const { return m_next; }
    bool failed() const { return m_failed; }
    /// Why open, a slice or commit failed, naming the file.
    const std::string &error() const { return m_file.error(); }

private:
    enum class HandOver { Handed, Busy, Failed };
    /// Gives the full block to the file's thread, waiting for it until
    /// deadline, or for as long as it takes without one.
    HandOver handOver(std::optional<std::chrono::steady_clock::time_point> deadline);
    /// The file's thread: writes each block handed over, until stopped.
    void writeBlocks();
    /// Lets the file's thread finish its block and end.
    void stopWriting();

    const AcquisitionRecord m_acquisition;
    SampleCsvRows m_rows;
    console::AtomicFile m_file;
    const std::int32_t m_channels;
    const std::int64_t m_scans;
    std::int64_t m_next = 0;
    bool m_failed = false;
    std::vector<char> m_block;      ///< the block being laid out
    std::size_t m_blockSize = 0;    ///< bytes in m_block

    // The file's thread and the block it writes, shared under m_mutex.
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_wake;     ///< a block to write, or the end
    std::condition_variable m_idle;     ///< the block is written
    std::vector<char> m_pending;
    std::size_t m_pendingSize = 0;
    bool m_busy = false;                ///< m_pending is being written
    bool m_stop = false;
    bool m_writeFailed = false;
};

/// Writes the whole file at once, calling progress(scans written, scans in
/// all) after each slice of about 20 ms; progress returning false cancels. false, with the
/// reason in *error (empty after a cancel), when the file was not written.
bool writeSamplesCsv(const AcquisitionRecord &acquisition, SampleCsvWriter::Columns columns,
                     device::Card &card, const std::string &path,
                     const std::function<bool(std::int64_t, std::int64_t)> &progress,
                     std::string *error);

} // namespace samples
