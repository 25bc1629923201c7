#include "recorder.h"

#include "platform.h"

#include "cardfacts.h"
#include "commandline.h"

#include <chrono>
#include <thread>

namespace recorder {

OutputRefusal checkOutput(const Options &options, const SettingNames &names)
{
    if (options.toStandardOutput())
        return {};
    const std::string &output = options.output;
    if (output.back() == '/' || output.back() == '\\')
        return {"cannot write " + output + ": it names a folder, not a file"};
    // A symbolic link is followed: its target is what is written.
    PartFile probe(output);
    const std::string &target = probe.target();
    const char kind = commandline::pathKind(target);
    if (kind == 'o' && !probe.direct())
        return {"cannot write " + output + ": it is a folder, not a file"};
    if (probe.direct() && options.format == Format::Sigrok && commandline::isPipe(target))
        return {"cannot write a sigrok session to the pipe " + output
                + ": the file is a zip, which needs seeking; give a file name"};
    if (const std::string folder = platform::folderOf(target); commandline::pathKind(folder) != 'o')
        return {"cannot write " + output + ": there is no folder " + folder};
    if (options.noClobber && kind == 'f')
        return {"cannot write " + output + ": it exists, and " + names.noClobber + " keeps it"};
    // Another recording's file, running or left: refused before the card is looked for.
    if (probe.refuseIfPresent())
        return {probe.error() + "; the card was not touched", true};
    return {};
}

Recorder::Recorder(const Options &options, std::string source)
    : m_options(options)
    , m_file(makeSink(m_options, m_conversions, source))
{
}

Recorder::~Recorder() = default;

bool Recorder::openFile()
{
    // With a trigger, the file is held from the start but written from the event on.
    if (!m_file->open() || (!m_options.trigger && !m_file->begin())) {
        // Nothing was recorded: a .part with no scan in it would only be in the way.
        m_file->discard();
        return false;
    }
    return true;
}

bool Recorder::refusedByName() const
{
    return m_file->file().refusal() != PartFile::Refusal::None;
}

void Recorder::run(device::Card &card, std::int32_t handle, const std::function<bool(const Recorder &)> &tick)
{
    // The writer converts through a table filled here, on the card's own
    // thread: it never calls the card library while the reader does.
    m_conversions.fill(card, device::cardfacts::scanRangeCode);
    if (m_options.trigger) {
        // The converter's codes and their readings in the scan's range.
        m_triggered = std::make_unique<TriggeredSink>(
            *m_file, m_options, m_conversions.table()->readings(device::cardfacts::converterCodes));
    }
    m_recording = std::make_unique<Recording>(m_options, card, handle, sink());
    m_recording->start();
    bool stopped = false;
    while (!m_recording->ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (tick && tick(*this) && !stopped) {
            stopped = true;
            m_recording->stop();
        }
        m_recording->abandonHungReader();
    }
    m_recording->join();
}

bool Recorder::placed() const
{
    const PartFile &file = sink().file();
    return commandline::pathKind(file.partPath()) == 'n' || file.direct();
}

std::string Recorder::where() const
{
    const PartFile &file = sink().file();
    return file.direct() ? m_options.output : placed() ? file.placedPath() : file.partPath();
}

std::string Recorder::besideNote() const
{
    const PartFile &file = sink().file();
    if (placed() && !file.direct() && file.placedPath() != file.target())
        return "; " + file.target() + ", which was there before, is kept as it was";
    return {};
}

} // namespace recorder
