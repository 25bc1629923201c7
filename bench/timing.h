#pragma once

// What the benchmarks time with: medians of runs, contestants taking turns
// to go first.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

/// Keeps results alive, so that the compiler cannot drop the work behind them.
inline volatile std::int64_t sink;

inline double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// How long f takes, in ms.
template<typename F>
double timed(F &&f)
{
    const auto start = Clock::now();
    f();
    return milliseconds(Clock::now() - start);
}

/// Times a and b runs times each, alternately first; their medians, in ms.
template<typename A, typename B>
std::pair<double, double> race(int runs, A &&a, B &&b)
{
    std::vector<double> ta, tb;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            ta.push_back(timed(a));
            tb.push_back(timed(b));
        } else {
            tb.push_back(timed(b));
            ta.push_back(timed(a));
        }
    }
    return {median(ta), median(tb)};
}

} // namespace bench
