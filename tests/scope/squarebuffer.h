#pragma once

#include "scope.h"

#include <cstdint>
#include <vector>

/// A scope's feed of two channels at 1000 scans/s: channel 0 at 0 mV,
/// channel 1 a square of `period` scans, low (1000 mV) for the first half of
/// each period, high (3000 mV) for the second, so that it rises at
/// period / 2 + k * period. Raw code r reads r mV.
struct SquareBuffer
{
    std::vector<std::int32_t> samples;
    std::int64_t taken = 0;     ///< scans in the buffer so far
    bool running = false;
    std::uint32_t number = 1;   ///< the acquisition's number
    int readingsAsked = 0;

    SquareBuffer(std::int64_t scans, std::int64_t period, bool squareOn = true)
        : samples(static_cast<std::size_t>(2 * scans))
        , taken(scans)
    {
        for (std::int64_t i = 0; i < scans; ++i) {
            samples[static_cast<std::size_t>(2 * i)] = 0;
            samples[static_cast<std::size_t>(2 * i + 1)] = squareOn && i % period >= period / 2 ? 3000 : 1000;
        }
    }
    scope::Feed feed()
    {
        scope::Feed feed;
        feed.acquisition = [this] {
            return scope::Acquisition{samples.data(), 2 * taken, 0, 1, 1000.0, number, running};
        };
        feed.millivolts = [this] {
            ++readingsAsked;
            std::vector<double> table(4096);
            for (int r = 0; r < 4096; ++r)
                table[static_cast<std::size_t>(r)] = r;
            return table;
        };
        return feed;
    }
};
