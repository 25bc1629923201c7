/*
 * Turns the recorder's command-line arguments into an Options value and checks that they can be
 * recorded. parseOptions reads each option through OptionReader and parses its value with a small
 * helper: rateNumber, parseDuration, triggerOption or wholeNumber. It returns at the first bad
 * value with a one-line message. After the loop, --help and --version return at once, --salvage
 * gets its own checks, and anything else goes through checkSettings. checkSettings checks the
 * settings against one another and fills in values that follow from them. scanLimit and
 * preTriggerScans turn seconds into whole scans using scansPerSecond.
 */
#include "options.h"

#include "numbers.h"
#include "optionreader.h"
#include "scanreader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

namespace recorder {

using device::cardfacts::pacerClockHz;

namespace {

using commandline::wholeNumber;

/// A rate in samples/s as written on the command line: a number, with an
/// optional k or M, whose value is a whole number of samples/s ("2.5M",
/// "100k", "76").
std::optional<std::int64_t> rateNumber(std::string text)
{
    // The k or M suffix only sets the multiplier; "2.5M" leaves scale 1000000 and text "2.5".
    std::int64_t scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'M')) {
        scale = text.back() == 'k' ? 1'000 : 1'000'000;
        text.pop_back();
    }
    // Decimals, as many as the prefix allows, counted exactly: no rounding.
    const std::size_t point = text.find('.');
    // With no point, substr(0, npos) keeps the whole text and fraction stays empty.
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // A trailing point such as "5." is refused rather than read as 5.
    if (point != std::string::npos && fraction.empty())
        return std::nullopt;
    // Trailing zeros carry no value, so "2.50M" is taken like "2.5M", and "100.0" like "100".
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // fractionScale is 10 to the number of decimals kept, e.g. 10 for "2.5".
    std::int64_t fractionScale = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i)
        fractionScale *= 10;
    // The decimals must come to a whole number of samples/s. "2.5M" passes, since 1000000 % 10 ==
    // 0. "1.5" fails (1 % 10), and so does "0.0005k" (1000 % 10000). No suffix scales by more than
    // a million, so more than six decimals can never pass.
    if (fraction.size() > 6 || scale % fractionScale != 0)
        return std::nullopt;
    // ".5k" is 0.5k.
    const auto value = whole.empty() && !fraction.empty()
                           ? std::optional<std::int64_t>(0)
                           : wholeNumber<std::int64_t>(whole, 0, std::numeric_limits<std::int32_t>::max());
    // The whole part is capped at the int32 maximum, so value * scale stays well inside int64 even
    // with M.
    if (!value)
        return std::nullopt;
    std::int64_t decimals = 0;
    if (!fraction.empty()) {
        const auto digits = wholeNumber<std::int64_t>(fraction, 0, 999'999);
        if (!digits)
            return std::nullopt;
        // Each decimal digit is worth scale / fractionScale. For "2.5M", 5 * (1000000 / 10) =
        // 500000, so the result is 2 * 1000000 + 500000 = 2500000.
        decimals = *digits * (scale / fractionScale);
    }
    return *value * scale + decimals;
}

/// pacerClockHz / divisor, with the fewest decimals (up to six) that tell it
/// from the rate of the divisor next to it.
std::string rateText(std::int64_t divisor)
{
    // The buffer is ample for any double printed in %f with up to six decimals.
    char text[48];
    // A divisor that splits the clock exactly prints as a whole number with no decimals.
    if (pacerClockHz % divisor == 0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(pacerClockHz / divisor));
        return text;
    }
    // Compares against divisor + 1, the next slower rate. With a 5000000 Hz clock and divisor 3,
    // 1666666.67 and 1250000.00 already differ at two decimals, so two are used.
    const double rate = double(pacerClockHz) / double(divisor);
    const double neighbour = double(pacerClockHz) / double(divisor + 1);
    int decimals = 2;
    // Starts at two decimals and adds one until the two texts differ, stopping at six.
    for (char other[48]; decimals < 6; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, rate);
        std::snprintf(other, sizeof other, "%.*f", decimals, neighbour);
        if (std::string_view(text) != std::string_view(other))
            break;
    }
    // Printed again because, when the loop runs out at six decimals, text still holds the
    // five-decimal form from the last comparison.
    std::snprintf(text, sizeof text, "%.*f", decimals, rate);
    return text;
}

/// Why rate cannot be paced, naming the rates nearest to it that can.
std::string unpacedRate(const std::string &given, std::int64_t rate)
{
    // Every message starts with the text as typed, not the parsed number.
    const std::string start = "invalid rate '" + given + "': ";
    if (rate <= 0)
        return start + "give samples/s from 1 to " + std::to_string(pacerClockHz);
    if (rate > pacerClockHz)
        return start + "the highest rate is " + std::to_string(pacerClockHz) + " samples/s";
    // Between the rates of the divisors either side of the one it would need.
    const std::int64_t above = pacerClockHz / rate;          // gives a rate >= rate
    const std::int64_t below = above + 1;                    // gives a rate < rate
    return start + "the pacer gives 5000000/N samples/s; the nearest are " + rateText(below)
           + " (N=" + std::to_string(below) + ") and " + rateText(above) + " (N="
           + std::to_string(above) + ")";
}

} // namespace

std::optional<double> parseDuration(const std::string &text)
{
    // The suffix sets the unit; with no suffix the number is taken as seconds.
    double scale = 1;
    std::string number = text;
    // The text must be longer than the suffix, so a bare "s" or "ms" is not stripped down to
    // nothing.
    const auto endsWith = [&](const char *suffix) {
        const std::string tail(suffix);
        return number.size() > tail.size()
               && number.compare(number.size() - tail.size(), tail.size(), tail) == 0;
    };
    // "ms" is tested before "s" and "m", because "500ms" also ends in "s" and would otherwise
    // leave "500m".
    if (endsWith("ms"))
        scale = 0.001, number.resize(number.size() - 2);
    else if (endsWith("s"))
        number.pop_back();
    else if (endsWith("m"))
        scale = 60, number.pop_back();
    else if (endsWith("h"))
        scale = 3600, number.pop_back();
    double value = 0;
    const char *end = number.data() + number.size();
    // std::from_chars takes no leading '+' or spaces, and must consume every character (stop ==
    // end). It accepts "inf" and "nan", which isfinite then refuses.
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (number.empty() || error != std::errc() || stop != end || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    // "500ms" gives 500 * 0.001 = 0.5; "5m" gives 300.
    return value * scale;
}

std::optional<std::int64_t> Options::scanLimit() const
{
    // --samples takes precedence. Parsed options never carry both, because checkSettings refuses
    // that.
    if (scans)
        return scans;
    if (seconds)
        return static_cast<std::int64_t>(std::ceil(*seconds * scansPerSecond() - 1e-9));
    return std::nullopt;
}

std::int64_t Options::preTriggerScans() const
{
    if (!trigger)
        return 0;
    // Uses the same rounding as scanLimit. preSeconds is only set by checkSettings, so before that
    // call this gives 0 scans for any trigger.
    return static_cast<std::int64_t>(std::ceil(trigger->preSeconds * scansPerSecond() - 1e-9));
}

std::int64_t ringScans(const Options &options)
{
    // The ring's capacity depends on the rate and the channel count; checkSettings uses it as the
    // ceiling on pre-trigger scans.
    return scanreader::ringScansFor(ringSeconds, options.rate, options.channels());
}

namespace {

/// "CH:LEVEL[:rising|falling]", LEVEL in mV ("mV" may follow) or with "V".
std::optional<TriggerOption> triggerOption(const std::string &text)
{
    // The first colon separates the channel from the level and the optional slope, as in
    // "12:2500:falling".
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // A bad channel is only reported at the final check, so a bad slope is refused first; both
    // give the same nullopt.
    const auto channel = wholeNumber<std::int32_t>(text.substr(0, colon), 0, 15);
    std::string level = text.substr(colon + 1);
    TriggerOption option;
    // A second colon must be followed by exactly "rising" or "falling"; without one the slope
    // stays rising.
    if (const std::size_t slope = level.find(':'); slope != std::string::npos) {
        const std::string way = level.substr(slope + 1);
        if (way != "rising" && way != "falling")
            return std::nullopt;
        option.rising = way == "rising";
        level.resize(slope);
    }
    double scale = 1;
    const auto endsWith = [&](const char *suffix) {
        const std::string tail(suffix);
        return level.size() > tail.size() && level.compare(level.size() - tail.size(), tail.size(), tail) == 0;
    };
    // "mV" is tested before "V", since "2500mV" also ends in "V" and would leave "2500m".
    if (endsWith("mV"))
        level.resize(level.size() - 2);
    else if (endsWith("V"))
        scale = 1000, level.pop_back();
    double value = 0;
    const char *end = level.data() + level.size();
    const auto [stop, error] = std::from_chars(level.data(), end, value);
    // The level's range is not checked here; checkSettings limits it to -10000..10000 mV.
    if (!channel || level.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    option.channel = *channel;
    option.levelMillivolts = value * scale;
    return option;
}

} // namespace

// The defaults stated here match Options' initialisers: card 0, channels 0-15, rate 100000 and
// CSV.
std::string usageText()
{
    return "Usage: zk583-record [--card N] [--channels A-B] [--rate HZ]\n"
           "                    [--time DURATION | --samples N] [--format csv|csv-mv|sr]\n"
           "                    [--trigger CH:LEVEL[:rising|falling] [--pre-trigger DURATION]]\n"
           "                    [--quiet] [--no-clobber] [--no-simulated] -o FILE\n"
           "       zk583-record --salvage FILE.part [-o FILE]\n"
           "Records the card's continuous scan to FILE, for as long as asked or until\n"
           "stopped (Ctrl+C). The file grows as FILE.part, which the recording holds\n"
           "locked, and is renamed to FILE once finished, replacing a FILE that exists\n"
           "(its permissions are kept; a symbolic link's target is replaced). A\n"
           "recording that ends in a fault never replaces a FILE that exists: it is\n"
           "finished beside it as NAME.incomplete.EXT. FILE - writes CSV to standard\n"
           "output; a device or a FIFO is written to as it is.\n"
           "\n"
           "  --card N            card index to open (default 0)\n"
           "  --channels A-B      channels A to B, 0 to 15 (default 0-15); one: A\n"
           "  --rate HZ           aggregate samples/s over all channels, 5000000/N for a\n"
           "                      whole N; k and M may follow (default 100000)\n"
           "  --time DURATION     record for DURATION: 10, 10s, 500ms, 5m, 2h\n"
           "  --samples N         record N samples of each channel (N scans)\n"
           "  --format FORMAT     csv: scan, time and raw codes (the default, or sr for a\n"
           "                      FILE ending in .sr); csv-mv: the same, then each\n"
           "                      channel in mV; sr: a sigrok session file, in volts\n"
           "  --trigger CH:LEVEL[:rising|falling]\n"
           "                      write nothing until channel CH (one of those recorded)\n"
           "                      first crosses LEVEL mV (-10000 to 10000; V may follow)\n"
           "                      rising (the default) or falling; the CSV's time is 0\n"
           "                      there, and --time and --samples count from there\n"
           "  --pre-trigger DURATION\n"
           "                      also write DURATION before the event, up to the 2.5 s\n"
           "                      the recorder keeps\n"
           "  --quiet             no status line and no summary\n"
           "  --no-clobber        refuse a FILE that exists (exit status 2)\n"
           "  --no-simulated      refuse to record when only the simulated card is found\n"
           "                      (exit status 3)\n"
           "  --salvage FILE.part make a readable file of what a recording that did not\n"
           "                      finish left: its whole lines (CSV) or whole chunks (sr),\n"
           "                      to FILE (default: FILE.part's name without .part);\n"
           "                      FILE.part is left as it is\n"
           "  -o, --output FILE   the file to write; - for standard output (CSV only)\n"
           "  --help              show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0    the time or count was reached; FILE is finished\n"
           "  1    the card failed during the recording; FILE holds what came before\n"
           "  2    usage error, or FILE refused: it exists (--no-clobber), or FILE.part\n"
           "       exists (a recording in progress, or one that did not finish)\n"
           "  3    no card library, a missing entry point, or no card at that index;\n"
           "       the card is not touched\n"
           "  4    samples were lost: the card's buffer overflowed (the host fell behind);\n"
           "       FILE holds every scan before the loss\n"
           "  5    the file could not be written (a full disk, a write error); FILE holds\n"
           "       every scan written before it\n"
           "  129  stopped by SIGHUP (on Windows: the console window closed); FILE is finished\n"
           "  130  stopped by Ctrl+C (SIGINT); FILE is finished\n"
           "  143  stopped by SIGTERM (on Windows: log-off or shut-down); FILE is finished\n";
}

// names lets the messages name the settings the way the caller exposes them; parseOptions uses the
// defaults.
std::string checkSettings(Options &options, std::optional<double> preTrigger, const SettingNames &names)
{
    if (options.scans && options.seconds)
        return std::string("give ") + names.time + " or " + names.samples + ", not both";
    // The pre-trigger is held apart until here, so --pre-trigger may come before or after
    // --trigger on the command line.
    if (preTrigger && !options.trigger)
        return std::string(names.preTrigger) + " needs " + names.trigger;
    if (options.trigger) {
        const TriggerOption &trigger = *options.trigger;
        // Checked against the final channel range, so the order of --trigger and --channels does
        // not matter.
        if (trigger.channel < options.firstChannel || trigger.channel > options.lastChannel)
            return "invalid trigger channel " + std::to_string(trigger.channel)
                   + ": it is not recorded; give one of channels " + std::to_string(options.firstChannel) + " to "
                   + std::to_string(options.lastChannel);
        // The converter's range in every continuous scan: -10..+10 V.
        if (trigger.levelMillivolts < -10000 || trigger.levelMillivolts > 10000)
            return "invalid trigger level " + std::to_string(std::lround(trigger.levelMillivolts))
                   + " mV: give a level from -10000 to 10000 mV";
        // preSeconds must be set before preTriggerScans() is called below, or that call would see
        // 0.
        options.trigger->preSeconds = preTrigger.value_or(0);
        // The pre-trigger scans come from the ring, so they cannot be more than it holds at this
        // rate and channel count.
        const std::int64_t most = ringScans(options);
        if (options.preTriggerScans() > most) {
            char longest[64];
            // Gives the longest allowed pre-trigger in seconds with up to six significant digits,
            // e.g. "2.5".
            std::snprintf(longest, sizeof longest, "%.6g", double(most) / options.scansPerSecond());
            return "invalid pre-trigger: the recorder keeps at most " + std::string(longest)
                   + " s before the event at this rate and channel count";
        }
    }
    if (options.output.empty())
        return std::string("missing ") + names.output + ": the file to record to";
    // An explicit --format always wins over the name. Only a name longer than ".sr" that ends in
    // it switches to sigrok.
    if (!options.formatGiven) {
        const std::string &out = options.output;
        if (out.size() > 3 && out.compare(out.size() - 3, 3, ".sr") == 0)
            options.format = Format::Sigrok;
    }
    if (options.toStandardOutput() && options.format == Format::Sigrok)
        return "cannot write a sigrok session to standard output: the file is a zip, which needs seeking; give a "
               "file name";
    // Turned off rather than refused, since standard output has no file to keep.
    if (options.toStandardOutput() && options.noClobber)
        options.noClobber = false;  // nothing there to keep
    return {};
}

ParseResult parseOptions(const std::vector<std::string> &arguments)
{
    // Each option's assignment overwrites the last, so a repeated option takes its last value.
    Options options;
    // Held outside Options until checkSettings, which needs the trigger before it can place it.
    std::optional<double> preTrigger;
    commandline::OptionReader reader(arguments);
    while (reader.next()) {
        const std::string &name = reader.name();
        // Gives the reader's message for an option that was given no value.
        const auto missing = [&] { return ParseResult{std::nullopt, reader.needsValue()}; };
        const bool flag = name == "--help" || name == "--version" || name == "--quiet"
                          || name == "--no-clobber" || name == "--no-simulated";

        // A flag such as --quiet refuses an attached value instead of ignoring it.
        if (flag && reader.hasAttachedValue()) {
            return {std::nullopt, reader.takesNoValue()};
        } else if (name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--no-clobber") {
            options.noClobber = true;
        } else if (name == "--no-simulated") {
            options.noSimulated = true;
        } else if (name == "--trigger") {
            const auto text = reader.value();
            if (!text)
                return missing();
            // An unparsable trigger leaves options.trigger empty, which is then reported.
            options.trigger = triggerOption(*text);
            if (!options.trigger)
                return {std::nullopt, "invalid trigger '" + *text + "': give CH:LEVEL[:rising|falling], a channel "
                                      "from 0 to 15 and a level in mV, such as 11:0 or 12:2500:falling"};
        } else if (name == "--pre-trigger") {
            const auto text = reader.value();
            if (!text)
                return missing();
            // "0" is taken as a literal zero because parseDuration refuses zero; "0s" is still
            // refused.
            const auto seconds = *text == "0" ? std::optional<double>(0) : parseDuration(*text);
            if (!seconds)
                return {std::nullopt, "invalid pre-trigger '" + *text + "': give a duration such as 0, 10ms, 0.5s"};
            preTrigger = *seconds;
        } else if (name == "--salvage") {
            const auto text = reader.value();
            // An empty value counts as missing.
            if (!text || text->empty())
                return missing();
            options.salvage = *text;
        } else if (name == "--card") {
            // readCardIndex writes options.card and returns an error message only on failure.
            if (auto error = commandline::readCardIndex(reader, options.card))
                return {std::nullopt, std::move(*error)};
        } else if (name == "--channels") {
            const auto text = reader.value();
            if (!text)
                return missing();
            // With no dash, substr(0, npos) is the whole text and the single channel serves as
            // both ends, e.g. "3" gives 3-3.
            const std::size_t dash = text->find('-');
            const auto first = wholeNumber<std::int32_t>(text->substr(0, dash), 0, 15);
            const auto last = dash == std::string::npos ? first : wholeNumber<std::int32_t>(text->substr(dash + 1), 0, 15);
            if (!first || !last || *last < *first)
                return {std::nullopt, "invalid channels '" + *text + "': give A-B with 0 <= A <= B <= 15"};
            options.firstChannel = *first;
            options.lastChannel = *last;
        } else if (name == "--rate") {
            const auto text = reader.value();
            if (!text)
                return missing();
            const auto rate = rateNumber(*text);
            if (!rate)
                return {std::nullopt, "invalid rate '" + *text + "': give samples/s such as 100000, 100k or 2.5M"};
            // The rate must divide the clock exactly, because the card paces at pacerClockHz / N
            // for a whole N.
            if (*rate <= 0 || *rate > pacerClockHz || pacerClockHz % *rate != 0)
                return {std::nullopt, unpacedRate(*text, *rate)};
            options.rate = *rate;
            // Example: 100000 with a 5000000 Hz clock gives divisor 50, the header's default.
            options.divisor = static_cast<std::int32_t>(pacerClockHz / *rate);
        } else if (name == "--time") {
            const auto text = reader.value();
            if (!text)
                return missing();
            const auto seconds = parseDuration(*text);
            if (!seconds)
                return {std::nullopt, "invalid time '" + *text + "': give a duration above 0 such as 10s, 500ms, 5m"};
            options.seconds = *seconds;
        } else if (name == "--samples") {
            const auto text = reader.value();
            if (!text)
                return missing();
            // 2^53 is the largest count up to which every integer is exact in a double.
            const auto scans = wholeNumber<std::int64_t>(*text, 1, std::int64_t{1} << 53);
            if (!scans)
                return {std::nullopt, "invalid sample count '" + *text + "': give a whole number 1 or more"};
            options.scans = *scans;
        } else if (name == "--format") {
            const auto text = reader.value();
            if (!text)
                return missing();
            if (*text == "csv")
                options.format = Format::Csv;
            else if (*text == "csv-mv")
                options.format = Format::CsvMillivolts;
            else if (*text == "sr")
                options.format = Format::Sigrok;
            else
                return {std::nullopt, "invalid format '" + *text + "': give csv, csv-mv or sr"};
            // Tells checkSettings not to take the format from the file name.
            options.formatGiven = true;
        } else if (name == "-o" || name == "--output") {
            const auto text = reader.value();
            if (!text || text->empty())
                return missing();
            options.output = *text;
        } else {
            return {std::nullopt, reader.unknown()};
        }
    }
    // --help and --version skip every other check, so a missing -o does not block them.
    if (options.help || options.version)
        return {options, {}};
    // Salvage returns before checkSettings, so recording options given with it are not checked.
    if (!options.salvage.empty()) {
        const std::string &part = options.salvage;
        // The name must be longer than ".part" and end in it.
        if (part.size() <= 5 || part.compare(part.size() - 5, 5, ".part") != 0)
            return {std::nullopt, "invalid file to salvage '" + part + "': give the FILE.part a recording left"};
        if (options.output.empty())
            options.output = part.substr(0, part.size() - 5);
        if (options.output == "-")
            return {std::nullopt, "--salvage writes a file, not standard output"};
        // The format always follows the .part name: ".sr.part" means sigrok, anything else CSV.
        // --format is ignored here.
        options.format = part.size() > 8 && part.compare(part.size() - 8, 8, ".sr.part") == 0 ? Format::Sigrok
                                                                                              : Format::Csv;
        return {options, {}};
    }
    // Runs with the default option names, so the messages name the command-line options.
    if (std::string error = checkSettings(options, preTrigger); !error.empty())
        return {std::nullopt, std::move(error)};
    return {options, {}};
}

} // namespace recorder
