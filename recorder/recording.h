#pragma once

#include "options.h"
#include "partfile.h"

#include "card.h"
#include "scanreader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace recorder {

/// Where the samples go: a file format over the growing .part file.
class Sink
{
public:
    virtual ~Sink() = default;
    /// Creates FILE.part, which the recording then holds; false, with the
    /// reason in error().
    virtual bool open() = 0;
    /// Writes what comes before the samples; false, with the reason in error().
    virtual bool begin() = 0;
    /// Adds key=value to what the file says of itself, where the format has
    /// room for it; before begin().
    virtual void describe(const std::string &, const std::string &) {}
    /// Numbers the next scan written (0 unless a trigger's event comes later).
    virtual void numberFrom(std::int64_t) {}
    /// Whether the scans asked for are all written: the recording may end.
    virtual bool limitReached() const { return false; }
    /// Appends scans whole scans, interleaved; false on a write error.
    virtual bool write(const std::int32_t *samples, std::int64_t scans) = 0;
    /// Puts everything taken so far into the file and on the disk.
    virtual bool flush() = 0;
    /// Finishes the file (after a failed write: up to its last whole scan
    /// written) and renames it where placement says; false, with the reason
    /// in error().
    virtual bool finish(PartFile::Placement placement) = 0;
    /// Removes FILE.part (nothing was recorded).
    virtual void discard() = 0;
    /// Whole scans in the file, as finish() leaves it.
    virtual std::int64_t scansInFile() const = 0;
    /// Bytes in the file so far.
    virtual std::uint64_t bytes() const = 0;
    virtual const std::string &error() const = 0;
    /// The file written, where it was put, why it was refused.
    virtual const PartFile &file() const = 0;
    /// Whether the last write failed because the reader of the pipe written
    /// (standard output) went away.
    bool readerGone() const { return m_readerGone; }

protected:
    bool m_readerGone = false;
};

/// The sink for options' format and output; card converts raw codes to mV
/// (only ADV is called, from the writing thread). source names the card
/// library the samples come from, for the files that have room for it.
std::unique_ptr<Sink> makeSink(const Options &options, device::Card &card, const std::string &source);

/// How a recording ended, in order of what the exit status reports first.
enum class Ending {
    Reached,        ///< the count or time was reached
    Stopped,        ///< stopped from outside (a signal, the console closing)
    CardFault,      ///< a card call failed
    Overflow,       ///< the card's buffer overflowed: samples were lost
    WriteFailed,    ///< the file could not be written
    ReaderGone,     ///< the pipe written (standard output) was closed by its reader
};

/// Whether a recording that ended so ended in a fault.
inline bool isFault(Ending ending)
{
    return ending == Ending::CardFault || ending == Ending::Overflow || ending == Ending::WriteFailed;
}

/// What the status line and the summary show; safe to read while recording.
struct Progress
{
    std::atomic<std::int64_t> scansRead{0};
    std::atomic<std::int64_t> scansWritten{0};
    std::atomic<std::uint64_t> bytes{0};
};

/// One recording: the card read on one thread (the scan reader), the file
/// written on another.
class Recording
{
public:
    Recording(const Options &options, device::Card &card, std::int32_t handle, Sink &sink);

    /// Starts the scan and both threads.
    void start();
    /// Asks both threads to end (from a signal, or the console closing).
    void stop() { end(Ending::Stopped, {}); }
    /// Whether both threads have ended, or the writer has and the reader
    /// was given up.
    bool ended() const { return (m_reader.done() || m_reader.abandoned()) && m_writerDone; }
    /// Gives up the reader if it has been inside one card call for longer
    /// than hungCallSeconds: the recording then ends as a card fault, and the
    /// file is finished with what the ring holds. Called from the main thread.
    void abandonHungReader();
    /// True once the reader was given up: it may never return from the card,
    /// so the process must end without waiting for it or unloading the library.
    bool readerAbandoned() const { return m_reader.abandoned(); }
    /// Waits for both threads (for the writer only, once the reader was
    /// given up) and finishes the file.
    void join();

    const Progress &progress() const { return m_progress; }
    Ending ending() const { return m_ending; }
    /// What went wrong, for the fault endings.
    const std::string &fault() const { return m_fault; }
    /// Whole scans in the finished file.
    std::int64_t scansInFile() const { return m_sink.scansInFile(); }

private:
    void writeFile();
    void end(Ending ending, const std::string &fault);

    const Options m_options;
    Sink &m_sink;
    Progress m_progress;
    std::atomic<bool> m_writerDone{false};
    std::mutex m_endMutex;
    bool m_endSet = false;
    Ending m_ending = Ending::Reached;
    std::string m_fault;
    /// The card read on a thread of its own into a ring of whole scans.
    scanreader::ScanReader m_reader;
    std::thread m_writer;
};

} // namespace recorder
