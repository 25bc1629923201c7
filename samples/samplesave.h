#pragma once

#include "card.h"
#include "millivolttable.h"
#include "procedures.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace samples {

/// The file types an acquisition's samples are saved as.
enum class SaveFormat {
    Csv,            ///< CSV of the raw codes
    CsvMillivolts,  ///< CSV of the raw codes, then each channel in millivolts
    Sigrok,         ///< a sigrok session file (.sr) of volts
};

/// The file name extension of a format, without the dot: "csv" or "sr".
const char *saveFormatExtension(SaveFormat format);

/// A save of what an acquisition has taken, laid out a slice at a time on
/// the caller's thread so that a window stays responsive, whatever the file's
/// type. The file appears under its name only once whole, when commit() ends;
/// a cancel or a failure leaves any file of that name as it was.
class SampleSave
{
public:
    virtual ~SampleSave() = default;

    /// Creates the temporary file beside the target; false, with the reason
    /// in error(), when the folder cannot take it.
    virtual bool open() = 0;
    /// Writes whole scans for about budget; true while scans remain, false
    /// once all are written or the writing failed (see failed()).
    virtual bool writeSlice(std::chrono::microseconds budget) = 0;
    /// Writes what is left, flushes to the disk and puts the file in place;
    /// false, with the reason in error(), when that fails. It waits for the
    /// disk: a window runs it on a thread of its own.
    virtual bool commit() = 0;
    /// Gives up: the temporary file goes, an existing file stays as it was.
    virtual void cancel() = 0;

    /// Whole scans in the file when it is done.
    virtual std::int64_t scans() const = 0;
    /// Scans written so far.
    virtual std::int64_t scansWritten() const = 0;
    virtual bool failed() const = 0;
    /// Why open, a slice or commit failed, naming the file.
    virtual const std::string &error() const = 0;
};

/// A save of the acquisition's whole scans to path (UTF-8) in format. The
/// samples are read from acquisition.samples as the writing goes on; they
/// must stay as they are until it ends. The readings come from millivolts
/// when it is of the acquisition's range, else from its card in that range.
std::unique_ptr<SampleSave> makeSampleSave(const procedures::AcquisitionRecord &acquisition,
                                           SaveFormat format, device::MillivoltTable &millivolts,
                                           std::string path);

} // namespace samples
