#pragma once

#include "card.h"
#include "millivolttable.h"
#include "memberlog.h"
#include "outputfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace samples {

/// Streams scans into a sigrok session file (.sr, version 2), as sigrok-cli
/// and the sigrok viewers read it: a zip holding "version", "metadata" (the channels
/// CH<k> and the scan rate) and, per recorded channel, members
/// "analog-1-<channel index from 1>-<chunk from 1>" of little-endian 32-bit
/// floats in volts, each sample converted through the card's ADV in the
/// scan's range.
///
/// Scans are gathered a chunk at a time and written as they fill it, so
/// memory holds one chunk of every channel, plus 16 bytes per member for the
/// zip's central directory (1/16384 of the data at the default chunk); with
/// spillMembersTo(), at most 4,096 of those, whatever the file's length. The
/// members are stored, not compressed. Past 4 GiB or 65,534 members the file
/// carries the zip's ZIP64 records.
///
/// The file appears under its name only once whole: it is written to a
/// temporary file beside it and renamed into place by commit(). A cancel, a
/// failure or a crash leaves any file of that name as it was. The central
/// directory comes last, so the temporary file of an unfinished recording
/// cannot be read.
class SigrokSessionWriter
{
public:
    /// Scans per member: 256 KiB of floats per channel.
    static constexpr std::int64_t defaultChunkScans = 65536;
    /// The largest chunk taken, in scans, so that one member stays far below 4 GiB.
    static constexpr std::int64_t maxChunkScans = std::int64_t{1} << 24;

    /// Scans hold the samples of channels firstChannel..lastChannel in order,
    /// taken at scansPerSecond (written rounded to the nearest hertz) and
    /// converted in rangeCode. path is UTF-8. chunkScans is clamped to
    /// 1..maxChunkScans.
    SigrokSessionWriter(device::Card &card, std::string path, std::int32_t firstChannel,
                        std::int32_t lastChannel, double scansPerSecond, std::int32_t rangeCode,
                        std::int64_t chunkScans = defaultChunkScans);
    /// The same, writing to file rather than to a file that appears whole or
    /// not at all.
    SigrokSessionWriter(device::Card &card, std::unique_ptr<OutputFile> file,
                        std::int32_t firstChannel, std::int32_t lastChannel, double scansPerSecond,
                        std::int32_t rangeCode, std::int64_t chunkScans = defaultChunkScans);
    /// The same, with the readings from a table shared with others; its
    /// range is the scan's.
    SigrokSessionWriter(device::MillivoltTable &millivolts, std::string path,
                        std::int32_t firstChannel, std::int32_t lastChannel,
                        double scansPerSecond, std::int64_t chunkScans = defaultChunkScans);
    SigrokSessionWriter(const SigrokSessionWriter &) = delete;
    SigrokSessionWriter &operator=(const SigrokSessionWriter &) = delete;

    /// Creates the temporary file and writes "version" and "metadata"; false,
    /// with the reason in error(), when the folder cannot take it.
    bool open();
    /// Appends count interleaved raw samples, which must be whole scans;
    /// false, with the reason in error() and the temporary file removed, when
    /// they are not or the disk refuses them.
    bool write(const std::int32_t *samples, std::size_t count);
    /// Writes the last chunk and the central directory, flushes to the disk
    /// and puts the file in place; false, with the reason in error(), when
    /// that fails.
    bool commit();
    /// Gives up: the temporary file goes, an existing file stays as it was.
    void cancel();
    /// After a failed write, on a file that keeps what was written (one whose
    /// truncate() works): cuts it back to its last whole chunk, writes the
    /// central directory there and puts it in place, dropping a chunk more
    /// while that does not fit; false when no chunk fits. error() still says
    /// what failed first.
    bool salvage();

    /// Keeps all but the newest members' directory entries in the file at
    /// path (UTF-8) rather than in memory, for recordings of any length; the
    /// file is removed when the session file is finished or given up.
    void spillMembersTo(std::string path) { m_members.spillTo(std::move(path)); }

    /// Adds "key=value" to the metadata's [global] section, which sigrok's
    /// readers pass over, such as the card library the samples came from.
    /// Before open(); key and value on one line, key without '='.
    void addGlobalMetadata(const std::string &key, const std::string &value)
    {
        m_globalMetadata += key + "=" + value + "\n";
    }

    /// Channels in each scan.
    std::int32_t channels() const { return m_channels; }
    /// Whole scans taken so far.
    std::int64_t scansWritten() const { return m_scans; }
    bool failed() const { return m_failed; }
    /// Why open, write or commit failed, naming the file.
    const std::string &error() const { return m_error; }

private:
    /// The name of the member at index in file order: "version", "metadata",
    /// then each chunk's channels in turn.
    std::string memberName(std::size_t index) const;
    /// Writes the next member, stored, and records it; false on a write error.
    bool addMember(const unsigned char *data, std::size_t bytes);
    /// Writes the gathered scans as one member per channel.
    bool flushChunk();
    bool writeCentralDirectory();
    /// The offset just past the member at index; false when it cannot be read back.
    bool memberEnd(std::size_t index, std::uint64_t &end);
    /// The sample's volts as the four bytes of a little-endian float.
    void storeVolts(unsigned char *to, std::int32_t raw);
    bool fail(const std::string &reason);
    /// Fails with the file's own error, after a call on m_file failed.
    bool failFile();

    SigrokSessionWriter(std::unique_ptr<device::MillivoltTable> own, device::MillivoltTable *shared,
                        std::unique_ptr<OutputFile> file, std::int32_t firstChannel,
                        std::int32_t lastChannel, double scansPerSecond, std::int64_t chunkScans);

    /// The readings, when no table was given to share.
    std::unique_ptr<device::MillivoltTable> m_ownMillivolts;
    device::MillivoltTable &m_millivolts;
    std::unique_ptr<OutputFile> m_file;
    const std::int32_t m_firstChannel;
    const std::int32_t m_channels;
    const std::uint64_t m_rateHz;
    const std::int64_t m_chunkScans;

    std::string m_globalMetadata;
    std::int64_t m_scans = 0;
    std::int64_t m_chunkFill = 0;       ///< scans gathered in m_chunk
    /// The chunk, channel after channel, each m_chunkScans floats long.
    std::vector<unsigned char> m_chunk;
    MemberLog m_members;                ///< in file order, for the central directory
    std::uint64_t m_offset = 0;         ///< bytes written so far
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    bool m_open = false;
    bool m_failed = false;
    std::string m_error;

    // Each raw code 0..65535's float bytes, made once, when first met.
    std::vector<std::uint32_t> m_voltBits;
    std::vector<bool> m_known;
};

/// A file that appears under path (UTF-8) whole or not at all, as the
/// console saves its files.
std::unique_ptr<OutputFile> makeAtomicOutput(std::string path);

/// What salvageSigrokSession() made of a session file whose writing was cut off.
struct SalvagedSession
{
    bool saved = false;
    /// Why nothing was saved, naming the file.
    std::string error;
    /// Whole scans saved: samples of each channel.
    std::int64_t scans = 0;
    std::int32_t channels = 0;
    /// The scan rate its metadata gives; 0 when it gives none.
    std::uint64_t rateHz = 0;
};

/// Makes a readable session file at out from what a writer that was cut off
/// (a killed recording's FILE.part at partPath, UTF-8) left whole: "version",
/// "metadata" and every chunk whose members for every channel are all there,
/// each found from its local header and checked against its CRC, under a new
/// central directory. The file at partPath is only read. out is opened,
/// written and committed here.
SalvagedSession salvageSigrokSession(const std::string &partPath, OutputFile &out);

/// The scan rate as sigrok writes it in "samplerate": "6.25 kHz", "500 Hz".
std::string sigrokRateText(std::uint64_t hertz);

} // namespace samples
