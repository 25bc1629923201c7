// The floor the recorder's CPU is measured against: it polls the card at the
// recorder's tick, reads whole scans, and fwrite()s the same bytes that the
// recorder wrote for them (taken from one of its CSV files, line by line),
// flushing as often; nothing else. Usage: record_floor SECONDS CSV OUT
#include "cardlibrary.h"
#include "cardlocator.h"
#include "libraryloader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fputs("usage: record_floor SECONDS CSV OUT\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::FILE *in = std::fopen(argv[2], "rb");
    if (!in) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<char> bytes;
    char block[1 << 16];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(in);
    // Where each line starts: a scan's bytes are its line's.
    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            lineStarts.push_back(i + 1);

    device::CardLibrary library(device::cardLibraryCandidates(device::loader::programDirectory()));
    if (!library.load())
        return 3;
    device::LibraryCard card(library);
    const std::int32_t handle = card.OpenDevice(0);
    if (handle < 0)
        return 3;
    std::FILE *out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    constexpr std::int32_t channels = 16;
    const auto scans = static_cast<std::int64_t>(seconds * 100000 / channels);
    std::vector<std::int32_t> samples(65536);
    // What loading the bytes cost is not the floor's: measure-record takes it off.
    rusage setup{};
    getrusage(RUSAGE_SELF, &setup);
    std::printf("setup-cpu %.6f\n", double(setup.ru_utime.tv_sec + setup.ru_stime.tv_sec)
                                        + 1e-6 * double(setup.ru_utime.tv_usec + setup.ru_stime.tv_usec));
    std::fflush(stdout);
    card.CAL(handle);
    card.TAD(handle, 0, 15, 0, 0, 50);
    std::size_t line = 1;  // after the header
    std::fwrite(bytes.data(), 1, lineStarts[1], out);
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now(), lastFlush = next, lastSync = next;
    std::int64_t taken = 0;
    while (taken < scans) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        const std::int32_t ready = card.TAD_Poll(handle);
        const std::int32_t count = static_cast<std::int32_t>(
            std::min<std::int64_t>(ready / channels, scans - taken) * channels);
        if (count <= 0)
            continue;
        card.TAD_Read(handle, samples.data(), count);
        taken += count / channels;
        const std::size_t end = std::min(line + std::size_t(count / channels), lineStarts.size() - 1);
        std::fwrite(bytes.data() + lineStarts[line], 1, lineStarts[end] - lineStarts[line], out);
        line = end < lineStarts.size() - 1 ? end : 1;
        const auto now = Clock::now();
        if (now - lastFlush >= std::chrono::milliseconds(500)) {
            std::fflush(out);
            lastFlush = now;
        }
        if (now - lastSync >= std::chrono::seconds(1)) {
            fdatasync(fileno(out));
            lastSync = now;
        }
    }
    card.TAD_Stop(handle);
    std::fflush(out);
    fdatasync(fileno(out));
    std::fclose(out);
    return 0;
}
