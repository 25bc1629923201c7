/*
 * Builds and drives a save of an acquisition's samples behind the SampleSave interface, whatever
 * the file type. makeSampleSave sends both CSV formats to CsvSave, with raw or raw-plus-millivolt
 * columns, and every other format to SigrokSave. Each save first builds a Readings, which borrows
 * the caller's millivolt table or makes one for the acquisition's range, and then builds its
 * writer on that table; so each class must declare Readings before its writer. CsvSave forwards
 * each call to SampleCsvWriter, while SigrokSave cuts the sample buffer into batches for
 * SigrokSessionWriter. Callers run open, then writeSlice until it returns false, then commit or
 * cancel.
 */
#include "samplesave.h"

#include "samplescsv.h"
#include "sigroksession.h"

#include <algorithm>

namespace samples {

const char *saveFormatExtension(SaveFormat format)
{
    // Every format but Sigrok, which covers both CSV formats, gets "csv".
    return format == SaveFormat::Sigrok ? "sr" : "csv";
}

namespace {

/// The readings of the acquisition's range: the shared table's when it is
/// of that range, else a table of the save's own.
class Readings
{
public:
    // m_own is declared before m_table, so it exists by the time m_table binds to it. Example: a
    // shared table in range code 2 and an acquisition in range 3 give a new table from
    // shared.card() in range 3. Matching codes leave m_own null and borrow shared, which must then
    // outlive this object.
    Readings(const procedures::AcquisitionRecord &acquisition, device::MillivoltTable &shared)
        : m_own(shared.rangeCode() == acquisition.rangeCode
                    ? nullptr
                    : std::make_unique<device::MillivoltTable>(shared.card(), acquisition.rangeCode))
        , m_table(m_own ? *m_own : shared)
    {
    }
    device::MillivoltTable &table() { return m_table; }

private:
    // Null when the shared table already has the acquisition's range; otherwise it owns the table
    // that m_table refers to.
    std::unique_ptr<device::MillivoltTable> m_own;
    device::MillivoltTable &m_table;
};

class CsvSave final : public SampleSave
{
public:
    // m_readings is declared before m_writer, so the table passed to the writer is fully built.
    CsvSave(const procedures::AcquisitionRecord &acquisition,
            samples::SampleCsvWriter::Columns columns, device::MillivoltTable &millivolts,
            std::string path)
        : m_readings(acquisition, millivolts)
        , m_writer(acquisition, columns, m_readings.table(), std::move(path))
    {
    }

    bool open() override { return m_writer.open(); }
    bool writeSlice(std::chrono::microseconds budget) override { return m_writer.writeSlice(budget); }
    bool commit() override { return m_writer.commit(); }
    void cancel() override { m_writer.cancel(); }
    std::int64_t scans() const override { return m_writer.scans(); }
    std::int64_t scansWritten() const override { return m_writer.scansWritten(); }
    bool failed() const override { return m_writer.failed(); }
    const std::string &error() const override { return m_writer.error(); }

private:
    Readings m_readings;
    samples::SampleCsvWriter m_writer;
};

class SigrokSave final : public SampleSave
{
public:
    // m_scans counts whole scans only. Example: 10 samples over 3 channels give 3 scans, and the
    // tenth sample is dropped. A negative samplesTaken counts as 0, and the channels() test guards
    // the division. m_acquisition is held by value, but its samples pointer still points into the
    // caller's buffer.
    SigrokSave(const procedures::AcquisitionRecord &acquisition, device::MillivoltTable &millivolts,
               std::string path)
        : m_acquisition(acquisition),
          m_readings(acquisition, millivolts),
          m_writer(m_readings.table(), std::move(path), acquisition.firstChannel,
                   acquisition.lastChannel, acquisition.scansPerSecond),
          m_scans(m_writer.channels() > 0 ? std::max(acquisition.samplesTaken, 0) / m_writer.channels()
                                          : 0)
    {
    }

    bool open() override { return m_writer.open(); }

    bool writeSlice(std::chrono::microseconds budget) override
    {
        // A batch of scans between looks at the clock: small enough to keep
        // within the budget, large enough that the clock costs nothing.
        constexpr std::int64_t batchScans = 4096;
        // The writer's scansWritten() is the only cursor, so each batch starts where the last
        // write stopped, even across calls.
        const auto deadline = std::chrono::steady_clock::now() + budget;
        const std::int64_t channels = m_writer.channels();
        // A do-while writes at least one batch even with a zero budget. Example: 10,000 scans with
        // a large budget are written as 4096, 4096, then 1808.
        do {
            const std::int64_t done = m_writer.scansWritten();
            const std::int64_t count = std::min(batchScans, m_scans - done);
            // Nothing left: the save is done, so the slice reports no more work.
            if (count <= 0)
                return false;
            if (!m_writer.write(m_acquisition.samples + done * channels,
                                std::size_t(count * channels)))
                return false;
        } while (std::chrono::steady_clock::now() < deadline);
        // True while scans remain, which keeps the caller calling.
        return m_writer.scansWritten() < m_scans;
    }

    bool commit() override
    {
        // Scans a slice has not reached are written here, as the CSV writer does.
        const std::int64_t done = m_writer.scansWritten();
        // A writer that has already failed skips the remaining write; its commit() then returns
        // false because fail() closed it.
        if (!m_writer.failed() && done < m_scans
            && !m_writer.write(m_acquisition.samples + done * m_writer.channels(),
                               std::size_t((m_scans - done) * m_writer.channels())))
            return false;
        return m_writer.commit();
    }

    void cancel() override { m_writer.cancel(); }
    std::int64_t scans() const override { return m_scans; }
    std::int64_t scansWritten() const override { return m_writer.scansWritten(); }
    bool failed() const override { return m_writer.failed(); }
    const std::string &error() const override { return m_writer.error(); }

private:
    const procedures::AcquisitionRecord m_acquisition;
    Readings m_readings;
    SigrokSessionWriter m_writer;
    const std::int64_t m_scans;     ///< the whole scans taken; a part scan is left out
};

} // namespace

std::unique_ptr<SampleSave> makeSampleSave(const procedures::AcquisitionRecord &acquisition,
                                           SaveFormat format, device::MillivoltTable &millivolts,
                                           std::string path)
{
    // Sigrok breaks out of the switch to the return below, so any value not listed also gets a
    // sigrok save.
    switch (format) {
    case SaveFormat::Csv:
        return std::make_unique<CsvSave>(acquisition, samples::SampleCsvWriter::Columns::Raw,
                                         millivolts, std::move(path));
    case SaveFormat::CsvMillivolts:
        return std::make_unique<CsvSave>(
            acquisition, samples::SampleCsvWriter::Columns::RawAndMillivolts, millivolts,
            std::move(path));
    case SaveFormat::Sigrok:
        break;
    }
    return std::make_unique<SigrokSave>(acquisition, millivolts, std::move(path));
}

} // namespace samples
