/*
 * Turns the command-line arguments into an Options value and holds the usage text. parseOptions
 * walks the arguments with an OptionReader, sets one field per recognised name and stops at the
 * first problem, returning a one-line reason and no options. Options that are not given keep the
 * defaults in Options, and a repeated option keeps its last value because each branch overwrites
 * its field. Values are checked here: tolerances and the call timeout through tolerance, the
 * repeat count through wholeNumber, the card index through readCardIndex.
 */
#include "options.h"

#include "numbers.h"
#include "optionreader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace selftest {

namespace {

using commandline::wholeNumber;

/// A finite, non-negative decimal number, all of text, with a '.' whatever
/// the locale.
std::optional<double> tolerance(const std::string &text)
{
    // std::from_chars reads a '.' decimal point whatever the locale, unlike strtod.
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // stop != end rejects trailing text such as "5mV"; isfinite rejects "inf" and "nan", which
    // from_chars accepts; "0.5" passes and "-1" fails the value < 0 test.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string usageText()
{
    // main prints this on standard output for --help and on standard error after a usage error.
    return "Usage: zk583-selftest [OPTION]...\n"
           "Checks a ZK583 card: open, EEPROM round trip, and with the loopback fixture\n"
           "fitted, digital and analog loopback, pulses to counter and continuous scan.\n"
           "\n"
           "  --card N                 card index to open (default 0)\n"
           "  --fixture                the loopback fixture is fitted: DO to DI, analog\n"
           "                           outputs 0 and 1 to channels 0 and 1, pulse 0 to\n"
           "                           counter 0; without it those checks are skipped\n"
           "  --repeat N               run the whole set N times (default 1)\n"
           "  --until-fail             stop after the first loop with a failed check\n"
           "  --eeprom-every-loop      run the EEPROM round trip in every loop; by default\n"
           "                           it runs once a run, as the EEPROM wears with writes\n"
           "  --junit FILE             write a JUnit XML report to FILE\n"
           "  --analog-tolerance MV    analog read-back limit in mV (default 50)\n"
           "  --counter-tolerance PCT  counted pulse rate limit in % (default 1)\n"
           "  --rate-tolerance PCT     continuous scan rate limit in % (default 2)\n"
           "  --call-timeout SECONDS   a card library call that takes longer counts as\n"
           "                           hung (default 10)\n"
           "  --journal-dir DIR        keep the EEPROM journal in DIR (default\n"
           "                           $XDG_STATE_HOME/zk583, on Windows %LOCALAPPDATA%\\zk583)\n"
           "  --no-simulated           refuse the simulated card: when it is the only card\n"
           "                           library found, exit with status 3 before any check\n"
           "  --help                   show this help and exit\n"
           "  --version                show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0    every check that ran passed\n"
           "  1    a check failed, or the card gave nothing to judge (an EEPROM that\n"
           "       cannot be read reliably)\n"
           "  2    usage error, or the report file cannot be written\n"
           "  3    no card library, a missing entry point, or no card at that index; or\n"
           "       only the simulated card with --no-simulated; or another program holds\n"
           "       the card; the card is not touched\n"
           "  4    the card library crashed inside an entry point (a fault, abort(),\n"
           "       a stack overflow, an exception); the card is not put back\n"
           "  5    the host did not keep up with the scan, or could not keep the EEPROM\n"
           "       journal: nothing is known against the card; run again\n"
           "  6    a card library call did not return within --call-timeout; the card\n"
           "       is not put back\n"
           "  129  stopped by SIGHUP, after putting the card back (on Windows: the\n"
           "       console window closed)\n"
           "  130  stopped by Ctrl+C (SIGINT, on Windows also Ctrl+Break), after putting\n"
           "       the card back\n"
           "  143  stopped by SIGTERM, after putting the card back (on Windows: log-off\n"
           "       or shut-down)\n"
           "An EEPROM block that a killed run could not put back is kept in the journal\n"
           "and written back at the next run.\n";
}

ParseResult parseOptions(const std::vector<std::string> &arguments)
{
    Options options;
    commandline::OptionReader reader(arguments);
    while (reader.next()) {
        const std::string &name = reader.name();
        // Built for each option so that the reader's message names the option it is on.
        const auto missing = [&] { return ParseResult{std::nullopt, reader.needsValue()}; };
        // The switches that take no value; "--fixture=yes" on any of them is an error, not
        // ignored.
        const bool flag = name == "--help" || name == "--version" || name == "--fixture" || name == "--until-fail"
                          || name == "--eeprom-every-loop" || name == "--no-simulated";

        // Tested first so that a switch with an attached value never reaches the branch that would
        // set it.
        if (flag && reader.hasAttachedValue()) {
            return {std::nullopt, reader.takesNoValue()};
        } else if (name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--fixture") {
            options.fixture = true;
        } else if (name == "--until-fail") {
            options.untilFail = true;
        } else if (name == "--eeprom-every-loop") {
            options.eepromEveryLoop = true;
        } else if (name == "--no-simulated") {
            options.noSimulated = true;
        } else if (name == "--call-timeout") {
            const auto text = reader.value();
            if (!text)
                return missing();
            const auto seconds = tolerance(*text);
            // Reuses the tolerance reader, so fractional seconds are taken: "0.5" is accepted,
            // "0.05" and "100000" are refused.
            if (!seconds || *seconds < 0.1 || *seconds > 86400)
                return {std::nullopt, "invalid call timeout '" + *text + "': give seconds from 0.1 to 86400"};
            options.callTimeout = *seconds;
        } else if (name == "--journal-dir") {
            const auto text = reader.value();
            // An empty directory counts as missing, because an empty journalFolder means the
            // user's state folder.
            if (!text || text->empty())
                return missing();
            options.journalFolder = *text;
        } else if (name == "--card") {
            // readCardIndex reads the value itself and writes options.card; a returned text is its
            // reason for refusing it.
            if (auto error = commandline::readCardIndex(reader, options.card))
                return {std::nullopt, std::move(*error)};
        } else if (name == "--repeat") {
            const auto text = reader.value();
            if (!text)
                return missing();
            // The range is 1 to 1'000'000'000, so "0" or "-3" get the message below.
            const auto repeat = wholeNumber<long>(*text, 1, 1'000'000'000L);
            if (!repeat)
                return {std::nullopt, "invalid repeat count '" + *text + "': give a whole number 1 or more"};
            options.repeat = *repeat;
        } else if (name == "--junit") {
            const auto text = reader.value();
            // An empty path means no report, so an empty value is refused as missing instead of
            // turning the report off.
            if (!text || text->empty())
                return missing();
            options.junitPath = *text;
        } else if (name == "--analog-tolerance" || name == "--counter-tolerance"
                   || name == "--rate-tolerance") {
            const auto text = reader.value();
            if (!text)
                return missing();
            const auto limit = tolerance(*text);
            if (!limit)
                return {std::nullopt, "invalid " + name.substr(2) + " '" + *text + "': give a number 0 or more"};
            // There is no upper limit, and 0 is taken.
            if (name == "--analog-tolerance")
                options.tolerances.analogMillivolts = *limit;
            else if (name == "--counter-tolerance")
                options.tolerances.counterPercent = *limit;
            else
                options.tolerances.scanRatePercent = *limit;
        } else {
            // Any name not matched above ends parsing with the reader's message for an unknown
            // option.
            return {std::nullopt, reader.unknown()};
        }
    }
    return {options, {}};
}

} // namespace selftest
