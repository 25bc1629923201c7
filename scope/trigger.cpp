#include "trigger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scope {

namespace {

/// Block sizes the search tries, in samples of a channel: the envelope's levels.
constexpr std::int64_t blockSizes[] = {16, 256, 4'096, 65'536, 1'048'576};

/// The lowest code whose reading is at or above millivolts; the table's size
/// when none is.
std::int32_t firstCodeAtOrAbove(const std::vector<double> &millivolts, double value)
{
    return std::int32_t(std::lower_bound(millivolts.begin(), millivolts.end(), value) - millivolts.begin());
}

/// The highest code whose reading is at or below value; -1 when none is.
std::int32_t lastCodeAtOrBelow(const std::vector<double> &millivolts, double value)
{
    return std::int32_t(std::upper_bound(millivolts.begin(), millivolts.end(), value) - millivolts.begin()) - 1;
}

std::string number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::optional<std::string> checkTrigger(const TriggerSettings &settings, double bottomMillivolts,
                                        double topMillivolts)
{
    if (settings.channel < 0 || settings.channel > 15)
        return "invalid trigger channel " + std::to_string(settings.channel) + ": give a channel from 0 to 15";
    if (!std::isfinite(settings.levelMillivolts) || settings.levelMillivolts < bottomMillivolts
        || settings.levelMillivolts > topMillivolts)
        return "invalid trigger level " + number(settings.levelMillivolts) + " mV: give a level from "
               + number(bottomMillivolts) + " to " + number(topMillivolts) + " mV";
    if (!std::isfinite(settings.hysteresisMillivolts) || settings.hysteresisMillivolts < 0)
        return "invalid hysteresis " + number(settings.hysteresisMillivolts) + " mV: give 0 or more";
    if (!std::isfinite(settings.holdoffSeconds) || settings.holdoffSeconds < 0)
        return "invalid holdoff " + number(settings.holdoffSeconds) + " s: give 0 or more";
    if (!std::isfinite(settings.position) || settings.position < 0 || settings.position > 1)
        return "invalid trigger position " + number(settings.position) + ": give 0 to 1 (0 % to 100 % of the sweep)";
    return std::nullopt;
}

EdgeTrigger::EdgeTrigger(const Envelope &envelope, int channelIndex, const std::vector<double> &millivolts,
                         double levelMillivolts, Slope slope, double hysteresisMillivolts, std::int64_t holdoffScans)
    : m_envelope(envelope)
    , m_channel(channelIndex)
    , m_rising(slope == Slope::Rising)
    , m_holdoff(std::max<std::int64_t>(0, holdoffScans))
{
    std::tie(m_fire, m_arm) = codes(millivolts, levelMillivolts, slope, hysteresisMillivolts);
}

std::pair<std::int32_t, std::int32_t> EdgeTrigger::codes(const std::vector<double> &millivolts, double levelMillivolts,
                                                         Slope slope, double hysteresisMillivolts)
{
    const double hysteresis = std::max(0.0, hysteresisMillivolts);
    if (slope == Slope::Rising) {
        // Fires at or above the level; arms below level - hysteresis.
        const std::int32_t fire = firstCodeAtOrAbove(millivolts, levelMillivolts);
        return {fire, hysteresis > 0 ? firstCodeAtOrAbove(millivolts, levelMillivolts - hysteresis) : fire};
    }
    // Fires at or below the level; arms above level + hysteresis.
    const std::int32_t fire = lastCodeAtOrBelow(millivolts, levelMillivolts);
    return {fire, hysteresis > 0 ? lastCodeAtOrBelow(millivolts, levelMillivolts + hysteresis) : fire};
}

EdgeDetector::EdgeDetector(const std::vector<double> &millivolts, double levelMillivolts, Slope slope,
                           double hysteresisMillivolts)
    : m_rising(slope == Slope::Rising)
{
    std::tie(m_fire, m_arm) = EdgeTrigger::codes(millivolts, levelMillivolts, slope, hysteresisMillivolts);
}

bool EdgeTrigger::fires(std::int32_t raw) const
{
    return m_rising ? raw >= m_fire : raw <= m_fire;
}

bool EdgeTrigger::arms(std::int32_t raw) const
{
    return m_rising ? raw < m_arm : raw > m_arm;
}

namespace {

/// What a search looks for.
enum class Kind {
    Fire,       ///< a sample past the level
    Arm,        ///< a sample beyond the band on the other side
    Either,     ///< a sample that decides the trigger's state: one of the two
};

} // namespace

/// Searches of samples [from, to) of one channel for the first or the last
/// of a kind, passing whole blocks whose extremes rule it out.
struct EdgeSearch
{
    const Envelope &envelope;
    int channel;
    bool rising;
    std::int32_t fire;
    std::int32_t arm;

    bool hit(Kind kind, std::int32_t raw) const
    {
        const bool fires = rising ? raw >= fire : raw <= fire;
        const bool arms = rising ? raw < arm : raw > arm;
        return kind == Kind::Fire ? fires : kind == Kind::Arm ? arms : fires || arms;
    }

    /// Whether samples [from, from + size) may hold one of kind.
    bool mayHold(Kind kind, std::int64_t from, std::int64_t size) const
    {
        const ColumnRange range = envelope.range(channel, from, from + size);
        const bool mayFire = rising ? range.max >= fire : range.min <= fire;
        const bool mayArm = rising ? range.min < arm : range.max > arm;
        return kind == Kind::Fire ? mayFire : kind == Kind::Arm ? mayArm : mayFire || mayArm;
    }

    std::int64_t first(Kind kind, std::int64_t from, std::int64_t to) const
    {
        std::int64_t at = from;
        while (at < to) {
            if (at % blockSizes[0] != 0 || to - at < blockSizes[0]) {
                if (hit(kind, envelope.sample(channel, at)))
                    return at;
                ++at;
                continue;
            }
            // The largest aligned block, from the smallest up, that cannot hold one.
            std::int64_t skip = 0;
            for (const std::int64_t size : blockSizes) {
                if (at % size != 0 || to - at < size || mayHold(kind, at, size))
                    break;
                skip = size;
            }
            if (skip > 0) {
                at += skip;
                continue;
            }
            for (const std::int64_t end = at + blockSizes[0]; at < end; ++at) {
                if (hit(kind, envelope.sample(channel, at)))
                    return at;
            }
        }
        return -1;
    }

    std::int64_t last(Kind kind, std::int64_t from, std::int64_t to) const
    {
        std::int64_t at = to;  // samples [from, at) are left to search
        while (at > from) {
            if (at % blockSizes[0] != 0 || at - from < blockSizes[0]) {
                --at;
                if (hit(kind, envelope.sample(channel, at)))
                    return at;
                continue;
            }
            std::int64_t skip = 0;
            for (const std::int64_t size : blockSizes) {
                if (at % size != 0 || at - from < size || mayHold(kind, at - size, size))
                    break;
                skip = size;
            }
            if (skip > 0) {
                at -= skip;
                continue;
            }
            for (const std::int64_t end = at - blockSizes[0]; at > end;) {
                --at;
                if (hit(kind, envelope.sample(channel, at)))
                    return at;
            }
        }
        return -1;
    }
};

bool EdgeTrigger::armedBefore(std::int64_t at) const
{
    const EdgeSearch search{m_envelope, m_channel, m_rising, m_fire, m_arm};
    const std::int64_t decisive = search.last(Kind::Either, 0, at);
    return decisive >= 0 && arms(m_envelope.sample(m_channel, decisive));
}

std::int64_t EdgeTrigger::search(std::int64_t from, std::int64_t to, bool armed) const
{
    const EdgeSearch search{m_envelope, m_channel, m_rising, m_fire, m_arm};
    if (!armed) {
        const std::int64_t arming = search.first(Kind::Arm, from, to);
        if (arming < 0)
            return -1;
        from = arming + 1;
    }
    return search.first(Kind::Fire, from, to);
}

std::optional<std::int64_t> EdgeTrigger::next(std::int64_t from, std::int64_t to) const
{
    to = std::min(to, m_envelope.sampleCount(m_channel));
    from = std::max<std::int64_t>(from, 0);
    if (from >= to)
        return std::nullopt;
    if (m_holdoff > 0) {
        // With a holdoff, which crossings count depends on the events before
        // them: follow the events from the start.
        for (std::int64_t at = 0;;) {
            const std::int64_t event = search(at, to, false);
            if (event < 0)
                return std::nullopt;
            if (event >= from)
                return event;
            at = event + m_holdoff;
        }
    }
    const std::int64_t event = search(from, to, armedBefore(from));
    return event < 0 ? std::nullopt : std::optional<std::int64_t>(event);
}

std::optional<std::int64_t> EdgeTrigger::previous(std::int64_t before) const
{
    before = std::min(before, m_envelope.sampleCount(m_channel));
    if (before <= 0)
        return std::nullopt;
    if (m_holdoff > 0) {
        std::optional<std::int64_t> found;
        for (std::int64_t at = 0;;) {
            const std::int64_t event = search(at, before, false);
            if (event < 0)
                return found;
            found = event;
            at = event + m_holdoff;
        }
    }
    // After the last sample that armed the trigger, the first crossing is an
    // event and no other can follow; without one there, the newest event is
    // the first crossing after the arming before the newest crossing.
    const EdgeSearch search{m_envelope, m_channel, m_rising, m_fire, m_arm};
    const std::int64_t arming = search.last(Kind::Arm, 0, before);
    if (arming < 0)
        return std::nullopt;
    if (const std::int64_t event = search.first(Kind::Fire, arming + 1, before); event >= 0)
        return event;
    const std::int64_t crossing = search.last(Kind::Fire, 0, arming);
    if (crossing < 0)
        return std::nullopt;
    const std::int64_t armedFirst = search.last(Kind::Arm, 0, crossing);
    if (armedFirst < 0)
        return std::nullopt;
    return search.first(Kind::Fire, armedFirst + 1, crossing + 1);
}

template<typename OnEvent>
void EdgeTrigger::walk(std::int64_t to, OnEvent &&onEvent) const
{
    // One pass in order, the state carried along: a block whose extremes
    // cannot fire (or, unarmed, cannot arm) is passed whole. Where blocks
    // keep straddling the level, their extremes are looked at less and less
    // often, so that a dense signal costs little more than its samples.
    const std::int64_t block = blockSizes[0];
    bool armed = false;
    int backoff = 0;
    int wait = 0;
    for (std::int64_t at = 0; at < to;) {
        if (at % block == 0 && to - at >= block) {
            if (wait > 0) {
                --wait;
            } else {
                std::int64_t skip = 0;
                bool armedAfter = armed;
                for (const std::int64_t size : blockSizes) {
                    if (at % size != 0 || to - at < size)
                        break;
                    const ColumnRange range = m_envelope.range(m_channel, at, at + size);
                    const bool noFire = m_rising ? range.max < m_fire : range.min > m_fire;
                    const bool noArm = m_rising ? range.min >= m_arm : range.max <= m_arm;
                    if (noFire)
                        armedAfter = armed || !noArm;
                    else if (!armed && noArm)
                        armedAfter = false;
                    else
                        break;
                    skip = size;
                }
                if (skip > 0) {
                    at += skip;
                    armed = armedAfter;
                    backoff = 0;
                    continue;
                }
                backoff = std::min(2 * backoff + 1, 63);
                wait = backoff;
            }
        }
        const std::int64_t end = std::min(to, (at / block + 1) * block);
        // The samples in a plain loop, in the slope's own sense.
        const std::int32_t *sample = &m_envelope.sample(m_channel, at);
        const std::ptrdiff_t stride = m_envelope.channelCount();
        const std::int32_t fire = m_rising ? m_fire : -m_fire;
        const std::int32_t arm = m_rising ? m_arm : -m_arm;
        const std::int32_t sign = m_rising ? 1 : -1;
        for (; at < end; ++at, sample += stride) {
            const std::int32_t raw = sign * *sample;
            if (armed && raw >= fire) {
                onEvent(at);
                armed = false;
                if (m_holdoff > 1) {
                    at += m_holdoff;
                    break;
                }
            } else if (raw < arm) {
                armed = true;
            }
        }
    }
}

std::vector<std::int64_t> EdgeTrigger::all(std::int64_t to) const
{
    const std::int64_t available = m_envelope.sampleCount(m_channel);
    to = to < 0 ? available : std::min(to, available);
    std::vector<std::int64_t> events;
    walk(to, [&](std::int64_t event) { events.push_back(event); });
    return events;
}

void SourceColumn::reset(int channelIndex)
{
    m_channel = channelIndex;
    m_samples.clear();
}

void SourceColumn::update(const Envelope &envelope)
{
    if (m_channel < 0 || m_channel >= envelope.channelCount())
        return;
    const std::int64_t count = envelope.sampleCount(m_channel);
    if (count < size())
        m_samples.clear();  // the envelope started over
    if (count <= size())
        return;
    std::size_t at = m_samples.size();
    m_samples.resize(static_cast<std::size_t>(count));
    const std::ptrdiff_t stride = envelope.channelCount();
    const std::int32_t *from = &envelope.sample(m_channel, static_cast<std::int64_t>(at));
    for (; at < m_samples.size(); ++at, from += stride)
        m_samples[at] = static_cast<std::int16_t>(std::clamp(*from, lowest, highest));
}

std::int64_t EdgeTrigger::countPacked(std::int64_t to) const
{
    // For each run of 64 samples, a bit per sample that fires (f) and one
    // per sample that arms (a); they never both hold. The trigger is armed
    // before sample i when the last sample before it that did either armed
    // it: a carry, generated where a sample arms, passed on where it does
    // neither, stopped where it fires. Adding a to ~f makes exactly those
    // carries, and an event is a firing sample with a carry into it.
    const std::int16_t *sample = m_column->data();
    std::int64_t events = 0;
    std::uint64_t armed = 0;
    std::int64_t at = 0;
    for (; at + 64 <= to; at += 64, sample += 64) {
        std::uint64_t f = 0;
        std::uint64_t a = 0;
#if defined(__SSE2__)
        // Eight codes to a register: compared, packed to bytes, one bit each.
        const __m128i fireBelow = _mm_set1_epi16(static_cast<short>(m_rising ? m_fire - 1 : m_fire + 1));
        const __m128i armAt = _mm_set1_epi16(static_cast<short>(m_arm));
        for (int j = 0; j < 64; j += 16) {
            const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sample + j));
            const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sample + j + 8));
            const __m128i f0 = m_rising ? _mm_cmpgt_epi16(x0, fireBelow) : _mm_cmpgt_epi16(fireBelow, x0);
            const __m128i f1 = m_rising ? _mm_cmpgt_epi16(x1, fireBelow) : _mm_cmpgt_epi16(fireBelow, x1);
            const __m128i a0 = m_rising ? _mm_cmpgt_epi16(armAt, x0) : _mm_cmpgt_epi16(x0, armAt);
            const __m128i a1 = m_rising ? _mm_cmpgt_epi16(armAt, x1) : _mm_cmpgt_epi16(x1, armAt);
            f |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_packs_epi16(f0, f1))) & 0xffffu) << j;
            a |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a0, a1))) & 0xffffu) << j;
        }
#else
        for (int j = 0; j < 64; ++j) {
            f |= std::uint64_t(fires(sample[j])) << j;
            a |= std::uint64_t(arms(sample[j])) << j;
        }
#endif
        const std::uint64_t passOrArm = ~f;
        const std::uint64_t sum = a + passOrArm;
        const std::uint64_t total = sum + armed;
        const std::uint64_t carries = total ^ a ^ passOrArm;
        events += std::popcount(f & carries);
        armed = (sum < a) || (total < sum) ? 1 : 0;
    }
    bool state = armed != 0;
    for (; at < to; ++at, ++sample) {
        if (state && fires(*sample)) {
            ++events;
            state = false;
        } else if (arms(*sample)) {
            state = true;
        }
    }
    return events;
}

std::int64_t EdgeTrigger::count(std::int64_t to) const
{
    const std::int64_t available = m_envelope.sampleCount(m_channel);
    to = to < 0 ? available : std::min(to, available);
    // The packed copy holds every comparison as the buffer does while the
    // codes compared with lie within its range.
    const auto inRange = [](std::int32_t code) {
        return code >= SourceColumn::lowest + 1 && code <= SourceColumn::highest - 1;
    };
    if (m_column && m_column->channel() == m_channel && m_column->size() >= to && m_holdoff <= 1
        && inRange(m_fire) && inRange(m_arm))
        return countPacked(to);
    std::int64_t events = 0;
    walk(to, [&](std::int64_t) { ++events; });
    return events;
}

void LiveTrigger::rearm()
{
    *this = LiveTrigger();
}

Sweep LiveTrigger::tick(const EdgeTrigger &trigger, const TriggerSettings &settings, std::int64_t scans, double span)
{
    Sweep sweep;
    if (!m_started) {
        m_started = true;
        m_lastEventScans = scans;
        // Single waits for an event that comes after it was armed.
        m_armedAt = settings.mode == TriggerMode::Single ? scans : 0;
    }
    const auto shownAt = [&](std::int64_t event) { return double(event) - settings.position * span; };
    if (m_stopped) {
        sweep.state = Sweep::State::Stopped;
        sweep.event = m_lastEvent;
        sweep.first = shownAt(m_lastEvent);
        return sweep;
    }
    // The newest event whose sweep is complete: the samples reach past its
    // right edge, to the one just beyond it that the line runs on to, so
    // that the sweep is drawn the same at every tick that shows it.
    const double after = (1 - settings.position) * span;
    const auto limit = static_cast<std::int64_t>(std::floor(double(scans) - 1 - after)) + 1;
    if (limit > m_armedAt) {
        const std::optional<std::int64_t> event = trigger.previous(limit);
        if (event && *event >= m_armedAt && *event != m_lastEvent) {
            m_lastEvent = *event;
            m_lastEventScans = scans;
        }
    }
    const bool recent = m_lastEvent >= 0 && double(scans - m_lastEventScans) < 2 * span;
    sweep.event = m_lastEvent;
    sweep.first = m_lastEvent >= 0 ? shownAt(m_lastEvent) : 0;
    if (recent) {
        sweep.state = Sweep::State::Triggered;
        if (settings.mode == TriggerMode::Single)
            m_stopped = true;
    } else if (settings.mode == TriggerMode::Auto && double(scans - m_lastEventScans) >= 2 * span) {
        sweep.state = Sweep::State::FreeRunning;
    } else {
        // Normal keeps the last sweep it showed, if any, and waits.
        sweep.state = Sweep::State::Waiting;
    }
    return sweep;
}

} // namespace scope
