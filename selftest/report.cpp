#include "report.h"

#include <charconv>
#include <cstdio>

namespace selftest {

namespace {

std::string xmlEscaped(const std::string &text)
{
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
        default:
            // Other control characters are not allowed in XML 1.0 at all.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\r')
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

std::string seconds(double value)
{
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                            std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string hex(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

std::string handleText(const RunInfo &info)
{
    return info.opened ? hex(info.handle) + " (" + std::to_string(info.handle) + ")" : "none";
}

} // namespace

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

int Report::count(Verdict verdict) const
{
    int n = 0;
    for (const auto &loop : loops)
        for (const auto &result : loop)
            n += result.verdict == verdict;
    return n;
}

std::string libraryText(const RunInfo &info)
{
    return "zk583-selftest " + info.version + "\n" + "card library: "
        + (info.libraryPath.empty() ? std::string("none loaded") : info.libraryPath)
        + (info.simulated ? " (simulated card)" : "") + "\n";
}

std::string cardText(const RunInfo &info)
{
    std::string text = "card " + std::to_string(info.card) + ", handle " + handleText(info) + "\n";
    text += "date " + info.startedUtc + ", host " + info.host + "\n";
    text += std::string("loopback fixture: ") + (info.fixture ? "fitted" : "not fitted") + "\n";
    return text;
}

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

std::string closingLine(const Report &report)
{
    return std::to_string(report.count(Verdict::Pass)) + " passed, "
        + std::to_string(report.count(Verdict::Fail) + report.count(Verdict::Error)) + " failed, "
        + std::to_string(report.count(Verdict::Skip)) + " skipped";
}

std::string junitXml(const Report &report)
{
    const RunInfo &info = report.info;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"zk583-selftest\" tests=\""
        + std::to_string(report.count(Verdict::Pass) + report.count(Verdict::Fail)
                         + report.count(Verdict::Skip) + report.count(Verdict::Error))
        + "\" failures=\"" + std::to_string(report.count(Verdict::Fail)) + "\" errors=\""
        + std::to_string(report.count(Verdict::Error)) + "\" skipped=\""
        + std::to_string(report.count(Verdict::Skip)) + "\" time=\"" + seconds(report.seconds)
        + "\">\n";
    const std::string properties =
        "    <properties>\n"
        "      <property name=\"version\" value=\"" + xmlEscaped(info.version) + "\"/>\n"
        "      <property name=\"card library\" value=\"" + xmlEscaped(info.libraryPath) + "\"/>\n"
        "      <property name=\"simulated card\" value=\"" + (info.simulated ? "yes" : "no") + "\"/>\n"
        "      <property name=\"card\" value=\"" + std::to_string(info.card) + "\"/>\n"
        "      <property name=\"handle\" value=\"" + xmlEscaped(handleText(info)) + "\"/>\n"
        "      <property name=\"date\" value=\"" + xmlEscaped(info.startedUtc) + "\"/>\n"
        "      <property name=\"host\" value=\"" + xmlEscaped(info.host) + "\"/>\n"
        "      <property name=\"loopback fixture\" value=\"" + (info.fixture ? "fitted" : "not fitted") + "\"/>\n"
        "      <property name=\"loops\" value=\"" + std::to_string(report.loops.size()) + " of "
        + std::to_string(info.loopsPlanned) + "\"/>\n"
        + (report.stoppedBecause.empty() ? std::string()
                                         : "      <property name=\"stopped\" value=\""
                                               + xmlEscaped(report.stoppedBecause) + "\"/>\n")
        + "    </properties>\n";

    // A run that stopped before its first loop still names its card and why.
    std::vector<std::vector<CheckResult>> loops = report.loops;
    if (loops.empty())
        loops.emplace_back();
    for (std::size_t n = 0; n < loops.size(); ++n) {
        const auto &loop = loops[n];
        int failures = 0, errors = 0, skipped = 0;
        double time = 0;
        for (const auto &result : loop) {
            failures += result.verdict == Verdict::Fail;
            errors += result.verdict == Verdict::Error;
            skipped += result.verdict == Verdict::Skip;
            time += result.seconds;
        }
        xml += "  <testsuite name=\"zk583-selftest loop " + std::to_string(n + 1) + "\" id=\""
            + std::to_string(n) + "\" package=\"zk583\" tests=\"" + std::to_string(loop.size())
            + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors)
            + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(time)
            + "\" timestamp=\"" + xmlEscaped(info.startedUtc.substr(0, 19)) + "\" hostname=\""
            + xmlEscaped(info.host) + "\">\n";
        xml += properties;
        for (const auto &result : loop) {
            xml += "    <testcase name=\"" + xmlEscaped(result.name)
                + "\" classname=\"zk583.selftest\" time=\"" + seconds(result.seconds) + "\">\n";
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
                xml += "      <error message=\"" + xmlEscaped(result.reason) + "\" type=\"stopped\">"
                    + xmlEscaped(result.reason + (result.measured.empty() ? "" : "; " + result.measured))
                    + "</error>\n";
                break;
            }
            if (!result.measured.empty())
                xml += "      <system-out>" + xmlEscaped(detail) + "</system-out>\n";
            xml += "    </testcase>\n";
        }
        if (!report.stoppedBecause.empty() && n + 1 == loops.size())
            xml += "    <system-err>" + xmlEscaped(report.stoppedBecause) + "</system-err>\n";
        xml += "  </testsuite>\n";
    }
    xml += "</testsuites>\n";
    return xml;
}

} // namespace selftest
