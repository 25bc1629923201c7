#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selftest {

/// The limits that a real card may need widened.
struct Tolerances
{
    double analogMillivolts = 50.0;  ///< read-back against the output's level, mV (10 steps of the converter)
    double counterPercent = 1.0;     ///< counted pulse rate against the output's rate, %
    double scanRatePercent = 2.0;    ///< scan's sample rate against its pacing, %
};

/// What the command line asks for.
struct Options
{
    std::int32_t card = 0;           ///< card index for ZK583_OpenDevice
    bool fixture = false;            ///< the loopback fixture is fitted
    long repeat = 1;                 ///< loops of the whole set
    bool untilFail = false;          ///< stop after the first loop with a failure
    std::string junitPath;           ///< JUnit XML report; empty for none
    bool eepromEveryLoop = false;    ///< the EEPROM round trip in every loop, not once a run
    double callTimeout = 10.0;       ///< seconds a card library call may take before it counts as hung
    std::string journalFolder;       ///< where the EEPROM journal goes; empty: the user's state folder
    bool noSimulated = false;        ///< refuse to run when the card library found is the simulated card
    Tolerances tolerances;
    bool help = false;
    bool version = false;
};

/// The command line's arguments (without the program name) as options, or
/// the one-line reason why they cannot be taken.
struct ParseResult
{
    std::optional<Options> options;
    std::string error;
};

ParseResult parseOptions(const std::vector<std::string> &arguments);

/// The usage text, for --help and after a usage error.
std::string usageText();

} // namespace selftest
