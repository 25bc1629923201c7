#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commandline {

/// Walks a command line's arguments as options: "--name=value",
/// "--name value", "-o value" and flags ("--name"), and words the usage
/// errors alike for every program. The arguments must outlive the reader.
class OptionReader
{
public:
    explicit OptionReader(const std::vector<std::string> &arguments);

    /// Moves to the next option; false once the arguments are all read.
    bool next();
    /// The option's name: its argument, less a value attached with '='
    /// (attached only to a name that starts with "--").
    const std::string &name() const { return m_name; }
    /// A value came attached with '=', such as "--card=1".
    bool hasAttachedValue() const { return m_attached.has_value(); }
    /// The option's value: the one attached, else the next argument, which
    /// is then taken; none at the end of the arguments.
    std::optional<std::string> value();

    /// "option NAME needs a value"
    std::string needsValue() const;
    /// "option NAME takes no value"
    std::string takesNoValue() const;
    /// "unknown option 'ARGUMENT'", with the argument as given.
    std::string unknown() const;

private:
    const std::vector<std::string> &m_arguments;
    std::size_t m_next = 0;          ///< the argument after the option's own (and its value's)
    std::size_t m_option = 0;        ///< the option's own argument
    std::string m_name;
    std::optional<std::string> m_attached;
};

/// Reads --card's value, a whole number 0 or more, into card; the usage
/// error when the value is missing or is not one.
std::optional<std::string> readCardIndex(OptionReader &reader, std::int32_t &card);

} // namespace commandline
