#pragma once

#include "cardfacts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

/// The console's rate, samples/s over all channels.
inline constexpr std::int64_t defaultRate = 100'000;

/// What the file holds.
enum class Format {
    Csv,               ///< the raw codes, as the console's "Save samples..."
    CsvMillivolts,     ///< the raw codes, then each channel in mV
    Sigrok,            ///< a sigrok session file (.sr, version 2), volts as floats
};

/// --trigger: writing starts at the first edge of one channel through a level.
struct TriggerOption
{
    std::int32_t channel = 0;          ///< the card's channel, one of those recorded
    double levelMillivolts = 0;
    bool rising = true;
    /// --pre-trigger: seconds before the event written too, kept by the
    /// trigger's own history of the scans before it (TriggeredSink).
    double preSeconds = 0;
};

/// What the command line asks for.
struct Options
{
    std::int32_t card = 0;             ///< card index for ZK583_OpenDevice
    std::int32_t firstChannel = 0;
    std::int32_t lastChannel = 15;
    std::int64_t rate = defaultRate;   ///< aggregate samples/s over all channels
    std::int32_t divisor = 50;         ///< pacer clock ticks per sample
    /// Scans to record (samples of each channel); none: until stopped.
    std::optional<std::int64_t> scans;
    /// Seconds to record; none: until stopped. Turned into scans once the
    /// channels are known (see scanLimit()).
    std::optional<double> seconds;
    Format format = Format::Csv;
    bool formatGiven = false;          ///< --format was given, rather than taken from the name
    bool quiet = false;
    /// Refuse a FILE that exists, rather than replace it.
    bool noClobber = false;
    /// Refuse to run when only the simulated card was found.
    bool noSimulated = false;
    /// Writing waits for an edge; none: it starts with the scan.
    std::optional<TriggerOption> trigger;
    std::string output;                ///< the file to write, UTF-8; "-": standard output
    /// --salvage: the .part file of a recording that did not finish, to make
    /// a readable file of; empty: record.
    std::string salvage;
    bool help = false;
    bool version = false;

    /// Channels in each scan.
    std::int32_t channels() const { return lastChannel - firstChannel + 1; }
    /// Scans a second: the aggregate rate shared by the channels.
    double scansPerSecond() const { return double(rate) / channels(); }
    /// Ticks of the pacer clock from one scan to the next.
    std::int64_t scanTicks() const { return std::int64_t(divisor) * channels(); }
    /// Whether the samples go to standard output.
    bool toStandardOutput() const { return output == "-"; }
    /// The scans to record, from --samples or --time (rounded up to a whole
    /// scan), counted from the trigger's event where there is one; none
    /// without either.
    std::optional<std::int64_t> scanLimit() const;
    /// The scans before the event written with a trigger.
    std::int64_t preTriggerScans() const;
};

/// The command line's arguments (without the program name) as options, or
/// the one-line reason why they cannot be taken.
struct ParseResult
{
    std::optional<Options> options;
    std::string error;
};

/// Parses arguments, then checks them with checkSettings(); touches nothing
/// outside them (the output is checked apart, by checkOutput()).
ParseResult parseOptions(const std::vector<std::string> &arguments);

/// How the checks name the settings: the command line's options, or a
/// script's arguments for the same things.
struct SettingNames
{
    const char *time = "--time";
    const char *samples = "--samples";
    const char *trigger = "--trigger";
    const char *preTrigger = "--pre-trigger";
    const char *output = "-o FILE";
    const char *noClobber = "--no-clobber";
};

/// The checks across settings once each was taken on its own: why options
/// cannot be recorded, or empty. Fills in what follows from the others (the
/// format from the file's name, the pre-trigger).
std::string checkSettings(Options &options, std::optional<double> preTriggerSeconds, const SettingNames &names = {});


/// A duration such as "10", "2.5s", "500ms", "3m", "1h" in seconds; none for
/// anything else, zero or negative.
std::optional<double> parseDuration(const std::string &text);

/// Seconds of the scan the ring between the card and the file holds: a disk
/// that stalls for 2 s loses nothing, and a trigger's pre-trigger samples
/// come from it.
inline constexpr double ringSeconds = 2.5;
/// Whole scans that ring holds for options.
std::int64_t ringScans(const Options &options);

/// The usage text, for --help and after a usage error.
std::string usageText();

} // namespace recorder
