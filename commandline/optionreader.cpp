/*
 * Walks the arguments one option at a time. next splits a "--name=value" argument into its name
 * and attached value, and value then returns that text or else consumes the following argument.
 * The error texts read the current option, so they belong after next.
 */
#include "optionreader.h"

#include "numbers.h"

#include <limits>

namespace commandline {

OptionReader::OptionReader(const std::vector<std::string> &arguments)
    : m_arguments(arguments)
{
}

bool OptionReader::next()
{
    if (m_next >= m_arguments.size())
        return false;
    m_option = m_next++;
    m_name = m_arguments[m_option];
    m_attached.reset();
    // Only arguments starting with "--" are split, at their first '=': "-o=x" stays whole, and
    // "--a=b=c" gives the value "b=c".
    if (const std::size_t equals = m_name.find('='); m_name.rfind("--", 0) == 0 && equals != std::string::npos) {
        m_attached = m_name.substr(equals + 1);
        m_name.resize(equals);
    }
    return true;
}

std::optional<std::string> OptionReader::value()
{
    if (m_attached)
        return m_attached;
    if (m_next < m_arguments.size())
        return m_arguments[m_next++];
    return std::nullopt;
}

std::string OptionReader::needsValue() const
{
    return "option " + m_name + " needs a value";
}

std::string OptionReader::takesNoValue() const
{
    return "option " + m_name + " takes no value";
}

std::string OptionReader::unknown() const
{
    // Quotes the argument as given, so "--bogus=1" is reported whole, not as the stripped name.
    return "unknown option '" + m_arguments[m_option] + "'";
}

std::optional<std::string> readCardIndex(OptionReader &reader, std::int32_t &card)
{
    const std::optional<std::string> text = reader.value();
    if (!text)
        return reader.needsValue();
    const auto index = wholeNumber<std::int32_t>(*text, 0, std::numeric_limits<std::int32_t>::max());
    if (!index)
        return "invalid card index '" + *text + "': give a whole number 0 or more";
    card = *index;
    return std::nullopt;
}

} // namespace commandline
