#include "recording.h"

#include "partfile.h"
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

/// A CSV file, rows as the console's "Save samples..." lays them out. Whole
/// rows only ever reach the file, so a .part left by a crash ends with a
/// whole line, and a failed write is cut back to the last one.
class CsvSink : public Sink
{
public:
    CsvSink(const Options &options, device::Card &card)
        : m_rows(options.firstChannel, options.lastChannel, options.scansPerSecond(), device::cardfacts::scanRangeCode,
                 options.format == Format::CsvMillivolts ? samples::CsvColumns::RawAndMillivolts
                                                          : samples::CsvColumns::Raw,
                 card)
        , m_file(options.output)
        , m_channels(options.channels())
    {
        m_block.resize(csvBlockBytes + m_rows.rowBytes() + 64);
    }

    bool open() override { return m_file.open(); }

    bool begin() override
    {
        m_blockSize = std::size_t(m_rows.appendHeader(m_block.data()) - m_block.data());
        return writeBlock();
    }

    void numberFrom(std::int64_t scan) override { m_numberOffset = scan - m_scansTaken; }

    bool write(const std::int32_t *samples, std::int64_t scans) override
    {
        for (std::int64_t i = 0; i < scans; ++i) {
            char *out = m_rows.appendRow(m_block.data() + m_blockSize, m_scansTaken + m_numberOffset,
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

    samples::SampleCsvRows m_rows;
    PartFile m_file;
    const std::int32_t m_channels;
    std::vector<char> m_block;
    std::size_t m_blockSize = 0;
    std::int64_t m_scansTaken = 0;    ///< scans laid out, in the file or the block
    std::int64_t m_numberOffset = 0;  ///< a row's scan number less its index in the file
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
    // The recording opened it already, to hold it from the start.
    bool open() override { return m_file.isOpen() || m_file.open(); }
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
                   options.scansPerSecond(), device::cardfacts::scanRangeCode,
                   std::max<std::int64_t>(1, std::llround(std::floor(options.scansPerSecond() / 4))))
        , m_channels(options.channels())
    {
        // A recording of days must not keep a directory entry per member in memory.
        if (!m_file.direct())
            m_writer.spillMembersTo(m_file.partPath() + ".members");
        m_writer.addGlobalMetadata("card library", source);
    }

    bool open() override { return m_file.open(); }
    bool begin() override { return m_writer.open(); }
    void describe(const std::string &key, const std::string &value) override
    {
        m_writer.addGlobalMetadata(key, value);
    }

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

namespace {

/// What the scan reader asks of the card for options.
scanreader::ScanSettings scanSettings(const Options &options)
{
    scanreader::ScanSettings settings;
    settings.firstChannel = options.firstChannel;
    settings.lastChannel = options.lastChannel;
    settings.rate = options.rate;
    settings.divisor = options.divisor;
    settings.limit = options.scanLimit();
    settings.ringScans = ringScans(options);
    // With a trigger, the count starts at the event: the writer ends the recording.
    if (options.trigger)
        settings.limit.reset();
    settings.ringFullNote = "the file was written too slowly: the ring before it was full";
    return settings;
}

Ending endingOf(scanreader::ReaderEnding ending)
{
    switch (ending) {
    case scanreader::ReaderEnding::Reached:
        return Ending::Reached;
    case scanreader::ReaderEnding::Stopped:
        return Ending::Stopped;
    case scanreader::ReaderEnding::CardFault:
        return Ending::CardFault;
    case scanreader::ReaderEnding::Overflow:
        return Ending::Overflow;
    }
    return Ending::CardFault;
}

} // namespace

Recording::Recording(const Options &options, device::Card &card, std::int32_t handle, Sink &sink)
    : m_options(options)
    , m_sink(sink)
    , m_reader(card, handle, scanSettings(options),
               [this](scanreader::ReaderEnding ending, const std::string &fault) { end(endingOf(ending), fault); })
{
}

void Recording::end(Ending ending, const std::string &fault)
{
    {
        const std::lock_guard lock(m_endMutex);
        // The first fault is what the run reports; a stop or the count reached
        // only while no fault came.
        if (!m_endSet || (isFault(ending) && !isFault(m_ending))) {
            m_ending = ending;
            m_fault = fault;
            m_endSet = true;
        }
    }
    m_reader.stop();
}

void Recording::start()
{
    // A scan the card refused has ended already, with its ring closed: the
    // writer finds nothing to write and finishes the file.
    m_reader.start();
    m_writer = std::thread([this] { writeFile(); });
}

void Recording::writeFile()
{
    auto lastFlush = Clock::now();
    bool failed = false;
    for (;;) {
        std::int64_t scans = 0;
        const std::int32_t *samples = m_reader.ring().readable(scans, 50);
        if (samples && !failed) {
            if (!m_sink.write(samples, scans)) {
                failed = true;
                if (m_sink.readerGone())
                    end(Ending::ReaderGone, {});
                else
                    end(Ending::WriteFailed, m_sink.error());
            }
            m_reader.ring().read(scans);
            m_progress.scansWritten = m_sink.scansInFile();
            m_progress.bytes = m_sink.bytes();
            if (!failed && m_sink.limitReached())
                end(Ending::Reached, {});
        } else if (samples) {
            m_reader.ring().read(scans);  // dropped: the file has stopped at its last whole scan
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
        m_progress.scansRead = m_reader.scansRead();
        if (m_reader.ring().closedAndEmpty())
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

void Recording::abandonHungReader()
{
    // The reader is inside the card, not in the ring: the writer takes what
    // the ring holds, and ends.
    m_reader.abandonIfHung();
}

void Recording::join()
{
    m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
}

} // namespace recorder
