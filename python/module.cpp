// zk583._zk583: the card from Python. A thin binding over cardsession.h:
// arguments, NumPy arrays and exceptions are converted here, and the
// interpreter's lock is released around every call that may wait.
#include "cardsession.h"

#include "fatalerror.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace zk583py;

namespace {

/// The exception classes, made once at import.
struct ExceptionTypes
{
    py::object error, libraryError, noCardError, cardError, samplesLost;
};
ExceptionTypes &types()
{
    static ExceptionTypes *made = new ExceptionTypes;   // never destroyed: outlives the interpreter
    return *made;
}

/// The programs' folder, from this module's own file.
std::string programs()
{
    static const std::string folder = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&programs), &info) == 0 || !info.dli_fname)
            return std::string();
        char *resolved = realpath(info.dli_fname, nullptr);
        if (!resolved)
            return std::string();
        std::string path(resolved);
        std::free(resolved);
        const std::string here = path.substr(0, path.rfind('/'));
        return programsFolder(here, {ZK583_PROGRAMS_FROM_INSTALLED_MODULE, ZK583_PROGRAMS_FROM_BUILT_MODULE});
    }();
    return folder;
}

/// Asked while waiting without the interpreter's lock: whether a signal
/// (Ctrl+C) came, whose exception is then set.
bool signalled()
{
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}
const InterruptCheck interrupted = signalled;

/// Raises type(message) with the given attributes set.
[[noreturn]] void raiseWith(const py::object &type, const std::string &message,
                        std::initializer_list<std::pair<const char *, py::object>> attributes = {})
{
    py::object exception = type(message);
    for (const auto &[name, value] : attributes)
        exception.attr(name) = value;
    PyErr_SetObject(type.ptr(), exception.ptr());
    throw py::error_already_set();
}

std::vector<std::int64_t> channelList(const py::object &channels)
{
    std::vector<std::int64_t> list;
    for (const py::handle item : py::iter(channels)) {
        if (!PyIndex_Check(item.ptr()))
            throw py::type_error("channels must be whole numbers, such as range(2, 6), not "
                                 + std::string(py::str(py::repr(channels))));
        list.push_back(item.cast<std::int64_t>());
    }
    return list;
}

/// Duty as a fraction in the card's 0.01 % units.
std::int64_t dutyUnits(double duty)
{
    const double units = duty * 10000;
    if (!(units >= 0.5 && units < 9999.5))
        throw RangeError("duty must be 0.0001 to 0.9999, not " + std::string(py::str(py::float_(duty))));
    return static_cast<std::int64_t>(units + 0.5);
}

/// The Python classes' own state.
struct Card
{
    std::shared_ptr<CardSession> session;
};
struct Scan
{
    std::shared_ptr<ScanSession> session;
};

Card openCard(std::int64_t index)
{
    if (index < 0 || index > INT_MAX)
        throw RangeError("card must be 0 or more, not " + std::to_string(index));
    std::shared_ptr<CardSession> session;
    {
        py::gil_scoped_release nogil;
        session = CardSession::open(cardLibrary(programs()), static_cast<std::int32_t>(index), interrupted);
    }
    return Card{std::move(session)};
}

/// Raises what ended a take that did not complete; data holds the scans it
/// got before that.
[[noreturn]] void raiseEnding(ScanSession &scan, ScanSession::Outcome outcome, const py::object &data)
{
    switch (outcome) {
    case ScanSession::Outcome::Lost:
        raiseWith(types().samplesLost, scan.lostMessage(), {{"scan", py::int_(scan.firstLost())}, {"data", data}});
    case ScanSession::Outcome::Failed:
        raiseWith(types().cardError, scan.fault(), {{"data", data}});
    case ScanSession::Outcome::TimedOut:
        raiseWith(py::reinterpret_borrow<py::object>(PyExc_TimeoutError),
              "no scans came within the timeout; position " + std::to_string(scan.position()), {{"data", data}});
    case ScanSession::Outcome::Interrupted:
        throw py::error_already_set();
    case ScanSession::Outcome::Complete:
    case ScanSession::Outcome::Ended:
        break;
    }
    throw std::logic_error("a complete take raised");
}

py::object readScans(Scan &scan, py::ssize_t scans, bool volts, std::optional<double> timeout)
{
    if (scans < 0)
        throw RangeError("scans must be 0 or more, not " + std::to_string(scans));
    ScanSession &session = *scan.session;
    const std::vector<py::ssize_t> shape{scans, session.channels()};
    py::array out = volts ? py::array(py::array_t<double>(shape)) : py::array(py::array_t<std::int32_t>(shape));
    std::int32_t *raw = volts ? nullptr : static_cast<std::int32_t *>(out.mutable_data());
    double *converted = volts ? static_cast<double *>(out.mutable_data()) : nullptr;
    std::int64_t got = 0;
    ScanSession::Outcome outcome;
    {
        py::gil_scoped_release nogil;
        outcome = session.take(raw, converted, scans, true, timeout, interrupted, got);
    }
    if (outcome == ScanSession::Outcome::Complete)
        return out;
    py::object before = out[py::slice(0, got, 1)];
    if (outcome == ScanSession::Outcome::Ended)
        return before;
    raiseEnding(session, outcome, before);
}

std::int64_t readInto(Scan &scan, const py::array &out, std::optional<double> timeout)
{
    ScanSession &session = *scan.session;
    const bool volts = out.dtype().is(py::dtype::of<double>());
    if (!volts && !out.dtype().is(py::dtype::of<std::int32_t>()))
        throw py::type_error("out must hold int32 (raw codes) or float64 (volts), not "
                             + std::string(py::str(out.dtype())));
    if (out.ndim() != 2 || out.shape(1) != session.channels())
        throw RangeError("out must have the shape (scans, " + std::to_string(session.channels())
                         + "): one column per channel scanned");
    if (!(out.flags() & py::array::c_style))
        throw RangeError("out must be C-contiguous, as numpy.empty makes it");
    if (!out.writeable())
        throw RangeError("out must be writeable");
    std::int32_t *raw = volts ? nullptr : static_cast<std::int32_t *>(const_cast<void *>(out.data()));
    double *converted = volts ? static_cast<double *>(const_cast<void *>(out.data())) : nullptr;
    std::int64_t got = 0;
    ScanSession::Outcome outcome;
    {
        py::gil_scoped_release nogil;
        outcome = session.take(raw, converted, out.shape(0), false, timeout, interrupted, got);
    }
    if (outcome == ScanSession::Outcome::Complete || outcome == ScanSession::Outcome::Ended)
        return got;
    raiseEnding(session, outcome, py::none());
}

/// The card that a recording uses: the script's own when it has card index
/// open, else one opened for the recording.
std::shared_ptr<CardSession> cardFor(std::int64_t index)
{
    for (const auto &card : CardSession::openCards()) {
        if (card->index() == index)
            return card;
    }
    return openCard(index).session;
}

py::dict recordToFile(const std::string &path, const py::object &channels, std::int64_t rate, std::optional<double> seconds,
                std::optional<std::int64_t> scans, const std::string &format, std::int64_t card)
{
    const std::vector<std::int64_t> list = channelList(channels);
    if (!seconds && !scans)
        throw RangeError("give seconds or scans: a recording from a script ends by itself");
    const std::shared_ptr<CardSession> session = cardFor(card);
    RecordResult result;
    {
        py::gil_scoped_release nogil;
        result = zk583py::record(session, path, list, rate, seconds, scans, format, interrupted);
    }
    if (result.interrupted)
        throw py::error_already_set();   // Ctrl+C, once the file was finished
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
    summary["seconds"] = double(result.scans) / result.scansPerSecond;
    summary["bytes"] = result.bytes;
    summary["library"] = session->libraryPath();
    summary["simulated"] = session->simulated();
    return summary;
}

/// Every card still open, put back: at the interpreter's exit.
void closeAll()
{
    py::gil_scoped_release nogil;
    for (const auto &card : CardSession::openCards())
        card->close();
}

template <typename Call>
auto released(Call call)
{
    py::gil_scoped_release nogil;
    return call();
}

} // namespace

PYBIND11_MODULE(_zk583, m)
{
    m.doc() = "The ZK583 data-acquisition card: see the zk583 package.";
    // A missing library or entry point is an exception here, never the end
    // of the process.
    device::setFatalErrorHandler([](const std::string &message) { throw LibraryError(message); });

    ExceptionTypes &t = types();
    const auto makeType = [&](const char *name, py::handle base, const char *doc) {
        py::object type = py::reinterpret_steal<py::object>(
            PyErr_NewExceptionWithDoc((std::string("zk583.") + name).c_str(), doc, base.ptr(), nullptr));
        m.attr(name) = type;
        return type;
    };
    t.error = makeType("Error", PyExc_Exception, "Base class of the card's errors.");
    t.libraryError = makeType("LibraryError", t.error,
                              "The card library, or an entry point in it, cannot be found. The message names it.");
    t.noCardError = makeType("NoCardError", t.error, "No card answers at the index given.");
    t.cardError = makeType("CardError", t.error,
                           "The card failed: a call returned an error, stored less than it claimed, did not "
                           "return within its timeout, or the scan stopped delivering. When raised by a read, "
                           ".data holds the scans that read got before the fault.");
    t.samplesLost = makeType("SamplesLost", t.error,
                             "The card's buffer overflowed: the host fell behind and samples were lost. .scan "
                             "is the index of the first scan lost; .data holds the scans the read got before "
                             "it, all intact. A gap is never skipped: no scan after it is read.");
    t.samplesLost.attr("scan") = py::none();
    t.samplesLost.attr("data") = py::none();
    t.cardError.attr("data") = py::none();

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const SamplesLost &e) {
            py::object exception = types().samplesLost(e.what());
            exception.attr("scan") = e.scan;
            PyErr_SetObject(types().samplesLost.ptr(), exception.ptr());
        } catch (const LibraryError &e) {
            PyErr_SetString(types().libraryError.ptr(), e.what());
        } catch (const NoCardError &e) {
            PyErr_SetString(types().noCardError.ptr(), e.what());
        } catch (const CardError &e) {
            PyErr_SetString(types().cardError.ptr(), e.what());
        } catch (const Error &e) {
            PyErr_SetString(types().error.ptr(), e.what());
        } catch (const RangeError &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const Timeout &e) {
            PyErr_SetString(PyExc_TimeoutError, e.what());
        } catch (const Interrupted &) {
            // The signal's own exception (KeyboardInterrupt) is set already.
            if (!PyErr_Occurred())
                PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });

    // Both classes first, named as the package shows them, so that each
    // method's signature names the other.
    py::class_<Card> card(m, "Card", R"(One open card. Made by zk583.open(); a context manager that closes it.

Every method checks its arguments before the card is called and raises
ValueError naming the allowed range. Calls wait without holding the
interpreter's lock; Ctrl+C during a wait raises KeyboardInterrupt, and a
call that does not return within 5 s raises CardError naming it.)");
    py::class_<Scan> scan(m, "Scan", R"(A running continuous scan, made by Card.scan(); a context manager that stops it.

The card is read on a thread of its own into the scan's buffer; read() and
read_into() take whole scans from it, in order, each exactly once. Scans
are rows, channels columns. A gap (samples lost) is never skipped: the read
that reaches it raises SamplesLost, and no scan after it is read.)");
    card.attr("__module__") = "zk583";
    scan.attr("__module__") = "zk583";

    card
        .def_property_readonly("library", [](const Card &c) { return c.session->libraryPath(); },
                               "The card library's file, as the loader found it.")
        .def_property_readonly("simulated", [](const Card &c) { return c.session->simulated(); },
                               "True on the simulated card: no hardware, the samples are synthetic.")
        .def_property_readonly("index", [](const Card &c) { return c.session->index(); }, "The card's index.")
        .def_property_readonly("closed", [](const Card &c) { return c.session->closed(); },
                               "Whether close() was called.")
        .def("close", [](Card &c) { released([&] { c.session->close(); return 0; }); },
             "Puts the card back: stops its scan and the pulse outputs started, and closes it. Leaving a with "
             "block, garbage collection and the interpreter's exit do the same.")
        .def("__enter__", [](Card &c) -> Card & { return c; }, py::return_value_policy::reference)
        .def("__exit__", [](Card &c, const py::args &) { released([&] { c.session->close(); return 0; }); })
        .def("__repr__", [](const Card &c) {
            return "<zk583.Card " + std::to_string(c.session->index()) + (c.session->closed() ? " closed" : "")
                   + (c.session->simulated() ? " simulated" : "") + " " + c.session->libraryPath() + ">";
        })
        .def("scan",
             [](Card &c, const py::object &channels, std::int64_t rate, double bufferSeconds) {
                 const std::vector<std::int64_t> list = channelList(channels);
                 return Scan{released([&] { return c.session->scan(list, rate, bufferSeconds, interrupted); })};
             },
             py::arg("channels") = py::module_::import("builtins").attr("range")(16),
             py::arg("rate") = 100'000, py::arg("buffer_seconds") = 2.0,
             R"(Starts the continuous scan and returns it as a zk583.Scan (a context manager).

channels: one ascending run of channels within 0-15, such as range(2, 6);
    the card scans from the first to the last.
rate: the aggregate sample rate over all channels scanned, in samples/s,
    as zk583-record --rate: 5000000/N for a whole N. Scan.rate is then the
    scans per second (rate / len(channels)).
buffer_seconds: how long the script may stop reading without losing
    samples; the scan's buffer holds that much (and at least four of the
    card's buffers).

The scan is read on a thread of its own at the card's tick, whether or not
the script reads. Every entry point the scan needs is looked up before the
card is touched; a missing one raises LibraryError.)")
        .def("calibrate", [](Card &c) { released([&] { c.session->calibrate(interrupted); return 0; }); },
             "Calibrates the analog input (ZK583_CAL).")
        .def("digital_out",
             [](Card &c, std::int64_t word) { released([&] { c.session->digitalOut(word, interrupted); return 0; }); },
             py::arg("word"), "Drives the 16 digital outputs with word, 0 to 0xFFFF (ZK583_DO).")
        .def("digital_in", [](Card &c) { return released([&] { return c.session->digitalIn(interrupted); }); },
             "The 16 digital inputs as a word, 0 to 0xFFFF (ZK583_DI).")
        .def("analog_in",
             [](Card &c, std::int64_t channel, std::int64_t rangeCode, bool volts) -> py::object {
                 if (volts)
                     return py::float_(released([&] { return c.session->analogInVolts(channel, rangeCode, interrupted); }));
                 return py::int_(released([&] { return c.session->analogInRaw(channel, rangeCode, interrupted); }));
             },
             py::arg("channel"), py::kw_only(), py::arg("range_code") = 4, py::arg("volts") = true,
             R"(One conversion of channel (0-15), now (ZK583_AD).

range_code: 0 for 0..+5 V, 1 for 0..+10 V, 2 for -2.5..+2.5 V, 3 for
    -5..+5 V, 4 for -10..+10 V.
volts: True gives volts, as the card converts them (ZK583_ADV); False the
    raw 12-bit code, 0-4095.)")
        .def("analog_out",
             [](Card &c, std::int64_t output, double volts, std::int64_t rangeCode) {
                 return released([&] { return c.session->analogOut(output, volts, rangeCode, interrupted); });
             },
             py::arg("output"), py::arg("volts"), py::kw_only(), py::arg("range_code") = 3,
             R"(Sets analog output 0 or 1 to volts; returns the 12-bit code set (ZK583_DA).

range_code: 0 for 0..+5 V, 1 for 0..+10 V, 2 for -5..+5 V, 3 for -10..+10 V;
    the output's 4096 codes span the range, both ends included.)")
        .def("reset_analog_outputs",
             [](Card &c) { released([&] { c.session->resetAnalogOutputs(interrupted); return 0; }); },
             "Sets both analog outputs to 0 V (ZK583_DA_INI).")
        .def("pulse_start",
             [](Card &c, std::int64_t channel, double frequency, double duty) {
                 const std::int64_t units = dutyUnits(duty);
                 released([&] { c.session->pulseStart(channel, 0, frequency, units, interrupted); return 0; });
             },
             py::arg("channel"), py::arg("frequency"), py::kw_only(), py::arg("duty") = 0.5,
             "Starts pulse output 0 or 1 as a PWM of frequency (0.1 Hz to 1 MHz) and duty (0.0001 to 0.9999), "
             "until pulse_stop() (ZK583_PRun type 0).")
        .def("pulse_train",
             [](Card &c, std::int64_t channel, double frequency, std::int64_t count) {
                 released([&] { c.session->pulseStart(channel, 1, frequency, count, interrupted); return 0; });
             },
             py::arg("channel"), py::arg("frequency"), py::arg("count"),
             "Sends count pulses (1 or more) at frequency, 50 % duty, on pulse output 0 or 1 (ZK583_PRun type 1).")
        .def("pulse_update",
             [](Card &c, std::int64_t channel, double frequency, std::optional<double> duty,
                std::optional<std::int64_t> count) {
                 if (duty.has_value() == count.has_value())
                     throw RangeError("give duty (a PWM) or count (a pulse train), as the output was started");
                 const std::int64_t second = duty ? dutyUnits(*duty) : *count;
                 released([&] { c.session->pulseUpdate(channel, frequency, second, interrupted); return 0; });
             },
             py::arg("channel"), py::arg("frequency"), py::kw_only(), py::arg("duty") = py::none(),
             py::arg("count") = py::none(),
             "Gives a running pulse output a new frequency and duty (PWM) or count (train); it restarts with them "
             "(ZK583_PSetData).")
        .def("pulse_stop",
             [](Card &c, std::int64_t channel) { released([&] { c.session->pulseStop(channel, interrupted); return 0; }); },
             py::arg("channel"), "Stops pulse output 0 or 1 (ZK583_PEnd).")
        .def("pulse_running",
             [](Card &c, std::int64_t channel) { return released([&] { return c.session->pulseRunning(channel, interrupted); }); },
             py::arg("channel"), "Whether pulse output 0 or 1 is sending (ZK583_PState).")
        .def("counter_start",
             [](Card &c, std::int64_t initial) { released([&] { c.session->counterStart(initial, interrupted); return 0; }); },
             py::arg("initial"),
             "Loads counter 0 with initial (0 or more); it counts down once per rising edge of pulse output 0 "
             "(ZK583_CNT_Run).")
        .def("counter_read",
             [](Card &c) {
                 const CounterReading r = released([&] { return c.session->counterRead(interrupted); });
                 return py::make_tuple(r.count, r.seconds, r.finished);
             },
             R"(Counter 0 as (count, seconds, finished) (ZK583_CNT_Read): what is left to
count, the seconds since counter_start() (of the last edge, once finished),
and whether the count has reached 0.)")
        .def("eeprom_read",
             [](Card &c) {
                 const std::vector<std::uint8_t> block = released([&] { return c.session->eepromRead(interrupted); });
                 return py::bytes(reinterpret_cast<const char *>(block.data()), block.size());
             },
             "The EEPROM's 32 bytes (ZK583_EEPROM_Read).")
        .def("eeprom_write",
             [](Card &c, const py::bytes &data) {
                 const std::string text = data;
                 const std::vector<std::uint8_t> block(text.begin(), text.end());
                 released([&] { c.session->eepromWrite(block, interrupted); return 0; });
             },
             py::arg("data"), "Writes the EEPROM's 32 bytes; data must be exactly 32 bytes (ZK583_EEPROM_Write).");

    scan
        .def("read",
             [](Scan &s, py::ssize_t scans, bool volts, std::optional<double> timeout) {
                 return readScans(s, scans, volts, timeout);
             },
             py::arg("scans"), py::kw_only(), py::arg("volts") = false, py::arg("timeout") = py::none(),
             R"(The next scans scans as a numpy.ndarray of shape (scans, len(channels)).

volts: False gives int32 converter codes as ZK583_TAD_Read gives them;
    True float64 volts, through the card's own conversion (ZK583_ADV).
timeout: seconds to wait for them all; None waits as long as it takes.

Waits without the interpreter's lock, taking scans as they come. Raises
SamplesLost at a gap, CardError when the card fails, TimeoutError at the
timeout; each has .data, the scans this read got before it. After stop(),
returns the scans that remain, which may be fewer. Ctrl+C raises
KeyboardInterrupt within 0.1 s; the scans this read had taken are dropped.)")
        .def("read_into", &readInto, py::arg("out"), py::kw_only(), py::arg("timeout") = py::none(),
             R"(Fills out with the next scans; returns how many it wrote.

out: a C-contiguous numpy.ndarray of shape (n, len(channels)), int32 for
    converter codes or float64 for volts. Nothing is allocated.

Waits (without the interpreter's lock) until at least one scan is there,
then writes what is there, up to n. Scans before a gap are written and
counted; the next call raises SamplesLost. After stop(), returns 0 once
nothing remains.)")
        .def_property_readonly("available", [](Scan &s) { return s.session->available(); },
                               "Scans waiting to be read.")
        .def_property_readonly("position", [](const Scan &s) { return s.session->position(); },
                               "The index of the next scan read, from 0: the scans read so far.")
        .def_property_readonly("rate", [](const Scan &s) { return s.session->scansPerSecond(); },
                               "Scans per second: the sample rate over the number of channels.")
        .def_property_readonly("channels", [](const Scan &s) {
            py::tuple channels(s.session->channels());
            for (std::int32_t c = 0; c < s.session->channels(); ++c)
                channels[std::size_t(c)] = py::int_(s.session->firstChannel() + c);
            return channels;
        }, "The channels scanned, in the order of the columns.")
        .def_property_readonly("buffer_scans", [](const Scan &s) { return s.session->ringScans(); },
                               "Scans the scan's buffer holds.")
        .def("stop", [](Scan &s) { released([&] { s.session->stop(); return 0; }); },
             "Stops the card's scan. The scans already taken from the card stay readable.")
        .def("__enter__", [](Scan &s) -> Scan & { return s; }, py::return_value_policy::reference)
        .def("__exit__", [](Scan &s, const py::args &) { released([&] { s.session->stop(); return 0; }); });

    m.def("open", &openCard, py::arg("card") = 0,
          R"(Opens card card (0 for the first) and returns it as a zk583.Card.

The card library is found as the programs find it: an installed
libZK583.so through the system's library search, else the simulated card
shipped with the programs, never from the current folder. Raises
LibraryError when there is none, NoCardError when no card answers.)");
    m.def("record", &recordToFile, py::arg("path"), py::kw_only(), py::arg("channels") = py::module_::import("builtins").attr("range")(16),
          py::arg("rate") = 100'000, py::arg("seconds") = py::none(), py::arg("scans") = py::none(),
          py::arg("format") = "csv", py::arg("card") = 0,
          R"(Records the card's scan to path with zk583-record's engine and files; returns a dict.

format: "csv" (raw codes), "csv-mv" (and millivolts) or "sr" (a sigrok
session). Give seconds or scans. The file grows as path + ".part" and is
renamed to path when finished. The dict holds path, format, scans,
channels, rate, scan_rate, seconds, bytes, library and simulated (True
when the samples are the simulated card's, not a card's).

Raises SamplesLost (.scan: the first scan lost) or CardError with the file
finished up to its last whole scan, and KeyboardInterrupt after finishing
the file on Ctrl+C. Uses the script's open card, or opens one.)");
    m.attr("__version__") = ZK583_VERSION;

    py::module_::import("atexit").attr("register")(py::cpp_function(&closeAll));
}
