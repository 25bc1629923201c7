// The machine's own stalls, against which the recorder's highest rates are
// read: a thread at the recorder's reading priority that does nothing but
// wake at the recorder's tick, and how late each wake-up came.
//   record_wakeup SECONDS TICK_MS
// prints "wakeups N; late p50 X ms, p99 X ms, max X ms; over 10 ms: N".
#include "threadpriority.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: record_wakeup SECONDS TICK_MS\n", stderr);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = std::chrono::duration<double>(std::atof(argv[1]));
    const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(std::atof(argv[2])));
    const bool raised = scanreader::raiseThreadPriority();
    std::vector<double> late;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        next += tick;
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        late.push_back(std::chrono::duration<double, std::milli>(now - next).count());
        if (next < now)
            next = now;
    }
    std::sort(late.begin(), late.end());
    const auto at = [&](double fraction) { return late[std::size_t(fraction * double(late.size() - 1))]; };
    std::printf("wakeups %zu%s; late p50 %.3f ms, p99 %.3f ms, max %.3f ms; over 10 ms: %ld\n", late.size(),
                raised ? "" : " (at ordinary priority: the system refused a real-time one)", at(0.5), at(0.99),
                late.back(), static_cast<long>(std::count_if(late.begin(), late.end(), [](double x) { return x > 10; })));
    return 0;
}
