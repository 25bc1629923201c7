#pragma once

#include "options.h"
#include "recording.h"

#include "trigger.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

/// A sink that writes nothing until the trigger's first event: it keeps the
/// scans before it, up to the pre-trigger's length, and then hands the file
/// those and every scan from the event on, numbered from the event (0), and
/// with --time or --samples, only that many from the event.
class TriggeredSink : public Sink
{
public:
    /// millivolts[code] is the card's reading of each converter code in the
    /// scan's range, rising with the code.
    TriggeredSink(Sink &file, const Options &options, const std::vector<double> &millivolts);

    bool open() override { return m_file.open(); }
    /// The file's own beginning waits for the event.
    bool begin() override { return true; }
    bool write(const std::int32_t *samples, std::int64_t scans) override;
    bool flush() override { return !m_event || m_file.flush(); }
    bool finish(PartFile::Placement placement) override;
    void discard() override { m_file.discard(); }
    std::int64_t scansInFile() const override { return m_file.scansInFile(); }
    std::uint64_t bytes() const override { return m_file.bytes(); }
    const std::string &error() const override { return m_file.error(); }
    const PartFile &file() const override { return m_file.file(); }
    bool limitReached() const override { return m_limit && m_afterEvent >= *m_limit; }

    /// The event's scan, counted from the scan's start; none before it.
    std::optional<std::int64_t> eventScan() const { return m_event; }
    /// Scans before the event in the file.
    std::int64_t scansBeforeEvent() const { return m_kept; }
    /// The trigger as the summary and the file name it: "CH11 rising through 0 mV".
    const std::string &description() const { return m_description; }

private:
    /// Writes scans from the event on, up to the limit.
    bool pass(const std::int32_t *samples, std::int64_t scans);

    Sink &m_file;
    const std::int32_t m_channels;
    const std::int32_t m_source;           ///< the trigger channel's index within a scan
    const std::int64_t m_preScans;
    const std::optional<std::int64_t> m_limit;
    scope::EdgeDetector m_detector;
    std::string m_description;
    /// The last m_preScans scans before the event, a ring of whole scans.
    std::vector<std::int32_t> m_history;
    std::int64_t m_seen = 0;               ///< scans taken, all told
    std::int64_t m_kept = 0;               ///< scans in the history
    std::optional<std::int64_t> m_event;
    std::int64_t m_afterEvent = 0;         ///< scans from the event on given to the file
    bool m_failed = false;
};

} // namespace recorder
