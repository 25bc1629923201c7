// zk583.record: the card's scan to a file, with zk583-record's engine.
#include "binding.h"

#include <climits>
#include <cmath>

namespace zk583bind {

using zk583py::CardSession;
using zk583py::RangeError;

namespace {

/// A path as os.fspath() gives it: str, or bytes decoded as the file system does.
std::string pathOf(const py::object &path)
{
    // The os module is imported on each call; fspath gives str or bytes for a str, bytes or
    // os.PathLike, and fsdecode turns bytes into str with the file system's encoding, so text
    // holds a str when no exception was raised.
    const py::module_ os = py::module_::import("os");
    py::object text;
    try {
        text = os.attr("fsdecode")(os.attr("fspath")(path));
    } catch (py::error_already_set &error) {
        // Only a TypeError (an object that is neither str, bytes nor os.PathLike) is reworded; any
        // other error, such as one raised by a __fspath__ method, passes through unchanged.
        if (!error.matches(PyExc_TypeError))
            throw;
        throw py::type_error("path must be a str or an os.PathLike, such as pathlib.Path('run.csv'), not "
                             + shown(path));
    }
    return text.cast<std::string>();
}

/// trigger=(channel, level_mv) or (channel, level_mv, "rising" | "falling").
std::optional<recorder::TriggerOption> triggerOf(const py::object &trigger)
{
    // None gives no TriggerOption at all, so the request's trigger stays empty.
    if (trigger.is_none())
        return std::nullopt;
    // refuse builds the one TypeError used for every wrong shape; it returns the exception rather
    // than throwing it, so each check below throws it itself.
    const auto refuse = [&] {
        return py::type_error("trigger must be (channel, level_mv) or (channel, level_mv, 'rising' or 'falling'), "
                              "such as (11, 0.0); not " + shown(trigger));
    };
    // Only a tuple or a list is taken; a str or any other sequence is refused before it is read as
    // one.
    if (!py::isinstance<py::tuple>(trigger) && !py::isinstance<py::list>(trigger))
        throw refuse();
    const py::sequence parts = trigger;
    // Two parts leave option.rising at TriggerOption's default; a third part sets it from the
    // slope.
    if (parts.size() != 2 && parts.size() != 3)
        throw refuse();
    recorder::TriggerOption option;
    // The channel is checked against 0-15 here, before it is narrowed to int32.
    const std::int64_t channel = wholeNumber(parts[0], "the trigger's channel", "a whole number");
    if (channel < 0 || channel > 15)
        throw RangeError("the trigger's channel must be 0 to 15, not " + std::to_string(channel));
    option.channel = static_cast<std::int32_t>(channel);
    option.levelMillivolts = realNumber(parts[1], "the trigger's level_mv", "a number of millivolts");
    // NaN and the infinities are refused here; a finite level is kept as given.
    if (!std::isfinite(option.levelMillivolts))
        throw RangeError("the trigger's level_mv must be -10000 to 10000, not " + shown(parts[1]));
    if (parts.size() == 3) {
        const py::object slope = parts[2];
        // A slope that is not a str raises the shape's TypeError; a str other than the two words
        // raises RangeError instead.
        if (!py::isinstance<py::str>(slope))
            throw refuse();
        const std::string text = slope.cast<std::string>();
        if (text != "rising" && text != "falling")
            throw RangeError("the trigger's slope must be 'rising' or 'falling', not " + shown(slope));
        option.rising = text == "rising";
    }
    return option;
}

// Turns each Python argument into a RecordRequest field, lets recordOptions check the whole
// request, finds or opens the card, runs the recording without the interpreter's lock and returns
// a summary dict built from the result.
py::dict recordToFile(const py::object &path, const py::object &channels, const py::object &rate,
                      const py::object &seconds, const py::object &scans, const py::object &format,
                      const py::object &card, const py::object &noClobber, const py::object &trigger,
                      const py::object &preTrigger)
{
    zk583py::RecordRequest request;
    request.path = pathOf(path);
    request.channels = channelList(channels);
    request.rate = wholeNumber(rate, "rate", "a whole number of samples/s, such as 100000");
    // None leaves seconds unset in the request, as it does for scans and pre_trigger below;
    // recordOptions refuses a request that has neither seconds nor scans.
    if (!seconds.is_none())
        request.seconds = realNumber(seconds, "seconds", "a number of seconds or None");
    if (!scans.is_none())
        request.scans = wholeNumber(scans, "scans", "a whole number of scans or None");
    if (!py::isinstance<py::str>(format))
        throw py::type_error("format must be 'csv', 'csv-mv' or 'sr', not " + shown(format));
    request.format = format.cast<std::string>();
    // py::bool_ takes the object's truth value, so any object is accepted for no_clobber.
    request.noClobber = py::bool_(noClobber);
    request.trigger = triggerOf(trigger);
    if (!preTrigger.is_none())
        request.preTrigger = realNumber(preTrigger, "pre_trigger", "a number of seconds or None");
    const std::int64_t index = wholeNumber(card, "card", "a whole number, such as 0");
    // The upper bound keeps the int32 casts below exact.
    if (index < 0 || index > INT_MAX)
        throw RangeError("card must be 0 or more, not " + std::to_string(index));
    // Every check before the card is looked for.
    const recorder::Options options = zk583py::recordOptions(request, static_cast<std::int32_t>(index));
    // A card already open in this process is used as it is; otherwise it is opened here, with
    // zk583.record() as the place it was opened from.
    std::shared_ptr<CardSession> session = CardSession::find(static_cast<std::int32_t>(index));
    if (!session)
        session = openCard(py::int_(index), "zk583.record()");
    // The lambda works only on C++ values (session, options), so nothing Python is touched while
    // the lock is released.
    const zk583py::RecordResult result =
        released([&] { return zk583py::record(session, options); });
    // interrupted is set only when the card's interrupt check fired, and that check has already
    // set the Python exception; error_already_set raises it.
    if (result.interrupted)
        throw py::error_already_set();   // Ctrl+C, once the file was finished
    // The channels are the run from first to last: first 2 and last 5 give (2, 3, 4, 5).
    py::tuple recorded(result.lastChannel - result.firstChannel + 1);
    for (std::int32_t c = result.firstChannel; c <= result.lastChannel; ++c)
        recorded[std::size_t(c - result.firstChannel)] = py::int_(c);
    py::dict summary;
    summary["path"] = result.path;
    summary["format"] = result.format;
    summary["scans"] = result.scans;
    summary["channels"] = recorded;
    summary["rate"] = result.rate;
    summary["scan_rate"] = result.scansPerSecond;
    // Derived from the scans in the file: 50000 scans at 25000 scans/s give 2.0.
    summary["seconds"] = double(result.scans) / result.scansPerSecond;
    summary["bytes"] = result.bytes;
    summary["library"] = session->libraryPath();
    summary["simulated"] = session->simulated();
    // The triggered scan's index when the trigger fired, None otherwise.
    summary["event_scan"] = result.eventScan ? py::object(py::int_(*result.eventScan)) : py::object(py::none());
    return summary;
}

} // namespace

void initRecord(py::module_ &m)
{
    // channels defaults to range(16), built once when the module is set up; every argument after
    // path is keyword-only.
    m.def("record", &recordToFile, py::arg("path"), py::kw_only(),
          py::arg("channels") = py::module_::import("builtins").attr("range")(16), py::arg("rate") = 100'000,
          py::arg("seconds") = py::none(), py::arg("scans") = py::none(), py::arg("format") = "csv",
          py::arg("card") = 0, py::arg("no_clobber") = false, py::arg("trigger") = py::none(),
          py::arg("pre_trigger") = py::none(),
          R"(Records the card's scan to path with zk583-record's engine and files; returns a dict.)");
}

} // namespace zk583bind
