/*
 * Turns the worker's messages into single text lines and back. encode joins a tag and its fields
 * with tabs, escaping backslash, tab, line end and carriage return in each field so that no field
 * can split the line. decode splits on every tab and undoes the escapes. resultFields and resultOf
 * map a CheckResult onto seven positional fields and back, so both ends must keep the same order:
 * name, verdict, host flag, measured, limits, reason, seconds.
 */
#include "protocol.h"

#include <cstdlib>

namespace selftest::protocol {

namespace {

// Each backslash is doubled, so a field holding a backslash followed by n comes back as those same
// two bytes and not as a line end. For example, a tab between a and b becomes a, backslash, t, b.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses escaped by turning a backslash and the next byte into one byte. The bytes t, n and r
// stand for tab, line end and carriage return; any other byte, such as a second backslash, stands
// for itself. A lone backslash at the very end is kept as it is.
std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

} // namespace

// The one shared empty string lets resultOf read missing trailing fields without a bounds check,
// and the reference it returns stays valid for the program's life.
const std::string &Message::field(std::size_t i) const
{
    static const std::string none;
    return i < fields.size() ? fields[i] : none;
}

std::string encode(std::string_view tag, const std::vector<std::string> &fields)
{
    std::string line(tag);
    for (const std::string &field : fields)
        line += '\t' + escaped(field);
    line += '\n';
    return line;
}

// Splits on every tab, so empty fields survive: result, tab, x, tab, tab, PASS gives tag result
// and the fields x, empty and PASS. An empty line gives an empty tag and no fields. The tag is
// never unescaped.
Message decode(std::string_view line)
{
    Message message;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // For the last part tab is npos, which as a length means up to the end.
        const std::string_view part = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (first)
            message.tag = part;
        else
            message.fields.push_back(unescaped(part));
        first = false;
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    return message;
}

// The host flag travels as "host" or as an empty field, and seconds as std::to_string's six
// decimals.
std::vector<std::string> resultFields(const CheckResult &result)
{
    return {result.name, verdictText(result.verdict), result.hostFault ? "host" : "",
            result.measured, result.limits, result.reason, std::to_string(result.seconds)};
}

CheckResult resultOf(const Message &message)
{
    CheckResult result;
    result.name = message.field(0);
    const std::string &verdict = message.field(1);
    // Any other verdict text, an empty field included, reads as Error.
    result.verdict = verdict == "PASS" ? Verdict::Pass
        : verdict == "FAIL"            ? Verdict::Fail
        : verdict == "SKIP"            ? Verdict::Skip
                                       : Verdict::Error;
    result.hostFault = message.field(2) == "host";
    result.measured = message.field(3);
    result.limits = message.field(4);
    result.reason = message.field(5);
    // strtod gives 0 when the field is empty or does not start with a number.
    result.seconds = std::strtod(message.field(6).c_str(), nullptr);
    return result;
}

} // namespace selftest::protocol
