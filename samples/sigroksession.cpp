/*
 * Writes a sigrok session file as a zip archive of stored, uncompressed members: "version",
 * "metadata", then for each chunk one member per channel holding little-endian float volts. The
 * members are followed by the central directory and end records, with ZIP64 records when counts,
 * offsets or sizes reach the 16- or 32-bit markers. SigrokSessionWriter fills m_chunk column by
 * column from raw scans and writes each full chunk as members through an OutputFile. It logs each
 * member in m_members, which writeDirectory reads back at commit. open must come before write and
 * commit. fail aborts the output and closes the writer, after which salvage tries to cut the
 * archive back to whole chunks. salvageSigrokSession rebuilds an archive from a partial file by
 * reading its local headers and keeping only whole chunks.
 */
#include "sigroksession.h"

#include "atomicfile.h"
#include "cardfacts.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

namespace samples {

namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
/// The zip version a reader needs: 2.0 for stored members, 4.5 for ZIP64.
constexpr std::uint16_t plainVersion = 20;
constexpr std::uint16_t zip64Version = 45;
/// A 32-bit field at this value says "see the ZIP64 record".
constexpr std::uint32_t zip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t zip64Marker16 = 0xFFFF;
/// Raw codes whose floats are kept: any 16-bit converter's.
constexpr std::int32_t keptCodes = device::cardfacts::widestConverterCodes;
/// Central directory bytes gathered before they go to the file, 1 MiB.
constexpr std::size_t directoryBlockBytes = std::size_t{1} << 20;

// Zip fields are little-endian, so bytes are written low first whatever the host's order.
void put16(std::string &to, std::uint16_t value)
{
    to.push_back(char(value & 0xFF));
    to.push_back(char(value >> 8));
}

void put32(std::string &to, std::uint32_t value)
{
    put16(to, std::uint16_t(value & 0xFFFF));
    put16(to, std::uint16_t(value >> 16));
}

void put64(std::string &to, std::uint64_t value)
{
    put32(to, std::uint32_t(value & 0xFFFFFFFF));
    put32(to, std::uint32_t(value >> 32));
}

std::string_view bytesOf(const std::string &text) { return text; }

std::string_view bytesOf(const unsigned char *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// Starts from zlib's initial CRC value, so each call gives the CRC of that buffer alone.
std::uint32_t crcOf(const unsigned char *data, std::size_t size)
{
    // size stays below a chunk of maxChunkScans floats, well inside zlib's uInt.
    return std::uint32_t(crc32(crc32(0, nullptr, 0), data, uInt(size)));
}

/// The console's file: whole or not at all.
class AtomicOutput : public OutputFile
{
public:
    explicit AtomicOutput(std::string path)
        : m_file(std::move(path))
    {
    }
    bool open() override { return m_file.open(); }
    bool write(std::string_view bytes) override { return m_file.write(bytes); }
    // The atomic output cannot be cut back, so salvage() never succeeds with it.
    bool truncate(std::uint64_t) override { return false; }
    bool commit() override { return m_file.commit(); }
    void abort() override { m_file.abort(); }
    const std::string &target() const override { return m_file.target(); }
    const std::string &error() const override { return m_file.error(); }

private:
    console::AtomicFile m_file;
};

/// Bytes of a member's local header before its name.
constexpr std::uint64_t localHeaderBytes = 30;

/// A stored member's local header: sizes and CRC are known before the member
/// is written, so it carries them and needs no data descriptor.
std::string localHeader(const std::string &name, const ZipMember &member, std::uint16_t dosTime,
                        std::uint16_t dosDate)
{
    // A stored member has equal compressed and uncompressed sizes, so member.bytes fills both
    // fields; the 32-bit size fields limit a member to under 4 GiB.
    std::string header;
    put32(header, localHeaderSignature);
    put16(header, plainVersion);
    put16(header, 0);  // flags
    put16(header, 0);  // stored
    put16(header, dosTime);
    put16(header, dosDate);
    put32(header, member.crc);
    put32(header, member.bytes);
    put32(header, member.bytes);
    put16(header, std::uint16_t(name.size()));
    put16(header, 0);  // extra field
    header += name;
    return header;
}

/// Why the central directory could not be written.
enum class DirectoryFault { None, Write, ReadBack };

/// Writes the central directory of members (named by nameOf) at offset, and
/// the end records after it; offset moves past them.
DirectoryFault writeDirectory(OutputFile &file, MemberLog &members,
                              const std::function<std::string(std::size_t)> &nameOf,
                              std::uint16_t dosTime, std::uint16_t dosDate, std::uint64_t &offset)
{
    // Central entries collect in block and are written in pieces of about 1 MiB. offset grows only
    // after each piece is written, and later by the unwritten tail, so directoryBytes covers the
    // whole directory.
    const std::uint64_t directoryOffset = offset;
    std::string block;
    bool written = true;
    // forEach stops when the callback returns false. written tells a failed write apart from a
    // list that could not be read back.
    const bool listed = members.forEach([&](std::size_t index, const ZipMember &member) {
        const std::string name = nameOf(index);
        // Only an offset at or past the 32-bit marker needs the ZIP64 extra field; sizes always
        // fit, since a member's size is a uint32.
        const bool far = member.offset >= zip64Marker32;
        put32(block, centralHeaderSignature);
        put16(block, far ? zip64Version : plainVersion);  // made by MS-DOS-compatible
        put16(block, far ? zip64Version : plainVersion);  // needed to extract
        put16(block, 0);  // flags
        put16(block, 0);  // stored
        put16(block, dosTime);
        put16(block, dosDate);
        put32(block, member.crc);
        put32(block, member.bytes);
        put32(block, member.bytes);
        put16(block, std::uint16_t(name.size()));
        put16(block, far ? 12 : 0);  // extra field: the ZIP64 offset
        put16(block, 0);  // comment
        put16(block, 0);  // disk
        put16(block, 0);  // internal attributes
        put32(block, 0);  // external attributes
        put32(block, far ? zip64Marker32 : std::uint32_t(member.offset));
        block += name;
        if (far) {
            put16(block, 0x0001);  // ZIP64 extended information
            put16(block, 8);
            put64(block, member.offset);
        }
        if (block.size() >= directoryBlockBytes) {
            if (!file.write(bytesOf(block)))
            {
                written = false;
                return false;
            }
            offset += block.size();
            block.clear();
        }
        return true;
    });
    if (!written)
        return DirectoryFault::Write;
    if (!listed)
        return DirectoryFault::ReadBack;
    offset += block.size();
    const std::uint64_t directoryBytes = offset - directoryOffset;
    const std::uint64_t entries = members.size();

    // ZIP64 is needed when any end-record field would reach its marker; for example, 65,535 or
    // more entries.
    const bool zip64 = entries >= zip64Marker16 || directoryOffset >= zip64Marker32
                       || directoryBytes >= zip64Marker32;
    if (zip64) {
        // offset already counts the directory tail still in block, so this is where the ZIP64
        // record will land.
        const std::uint64_t recordOffset = offset;
        put32(block, zip64EndSignature);
        // The fixed size of the ZIP64 end record after its size field.
        put64(block, 44);  // the record's size after this field
        put16(block, zip64Version);
        put16(block, zip64Version);
        put32(block, 0);  // this disk
        put32(block, 0);  // the directory's disk
        put64(block, entries);
        put64(block, entries);
        put64(block, directoryBytes);
        put64(block, directoryOffset);
        put32(block, zip64LocatorSignature);
        put32(block, 0);  // the record's disk
        put64(block, recordOffset);
        put32(block, 1);  // disks
    }
    // Values at or above a marker are written as the marker, which sends readers to the ZIP64
    // record.
    const auto clip16 = [](std::uint64_t value) {
        return std::uint16_t(std::min<std::uint64_t>(value, zip64Marker16));
    };
    const auto clip32 = [](std::uint64_t value) {
        return std::uint32_t(std::min<std::uint64_t>(value, zip64Marker32));
    };
    put32(block, endSignature);
    put16(block, 0);  // this disk
    put16(block, 0);  // the directory's disk
    put16(block, clip16(entries));
    put16(block, clip16(entries));
    put32(block, clip32(directoryBytes));
    put32(block, clip32(directoryOffset));
    put16(block, 0);  // comment
    if (!file.write(bytesOf(block)))
        return DirectoryFault::Write;
    offset += block.size();
    return DirectoryFault::None;
}

} // namespace

std::unique_ptr<OutputFile> makeAtomicOutput(std::string path)
{
    return std::make_unique<AtomicOutput>(std::move(path));
}

// Example: 6250 gives a divisor of 1000 and "k", a whole part of 6 and a fraction of 250 that
// trims to "25", so "6.25 kHz". 50 gives "50 Hz", and 1,000,000 gives "1 MHz".
std::string sigrokRateText(std::uint64_t hertz)
{
    // The largest SI prefix that leaves a whole part below 1000, then the
    // remainder as decimals without trailing zeros: what sigrok's own files
    // carry, and what its reader parses back to the same number of hertz.
    static constexpr const char *prefixes[] = {"", "k", "M", "G", "T", "P", "E"};
    std::uint64_t divisor = 1;
    int prefix = 0;
    // The prefix stops at "E", so the whole part can reach 1000 or more only at that prefix.
    while (hertz / divisor >= 1000 && prefix < 6) {
        divisor *= 1000;
        ++prefix;
    }
    std::string text = std::to_string(hertz / divisor);
    if (prefix > 0) {
        std::string fraction = std::to_string(hertz % divisor);
        // The fraction is padded to three digits per prefix: 1005 Hz gives "5", which becomes
        // "005" and then "1.005 kHz".
        fraction.insert(0, std::size_t(3 * prefix) - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        if (!fraction.empty())
            text += "." + fraction;
    }
    return text + " " + prefixes[prefix] + "Hz";
}

SigrokSessionWriter::SigrokSessionWriter(device::Card &card, std::string path,
                                         std::int32_t firstChannel, std::int32_t lastChannel,
                                         double scansPerSecond, std::int32_t rangeCode,
                                         std::int64_t chunkScans)
    : SigrokSessionWriter(card, std::make_unique<AtomicOutput>(std::move(path)), firstChannel,
                          lastChannel, scansPerSecond, rangeCode, chunkScans)
{
}

SigrokSessionWriter::SigrokSessionWriter(device::Card &card, std::unique_ptr<OutputFile> file,
                                         std::int32_t firstChannel, std::int32_t lastChannel,
                                         double scansPerSecond, std::int32_t rangeCode,
                                         std::int64_t chunkScans)
    : SigrokSessionWriter(std::make_unique<device::MillivoltTable>(card, rangeCode), nullptr,
                          std::move(file), firstChannel, lastChannel, scansPerSecond, chunkScans)
{
}

SigrokSessionWriter::SigrokSessionWriter(device::MillivoltTable &millivolts, std::string path,
                                         std::int32_t firstChannel, std::int32_t lastChannel,
                                         double scansPerSecond, std::int64_t chunkScans)
    : SigrokSessionWriter(nullptr, &millivolts, std::make_unique<AtomicOutput>(std::move(path)),
                          firstChannel, lastChannel, scansPerSecond, chunkScans)
{
}

// Every public constructor ends here. m_ownMillivolts is set before m_millivolts binds to it. A
// rate below 0.5 or not finite becomes 0, and open then writes no samplerate line. The chunk size
// is clamped to 1..maxChunkScans.
SigrokSessionWriter::SigrokSessionWriter(std::unique_ptr<device::MillivoltTable> own,
                                         device::MillivoltTable *shared,
                                         std::unique_ptr<OutputFile> file,
                                         std::int32_t firstChannel, std::int32_t lastChannel,
                                         double scansPerSecond, std::int64_t chunkScans)
    : m_ownMillivolts(std::move(own))
    , m_millivolts(shared ? *shared : *m_ownMillivolts)
    , m_file(std::move(file))
    , m_firstChannel(firstChannel)
    , m_channels(std::max(1, lastChannel - firstChannel + 1))
    , m_rateHz(scansPerSecond >= 0.5 && std::isfinite(scansPerSecond)
                   ? std::uint64_t(std::llround(scansPerSecond))
                   : 0)
    , m_chunkScans(std::clamp<std::int64_t>(chunkScans, 1, maxChunkScans))
{
}

// Closes the writer, so write and commit then return false; salvage may still act on m_members.
bool SigrokSessionWriter::fail(const std::string &reason)
{
    m_failed = true;
    m_open = false;
    m_error = reason;
    m_file->abort();
    return false;
}

bool SigrokSessionWriter::failFile()
{
    return fail(m_file->error());
}

// Example with 3 channels: index 7 is analog member 5, which is channel 5%3+1 = 3 of chunk 5/3+1 =
// 2, so "analog-1-3-2".
std::string SigrokSessionWriter::memberName(std::size_t index) const
{
    if (index == 0)
        return "version";
    if (index == 1)
        return "metadata";
    const std::size_t analog = index - 2;
    const auto channels = std::size_t(m_channels);
    return "analog-1-" + std::to_string(analog % channels + 1) + "-"
           + std::to_string(analog / channels + 1);
}

bool SigrokSessionWriter::open()
{
    // Drops any output from an earlier open before starting again.
    m_file->abort();
    m_scans = 0;
    m_chunkFill = 0;
    m_members.clear();
    m_offset = 0;
    m_failed = false;
    m_open = false;
    m_error.clear();
    if (!m_file->open())
        return failFile();
    m_open = true;

    // Zip times are local wall-clock time in MS-DOS fields, from 1980.
    const std::time_t now = std::time(nullptr);
    // MS-DOS fields: hour, minute and seconds/2 for the time; years since 1980, month and day for
    // the date. A clock before 1980 falls back to 1980-01-01.
    if (const std::tm *local = std::localtime(&now); local && local->tm_year >= 80) {
        m_dosTime = std::uint16_t((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
        m_dosDate = std::uint16_t(((local->tm_year - 80) << 9) | ((local->tm_mon + 1) << 5)
                                  | local->tm_mday);
    } else {
        m_dosTime = 0;
        m_dosDate = (1 << 5) | 1;  // 1980-01-01
    }

    // Column layout: channel i's floats start at i * m_chunkScans * 4 bytes, so each channel's
    // member is one contiguous range.
    m_chunk.assign(std::size_t(m_chunkScans) * std::size_t(m_channels) * sizeof(float), 0);

    std::string metadata = "[global]\nsigrok version=0.5.2\n" + m_globalMetadata + "\n[device 1]\n";
    if (m_rateHz > 0)
        metadata += "samplerate=" + sigrokRateText(m_rateHz) + "\n";
    metadata += "total analog=" + std::to_string(m_channels) + "\n";
    for (std::int32_t i = 0; i < m_channels; ++i)
        metadata += "analog" + std::to_string(i + 1) + "=CH" + std::to_string(m_firstChannel + i)
                    + "\n";

    const std::string version = "2";
    return addMember(reinterpret_cast<const unsigned char *>(version.data()), version.size())
           && addMember(reinterpret_cast<const unsigned char *>(metadata.data()),
                        metadata.size());
}

// The name comes from how many members are already logged, so members must be added in version,
// metadata, chunk order.
bool SigrokSessionWriter::addMember(const unsigned char *data, std::size_t bytes)
{
    const std::string name = memberName(m_members.size());
    const ZipMember member{m_offset, crcOf(data, bytes), std::uint32_t(bytes)};
    // Sizes and CRC are known before the member is written, so the local
    // header carries them and needs no data descriptor; only its offset can
    // pass 4 GiB, and that is the central directory's business.
    const std::string header = localHeader(name, member, m_dosTime, m_dosDate);
    // The header and data go in two writes; m_offset moves only when both succeed, and otherwise
    // the writer is failed.
    if (!m_file->write(bytesOf(header)) || !m_file->write(bytesOf(data, bytes)))
        return failFile();
    m_members.push_back(member);
    m_offset += header.size() + bytes;
    return true;
}

// Millivolts become volts as a float. Bits for cached codes are computed once, when first met.
void SigrokSessionWriter::storeVolts(unsigned char *to, std::int32_t raw)
{
    std::uint32_t bits;
    if (raw < 0 || raw >= keptCodes) {
        bits = std::bit_cast<std::uint32_t>(float(m_millivolts(raw) / 1000.0));
    } else {
        if (m_voltBits.empty()) {
            m_voltBits.resize(keptCodes);
            m_known.assign(keptCodes, false);
        }
        const auto code = std::size_t(raw);
        if (!m_known[code]) {
            m_voltBits[code] =
                std::bit_cast<std::uint32_t>(float(m_millivolts(raw) / 1000.0));
            m_known[code] = true;
        }
        bits = m_voltBits[code];
    }
    // Little-endian whatever the host's order.
    to[0] = static_cast<unsigned char>(bits);
    to[1] = static_cast<unsigned char>(bits >> 8);
    to[2] = static_cast<unsigned char>(bits >> 16);
    to[3] = static_cast<unsigned char>(bits >> 24);
}

// count must be whole scans, or the writer fails and the output is aborted. Example: 10 samples
// over 3 channels is refused.
bool SigrokSessionWriter::write(const std::int32_t *samples, std::size_t count)
{
    if (!m_open)
        return false;
    const auto channels = std::size_t(m_channels);
    if (count % channels != 0)
        return fail("Cannot write " + m_file->target() + ": " + std::to_string(count)
                    + " samples are not whole scans of " + std::to_string(channels)
                    + " channels");
    const std::size_t channelBytes = std::size_t(m_chunkScans) * sizeof(float);
    for (std::size_t scan = 0; scan < count / channels; ++scan) {
        const std::int32_t *sample = samples + scan * channels;
        // Sample i of a scan goes to row m_chunkFill of channel i's column.
        unsigned char *to = m_chunk.data() + std::size_t(m_chunkFill) * sizeof(float);
        for (std::size_t i = 0; i < channels; ++i, to += channelBytes)
            storeVolts(to, sample[i]);
        ++m_scans;
        // A chunk is written as soon as it is full, so m_chunkFill is always below m_chunkScans
        // between calls.
        if (++m_chunkFill == m_chunkScans && !flushChunk())
            return false;
    }
    return true;
}

// Writes only the filled part of each column, so the last chunk may be shorter; with m_chunkFill 0
// the members are empty.
bool SigrokSessionWriter::flushChunk()
{
    const std::size_t channelBytes = std::size_t(m_chunkScans) * sizeof(float);
    const std::size_t filled = std::size_t(m_chunkFill) * sizeof(float);
    for (std::int32_t i = 0; i < m_channels; ++i) {
        if (!addMember(m_chunk.data() + std::size_t(i) * channelBytes, filled))
            return false;
    }
    m_chunkFill = 0;
    return true;
}

bool SigrokSessionWriter::writeCentralDirectory()
{
    switch (writeDirectory(*m_file, m_members, [this](std::size_t index) { return memberName(index); },
                           m_dosTime, m_dosDate, m_offset)) {
    case DirectoryFault::None:
        return true;
    case DirectoryFault::Write:
        return failFile();
    case DirectoryFault::ReadBack:
        break;
    }
    return fail("Cannot write " + m_file->target() + ": the list of its members could not be read back");
}

// A partial last chunk is flushed here. With no scans at all, one empty chunk is still written.
bool SigrokSessionWriter::commit()
{
    if (!m_open)
        return false;
    // A recording without scans still gets an empty member per channel:
    // sigrok refuses a file whose channels have no data at all.
    if ((m_chunkFill > 0 || m_scans == 0) && !flushChunk())
        return false;
    if (!writeCentralDirectory())
        return false;
    // After the directory is written the writer is closed, so a second commit returns false.
    m_open = false;
    m_members.clear();
    if (!m_file->commit())
        return fail(m_file->error());
    return true;
}

// The end is worked out again from the fixed header size: member.offset + 30 + name + bytes. This
// holds because local headers here carry no extra field.
bool SigrokSessionWriter::memberEnd(std::size_t index, std::uint64_t &end)
{
    ZipMember member;
    if (!m_members.at(index, member))
        return false;
    end = member.offset + localHeaderBytes + memberName(index).size() + member.bytes;
    return true;
}

// Only after a failure, and only with version and metadata logged.
bool SigrokSessionWriter::salvage()
{
    if (!m_failed || m_members.size() < 2)
        return false;
    const std::string firstError = m_error;
    const auto channels = std::size_t(m_channels);
    // "version", "metadata", then whole chunks: every channel's member of each.
    std::size_t keep = 2 + (m_members.size() - 2) / channels * channels;
    bool done = false;
    // Each pass tries one chunk fewer. The loop never gets to a file of version and metadata
    // alone.
    for (; keep > 2 && !done; keep -= channels) {
        m_members.truncate(keep);
        if (!memberEnd(keep - 1, m_offset))
            break;
        done = m_file->truncate(m_offset) && writeCentralDirectory() && m_file->commit();
    }
    // A later failure inside the loop would overwrite m_error; the first reason is restored.
    m_error = firstError;
    if (!done)
        return false;
    m_scans = 0;
    ZipMember member;
    // Counts scans from the first member of each chunk, since all of a chunk's members have equal
    // sizes.
    for (std::size_t index = 2; index < m_members.size() && m_members.at(index, member); index += channels)
        m_scans += member.bytes / sizeof(float);
    m_members.clear();
    return true;
}

// Drops the log and the output without any error being recorded.
void SigrokSessionWriter::cancel()
{
    m_open = false;
    m_members.clear();
    m_file->abort();
}

namespace {

// Little-endian reads, matching put16 and put32.
std::uint32_t read32(const unsigned char *at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
           | std::uint32_t(at[3]) << 24;
}

std::uint16_t read16(const unsigned char *at)
{
    return std::uint16_t(at[0] | at[1] << 8);
}

/// The value of "key=value" in an ini-style text; empty when absent.
std::string metadataValue(const std::string &metadata, const std::string &key)
{
    std::size_t at = 0;
    while (at < metadata.size()) {
        const std::size_t end = std::min(metadata.find('\n', at), metadata.size());
        const std::string line = metadata.substr(at, end - at);
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

/// The hertz of a sigrok "samplerate" text such as "6.25 kHz"; 0 when unread.
std::uint64_t hertzOf(const std::string &text)
{
    const std::size_t space = text.find(' ');
    if (space == std::string::npos)
        return 0;
    const std::string number = text.substr(0, space);
    const std::string unit = text.substr(space + 1);
    std::uint64_t scale = 0;
    if (unit == "Hz")
        scale = 1;
    else if (unit == "kHz")
        scale = 1'000;
    else if (unit == "MHz")
        scale = 1'000'000;
    else if (unit == "GHz")
        scale = 1'000'000'000;
    const std::size_t point = number.find('.');
    std::uint64_t whole = 0, fraction = 0, fractionScale = 1;
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (i == point)
            continue;
        if (c < '0' || c > '9')
            return 0;
        if (point == std::string::npos || i < point) {
            whole = whole * 10 + std::uint64_t(c - '0');
        } else {
            fraction = fraction * 10 + std::uint64_t(c - '0');
            fractionScale *= 10;
        }
    }
    if (scale == 0 || fractionScale > scale)
        return 0;
    return whole * scale + fraction * (scale / fractionScale);
}

} // namespace

// Reads partPath on its own and builds a new archive in out; the SalvagedSession reports channels,
// rate, scans, success and any error.
SalvagedSession salvageSigrokSession(const std::string &partPath, OutputFile &out)
{
    SalvagedSession result;
    const auto fail = [&](const std::string &why) {
        result.error = why;
        out.abort();
        return result;
    };
    // The UTF-8 path is passed as char8_t, so std::filesystem keeps it as UTF-8 on every platform.
    std::ifstream part(std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(partPath.data()),
                                                           partPath.size())),
                       std::ios::binary);
    if (!part)
        return fail("Cannot read " + partPath);

    // Every member whose local header and bytes are whole and whose bytes
    // match their CRC, in file order, until the first that is not.
    struct Found
    {
        std::string name;
        std::uint64_t offset;   ///< of its data in the .part
        std::uint32_t bytes;
        std::uint32_t crc;
    };
    std::vector<Found> found;
    std::vector<unsigned char> data;
    std::uint64_t at = 0;
    for (;;) {
        unsigned char header[localHeaderBytes];
        if (!part.read(reinterpret_cast<char *>(header), sizeof header) || read32(header) != localHeaderSignature)
            break;
        // The compression method at header offset 8 must be stored (0).
        if (read16(header + 8) != 0)
            break;  // not stored: not one of ours
        const std::uint32_t crc = read32(header + 14);
        const std::uint32_t bytes = read32(header + 18);
        const std::uint16_t nameBytes = read16(header + 26);
        const std::uint16_t extraBytes = read16(header + 28);
        std::string name(nameBytes, '\0');
        // gcount confirms that the whole extra field was skipped, not cut short by end of file.
        if (!part.read(name.data(), nameBytes) || !part.ignore(extraBytes) || part.gcount() != extraBytes)
            break;
        data.resize(bytes);
        // A member must be whole and match its CRC; the scan stops at the first member that is
        // short or damaged.
        if (!part.read(reinterpret_cast<char *>(data.data()), bytes) || crcOf(data.data(), bytes) != crc)
            break;
        const std::uint64_t dataOffset = at + localHeaderBytes + nameBytes + extraBytes;
        found.push_back({name, dataOffset, bytes, crc});
        at = dataOffset + bytes;
        // Right after the second member, which should be the metadata, its text gives the channel
        // count and the rate.
        if (found.size() == 2) {
            const std::string metadata(data.begin(), data.end());
            const std::string analog = metadataValue(metadata, "total analog");
            result.channels = analog.empty() ? 0 : std::atoi(analog.c_str());
            result.rateHz = hertzOf(metadataValue(metadata, "samplerate"));
        }
    }
    if (found.size() < 2 || found[0].name != "version" || found[1].name != "metadata" || result.channels < 1
        || result.channels > 65535)
        return fail("Cannot salvage " + partPath + ": it does not begin as a sigrok session file (its "
                    "\"version\" and \"metadata\" are not there whole)");

    // Whole chunks only: a chunk holds one member per channel, in channel order.
    const auto channels = std::size_t(result.channels);
    std::size_t keep = 2;
    // A chunk counts only when its members are named in channel order for that chunk and all have
    // the first member's size.
    for (std::size_t chunk = 0;; ++chunk) {
        const std::size_t first = 2 + chunk * channels;
        if (first + channels > found.size())
            break;
        bool whole = true;
        for (std::size_t i = 0; i < channels && whole; ++i) {
            whole = found[first + i].name
                        == "analog-1-" + std::to_string(i + 1) + "-" + std::to_string(chunk + 1)
                    && found[first + i].bytes == found[first].bytes;
        }
        if (!whole)
            break;
        keep = first + channels;
        result.scans += found[first].bytes / sizeof(float);
    }
    if (keep == 2)
        return fail("Cannot salvage " + partPath + ": it holds no whole chunk of samples");

    if (!out.open())
        return fail(out.error());
    MemberLog members;
    std::uint64_t offset = 0;
    // The scan loop ended on a failed read, which set the stream's fail bits; they are cleared
    // before seeking back.
    part.clear();
    for (std::size_t index = 0; index < keep; ++index) {
        const Found &member = found[index];
        // The member again as it was, without an extra field, dated
        // 1980-01-01: the time it was written is not kept.
        const std::string local = localHeader(member.name, {offset, member.crc, member.bytes}, 0, (1 << 5) | 1);
        data.resize(member.bytes);
        part.seekg(std::streamoff(member.offset));
        if (!part.read(reinterpret_cast<char *>(data.data()), member.bytes))
            return fail("Cannot read " + partPath);
        if (!out.write(bytesOf(local)) || !out.write(bytesOf(data.data(), member.bytes)))
            return fail(out.error());
        members.push_back({offset, member.crc, member.bytes});
        offset += local.size() + member.bytes;
    }
    const auto nameOf = [&](std::size_t index) { return found[index].name; };
    // The directory uses the same fixed 1980-01-01 date as the local headers above.
    switch (writeDirectory(out, members, nameOf, 0, (1 << 5) | 1, offset)) {
    case DirectoryFault::None:
        break;
    case DirectoryFault::Write:
        return fail(out.error());
    case DirectoryFault::ReadBack:
        return fail("Cannot write " + out.target() + ": the list of its members could not be read back");
    }
    if (!out.commit())
        return fail(out.error());
    result.saved = true;
    return result;
}

} // namespace samples
