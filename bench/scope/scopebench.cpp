// The scope envelope of a full 16-channel sample buffer, in one run:
//  - built from the whole buffer, against a memcpy of the same samples;
//  - queried over the whole buffer at 1,200 columns for every channel,
//    against a naive min/max pass over the same samples.
// Medians of several runs, the contestants taking turns to go first. Prints
// each figure with its target and PASS or FAIL; exits 1 if any target is missed.
//
// scopebench
#include "envelope.h"
#include "timing.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using bench::median;
using bench::sink;
using bench::timed;
using scope::ColumnRange;
using scope::Envelope;

constexpr int channels = 16;                    // samples per scan
constexpr std::size_t samples = 10'000'001;     // the acquisition buffer, full
constexpr std::size_t wholeScans = samples / channels;
constexpr int columns = 1200;                   // pixel columns across the view
constexpr int runs = 9;

constexpr double buildTarget = 0.5;             // envelope build throughput, times memcpy's
constexpr double queryTargetMs = 5.0;           // all channels' whole-buffer query, ms
constexpr double queryTargetRatio = 0.1;        // query time over the naive pass's

/// Every channel's column ranges straight from the samples: one pass over the
/// buffer, scan by scan, all channels side by side.
void naiveColumns(const std::int32_t *buffer, std::int64_t span, std::vector<ColumnRange> &out)
{
    for (int c = 0; c < columns; ++c) {
        const std::int64_t a = c * span / columns;
        const std::int64_t b = (c + 1) * span / columns;
        std::int32_t lo[channels];
        std::int32_t hi[channels];
        std::fill_n(lo, channels, ColumnRange().min);
        std::fill_n(hi, channels, ColumnRange().max);
        const std::int64_t whole = std::min<std::int64_t>(b, wholeScans);
        for (std::int64_t k = a; k < whole; ++k) {
            const std::int32_t *scan = buffer + k * channels;
            for (int ch = 0; ch < channels; ++ch) {
                lo[ch] = scan[ch] < lo[ch] ? scan[ch] : lo[ch];
                hi[ch] = scan[ch] > hi[ch] ? scan[ch] : hi[ch];
            }
        }
        // The last scan is partial: only its first channels were taken.
        for (std::int64_t k = std::max<std::int64_t>(a, wholeScans); k < b; ++k) {
            for (int ch = 0; std::size_t(k * channels + ch) < samples; ++ch) {
                lo[ch] = std::min(lo[ch], buffer[k * channels + ch]);
                hi[ch] = std::max(hi[ch], buffer[k * channels + ch]);
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            out[std::size_t(ch * columns + c)] = {lo[ch], hi[ch]};
    }
}

} // namespace

int main()
{
    std::vector<std::int32_t> buffer(samples);
    for (std::size_t i = 0; i < samples; ++i)
        buffer[i] = std::int32_t((i * 2654435761u >> 12) % 4096);
    std::vector<std::int32_t> copy(samples, 1);

    Envelope envelope;
    envelope.reset(buffer.data(), channels);
    // The room a reused envelope keeps from one acquisition to the next.
    envelope.reserve(samples);

    // (a) Building the envelope, against memcpy.
    std::vector<double> buildTimes;
    std::vector<double> copyTimes;
    const auto build = [&] {
        buildTimes.push_back(timed([&] {
            envelope.reset(buffer.data(), channels);
            envelope.append(samples);
        }));
        sink = sink + envelope.range(3, 0, envelope.sampleCount(3)).max;
    };
    const auto copySamples = [&] {
        copyTimes.push_back(timed([&] { std::memcpy(copy.data(), buffer.data(), samples * sizeof(std::int32_t)); }));
        sink = sink + copy[std::size_t(sink) % samples];
    };
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            build();
            copySamples();
        } else {
            copySamples();
            build();
        }
    }
    const double buildMs = median(buildTimes);
    const double copyMs = median(copyTimes);
    const double throughput = copyMs / buildMs;
    const bool buildOk = throughput >= buildTarget;
    std::printf("build: %zu samples, %d channels; envelope %.2f ms, memcpy %.2f ms, "
                "throughput %.2fx memcpy (target >= %.1fx): %s\n",
                samples, channels, buildMs, copyMs, throughput, buildTarget, buildOk ? "PASS" : "FAIL");

    // (b) The whole buffer on screen, every channel, against the naive pass.
    // All channels share the view's time axis: the samples of channel 0,
    // which holds the partial last scan's one sample.
    const std::int64_t span = envelope.sampleCount(0);
    std::vector<ColumnRange> fromEnvelope(std::size_t(channels * columns));
    std::vector<ColumnRange> naive(fromEnvelope.size());
    std::vector<double> queryTimes;
    std::vector<double> naiveTimes;
    // Kept from one query to the next, as a view keeps them from frame to frame.
    std::vector<scope::Trace> traces;
    const auto query = [&] {
        queryTimes.push_back(timed([&] { envelope.queryAll(0, span, columns, traces); }));
        // Laid out as the naive pass lays its columns out, for the comparison.
        for (int ch = 0; ch < channels; ++ch) {
            const std::vector<ColumnRange> &c = traces[std::size_t(ch)].columns;
            std::copy(c.begin(), c.end(), fromEnvelope.begin() + ch * columns);
        }
    };
    const auto naivePass = [&] { naiveTimes.push_back(timed([&] { naiveColumns(buffer.data(), span, naive); })); };
    bool same = true;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            query();
            naivePass();
        } else {
            naivePass();
            query();
        }
        same = same && fromEnvelope == naive;
        sink = sink + fromEnvelope[std::size_t(run)].max + naive[std::size_t(run)].min;
    }
    const double queryMs = median(queryTimes);
    const double naiveMs = median(naiveTimes);
    const double ratio = queryMs / naiveMs;
    const bool queryOk = same && queryMs <= queryTargetMs && ratio <= queryTargetRatio;
    std::printf("query: %d channels x %d columns over %lld samples each; envelope %.3f ms (target <= %.0f ms), "
                "naive %.2f ms, ratio %.3f (target <= %.2f), %s: %s\n",
                channels, columns, static_cast<long long>(span), queryMs, queryTargetMs, naiveMs, ratio,
                queryTargetRatio, same ? "columns match the naive pass" : "COLUMNS DIFFER from the naive pass",
                queryOk ? "PASS" : "FAIL");

    const int failed = int(!buildOk) + int(!queryOk);
    std::printf("%d of 2 targets met\n", 2 - failed);
    return failed == 0 ? 0 : 1;
}
