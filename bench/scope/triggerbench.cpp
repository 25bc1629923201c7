// The scope's edge trigger over a full 16-channel sample buffer of the
// simulated card's signals, in one run:
//  - "Next event" on a channel whose one event is in its last sample,
//    against a naive pass over the same samples;
//  - counting every event of channel 12 (a 781.25 Hz square, an event every
//    8 scans), against the same naive pass: as the scope counts them, from
//    its source column (the channel's samples packed, kept as they come in),
//    and, for comparison, from the envelope alone. Making the column from
//    the whole buffer at once (when the source changes after an acquisition)
//    is timed too.
// The naive pass is the plain loop a reader would write: every sample of the
// channel, in raw codes, through the same arming and firing rule. Medians of
// several runs, the contestants taking turns to go first. Prints each figure
// with its target and PASS or FAIL; exits 1 if any target is missed.
//
// triggerbench
#include "envelope.h"
#include "timing.h"
#include "trigger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using bench::race;
using bench::sink;
using scope::EdgeTrigger;
using scope::Envelope;
using scope::Slope;

constexpr int channels = 16;
constexpr std::size_t samples = 10'000'001;     // the acquisition buffer, full
constexpr int runs = 9;

constexpr double nextTargetMs = 1.0;            // "Next event" to the one event at the end
constexpr double nextTargetRatio = 1.0 / 20;    // ... against the naive pass
constexpr double countTargetRatio = 1.0 / 5;    // counting channel 12's events against the naive pass

std::int32_t rawOf(double millivolts)
{
    return std::int32_t(std::clamp(std::lround((millivolts + 10000) * 4096 / 20000), 0L, 4095L));
}

/// The events of channel in samples [0, count), sample by sample; stops at
/// the first when first is set.
std::vector<std::int64_t> naiveEvents(const std::int32_t *buffer, int channel, std::int64_t count, std::int32_t fire,
                                      std::int32_t arm, bool first)
{
    std::vector<std::int64_t> events;
    bool armed = false;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t raw = buffer[i * channels + channel];
        if (raw >= fire && armed) {
            events.push_back(i);
            armed = false;
            if (first)
                break;
        } else if (raw < arm) {
            armed = true;
        }
    }
    return events;
}

} // namespace

int main()
{
    std::vector<double> millivolts(4096);
    for (int code = 0; code < 4096; ++code)
        millivolts[std::size_t(code)] = -10000 + code * 20000.0 / 4096;

    // The simulated card's signals at its default rate (sample k of the scan
    // at k / 100,000 s); channel 0 held low, with one rise in its last sample.
    std::vector<std::int32_t> buffer(samples);
    for (std::size_t k = 0; k < samples; ++k) {
        const int c = int(k % channels);
        double mv = 0;
        if (c == 0)
            mv = -1000;
        else if (c == 11)
            mv = k % 4096 < 2048 ? 3000 : -3000;
        else if (c == 12)
            mv = k % 128 < 64 ? 5000 : 0;
        else if (c == 9)
            mv = -4000 + 8000 * std::abs(double(k % 2048) / 1024 - 1);
        buffer[k] = rawOf(mv);
    }
    Envelope envelope;
    envelope.reset(buffer.data(), channels);
    envelope.append(samples);
    const std::int64_t count0 = envelope.sampleCount(0);
    buffer[std::size_t(count0 - 1) * channels] = rawOf(1000);
    envelope.reset(buffer.data(), channels);
    envelope.append(samples);

    // (a) "Next event" on channel 0 from its start: one event, in its last sample.
    const EdgeTrigger lone(envelope, 0, millivolts, 0, Slope::Rising, 50);
    std::int64_t found = -1;
    std::vector<std::int64_t> naiveFound;
    const auto [nextMs, naiveNextMs] = race(runs, [&] { found = lone.next(0, count0).value_or(-1); },
                                            [&] {
                                                naiveFound = naiveEvents(buffer.data(), 0, count0, lone.fireCode(),
                                                                         lone.armCode(), true);
                                            });
    sink = sink + found;
    const bool nextSame = found == count0 - 1 && naiveFound == std::vector<std::int64_t>{count0 - 1};
    const double nextRatio = nextMs / naiveNextMs;
    const bool nextOk = nextSame && nextMs <= nextTargetMs && nextRatio <= nextTargetRatio;
    std::printf("next event: the one event of %lld samples, at the last; trigger %.4f ms (target <= %.0f ms), "
                "naive %.3f ms, ratio %.4f (target <= %.3f), %s: %s\n",
                static_cast<long long>(count0), nextMs, nextTargetMs, naiveNextMs, nextRatio, nextTargetRatio,
                nextSame ? "both find it" : "THEY DIFFER", nextOk ? "PASS" : "FAIL");

    // (b) Every event of channel 12: from the source column, as the scope
    // counts them, and from the envelope alone.
    EdgeTrigger square(envelope, 12, millivolts, 2500, Slope::Rising, 50);
    const std::int64_t count12 = envelope.sampleCount(12);
    std::int64_t counted = 0;
    std::vector<std::int64_t> naiveAll;
    scope::SourceColumn column;
    const auto [columnMs, naiveColumnMs] = race(runs, [&] {
                                                    column.reset(12);
                                                    column.update(envelope);
                                                },
                                                [&] {
                                                    naiveAll = naiveEvents(buffer.data(), 12, count12,
                                                                           square.fireCode(), square.armCode(), false);
                                                });
    square.setColumn(&column);
    const auto [countMs, naiveCountMs] = race(runs, [&] { counted = square.count(); },
                                              [&] {
                                                  naiveAll = naiveEvents(buffer.data(), 12, count12,
                                                                         square.fireCode(), square.armCode(), false);
                                              });
    sink = sink + counted;
    const bool countSame = counted == std::int64_t(naiveAll.size());
    const double countRatio = countMs / naiveCountMs;
    const bool countOk = countSame && countRatio <= countTargetRatio;
    std::printf("count: %lld events of channel 12 in %lld samples, from the source column; trigger %.3f ms, "
                "naive %.3f ms, ratio %.3f (target <= %.2f), %s: %s\n",
                static_cast<long long>(counted), static_cast<long long>(count12), countMs, naiveCountMs,
                countRatio, countTargetRatio, countSame ? "the counts match" : "THE COUNTS DIFFER",
                countOk ? "PASS" : "FAIL");

    square.setColumn(nullptr);
    std::int64_t fromEnvelope = 0;
    const auto [envelopeMs, naiveEnvelopeMs] = race(runs, [&] { fromEnvelope = square.count(); },
                                                    [&] {
                                                        naiveAll = naiveEvents(buffer.data(), 12, count12,
                                                                               square.fireCode(), square.armCode(),
                                                                               false);
                                                    });
    sink = sink + fromEnvelope;
    std::printf("  (not a target) from the envelope alone: %.3f ms, naive %.3f ms, ratio %.3f, %s; the column made "
                "from the whole buffer at once: %.3f ms, naive %.3f ms, ratio %.3f\n",
                envelopeMs, naiveEnvelopeMs, envelopeMs / naiveEnvelopeMs,
                fromEnvelope == counted ? "the same count" : "A DIFFERENT COUNT", columnMs, naiveColumnMs,
                columnMs / naiveColumnMs);

    const int failed = int(!nextOk) + int(!countOk);
    std::printf("%d of 2 targets met\n", 2 - failed);
    return failed == 0 && fromEnvelope == counted ? 0 : 1;
}
