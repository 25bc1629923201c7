/*
 * Builds a Settings from ZK583SIM_ variables read through the given lookup: an unset or empty
 * variable keeps its default, a well-formed one replaces it, and a malformed one keeps the default
 * and adds a complaint line naming the variable, its value, what was expected and the fallback.
 */
#include "settings.h"

#include <charconv>
#include <string_view>

namespace simcard {

namespace {

std::string complaint(std::string_view name, std::string_view value, std::string_view expected,
                      std::string_view fallback)
{
    std::string line = "simulated ZK583 card: ";
    line.append(name).append("=\"").append(value).append("\" is not ").append(expected);
    line.append("; using ").append(fallback);
    return line;
}

} // namespace

Settings Settings::read(const std::function<const char *(const char *)> &lookup)
{
    Settings settings;

    if (const char *value = lookup("ZK583SIM_ABSENT"); value && *value) {
        const std::string_view text(value);
        if (text == "1")
            settings.absent = true;
        else if (text != "0")
            settings.problems.push_back(
                complaint("ZK583SIM_ABSENT", text, "0 or 1", "0 (the card is present)"));
    }

    if (const char *value = lookup("ZK583SIM_SAMPLE_RATE"); value && *value) {
        const std::string_view text(value);
        std::int32_t rate = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
        // The whole text must parse and lie in 1..maximumSampleRate: "5000" sets 5000, while
        // "5000x" stops parsing at x and "0" is out of range, both leaving 0 so ZK583_TAD's rate
        // applies.
        if (error == std::errc() && end == text.data() + text.size() && rate >= 1
            && rate <= maximumSampleRate)
            settings.sampleRate = rate;
        else
            settings.problems.push_back(complaint("ZK583SIM_SAMPLE_RATE", text,
                                                  "a whole number of samples/s from 1 to 10000000",
                                                  "the rate chosen by ZK583_TAD"));
    }

    // Paths are taken as given; whether they can be opened is found out only when the card library
    // loads.
    if (const char *value = lookup("ZK583SIM_TRACE"); value && *value)
        settings.tracePath = value;

    if (const char *value = lookup("ZK583SIM_EEPROM"); value && *value)
        settings.eepromPath = value;

    return settings;
}

} // namespace simcard
