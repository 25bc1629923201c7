/*
 * Keeps a scope view's state over a growing interleaved sample buffer. update() feeds new samples
 * into an Envelope. After every update and every navigation call, clampSpan() recomputes the span
 * on screen, [m_first, m_first + m_span) in scans, from the follow mode, which each navigation
 * call sets first. Traces, the cursor readout and the statistics table all query the envelope or
 * the buffer over [firstSample, lastSample). Raw codes become millivolts through the table given
 * at construction, and grid lines and their labels come from gridStep and gridLabel, written
 * without the locale by fixed().
 */
#include "view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace scope {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

/// value with `decimals` digits after the point, whatever the locale.
std::string fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "-";
    char text[64];
    // to_chars ignores the locale, so the point is always '.', and an out-of-range value has no
    // other form to fall into.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string out(text, result.ptr);
    // No "-0.0": a reading of zero is written alike from either side.
    if (out.find_first_not_of("-0.") == std::string::npos && out.front() == '-')
        out.erase(0, 1);
    return out;
}

} // namespace

double gridStep(double range, int most)
{
    if (!(range > 0) || most < 1 || !std::isfinite(range))
        return 0;
    // least is the smallest step that keeps the lines within most; the step is the first of 1, 2,
    // 5 or 10 times least's power of ten that reaches it. E.g. range 20000, most 8: least 2500,
    // power 1000; 1000 and 2000 fall short, so 5000 is taken, four intervals.
    const double least = range / most;
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        // The 1e-12 slack lets a least that rounding puts a hair above m × power still take m
        // rather than the next multiple up.
        if (m * power >= least * (1 - 1e-12))
            return m * power;
    }
    return 10 * power;
}

std::string gridLabel(double value, double step)
{
    // The decimals are -floor(log10 step), at least 0: step 0.2 gives 1, step 0.01 gives 2, step
    // 5000 gives 0. The 1e-9 keeps a log10 that lands just below a whole number, such as for
    // 0.001, from asking for one decimal too many.
    const int decimals = step > 0 ? std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))) : 0;
    // A tick at n × step near zero can carry float residue such as 1e-17; it is written as plain
    // 0.
    if (std::fabs(value) < step * 1e-6)
        value = 0;
    return fixed(value, decimals);
}

View::View(std::vector<double> millivolts)
    : m_millivolts(std::move(millivolts))
{
    m_shown.fill(true);
    bool any = false;
    for (double mv : m_millivolts) {
        if (!std::isfinite(mv))
            continue;
        // The lane spans the lowest to the highest finite reading in the table, whatever the
        // table's order.
        m_bottom = any ? std::min(m_bottom, mv) : mv;
        m_top = any ? std::max(m_top, mv) : mv;
        any = true;
    }
    // With no finite reading, or all of them equal, the fallback keeps m_top > m_bottom, which
    // laneY divides by.
    if (!any || !(m_top > m_bottom)) {
        // No usable table: lanes span the raw codes of a 12-bit converter.
        m_bottom = 0;
        m_top = 4095;
    }
}

void View::update(const Acquisition &acquisition)
{
    // Channels per scan come from the card channel range, never below 1, so a bad range cannot
    // make a zero stride.
    const int channels = std::max(1, acquisition.lastChannel - acquisition.firstChannel + 1);
    const bool wasRunning = m_acquisition.running;
    // A different buffer or acquisition number, another channel count, or a sample count that went
    // backwards all mean the buffer restarted, so the envelope is rebuilt from the start.
    const bool fresh = acquisition.samples != m_acquisition.samples
        || acquisition.number != m_acquisition.number || channels != m_envelope.channelCount()
        || acquisition.samplesTaken < static_cast<std::int64_t>(m_envelope.samplesTaken());
    if (fresh) {
        m_envelope.reset(acquisition.samples, channels);
        m_follow = Follow::Newest;
        m_first = 0;
        // A fresh view shows liveSeconds of scans, at least minSpan: at 1000 scans/s, a span of
        // 1000 scans.
        m_span = std::max(minSpan, liveSeconds * acquisition.scansPerSecond);
    }
    m_acquisition = acquisition;
    // Only the samples beyond those the envelope already holds are appended; a null buffer appends
    // none.
    if (acquisition.samples && acquisition.samplesTaken > static_cast<std::int64_t>(m_envelope.samplesTaken()))
        m_envelope.append(static_cast<std::size_t>(acquisition.samplesTaken) - m_envelope.samplesTaken());
    // Once the acquisition ends, the whole buffer is there to be looked over.
    if ((wasRunning || fresh) && !acquisition.running && m_follow != Follow::None)
        m_follow = Follow::All;
    clampSpan();
}

std::int64_t View::scans() const
{
    // Samples come scan after scan, so the last channel gets its sample only when a scan
    // completes, and its count is the number of whole scans. E.g. 3 channels and 10 samples make 3
    // scans.
    return m_envelope.sampleCount(m_envelope.channelCount() - 1);
}

std::string View::channelName(int k) const
{
    return "CH" + std::to_string(m_acquisition.firstChannel + k);
}

bool View::channelShown(int k) const
{
    // Bounds are checked against the card's channel count, not this scan's; shownChannels limits
    // the list to the scan.
    return k >= 0 && k < maxChannels && m_shown[static_cast<std::size_t>(k)];
}

void View::setChannelShown(int k, bool shown)
{
    if (k >= 0 && k < maxChannels)
        m_shown[static_cast<std::size_t>(k)] = shown;
}

std::vector<int> View::shownChannels() const
{
    std::vector<int> shown;
    for (int k = 0; k < channelCount(); ++k) {
        if (channelShown(k))
            shown.push_back(k);
    }
    return shown;
}

void View::clampSpan()
{
    const double total = static_cast<double>(scans());
    // Spans narrower than minSpan are widened. With None, the span is also fitted within the scans
    // taken: with 5 scans taken, span 8 and first 0.
    switch (m_follow) {
    case Follow::All:
        m_first = 0;
        m_span = std::max(minSpan, total);
        return;
    case Follow::Newest:
        m_span = std::max(minSpan, m_span);
        m_first = std::max(0.0, total - m_span);
        return;
    case Follow::None:
        m_span = std::clamp(m_span, minSpan, std::max(minSpan, total));
        m_first = std::clamp(m_first, 0.0, std::max(0.0, total - m_span));
        return;
    }
}

std::int64_t View::firstSample() const
{
    return static_cast<std::int64_t>(std::floor(m_first));
}

std::int64_t View::lastSample() const
{
    // lastSample covers the span's partial right scan and is at least one past firstSample: first
    // 2.5 and span 8 give [2, 11).
    return std::max(firstSample() + 1, static_cast<std::int64_t>(std::ceil(m_first + m_span)));
}

double View::firstSeconds() const
{
    // Gives 0 while the scan rate is unknown, so there is no division by zero.
    return m_acquisition.scansPerSecond > 0 ? firstSample() / m_acquisition.scansPerSecond : 0;
}

double View::lastSeconds() const
{
    return m_acquisition.scansPerSecond > 0 ? lastSample() / m_acquisition.scansPerSecond : 0;
}

void View::zoom(double factor, double anchor)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    anchor = std::clamp(anchor, 0.0, 1.0);
    const double total = static_cast<double>(scans());
    const double span = std::clamp(m_span * factor, minSpan, std::max(minSpan, total));
    if (m_follow == Follow::Newest && running()) {
        // Following the newest scans, the right edge stays on them.
        m_span = span;
    } else {
        // The scan under the anchor stays put. With first 100, span 200 and anchor 0.5, scan 200
        // is there; a factor of 0.5 gives span 100 and first 150.
        const double at = m_first + anchor * m_span;
        m_first = at - anchor * span;
        m_span = span;
        // Zooming here stops the following, so later updates leave the span where it is.
        m_follow = Follow::None;
    }
    clampSpan();
}

void View::pan(double fraction)
{
    if (!std::isfinite(fraction))
        return;
    m_first += fraction * m_span;
    m_follow = Follow::None;
    clampSpan();
}

void View::drag(double pixels, int columns)
{
    // Dragging content right shows earlier scans, hence the sign: 100 pixels on 1000 columns pans
    // by -0.1.
    if (columns > 0)
        pan(-pixels / columns);
}

void View::home()
{
    // The span keeps its width; clampSpan narrows it only when fewer scans are taken.
    m_first = 0;
    m_follow = Follow::None;
    clampSpan();
}

void View::end()
{
    m_follow = Follow::Newest;
    clampSpan();
}

void View::fitAll()
{
    m_follow = Follow::All;
    clampSpan();
}

void View::show(double first, double span)
{
    if (!std::isfinite(first) || !std::isfinite(span))
        return;
    // clampSpan brings out-of-range values within the scans taken.
    m_first = first;
    m_span = span;
    m_follow = Follow::None;
    clampSpan();
}

void View::traces(int columns, std::vector<Trace> &out) const
{
    // queryAll never gets zero columns.
    m_envelope.queryAll(firstSample(), lastSample(), std::max(1, columns), out);
}

double View::millivolts(std::int32_t raw) const
{
    // With no table the raw code is the reading, matching the offset 0 and slope 1 that table()
    // uses in that case.
    if (m_millivolts.empty())
        return raw;
    const auto last = static_cast<std::int32_t>(m_millivolts.size()) - 1;
    return m_millivolts[static_cast<std::size_t>(std::clamp(raw, 0, last))];
}

double View::laneY(double millivolts, double laneTop, double laneHeight) const
{
    // m_top maps to laneTop and m_bottom to the lane's last pixel row, laneTop + laneHeight - 1;
    // the constructor keeps the divisor nonzero.
    return laneTop + (m_top - millivolts) / (m_top - m_bottom) * (laneHeight - 1);
}

double View::columnX(double scan, int columns) const
{
    const double span = static_cast<double>(lastSample() - firstSample());
    // The scale is the whole-sample width, which is at least 1, so x matches the trace columns
    // queried over [firstSample, lastSample).
    return (scan - static_cast<double>(firstSample())) * columns / span;
}

std::vector<Tick> View::timeTicks(int most) const
{
    std::vector<Tick> ticks;
    const double from = firstSeconds();
    const double to = lastSeconds();
    const double step = gridStep(to - from, most);
    if (step <= 0)
        return ticks;
    // Ticks sit on multiples of step from ceil(from / step), so they stay put as the span pans;
    // the 1e-9 slack keeps a line that rounding puts just past an edge.
    for (double n = std::ceil(from / step - 1e-9); n * step <= to + step * 1e-9; n += 1)
        ticks.push_back({n * step, gridLabel(n * step, step)});
    return ticks;
}

std::vector<Tick> View::millivoltTicks(int most) const
{
    std::vector<Tick> ticks;
    const double step = gridStep(m_top - m_bottom, most);
    if (step <= 0)
        return ticks;
    for (double n = std::ceil(m_bottom / step - 1e-9); n * step <= m_top + step * 1e-9; n += 1)
        ticks.push_back({n * step, gridLabel(n * step, step)});
    return ticks;
}

Readout View::readout(double x, int columns) const
{
    Readout out;
    const std::int64_t total = scans();
    if (total <= 0 || columns <= 0 || !m_acquisition.samples || !std::isfinite(x))
        return out;
    const double span = static_cast<double>(lastSample() - firstSample());
    // Scan i spans [i, i + 1) across the plot; the one under x is the nearest.
    const double at = static_cast<double>(firstSample()) + x / columns * span;
    // E.g. firstSample 100, lastSample 200, 500 columns and x 250 give at 150, so sample 150. The
    // clamp keeps the index within the whole scans taken.
    out.sample = std::clamp(static_cast<std::int64_t>(std::floor(at)), std::int64_t{0}, total - 1);
    out.valid = true;
    out.seconds = m_acquisition.scansPerSecond > 0 ? out.sample / m_acquisition.scansPerSecond : 0;
    const int channels = channelCount();
    for (int k : shownChannels()) {
        out.channels.push_back(k);
        // The buffer is interleaved: channel k of scan i is at i × channels + k.
        out.millivolts.push_back(millivolts(m_acquisition.samples[out.sample * channels + k]));
    }
    return out;
}

std::string View::readoutText(const Readout &readout, const View &view)
{
    if (!readout.valid)
        return {};
    std::string text = "t = " + fixed(readout.seconds, 6) + " s";
    for (std::size_t i = 0; i < readout.channels.size(); ++i)
        text += "  " + view.channelName(readout.channels[i]) + " " + fixed(readout.millivolts[i], 1) + " mV";
    return text;
}

std::vector<View::TableRow> View::table() const
{
    std::vector<TableRow> rows;
    // The card's reading is linear in the raw code, so the mean and RMS of
    // the readings follow from the raw sums.
    const std::size_t codes = m_millivolts.size();
    // offset is code 0's reading and slope is the mean step per code across the table; e.g.
    // -10000..+10000 mV over 4096 codes gives about 4.884 mV per code.
    const double offset = codes ? m_millivolts.front() : 0;
    const double slope = codes > 1 ? (m_millivolts.back() - m_millivolts.front()) / static_cast<double>(codes - 1) : 1;
    for (int k : shownChannels()) {
        const Statistics s = m_envelope.statistics(k, firstSample(), lastSample());
        TableRow row{channelName(k), notANumber, notANumber, notANumber, notANumber};
        if (s.count > 0) {
            // Min and max go through the table itself; mean and RMS go through the straight line.
            row.min = millivolts(s.range.min);
            row.max = millivolts(s.range.max);
            const double meanRaw = s.mean();
            const double meanSquareRaw = s.sumOfSquares / static_cast<double>(s.count);
            row.mean = offset + slope * meanRaw;
            // RMS is the square root of the mean of (offset + slope × x)², expanded into the raw
            // mean and mean square; max(0, …) keeps rounding from making it negative.
            row.rms = std::sqrt(std::max(0.0, offset * offset + 2 * offset * slope * meanRaw
                                                  + slope * slope * meanSquareRaw));
        }
        rows.push_back(row);
    }
    return rows;
}

std::string View::tableText() const
{
    std::string text = "Channel\tMin (mV)\tMax (mV)\tMean (mV)\tRMS (mV)\n";
    for (const TableRow &row : table()) {
        text += row.channel;
        for (double cell : {row.min, row.max, row.mean, row.rms}) {
            // Appended apart: "\t" + string trips a false -Wrestrict in GCC 12 at -O3.
            text += '\t';
            // fixed writes a NaN cell, for a span with no samples, as "-".
            text += fixed(cell, 1);
        }
        text += "\n";
    }
    return text;
}

} // namespace scope
