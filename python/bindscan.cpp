// zk583.Scan: a running continuous scan, read into NumPy arrays.
#include "binding.h"

#include <cstdio>

namespace zk583bind {

using zk583py::RangeError;
using zk583py::ScanSession;
using Outcome = ScanSession::Outcome;

namespace {

// scansText(1) gives "1 scan", scansText(3) gives "3 scans".
std::string scansText(std::int64_t n)
{
    return std::to_string(n) + (n == 1 ? " scan" : " scans");
}

/// Raises what ended a take that did not complete; data holds the scans it
/// got before that.
[[noreturn]] void raiseEnding(ScanSession &scan, Outcome outcome, const py::object &data, const std::string &got)
{
    // Each case raises through raiseWith, which never returns, so no case falls into the next.
    switch (outcome) {
    case Outcome::Lost:
        // The exception carries the index of the first scan lost and the scans this read got
        // before the gap.
        raiseWith(types().samplesLost, scan.lostMessage(), {{"scan", py::int_(scan.firstLost())}, {"data", data}});
    case Outcome::Failed:
        raiseWith(types().cardError, scan.fault(), {{"data", data}});
    case Outcome::TimedOut:
        // TimeoutError is Python's built-in class, borrowed rather than made at import; position
        // tells where the next read starts.
        raiseWith(py::reinterpret_borrow<py::object>(PyExc_TimeoutError),
                  "no scans came within the timeout; position " + std::to_string(scan.position()), {{"data", data}});
    case Outcome::Stopped:
        // got reads as, for example, "this read got 40 of the 100 scans it asked for, in .data".
        raiseWith(types().scanStopped, scan.stopReason() + "; " + got, {{"data", data}});
    case Outcome::Interrupted:
        // KeyboardInterrupt, set by the signal's handler; what the read had
        // taken is kept for the next read.
        throw py::error_already_set();
    case Outcome::Complete:
        break;
    }
    // Both callers return before calling this for Complete, so reaching this line is a logic
    // error.
    throw std::logic_error("a complete take raised");
}

// Allocates the whole (scans, channels) array first, then fills it with one take that waits for
// every scan (whole is true).
py::object readScans(ScanSession &scan, const py::object &count, bool volts, const py::object &timeoutValue)
{
    // 0 scans is allowed: take returns Complete at once and the array has shape (0, channels).
    const std::int64_t scans = wholeNumber(count, "scans", "a whole number of scans");
    if (scans < 0)
        throw RangeError("scans must be 0 or more, not " + std::to_string(scans));
    const std::optional<double> timeout = timeoutSeconds(timeoutValue);
    const std::vector<py::ssize_t> shape{scans, scan.channels()};
    // Exactly one of raw and converted is non-null; take reads that to choose between writing
    // codes and writing volts.
    py::array out = volts ? py::array(py::array_t<double>(shape)) : py::array(py::array_t<std::int32_t>(shape));
    std::int32_t *raw = volts ? nullptr : static_cast<std::int32_t *>(out.mutable_data());
    double *converted = volts ? static_cast<double *>(out.mutable_data()) : nullptr;
    std::int64_t got = 0;
    const Outcome outcome =
        released([&] { return scan.take(raw, converted, scans, true, timeout, got); });
    if (outcome == Outcome::Complete)
        return out;
    // out[0:got] is a NumPy view of the rows filled, so .data shares out's memory rather than
    // copying it.
    raiseEnding(scan, outcome, out[py::slice(0, got, 1)],
                "this read got " + std::to_string(got) + " of the " + scansText(scans) + " it asked for, in .data");
}

// Fills an array the caller made with what is ready, at least one scan, and returns the rows
// written (whole is false).
std::int64_t readInto(ScanSession &scan, const py::array &out, const py::object &timeoutValue)
{
    const std::optional<double> timeout = timeoutSeconds(timeoutValue);
    // is() compares the dtype objects themselves; only float64 and int32 pass, and any other dtype
    // raises TypeError.
    const bool volts = out.dtype().is(py::dtype::of<double>());
    if (!volts && !out.dtype().is(py::dtype::of<std::int32_t>()))
        throw py::type_error("out must hold int32 (raw codes) or float64 (volts), not " + std::string(py::str(out.dtype())));
    if (out.ndim() != 2 || out.shape(1) != scan.channels())
        throw RangeError("out must have the shape (scans, " + std::to_string(scan.channels())
                         + "): one column per channel scanned");
    // take writes scans row after row into one run of memory, so the array must be C-contiguous.
    if (!(out.flags() & py::array::c_style))
        throw RangeError("out must be C-contiguous, as numpy.empty makes it");
    if (!out.writeable())
        throw RangeError("out must be writeable");
    // writeable was checked above; the pointer is taken from data() with const cast away so take
    // can write into it.
    std::int32_t *raw = volts ? nullptr : static_cast<std::int32_t *>(const_cast<void *>(out.data()));
    double *converted = volts ? static_cast<double *>(const_cast<void *>(out.data())) : nullptr;
    const std::int64_t rows = out.shape(0);
    std::int64_t got = 0;
    const Outcome outcome =
        released([&] { return scan.take(raw, converted, rows, false, timeout, got); });
    // Scans before the end are counted; the read after them raises.
    if (outcome == Outcome::Complete || (outcome == Outcome::Stopped && got > 0) || rows == 0)
        return got;
    // .data is None here: any scans written are already in out and counted, and an interrupted
    // take moves what it had taken back to the scan.
    raiseEnding(scan, outcome, py::none(), "no scans remain");
}

} // namespace

void initScan(py::module_ &m)
{
    // Held by shared_ptr, so __enter__ can return the same object that the card refers to.
    py::class_<ScanSession, std::shared_ptr<ScanSession>> scan(m, "Scan", R"(A running continuous scan, made by Card.scan(); a context manager that stops it.

The card is read on a thread of its own into the scan's buffer; read() and
read_into() take whole scans from it, in order, each exactly once. Scans
are rows, channels columns: shape (scans, channels). A gap (samples lost)
is never skipped: the read that reaches it raises SamplesLost, and no scan
after it is read. Once the scan is stopped, what the buffer holds stays
readable; a read past it raises ScanStopped.)");
    // Set so that the class shows as zk583.Scan.
    scan.attr("__module__") = "zk583";

    scan.def("read",
             [](ScanSession &s, const py::object &scans, bool volts, const py::object &timeout) {
                 return readScans(s, scans, volts, timeout);
             },
             py::arg("scans"), py::kw_only(), py::arg("volts") = false, py::arg("timeout") = py::none(),
             R"(read($self, /, scans, *, volts=False, timeout=None)
--

The next scans scans as a numpy.ndarray of shape (scans, len(channels)).

volts: False gives int32 converter codes as ZK583_TAD_Read gives them;
    True float64 volts, through the card's own conversion (ZK583_ADV).
timeout: seconds to wait for them all; None (or inf) waits as long as it
    takes.

Waits without the interpreter's lock, taking scans as they come. Raises
SamplesLost at a gap, CardError when the card fails, TimeoutError at the
timeout, ScanStopped when the scan was stopped before all came; each has
.data, the scans this read got before it. Ctrl+C raises KeyboardInterrupt
within 0.1 s, and the scans this read had taken are kept: the next read
gives them first, so that no scan is ever skipped.)")
        .def("read_into",
             [](ScanSession &s, const py::array &out, const py::object &timeout) { return readInto(s, out, timeout); },
             py::arg("out"), py::kw_only(), py::arg("timeout") = py::none(),
             R"(read_into($self, /, out, *, timeout=None)
--

Fills out with the next scans; returns how many it wrote.

out: a C-contiguous numpy.ndarray of shape (n, len(channels)), int32 for
    converter codes or float64 for volts. Nothing is allocated.

Waits (without the interpreter's lock) until at least one scan is there,
then writes what is there, up to n. Scans before a gap are written and
counted; the next call raises SamplesLost. Once the scan was stopped, it
writes what remains, then raises ScanStopped.)")
        .def_property_readonly("available", &ScanSession::available, "Scans waiting to be read.")
        .def_property_readonly("position", &ScanSession::position,
                               "The index of the next scan read, from 0: the scans read so far.")
        .def_property_readonly("rate", &ScanSession::scansPerSecond,
                               "Scans per second asked of the card: the sample rate over the number of channels.")
        .def_property_readonly("measured_rate", &ScanSession::measuredScansPerSecond,
                               "Scans per second that have come from the card since it took the scan, by the "
                               "host's clock; it differs from rate where the card paces otherwise. 0.0 until the "
                               "first scan came.")
        .def_property_readonly("t0", &ScanSession::startTime,
                               "The host's time of scan 0, in seconds since the epoch (as time.time()): when the "
                               "card took the scan, within one of the reader's ticks (20 ms).")
        .def_property_readonly("channels",
                               [](const ScanSession &s) {
                                   // The channels are consecutive from firstChannel: a scan
                                   // starting at 2 with 4 channels gives (2, 3, 4, 5).
                                   py::tuple channels(s.channels());
                                   for (std::int32_t c = 0; c < s.channels(); ++c)
                                       channels[std::size_t(c)] = py::int_(s.firstChannel() + c);
                                   return channels;
                               },
                               "The channels scanned, in the order of the columns.")
        .def_property_readonly("buffer_scans", &ScanSession::ringScans, "Scans the scan's buffer holds.")
        .def_property_readonly("running", &ScanSession::running,
                               "Whether the card is scanning: False once stopped, or ended by a loss or a fault.")
        .def_property_readonly("card", &ScanSession::card, "The zk583.Card that scans.")
        .def("times",
             [](const ScanSession &s, const py::object &start, const py::object &stop) {
                 // stop is exclusive, as in range(): start equal to stop gives an empty array.
                 const std::int64_t first = wholeNumber(start, "start", "a whole number of scans");
                 const std::int64_t last = wholeNumber(stop, "stop", "a whole number of scans");
                 if (first < 0 || last < first)
                     throw RangeError("times needs 0 <= start <= stop, not start=" + std::to_string(first)
                                      + ", stop=" + std::to_string(last));
                 // Each time is i / rate at the asked rate, not measured_rate: at 25000 scans/s,
                 // scan 5 is at 0.0002 s.
                 py::array_t<double> seconds(last - first);
                 double *to = seconds.mutable_data();
                 const double rate = s.scansPerSecond();
                 for (std::int64_t i = first; i < last; ++i)
                     to[i - first] = double(i) / rate;
                 return seconds;
             },
             py::arg("start"), py::arg("stop"),
             R"(times($self, /, start, stop)
--

The time axis of scans start to stop - 1: seconds from scan 0 at the rate
asked, a float64 array (add t0 for the host's clock).)")
        .def("stop", [](ScanSession &s) { released([&] { s.stop(); }); },
             "stop($self, /)\n--\n\nStops the card's scan. The scans already taken from the card stay readable; a "
             "read past them raises ScanStopped.")
        .def("__enter__", [](const std::shared_ptr<ScanSession> &s) { return s; })
        .def("__exit__", [](ScanSession &s, const py::args &) { released([&] { s.stop(); }); })
        .def("__repr__", [](const ScanSession &s) {
            // %g keeps the rate short: 25000 prints as "25000", 12500.5 as "12500.5".
            char rate[32];
            std::snprintf(rate, sizeof rate, "%g", s.scansPerSecond());
            // The channels show as a run, such as "channels 2-5".
            return "<zk583.Scan of channels " + std::to_string(s.firstChannel()) + "-" + std::to_string(s.lastChannel())
                   + " at " + rate + " scans/s, " + (s.running() ? "running" : "stopped") + ", position "
                   + std::to_string(s.position()) + ">";
        });
}

} // namespace zk583bind
