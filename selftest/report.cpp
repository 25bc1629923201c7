/*
 * Formats a run's results two ways: as plain lines for the table and as a JUnit XML report. Text
 * that may come from the card library or the host is passed through validUtf8. On the way into XML
 * it also goes through xmlEscaped, so the report stays well-formed whatever bytes arrive. The XML
 * is built in pieces: a head, one suite per loop and a tail. The head pads itself to headSize, so
 * it can be written again in place once the run's counts are known. inProgress puts the pieces
 * together into a whole report for a run that has not finished.
 */
#include "report.h"

#include <charconv>
#include <cstdio>

namespace selftest {

namespace {

// Attribute values and element text share one escaper. Tab, line end and carriage return become
// character references, because an XML parser would otherwise turn them into spaces inside
// attribute values.
std::string xmlEscaped(const std::string &raw)
{
    const std::string text = validUtf8(raw);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // Other control characters are not allowed in XML 1.0 at all.
            if (static_cast<unsigned char>(c) < 0x20)
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

// Negative values and NaN both fail value >= 0 and print as 0.000, and 1.23456 prints as 1.235. On
// a conversion error the text is "0".
std::string seconds(double value)
{
    if (!(value >= 0))
        value = 0;
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                            std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Goes through unsigned, so a handle of -1 would print as 0xFFFFFFFF.
std::string hex(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

std::string handleText(const RunInfo &info)
{
    // A handle of 26 gives "0x1A (26)". Until the card is open the text is "none", whatever value
    // handle holds.
    return info.opened ? hex(info.handle) + " (" + std::to_string(info.handle) + ")" : "none";
}

std::string property(const char *name, const std::string &value)
{
    return std::string("      <property name=\"") + name + "\" value=\"" + xmlEscaped(value) + "\"/>\n";
}

// The id counts from 0 while loops count from 1, so the caller passes loop - 1. The timestamp
// keeps the first 19 characters of startedUtc, which drops whatever follows the seconds, such as
// the trailing Z of the ISO form.
std::string suiteStart(const RunInfo &info, const std::string &name, long id, long tests,
                       long failures, long errors, long skipped, double time)
{
    return "  <testsuite name=\"" + xmlEscaped(name) + "\" id=\"" + std::to_string(id)
        + "\" package=\"zk583\" tests=\"" + std::to_string(tests) + "\" failures=\""
        + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\""
        + std::to_string(skipped) + "\" time=\"" + seconds(time) + "\" timestamp=\""
        + xmlEscaped(info.startedUtc.substr(0, 19)) + "\" hostname=\"" + xmlEscaped(info.host)
        + "\">\n";
}

} // namespace

// The return after the switch covers a value outside the four enumerators.
const char *verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Skip: return "SKIP";
    case Verdict::Error: return "ERROR";
    }
    return "?";
}

// hostErrors only grows together with errors, so it is always a part of them. The bool adds as 0
// or 1.
void Tally::add(const CheckResult &result)
{
    switch (result.verdict) {
    case Verdict::Pass: ++passed; break;
    case Verdict::Fail: ++failed; break;
    case Verdict::Skip: ++skipped; break;
    case Verdict::Error:
        ++errors;
        hostErrors += result.hostFault;
        break;
    }
}

// Walks the bytes and copies each well-formed sequence. The lead byte fixes both the length and
// the smallest code point that length may carry. Leads C0, C1 and F5 to FF, and stray continuation
// bytes, leave length at 0 and are replaced. After a bad sequence only one byte is skipped, so the
// bytes E2 41 become U+FFFD followed by A.
std::string validUtf8(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        unsigned long code = 0, least = 0;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, least = 0x10000;
        }
        // Checking the length against size first keeps a sequence cut off at the end from being
        // read past the text.
        bool whole = length > 0 && i + length <= size;
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (bytes[i + k] & 0xC0) == 0x80;
            code = code << 6 | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates, and the two non-characters that
        // XML 1.0 refuses are not text either.
        if (whole && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)
            && code != 0xFFFE && code != 0xFFFF) {
            out.append(text, i, length);
            i += length;
        } else {
            // U+FFFD, the replacement character, in UTF-8.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string libraryText(const RunInfo &info)
{
    return "zk583-selftest " + info.version + "\n" + "card library: "
        + (info.libraryPath.empty() ? std::string("none loaded") : validUtf8(info.libraryPath))
        + (info.simulated ? " (simulated card)" : "") + "\n";
}

std::string libraryNotice(const RunInfo &info)
{
    return "card library " + validUtf8(info.libraryPath)
        + (info.simulated ? " (the simulated card: no hardware, the results are synthetic)" : "");
}

std::string cardText(const RunInfo &info)
{
    std::string text = "card " + std::to_string(info.card) + ", handle " + handleText(info) + "\n";
    text += "date " + info.startedUtc + ", host " + validUtf8(info.host) + "\n";
    text += std::string("loopback fixture: ") + (info.fixture ? "fitted" : "not fitted") + "\n";
    return text;
}

// Names are padded to 18 columns and verdicts to 5 so that the columns line up; a longer name is
// kept whole and pushes the rest right. Skip and Error lines lead with the reason, Pass and Fail
// lines with the measurement and then the limits.
std::string resultLine(const CheckResult &result)
{
    std::string name = result.name;
    if (name.size() < 18)
        name.resize(18, ' ');
    std::string verdict = verdictText(result.verdict);
    verdict.resize(5, ' ');
    std::string line = "  " + name + " " + verdict + " ";
    if (result.verdict == Verdict::Skip || result.verdict == Verdict::Error) {
        line += result.reason;
        if (!result.measured.empty())
            line += "; " + result.measured;
    } else {
        line += result.measured;
        if (!result.limits.empty())
            line += "; limits: " + result.limits;
    }
    return line;
}

// With 3 passed, 1 failed, 0 skipped and 1 error, the line reads "3 passed, 1 failed, 0 skipped, 1
// error". The errors part is left out when there are none.
std::string closingLine(const Tally &tally, bool simulated)
{
    std::string line = std::to_string(tally.passed) + " passed, " + std::to_string(tally.failed)
        + " failed, " + std::to_string(tally.skipped) + " skipped";
    if (tally.errors)
        line += ", " + std::to_string(tally.errors) + (tally.errors == 1 ? " error" : " errors");
    // The line a script keeps must not pass for a real card's verdict.
    if (simulated)
        line += ", on the simulated card";
    return line;
}

namespace junit {

// The counts vary in width, so spaces fill the start tag until the whole string, with its closing
// bracket and line end, is headSize bytes long. Writing the final head over the first one then
// moves no other byte of the file. A head already longer than that gets no padding.
std::string head(const Tally &tally, double time)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"zk583-selftest\" tests=\"" + std::to_string(tally.tests())
        + "\" failures=\"" + std::to_string(tally.failed) + "\" errors=\""
        + std::to_string(tally.errors) + "\" skipped=\"" + std::to_string(tally.skipped)
        + "\" time=\"" + seconds(time) + "\"";
    // Spaces inside the start tag: the head is written again, in its place,
    // once the counts are known.
    if (xml.size() + 2 < headSize)
        xml.append(headSize - 2 - xml.size(), ' ');
    xml += ">\n";
    return xml;
}

// Counts this loop's results on their own, so each suite's counts and time cover its loop only;
// the run's totals go in head.
std::string suite(const RunInfo &info, long loop, long loopsRun,
                  const std::vector<CheckResult> &results, const std::string &stoppedBecause)
{
    Tally tally;
    double time = 0;
    for (const auto &result : results) {
        tally.add(result);
        time += result.seconds;
    }
    std::string xml = suiteStart(info, "zk583-selftest loop " + std::to_string(loop), loop - 1,
                                 tally.tests(), tally.failed, tally.errors, tally.skipped, time);
    xml += "    <properties>\n";
    xml += property("version", info.version);
    xml += property("card library", info.libraryPath);
    xml += property("simulated card", info.simulated ? "yes" : "no");
    xml += property("card", std::to_string(info.card));
    xml += property("handle", handleText(info));
    xml += property("date", info.startedUtc);
    xml += property("host", info.host);
    xml += property("loopback fixture", info.fixture ? "fitted" : "not fitted");
    // Gives, for example, "2 of 5" when loopsRun is 2 and five loops were planned.
    xml += property("loops", std::to_string(loopsRun) + " of " + std::to_string(info.loopsPlanned));
    if (!info.eepromKept.empty())
        xml += property("eeprom kept block", info.eepromKept);
    if (!stoppedBecause.empty())
        xml += property("stopped", stoppedBecause);
    xml += "    </properties>\n";
    for (const auto &result : results) {
        xml += "    <testcase name=\"" + xmlEscaped(result.name)
            + "\" classname=\"zk583.selftest\" time=\"" + seconds(result.seconds) + "\">\n";
        // A Fail carries this text both as its message attribute and as its element text. Any
        // result with a measurement also carries it in system-out, a Pass included.
        const std::string detail = "measured: " + result.measured + "; limits: " + result.limits;
        switch (result.verdict) {
        case Verdict::Pass:
            break;
        case Verdict::Fail:
            xml += "      <failure message=\"" + xmlEscaped(detail) + "\" type=\"out of limits\">"
                + xmlEscaped(detail) + "</failure>\n";
            break;
        case Verdict::Skip:
            xml += "      <skipped message=\"" + xmlEscaped(result.reason) + "\"/>\n";
            break;
        case Verdict::Error:
            // The error type tells a host fault apart from any other cause, which is written as
            // "stopped".
            xml += "      <error message=\"" + xmlEscaped(result.reason) + "\" type=\""
                + (result.hostFault ? "host" : "stopped") + "\">"
                + xmlEscaped(result.reason + (result.measured.empty() ? "" : "; " + result.measured))
                + "</error>\n";
            break;
        }
        if (!result.measured.empty())
            xml += "      <system-out>" + xmlEscaped(detail) + "</system-out>\n";
        xml += "    </testcase>\n";
    }
    if (!stoppedBecause.empty())
        xml += "    <system-err>" + xmlEscaped(stoppedBecause) + "</system-err>\n";
    xml += "  </testsuite>\n";
    return xml;
}

std::string tail()
{
    return "</testsuites>\n";
}

// Builds a whole report holding one Error case named run, so a report file read before the run
// ends still parses and cannot pass for a success. Its loopsRun is 0, and the reason also serves
// as the stopped property and the system-err text.
std::string inProgress(const RunInfo &info)
{
    CheckResult running;
    running.name = "run";
    running.verdict = Verdict::Error;
    running.reason = "the run that began " + info.startedUtc
        + " has not finished: it is still going, or it was killed, or its machine stopped, before it "
          "could write its report";
    Tally tally;
    tally.add(running);
    return head(tally, 0) + suite(info, 1, 0, {running}, running.reason) + tail();
}

} // namespace junit

} // namespace selftest
