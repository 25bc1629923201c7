// zk583.Card: one open card, its calls, and its scans.
#include "binding.h"

#include <climits>
#include <cmath>
#include <limits>

namespace zk583bind {

using zk583py::CardSession;
using zk583py::RangeError;
using Session = std::shared_ptr<CardSession>;

namespace {

/// Duty as a fraction in the card's 0.01 % units.
std::int64_t dutyUnits(py::handle value)
{
    // realNumber checks only the kind of value. The range is checked below on the scaled value, so
    // the error names duty's own bounds.
    const double duty = realNumber(value, "duty", "a fraction from 0.0001 to 0.9999");
    const double units = duty * 10000;
    // Worked: 0.5 gives 5000 units. 0.00004 gives 0.4 and is refused. 0.99996 gives 9999.6 and is
    // refused, because rounding would make it 10000. The negated test also refuses NaN, which
    // fails both comparisons.
    if (!(units >= 0.5 && units < 9999.5))
        throw RangeError("duty must be 0.0001 to 0.9999, not " + shown(value));
    // Adding 0.5 before the cast rounds to the nearest unit, so 0.25 gives 2500. The check above
    // keeps the result between 1 and 9999.
    return static_cast<std::int64_t>(units + 0.5);
}

// These three name the argument and its kind in their errors. None of them checks a range.
std::int64_t channelOf(py::handle value) { return wholeNumber(value, "channel", "a whole number"); }
std::int64_t rangeCodeOf(py::handle value) { return wholeNumber(value, "range_code", "a whole number"); }
double frequencyOf(py::handle value) { return realNumber(value, "frequency", "a number of hertz"); }

/// A bytes-like object's bytes: bytes, bytearray, memoryview, array.array, a NumPy array.
std::vector<std::uint8_t> bytesOf(py::handle value, const char *name)
{
    // Accepts anything that exposes the buffer protocol. A str is refused with the same TypeError.
    // The 32-byte length is not checked in this function.
    if (!PyObject_CheckBuffer(value.ptr()) || py::isinstance<py::str>(value))
        throw py::type_error(std::string(name) + " must be a bytes-like object of 32 bytes, not " + shown(value));
    Py_buffer view;
    // PyBUF_SIMPLE asks for plain contiguous bytes. An exporter that cannot give them sets a
    // Python error, which error_already_set carries to the caller.
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) != 0)
        throw py::error_already_set();
    const auto *bytes = static_cast<const std::uint8_t *>(view.buf);
    // The bytes are copied so the view can be released before returning. The card call then works
    // on the copy, not on the Python object.
    std::vector<std::uint8_t> block(bytes, bytes + view.len);
    PyBuffer_Release(&view);
    return block;
}

} // namespace

// Each method converts and checks its Python arguments first, while Python objects can still be
// touched. Only then does it pass the plain C++ values to the session inside released(). Results
// are turned back into Python objects after released() returns.
void initCard(py::module_ &m)
{
    py::class_<CardSession, Session> card(m, "Card", R"(One open card. Made by zk583.open(); a context manager that closes it.

Every method checks its arguments before the card is called: TypeError for
a value of the wrong kind, ValueError naming the allowed range. Calls wait
without holding the interpreter's lock; Ctrl+C during a wait raises
KeyboardInterrupt, and a call that does not return within 5 s raises
CardError naming it. The card is held by this process from open() to
close(): another program that opens it meanwhile is refused.)");
    // Makes the type show as zk583.Card instead of under the name of module m.
    card.attr("__module__") = "zk583";

    card.def_property_readonly("library", &CardSession::libraryPath, "The card library's file, as the loader found it.")
        .def_property_readonly("simulated", &CardSession::simulated,
                               "True on the simulated card: no hardware, the samples are synthetic.")
        .def_property_readonly("index", &CardSession::index, "The card's index.")
        .def_property_readonly("closed", &CardSession::closed, "Whether close() was called.")
        .def("close", [](CardSession &c) { released([&] { c.close(); }); },
             "close($self, /)\n--\n\n"
             "Puts the card back: stops its scan and the pulse outputs started, closes it, and lets other "
             "programs have it. Leaving a with block, garbage collection and the interpreter's exit do the same.")
        .def("__enter__",
             [](const Session &c) {
                 // A closed session is refused on entry, so a with block never runs on it. The
                 // message points to zk583.open() for a fresh Card.
                 if (c->closed())
                     throw zk583py::Error("card " + std::to_string(c->index())
                                          + " is closed: open it again with zk583.open()");
                 // Returns the same shared_ptr, so the with target is this very Card object.
                 return c;
             })
        .def("__exit__", [](CardSession &c, const py::args &) { released([&] { c.close(); }); })
        .def("__repr__",
             [](const CardSession &c) {
                 // For example, card 0, closed and simulated, reads "<zk583.Card 0 closed
                 // simulated " followed by the library path and ">".
                 return "<zk583.Card " + std::to_string(c.index()) + (c.closed() ? " closed" : "")
                        + (c.simulated() ? " simulated" : "") + " " + c.libraryPath() + ">";
             })
        .def("scan",
             [](CardSession &c, const py::object &channels, const py::object &rate, const py::object &bufferSeconds) {
                 // All three arguments are converted before released(). channelList only converts:
                 // the ascending-run and pacer-divisor rules are not checked here.
                 const std::vector<std::int64_t> list = channelList(channels);
                 const std::int64_t samplesPerSecond =
                     wholeNumber(rate, "rate", "a whole number of samples/s, such as 100000");
                 const double seconds = realNumber(bufferSeconds, "buffer_seconds", "a number of seconds");
                 return released([&] { return c.scan(list, samplesPerSecond, seconds); });
             },
             py::arg("channels") = py::module_::import("builtins").attr("range")(16), py::arg("rate") = 100'000,
             py::arg("buffer_seconds") = 2.0,
             R"(Starts the continuous scan and returns it as a zk583.Scan (a context manager).

channels: one ascending run of channels within 0-15, such as range(2, 6);
    the card scans from the first to the last.
rate: the aggregate sample rate over all channels scanned, in samples/s:
    a whole number that divides 5000000 (the card's pacer), such as 100000.
    Scan.rate is then the scans per second (rate / len(channels)).
buffer_seconds: how long the script may stop reading without losing
    samples; the scan's buffer holds that much (and at least four of the
    card's buffers). It takes memory only as it fills; one larger than this
    machine's memory is refused (ValueError, with the bytes it asks for).

The scan is read on a thread of its own at the card's tick, whether or not
the script reads. Every entry point the scan needs is looked up before the
card is touched; a missing one raises LibraryError.)")
        .def("calibrate", [](CardSession &c) { released([&] { c.calibrate(); }); },
             "calibrate($self, /)\n--\n\nCalibrates the analog input (ZK583_CAL).")
        .def("digital_out",
             [](CardSession &c, const py::object &word) {
                 // Only the kind of word is checked here. The 0 to 0xFFFF bound is not.
                 const std::int64_t value = wholeNumber(word, "word", "a whole number from 0 to 0xFFFF");
                 released([&] { c.digitalOut(value); });
             },
             py::arg("word"), "digital_out($self, /, word)\n--\n\nDrives the 16 digital outputs with word, 0 to 0xFFFF (ZK583_DO).")
        .def("digital_in", [](CardSession &c) { return released([&] { return c.digitalIn(); }); },
             "digital_in($self, /)\n--\n\nThe 16 digital inputs as a word, 0 to 0xFFFF (ZK583_DI).")
        .def("analog_in",
             [](CardSession &c, const py::object &channel, const py::object &rangeCode, bool volts) -> py::object {
                 // Both arguments are converted before either card call, so a wrong kind raises
                 // TypeError before the card is touched.
                 const std::int64_t ch = channelOf(channel);
                 const std::int64_t range = rangeCodeOf(rangeCode);
                 // volts chooses which session call runs. The result is wrapped as a Python float
                 // or int after released() returns.
                 if (volts)
                     return py::float_(released([&] { return c.analogInVolts(ch, range); }));
                 return py::int_(released([&] { return c.analogInRaw(ch, range); }));
             },
             py::arg("channel"), py::kw_only(), py::arg("range_code") = 4, py::arg("volts") = true,
             R"(analog_in($self, /, channel, *, range_code=4, volts=True)
--

One conversion of channel (0-15), now (ZK583_AD).

range_code: 0 for 0..+5 V, 1 for 0..+10 V, 2 for -2.5..+2.5 V, 3 for
    -5..+5 V, 4 for -10..+10 V.
volts: True gives volts, as the card converts them (ZK583_ADV); False the
    raw 12-bit code, 0-4095.)")
        .def("analog_out",
             [](CardSession &c, const py::object &output, const py::object &volts, const py::object &rangeCode) {
                 // The output index and range are checked only for kind here. The return value is
                 // whatever code the session reports it set.
                 const std::int64_t out = wholeNumber(output, "output", "a whole number");
                 const double value = realNumber(volts, "volts", "a number of volts");
                 const std::int64_t range = rangeCodeOf(rangeCode);
                 return released([&] { return c.analogOut(out, value, range); });
             },
             py::arg("output"), py::arg("volts"), py::kw_only(), py::arg("range_code") = 3,
             R"(analog_out($self, /, output, volts, *, range_code=3)
--

Sets analog output 0 or 1 to volts; returns the 12-bit code set (ZK583_DA).

range_code: 0 for 0..+5 V, 1 for 0..+10 V, 2 for -5..+5 V, 3 for -10..+10 V;
    the output's 4096 codes span the range, both ends included.)")
        .def("reset_analog_outputs", [](CardSession &c) { released([&] { c.resetAnalogOutputs(); }); },
             "reset_analog_outputs($self, /)\n--\n\nSets both analog outputs to 0 V (ZK583_DA_INI).")
        .def("pulse_start",
             [](CardSession &c, const py::object &channel, const py::object &frequency, const py::object &duty) {
                 // The 0 passed to pulseStart selects a PWM (PRun type 0), with duty in 0.01 %
                 // units as the fourth argument. For example, duty 0.5 passes 5000.
                 const std::int64_t ch = channelOf(channel);
                 const double hertz = frequencyOf(frequency);
                 const std::int64_t units = dutyUnits(duty);
                 released([&] { c.pulseStart(ch, 0, hertz, units); });
             },
             py::arg("channel"), py::arg("frequency"), py::kw_only(), py::arg("duty") = 0.5,
             "pulse_start($self, /, channel, frequency, *, duty=0.5)\n--\n\n"
             "Starts pulse output 0 or 1 as a PWM of frequency (0.1 Hz to 1 MHz) and duty (0.0001 to 0.9999), "
             "until pulse_stop() (ZK583_PRun type 0).")
        .def("pulse_train",
             [](CardSession &c, const py::object &channel, const py::object &frequency, const py::object &count) {
                 // Type 1 is a pulse train: the fourth argument carries the pulse count instead of
                 // duty units. Here the count is checked for kind only.
                 const std::int64_t ch = channelOf(channel);
                 const double hertz = frequencyOf(frequency);
                 const std::int64_t pulses = wholeNumber(count, "count", "a whole number of pulses");
                 released([&] { c.pulseStart(ch, 1, hertz, pulses); });
             },
             py::arg("channel"), py::arg("frequency"), py::arg("count"),
             "pulse_train($self, /, channel, frequency, count)\n--\n\n"
             "Sends count pulses (1 or more) at frequency, 50 % duty, on pulse output 0 or 1 (ZK583_PRun type 1).")
        .def("pulse_update",
             [](CardSession &c, const py::object &channel, const py::object &frequency, const py::object &duty,
                const py::object &count) {
                 const std::int64_t ch = channelOf(channel);
                 const double hertz = frequencyOf(frequency);
                 // Exactly one of duty and count must be given; both None, or both set, is
                 // refused. Whether the given one matches how the output was started is not
                 // checked here.
                 if (duty.is_none() == count.is_none())
                     throw RangeError("give duty (a PWM) or count (a pulse train), as the output was started");
                 // A count passes through as it is, and a duty is scaled to 0.01 % units, the same
                 // encoding pulseStart was given.
                 const std::int64_t second = duty.is_none() ? wholeNumber(count, "count", "a whole number of pulses")
                                                            : dutyUnits(duty);
                 released([&] { c.pulseUpdate(ch, hertz, second); });
             },
             py::arg("channel"), py::arg("frequency"), py::kw_only(), py::arg("duty") = py::none(),
             py::arg("count") = py::none(),
             "pulse_update($self, /, channel, frequency, *, duty=None, count=None)\n--\n\n"
             "Gives a running pulse output a new frequency and duty (PWM) or count (train); it restarts with them "
             "(ZK583_PSetData).")
        .def("pulse_stop",
             [](CardSession &c, const py::object &channel) {
                 // Only the kind of channel is checked here. The 0 or 1 bound is not.
                 const std::int64_t ch = channelOf(channel);
                 released([&] { c.pulseStop(ch); });
             },
             py::arg("channel"), "pulse_stop($self, /, channel)\n--\n\nStops pulse output 0 or 1 (ZK583_PEnd).")
        .def("pulse_running",
             [](CardSession &c, const py::object &channel) {
                 // The session's answer is returned once released() has given the lock back.
                 const std::int64_t ch = channelOf(channel);
                 return released([&] { return c.pulseRunning(ch); });
             },
             py::arg("channel"),
             "pulse_running($self, /, channel)\n--\n\nWhether pulse output 0 or 1 is sending (ZK583_PState).")
        .def("counter_start",
             [](CardSession &c, const py::object &initial) {
                 // Here initial is checked for kind only, so a negative value reaches the session.
                 const std::int64_t value = wholeNumber(initial, "initial", "a whole number");
                 released([&] { c.counterStart(value); });
             },
             py::arg("initial"),
             "counter_start($self, /, initial)\n--\n\n"
             "Loads counter 0 with initial (0 or more); it counts down once per rising edge of pulse output 0 "
             "(ZK583_CNT_Run).")
        .def("counter_read",
             [](CardSession &c) {
                 // The session's reading is unpacked into a plain tuple in the documented order:
                 // count, seconds, finished.
                 const zk583py::CounterReading r = released([&] { return c.counterRead(); });
                 return py::make_tuple(r.count, r.seconds, r.finished);
             },
             R"(counter_read($self, /)
--

Counter 0 as (count, seconds, finished) (ZK583_CNT_Read): what is left to
count, the seconds since counter_start() (of the last edge, once finished),
and whether the count has reached 0. Before counter_start(), zk583.Error.)")
        .def("eeprom_read",
             [](CardSession &c) {
                 // The Python bytes object is built outside released(), where Python objects may
                 // be made.
                 const std::vector<std::uint8_t> block = released([&] { return c.eepromRead(); });
                 return py::bytes(reinterpret_cast<const char *>(block.data()), block.size());
             },
             "eeprom_read($self, /)\n--\n\nThe EEPROM's 32 bytes (ZK583_EEPROM_Read).")
        .def("eeprom_write",
             [](CardSession &c, const py::object &data) {
                 // The copy is taken before released(), so the card writes from a C++ vector and
                 // never touches the Python object while it waits.
                 const std::vector<std::uint8_t> block = bytesOf(data, "data");
                 released([&] { c.eepromWrite(block); });
             },
             py::arg("data"),
             "eeprom_write($self, /, data)\n--\n\n"
             "Writes the EEPROM's 32 bytes; data is any bytes-like object of exactly 32 bytes "
             "(ZK583_EEPROM_Write).")
        .def("volts",
             [](CardSession &c, const py::object &codes, const py::object &rangeCode) {
                 // Unlike the other range codes, this one is bounded here against inputRangeCount,
                 // before the session is asked for that range's table.
                 const std::int64_t range = rangeCodeOf(rangeCode);
                 if (range < 0 || range >= zk583py::inputRangeCount)
                     throw RangeError("range_code must be 0 to 4, not " + std::to_string(range));
                 // forcecast turns a Python int, a list or any numeric array, such as an int32
                 // Scan block, into a C-contiguous int64 array. ensure returns an empty handle
                 // when that fails, which becomes the TypeError below.
                 const auto in = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(codes);
                 if (!in)
                     throw py::type_error("codes must be converter codes (whole numbers), not " + shown(codes));
                 // std::cref carries the session's table out of released() as a reference, without
                 // copying it. The reference stays valid only while the session keeps that table.
                 const std::vector<double> &millivolts = released([&] {
                     return std::cref(c.millivolts(static_cast<std::int32_t>(range)));
                 }).get();
                 // The result takes the input's shape: a plain int gives a zero-dimensional array,
                 // and a 2-D block gives a 2-D result.
                 py::array_t<double> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
                 const std::int64_t *from = in.data();
                 double *to = out.mutable_data();
                 // Flat indexing over both arrays works because the input was made C-contiguous
                 // and the new output is contiguous as well.
                 for (py::ssize_t i = 0; i < in.size(); ++i) {
                     const std::int64_t code = from[i];
                     // A code outside the table gives NaN instead of raising. With a table of 4096
                     // readings, code 4095 gives millivolts[4095] / 1000 volts, while 4096 or -1
                     // gives NaN.
                     to[i] = code >= 0 && code < std::int64_t(millivolts.size())
                                 ? millivolts[std::size_t(code)] / 1000
                                 : std::numeric_limits<double>::quiet_NaN();
                 }
                 return out;
             },
             py::arg("codes"), py::kw_only(), py::arg("range_code") = 4,
             R"(volts($self, /, codes, *, range_code=4)
--

Converter codes (an int or any array of them, such as Scan.read()'s int32
blocks) as volts, through the card's own conversion of the range
(ZK583_ADV, asked once per range): a float64 array of the same shape; NaN
for a code outside 0-4095. The scan's range is 4, -10..+10 V.)");
}

} // namespace zk583bind
