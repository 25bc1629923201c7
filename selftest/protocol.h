#pragma once

#include "report.h"

#include <string>
#include <string_view>
#include <vector>

/// What the worker tells the supervisor: one line per message, a tag and
/// tab-separated fields, with tabs, line ends and backslashes escaped.
namespace selftest::protocol {

/// The messages, by tag:
///   library PATH SIMULATED      the card library in use ("1": the simulated card)
///   opened HANDLE               the card is open
///   loop N                      loop N begins
///   check NAME                  a check begins
///   call ENTRY_POINT            a call into the card library begins
///   returned                    it returned
///   result ...                  a check's result (resultFields)
///   note TEXT                   a line for the table
///   journal PATH                the EEPROM's kept block is kept in PATH until it is back
///   journal-removed             it is back on the card, verified
///   stop STATUS REASON          the worker's last word: the exit status it asks
///                               for (0: as the results say) and why it ended early
struct Message
{
    std::string tag;
    std::vector<std::string> fields;

    /// Field i, or an empty text when there are fewer.
    const std::string &field(std::size_t i) const;
};

/// One message as a line, with its line end.
std::string encode(std::string_view tag, const std::vector<std::string> &fields = {});
/// The message of one line, without its line end.
Message decode(std::string_view line);

/// A result as a result message's fields, and back.
std::vector<std::string> resultFields(const CheckResult &result);
CheckResult resultOf(const Message &message);

} // namespace selftest::protocol
