#pragma once

#include "conversioncard.h"
#include "options.h"
#include "recording.h"
#include "triggeredsink.h"

#include "card.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace recorder {

/// Why the output cannot be written, found before the card is looked for.
struct OutputRefusal
{
    std::string message;
    /// Another recording's file, running or left, rather than a wrong name.
    bool taken = false;
    explicit operator bool() const { return !message.empty(); }
};
/// The output's checks against the file system: a folder, a missing
/// folder, a pipe for a zip, a file kept by no-clobber, another
/// recording's file.
OutputRefusal checkOutput(const Options &options, const SettingNames &names = {});

/// One recording from its file's opening to its end, as zk583-record and
/// the Python module make it: the file, the trigger, the reader and the
/// writer, and where the file ends up.
class Recorder
{
public:
    /// source names the card library for the files that have room for it.
    Recorder(const Options &options, std::string source);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    /// Opens the file before the card is touched; false with error(). A
    /// file that was not opened is dropped: nothing was recorded.
    bool openFile();
    const std::string &error() const { return m_file->error(); }
    /// Whether openFile() was refused by the file's name, not by a failure to write.
    bool refusedByName() const;
    /// Drops the file: nothing was recorded (no card, say).
    void discard() { m_file->discard(); }

    /// Records from the open card until the limit, a stop or a fault.
    /// Every 20 ms, tick is told how it goes and returns true to stop.
    void run(device::Card &card, std::int32_t handle, const std::function<bool(const Recorder &)> &tick);

    const Options &options() const { return m_options; }
    Ending ending() const { return m_recording->ending(); }
    const std::string &fault() const { return m_recording->fault(); }
    /// Scans in the file: from the event on, with the trigger.
    std::int64_t scansInFile() const { return m_recording->scansInFile(); }
    std::uint64_t bytes() const { return sink().bytes(); }
    const Progress &progress() const { return m_recording->progress(); }
    /// The trigger's sink, or nullptr without a trigger.
    const TriggeredSink *trigger() const { return m_triggered.get(); }
    /// The reader is inside a card call that never returned: the recorder
    /// (and the card) must then stay for the rest of the process.
    bool readerAbandoned() const { return m_recording && m_recording->readerAbandoned(); }

    /// Where the file is now: in place, or still FILE.part when it could not be put there.
    std::string where() const;
    /// The file as it grows: FILE.part.
    const std::string &partPath() const { return sink().file().partPath(); }
    /// Whether the file was put in place (or written directly).
    bool placed() const;
    /// "; FILE, which was there before, is kept as it was", where so.
    std::string besideNote() const;

private:
    Sink &sink() const { return m_triggered ? static_cast<Sink &>(*m_triggered) : *m_file; }

    const Options m_options;
    ConversionCard m_conversions;
    std::unique_ptr<Sink> m_file;
    std::unique_ptr<TriggeredSink> m_triggered;
    std::unique_ptr<Recording> m_recording;
};

} // namespace recorder
