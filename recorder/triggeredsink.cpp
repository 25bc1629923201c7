/*
 * Holds back a recording's file until the trigger channel crosses its level. Each scan before that
 * is fed to the edge detector and then kept in a ring of the last pre-trigger scans. On the event,
 * the file gets the trigger's description, then its header, then the ring's scans oldest first,
 * numbered from minus their count. The event scan and every scan after it then go through pass(),
 * which stops at the scan limit. If the trigger never comes, the file gets its header and no
 * scans.
 */
#include "triggeredsink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace recorder {

// m_history is sized from m_preScans and m_channels, which are declared, and so initialised,
// before it.
TriggeredSink::TriggeredSink(Sink &file, const Options &options, const std::vector<double> &millivolts)
    : m_file(file)
    , m_channels(options.channels())
    , m_source(options.trigger->channel - options.firstChannel)
    , m_preScans(options.preTriggerScans())
    , m_limit(options.scanLimit())
    , m_detector(millivolts, options.trigger->levelMillivolts,
                 options.trigger->rising ? scope::Slope::Rising : scope::Slope::Falling,
                 scope::TriggerSettings::defaultHysteresisMillivolts)
    , m_history(std::size_t(m_preScans) * std::size_t(m_channels))
{
    char level[48];
    std::snprintf(level, sizeof level, "%g", options.trigger->levelMillivolts);
    m_description = "CH" + std::to_string(options.trigger->channel)
                    + (options.trigger->rising ? " rising" : " falling") + " through " + level + " mV";
}

bool TriggeredSink::pass(const std::int32_t *samples, std::int64_t scans)
{
    // The limit counts only scans from the event on. With a limit of 1000 and 900 already given, a
    // call with 300 scans writes 100; later calls write none and return true.
    if (m_limit)
        scans = std::min(scans, *m_limit - m_afterEvent);
    if (scans <= 0)
        return true;
    m_afterEvent += scans;
    return m_file.write(samples, scans);
}

bool TriggeredSink::write(const std::int32_t *samples, std::int64_t scans)
{
    if (m_event)
        return pass(samples, scans);
    const auto channels = std::size_t(m_channels);
    for (std::int64_t i = 0; i < scans; ++i) {
        const std::int32_t *scan = samples + std::size_t(i) * channels;
        // The detector sees the trigger channel's raw code before the scan is kept, so the event
        // scan itself never enters the ring.
        if (m_detector.take(scan[m_source])) {
            m_event = m_seen + i;
            // The file begins now: what it says of the trigger, the header,
            // the scans kept before the event, oldest first.
            m_file.describe("trigger", m_description);
            m_file.describe("trigger scan", std::to_string(m_kept) + " (scan " + std::to_string(*m_event)
                                                + " of the card's scan)");
            // The kept scans are numbered -m_kept to -1, and the event scan is numbered 0.
            m_file.numberFrom(-m_kept);
            if (!m_file.begin())
                return false;
            // Finds the oldest kept slot: with 4 pre-trigger scans and the event at scan 10, first
            // is 6 % 4 = 2, and slots 2, 3, 0, 1 hold scans 6 to 9. max(1, ...) avoids dividing by
            // a zero length, in which case m_kept is 0 and nothing is copied.
            const std::int64_t first = (m_seen + i - m_kept) % std::max<std::int64_t>(1, m_preScans);
            for (std::int64_t k = 0; k < m_kept; ++k) {
                const std::int64_t at = (first + k) % m_preScans;
                if (!m_file.write(m_history.data() + std::size_t(at) * channels, 1))
                    return false;
            }
            // The rest of this block, from the event scan on, goes through pass(). Later calls go
            // there directly, so m_seen is no longer advanced.
            return pass(scan, scans - i);
        }
        if (m_preScans > 0) {
            const std::int64_t at = (m_seen + i) % m_preScans;
            std::copy(scan, scan + channels, m_history.begin() + std::ptrdiff_t(std::size_t(at) * channels));
            // m_kept stops at the ring's length; after that, each new scan overwrites the oldest.
            m_kept = std::min(m_kept + 1, m_preScans);
        }
    }
    m_seen += scans;
    return true;
}

bool TriggeredSink::finish(PartFile::Placement placement)
{
    if (!m_event) {
        // No event came: a file that says so, holding no scan.
        m_file.describe("trigger", m_description + ", which never came");
        if (!m_file.begin())
            return false;
    }
    return m_file.finish(placement);
}

} // namespace recorder
