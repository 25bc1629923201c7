/*
 * Turns the FILE.part that an unfinished recording left into a readable file at a new name.
 * salvage() first refuses a part that is not a plain file, or an output that already exists. It
 * then reads the part's first four bytes: a zip's local header sends the part to the sigrok
 * session salvager, and anything else goes to the CSV path. The CSV path keeps the header and
 * every whole line up to the last line end, and copies them through an AtomicFile. Either path
 * reports the saved scans in a Salvaged whose message names both files.
 */
#include "salvage.h"

#include "atomicfile.h"
#include "commandline.h"
#include "sigroksession.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace recorder {

namespace {

// Builds the path from the string's bytes read as UTF-8 text, so a non-ASCII name opens the same
// file whatever narrow encoding the platform uses.
std::filesystem::path pathOf(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(utf8.data()), utf8.size()));
}

// Gives up to six significant digits: 9.99 stays "9.99", and 1234567.8 becomes "1.23457e+06".
std::string seconds(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

/// The first two fields of a CSV row: its scan number and its time.
bool scanAndTime(const std::string &row, long long &scan, std::string &time)
{
    const std::size_t comma = row.find(',');
    if (comma == std::string::npos)
        return false;
    // The time is the text from the first comma up to the second comma, or up to the row's end:
    // for the row "-3,0.25,1.5" it is "0.25".
    const std::size_t next = row.find(',', comma + 1);
    time = row.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    char *end = nullptr;
    // The scan is read from the row's start, and the result is true only when strtoll stops right
    // at the first comma; the example gives -3.
    scan = std::strtoll(row.c_str(), &end, 10);
    return end == row.c_str() + comma;
}

Salvaged salvageCsv(const std::string &part, const std::string &output)
{
    Salvaged result;
    std::ifstream in(pathOf(part), std::ios::binary);
    if (!in) {
        result.message = "Cannot read " + part;
        return result;
    }
    std::string header;
    // rfind at position 0 is a prefix test: the first line must start with scan,time_s, or nothing
    // is written.
    if (!std::getline(in, header) || header.rfind("scan,time_s", 0) != 0) {
        result.message = "Cannot salvage " + part + ": it does not begin as a recording's CSV (scan,time_s,...)";
        return result;
    }
    // Whole lines only: what follows the last line end was cut off.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    std::streamoff end = size;
    std::vector<char> block(1 << 20);
    // Searches back from the end, a 1 MiB block at a time, for the last '\n', and sets end to the
    // offset just past it. For a 1000-byte part whose last line end is at offset 950, end becomes
    // 951 and the 49 bytes after it are the cut-off row. With no line end anywhere, end reaches 0.
    while (end > 0) {
        const std::streamoff from = std::max<std::streamoff>(0, end - std::streamoff(block.size()));
        in.seekg(from);
        in.read(block.data(), end - from);
        std::streamoff i = end - from;
        while (i > 0 && block[std::size_t(i - 1)] != '\n')
            --i;
        if (i > 0) {
            end = from + i;
            break;
        }
        end = from;
    }
    // The first and the last row saved, for the span.
    in.clear();
    // Skips the header and its '\n'; a '\r' before the '\n' stays inside header, so the offset
    // also holds for CRLF lines.
    in.seekg(std::streamoff(header.size() + 1));
    std::string first, last;
    std::getline(in, first);
    std::streamoff lastStart = end - 1;
    // Starts on the last kept '\n' and walks back until the byte before is a line end, or the
    // file's start; that is where the last whole row begins.
    while (lastStart > 0) {
        in.seekg(lastStart - 1);
        char c = 0;
        in.get(c);
        if (c == '\n')
            break;
        --lastStart;
    }
    in.seekg(lastStart);
    std::getline(in, last);
    long long firstScan = 0, lastScan = 0;
    std::string firstTime, lastTime;
    // A part holding only its header fails the first test, because end then lies no further than
    // the header's end.
    const bool rows = std::streamoff(header.size() + 1) < end && scanAndTime(first, firstScan, firstTime)
                      && scanAndTime(last, lastScan, lastTime);
    if (!rows) {
        result.message = "Cannot salvage " + part + ": it holds no whole row of samples";
        return result;
    }

    console::AtomicFile file(output);
    if (!file.open()) {
        result.message = file.error();
        return result;
    }
    // The seeks and reads above may have left end-of-file or failure flags set, which would make
    // the copy's seeks and reads fail.
    in.clear();
    in.seekg(0);
    // Copies bytes 0 to end as they are, header included, so line ends and fields match the part
    // exactly.
    for (std::streamoff copied = 0; copied < end;) {
        const auto take = std::min<std::streamoff>(end - copied, std::streamoff(block.size()));
        if (!in.read(block.data(), take)) {
            // A failed read gives up the output, so no partial file appears at its name.
            file.abort();
            result.message = "Cannot read " + part;
            return result;
        }
        if (!file.write(std::string_view(block.data(), std::size_t(take)))) {
            result.message = file.error();
            return result;
        }
        copied += take;
    }
    if (!file.commit()) {
        result.message = file.error();
        return result;
    }
    // getline keeps the '\r' of a CRLF row, which would otherwise land in the message when the
    // time is the row's last field.
    while (!lastTime.empty() && (lastTime.back() == '\r'))
        lastTime.pop_back();
    result.saved = true;
    // size - end is the cut-off tail: 49 bytes in the example above.
    result.message = "saved scans " + std::to_string(firstScan) + " to " + std::to_string(lastScan) + " ("
                     + firstTime + " to " + lastTime + " s) of " + part + " to " + output + "; "
                     + std::to_string(size - end) + " bytes of a row cut off were left out";
    return result;
}

Salvaged salvageSession(const std::string &part, const std::string &output)
{
    Salvaged result;
    const auto out = samples::makeAtomicOutput(output);
    const samples::SalvagedSession session = samples::salvageSigrokSession(part, *out);
    if (!session.saved) {
        result.message = session.error;
        return result;
    }
    result.saved = true;
    // Scans are reported from 0 to scans - 1. With a known rate, the span in seconds follows: 1000
    // scans at 100 Hz give "0 to 9.99 s".
    result.message = "saved scans 0 to " + std::to_string(session.scans - 1) + " of " + std::to_string(session.channels)
                     + (session.channels == 1 ? " channel" : " channels");
    if (session.rateHz > 0)
        result.message += " (0 to " + seconds(double(session.scans - 1) / double(session.rateHz)) + " s)";
    result.message += " of " + part + " to " + output;
    return result;
}

} // namespace

Salvaged salvage(const std::string &part, const std::string &output)
{
    // Refuses before anything is read. The message tells apart the case where pathKind reports 'n'
    // (no such file) from any other kind that is not 'f'.
    if (commandline::pathKind(part) != 'f') {
        Salvaged result;
        result.refused = true;
        result.message = "cannot salvage " + part + ": " + (commandline::pathKind(part) == 'n' ? "there is no such file"
                                                                                               : "it is not a file");
        return result;
    }
    // Any output that pathKind reports as other than 'n' is refused, so an existing file is never
    // overwritten.
    if (commandline::pathKind(output) != 'n') {
        Salvaged result;
        result.refused = true;
        result.message = "cannot salvage to " + output + ": it exists; give another name with -o";
        return result;
    }
    // A session file is a zip: it starts with a local header.
    char magic[4] = {};
    // A part shorter than four bytes leaves magic zeroed and goes to the CSV path, which then
    // refuses it at the header check.
    std::ifstream(pathOf(part), std::ios::binary).read(magic, sizeof magic);
    if (magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4)
        return salvageSession(part, output);
    return salvageCsv(part, output);
}

} // namespace recorder
