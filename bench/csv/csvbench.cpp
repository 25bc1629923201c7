// A full sample buffer saved as CSV, against a plain fwrite of the same bytes
// already formatted, both flushed to the disk. Also the longest slice of the
// save, which is how long the window can be kept from its events.
//
// csvbench [folder]   (default: the current folder)
#include "card.h"
#include "procedures.h"
#include "samplescsv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using samples::SampleCsvWriter;

/// A card that only converts: raw r of range 4 reads -10 V + r steps of 20 V / 4096.
class ConvertingCard : public device::Card
{
public:
    std::int32_t OpenDevice(std::int32_t) override { return 0; }
    std::int32_t CAL(std::int32_t) override { return 0; }
    std::int32_t AD(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    // Each raw code is one step of 20000 / 4096 = 4.8828125 mV above -10000 mV, so raw 0 reads
    // -10000 mV, raw 2048 reads 0 mV and raw 4095 reads 9995.1171875 mV.
    double ADV(std::int32_t, std::int32_t raw) override { return -10000.0 + raw * (20000.0 / 4096); }
    std::int32_t TAD(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t TAD_Poll(std::int32_t) override { return 0; }
    std::int32_t TAD_Read(std::int32_t, std::int32_t *, std::int32_t) override { return 0; }
    std::int32_t TAD_Stop(std::int32_t) override { return 0; }
    std::int32_t DO(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t DI(std::int32_t) override { return 0; }
    std::int32_t DA_INI(std::int32_t) override { return 0; }
    std::int32_t DA(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t PRun(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t PEnd(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t CNT_Run(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t CNT_Read(std::int32_t, std::int32_t, std::int32_t *, std::int32_t *) override { return 0; }
    std::int32_t EEPROM_Write(std::int32_t, const std::uint8_t *) override { return 0; }
    std::int32_t EEPROM_Read(std::int32_t, std::uint8_t *) override { return 0; }
};

// Converts any steady_clock duration to seconds as a double, so slice and whole-save times share
// one unit.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Save
{
    // Wall time of the whole save, from before the writer is constructed to after commit, so open
    // and the final flush are included.
    double seconds = 0;
    // The slowest single writeSlice call in seconds; the benchmark compares it against 50 ms.
    double longestSlice = 0;
};

/// The save as the window runs it: slices of 10 ms, the last block and the
/// flush to the disk in commit.
Save save(const procedures::AcquisitionRecord &acquisition, SampleCsvWriter::Columns columns,
          device::Card &card, const std::string &path)
{
    Save result;
    const auto start = Clock::now();
    SampleCsvWriter writer(acquisition, columns, card, path);
    // An open failure exits with status 2, kept apart from status 1, which means a missed target.
    if (!writer.open()) {
        std::fprintf(stderr, "csvbench: %s\n", writer.error().c_str());
        std::exit(2);
    }
    for (;;) {
        const auto sliceStart = Clock::now();
        // Each slice gets a 10 ms budget. The call that returns false is timed too, so the last
        // block counts toward the longest slice.
        const bool more = writer.writeSlice(std::chrono::milliseconds(10));
        result.longestSlice = std::max(result.longestSlice, seconds(Clock::now() - sliceStart));
        if (!more)
            break;
    }
    // The || short-circuits, so commit is not called once the writer reports failed().
    if (writer.failed() || !writer.commit()) {
        std::fprintf(stderr, "csvbench: %s\n", writer.error().c_str());
        std::exit(2);
    }
    result.seconds = seconds(Clock::now() - start);
    return result;
}

/// The same bytes with one fwrite, flushed to the disk as the save is.
double plainWrite(const std::string &bytes, const std::string &path)
{
    const auto start = Clock::now();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    // Each step runs only if the one before it succeeded. The fsync makes this baseline pay the
    // same trip to the disk as the save's commit.
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()
        || std::fflush(file) != 0 || fsync(fileno(file)) != 0 || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    return seconds(Clock::now() - start);
}

// Reads the whole file in 64 KiB blocks. It returns an empty string if the file cannot be opened.
std::string readFile(const std::string &path)
{
    std::string bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    char block[1 << 16];
    std::size_t n = 0;
    while (file && (n = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, n);
    if (file)
        std::fclose(file);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    constexpr int runs = 5;

    std::vector<std::int32_t> samples(procedures::Procedures::sampleBufferSize);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int32_t((i * 2654435761u >> 12) % 4096);
    const procedures::AcquisitionRecord acquisition{
        samples.data(), std::int32_t(samples.size()), 0, 15, 6250.0, 4, 1};
    ConvertingCard card;

    bool pass = true;
    for (const auto columns : {SampleCsvWriter::Columns::Raw, SampleCsvWriter::Columns::RawAndMillivolts}) {
        const bool mv = columns == SampleCsvWriter::Columns::RawAndMillivolts;
        const std::string saved = folder + "/csvbench-save.csv";
        const std::string plain = folder + "/csvbench-plain.csv";
        std::vector<double> saveTimes, plainTimes;
        double longestSlice = 0;
        std::string bytes;
        // Each of the five runs first saves through the writer and then writes the plain bytes, so
        // the two contestants alternate.
        for (int run = 0; run < runs; ++run) {
            const Save s = save(acquisition, columns, card, saved);
            saveTimes.push_back(s.seconds);
            longestSlice = std::max(longestSlice, s.longestSlice);
            // The bytes come from the first save and are reused by every plain write, so both
            // paths write identical content. They are read again only if that read came back
            // empty.
            if (bytes.empty())
                bytes = readFile(saved);
            plainTimes.push_back(plainWrite(bytes, plain));
        }
        std::remove(saved.c_str());
        std::remove(plain.c_str());
        std::sort(saveTimes.begin(), saveTimes.end());
        std::sort(plainTimes.begin(), plainTimes.end());
        // With runs = 5, index 2 of the sorted times is the median.
        const double saveMedian = saveTimes[runs / 2];
        const double plainMedian = plainTimes[runs / 2];
        const double ratio = saveMedian / plainMedian;
        // The ratio uses medians, but longestSlice is the maximum over all five runs, so a single
        // slow slice in any run fails the target.
        const bool ok = ratio <= 2.0 && longestSlice <= 0.050;
        pass = pass && ok;
        // The scan count in this line is fixed text, and megabytes here are decimal (1e6 bytes).
        std::printf("%s: %.1f MB, 625,000 scans; save %.0f ms, plain fwrite %.0f ms, ratio %.2f "
                    "(target <= 2); longest slice %.1f ms (target <= 50): %s\n",
                    mv ? "raw codes and millivolts" : "raw codes", bytes.size() / 1e6,
                    saveMedian * 1e3, plainMedian * 1e3, ratio, longestSlice * 1e3,
                    ok ? "PASS" : "FAIL");
    }
    // Returns 0 only if both column sets passed. I/O errors have already exited with 2.
    return pass ? 0 : 1;
}
