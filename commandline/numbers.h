#pragma once

#include <charconv>
#include <optional>
#include <string>

namespace commandline {

/// A whole decimal number in [minimum, maximum], all of text; nothing for
/// anything else (a sign where none may be, a fraction, trailing text, empty).
template <typename Integer>
std::optional<Integer> wholeNumber(const std::string &text, Integer minimum, Integer maximum)
{
    Integer value{};
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

} // namespace commandline
