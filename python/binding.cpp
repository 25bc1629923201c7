/*
 * Holds the helpers the bindings share: a Ctrl+C check that card waits can call, tests of the
 * running thread and of interpreter shutdown, converters from Python arguments to checked C++
 * numbers, and the exception types with the translator that maps C++ errors onto them.
 * rememberMainThread must run first; until it does, mainThread is 0 and the main-thread tests
 * match no thread. initExceptions fills types(), which the translator and raiseWith read later.
 */
#include "binding.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace zk583bind {

// interpreterEnding reads this with acquire ordering, alongside the interpreter's own finalizing
// flag.
std::atomic<bool> exiting{false};

namespace {

/// The interpreter's main thread, as the threading module names it at import.
std::atomic<unsigned long> mainThread{0};

// Only the main thread checks, because Python runs signal handlers only there. The GIL is taken
// just for the check. A nonzero result means a handler raised, such as KeyboardInterrupt, and that
// exception stays set.
bool signalled()
{
    if (!onMainThread())
        return false;
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

} // namespace

// The card code receives the plain function signalled as its InterruptCheck.
const zk583py::InterruptCheck interrupted = signalled;

void rememberMainThread()
{
    // Stores threading's own main-thread ident, the same kind of value PyThread_get_thread_ident
    // returns in onMainThread.
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

bool onMainThread()
{
    // Relaxed ordering suffices here, because the value is only loaded and compared.
    return PyThread_get_thread_ident() == mainThread.load(std::memory_order_relaxed);
}

bool interpreterEnding()
{
#if PY_VERSION_HEX >= 0x030D0000
    // Py_IsFinalizing is public from Python 3.13; older versions offer only the underscore form.
    return exiting.load(std::memory_order_acquire) || Py_IsFinalizing();
#else
    return exiting.load(std::memory_order_acquire) || _Py_IsFinalizing();
#endif
}

// Blocks the calling thread for good: it sleeps an hour at a time and never returns.
void park()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string shown(py::handle value)
{
    // Every error message shows the value by its repr, as Python would print it.
    return py::str(py::repr(value));
}

std::int64_t wholeNumber(py::handle value, const char *name, const char *takes)
{
    // refuse is typed to return int64 only so it can appear in a return statement; it always
    // throws.
    const auto refuse = [&]() -> std::int64_t {
        throw py::type_error(std::string(name) + " must be " + takes + ", not " + shown(value));
    };
    // A float is taken only if it is finite and whole: 3.0 gives 3, while 3.5 or nan raises
    // TypeError.
    if (PyFloat_Check(value.ptr())) {
        const double number = PyFloat_AsDouble(value.ptr());
        if (!std::isfinite(number) || number != std::floor(number))
            return refuse();
        // The bound sits just inside the int64 range of about ±9.22e18, so the cast below stays
        // defined. A value such as 1e19 raises ValueError through RangeError.
        if (!(number >= -9.2e18 && number <= 9.2e18))
            throw zk583py::RangeError(std::string(name) + " is out of range: " + shown(value));
        return static_cast<std::int64_t>(number);
    }
    // Any object with __index__ passes, such as int, bool or NumPy integers. Others, such as str,
    // raise TypeError.
    if (!PyIndex_Check(value.ptr()))
        return refuse();
    // PyNumber_Index returns a new reference, which reinterpret_steal takes over. A null result
    // means __index__ raised.
    const py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!whole)
        throw py::error_already_set();
    int overflow = 0;
    // Overflow comes back as a flag, not an exception: 2**70 sets it and raises ValueError.
    const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow)
        throw zk583py::RangeError(std::string(name) + " is out of range: " + shown(value));
    return number;
}

double realNumber(py::handle value, const char *name, const char *takes)
{
    // Accepts floats, index types and any type that defines __float__. PyFloat_AsDouble then
    // converts each of them.
    if (!PyFloat_Check(value.ptr()) && !PyIndex_Check(value.ptr())
        && !(Py_TYPE(value.ptr())->tp_as_number && Py_TYPE(value.ptr())->tp_as_number->nb_float))
        throw py::type_error(std::string(name) + " must be " + takes + ", not " + shown(value));
    const double number = PyFloat_AsDouble(value.ptr());
    // -1.0 is also a real result, so PyErr_Occurred is what tells a failed conversion apart.
    if (number == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return number;
}

std::optional<double> timeoutSeconds(py::handle value)
{
    if (value.is_none())
        return std::nullopt;
    const double seconds = realNumber(value, "timeout", "a number of seconds or None");
    // NaN and negative values are refused. Infinity means no limit, the same as None.
    if (std::isnan(seconds) || seconds < 0)
        throw zk583py::RangeError("timeout must be 0 or more seconds, or None to wait for as long as it takes; "
                                  "not " + shown(value));
    if (std::isinf(seconds))
        return std::nullopt;
    return seconds;
}

std::vector<std::int64_t> channelList(py::handle channels)
{
    // A str is iterable but refused, so "0123" does not pass as a list of channels.
    if (!py::isinstance<py::iterable>(channels) || py::isinstance<py::str>(channels))
        throw py::type_error("channels must be an iterable of channel numbers, such as range(2, 6), not "
                             + shown(channels));
    std::vector<std::int64_t> list;
    for (const py::handle item : py::iter(channels)) {
        // The check is made per item, but the message shows the whole argument.
        if (!PyIndex_Check(item.ptr()))
            throw py::type_error("channels must be whole numbers, such as range(2, 6), not " + shown(channels));
        int overflow = 0;
        const py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr()));
        const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
        // Only overflow is refused here. Neither the 0-15 range nor the ascending order is checked
        // in this function.
        if (overflow)
            throw zk583py::RangeError("channels must be one ascending run within 0-15, such as range(2, 6); not "
                                      + shown(channels));
        list.push_back(number);
    }
    return list;
}

ExceptionTypes &types()
{
    static ExceptionTypes *made = new ExceptionTypes;   // never destroyed: outlives the interpreter
    return *made;
}

void raiseWith(const py::object &type, const std::string &message,
               std::initializer_list<std::pair<const char *, py::object>> attributes)
{
    // The instance is made first, so attributes such as .data are set on it before it is raised.
    py::object exception = type(message);
    for (const auto &[name, value] : attributes)
        exception.attr(name) = value;
    // Setting the error and throwing error_already_set hands this exception to pybind as it
    // stands.
    PyErr_SetObject(type.ptr(), exception.ptr());
    throw py::error_already_set();
}

void initExceptions(py::module_ &m)
{
    using namespace zk583py;
    ExceptionTypes &t = types();
    // Each plain exception is its C++ class's; a base is registered before
    // its subclasses, which are tried first.
    const auto plain = [&m](auto tag, const char *name, py::handle base, const char *doc) {
        using Thrown = typename decltype(tag)::type;
        // register_exception makes the Python type and maps the C++ type onto it.
        py::object type = py::register_exception<Thrown>(m, name, base);
        type.attr("__doc__") = doc;
        type.attr("__module__") = "zk583";
        return type;
    };
    t.error = plain(std::type_identity<Error>(), "Error", PyExc_Exception, "Base class of the card's errors.");
    t.libraryError = plain(std::type_identity<LibraryError>(), "LibraryError", t.error,
                           "The card library, or an entry point in it, cannot be found. The message names it.");
    t.noCardError = plain(std::type_identity<NoCardError>(), "NoCardError", t.error,
                          "No card answers at the index given.");
    t.cardBusyError = plain(std::type_identity<CardBusyError>(), "CardBusyError", t.noCardError,
                            "Another program holds the card: \"card 0 is in use by zk583-record (process 1234)\". "
                            "A card is held by one process at a time, from open() until close(); the system lets "
                            "it go when the holder ends, however it ends. The simulated card is each process's "
                            "own and is never busy.");
    t.cardError = plain(std::type_identity<CardError>(), "CardError", t.error,
                        "The card failed: a call returned an error, stored less than it claimed, did not "
                        "return within its timeout, or the scan stopped delivering. When raised by a read, "
                        ".data holds the scans that read got before the fault.");
    t.scanStopped = plain(std::type_identity<ScanStopped>(), "ScanStopped", t.error,
                          "A read past the end of a scan that was stopped (Scan.stop(), the with block's end, "
                          "or Card.close(), from any thread). .data holds the scans the read got before the "
                          "end; none are left after it.");
    // These class-level None defaults mean .data reads None on an instance raised without it.
    t.cardError.attr("data") = py::none();
    t.scanStopped.attr("data") = py::none();

    // SamplesLost is made directly, not registered, because its .scan must be copied from the C++
    // exception; the translator below does that.
    t.samplesLost = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "zk583.SamplesLost",
        "The card's buffer overflowed: the host fell behind and samples were lost. .scan is the index of the "
        "first scan lost; .data holds the scans the read got before it, all intact. A gap is never skipped: "
        "no scan after it is read.",
        t.error.ptr(), nullptr));
    m.attr("SamplesLost") = t.samplesLost;
    t.samplesLost.attr("scan") = py::none();
    t.samplesLost.attr("data") = py::none();

    // Registered after register_exception's translators, this one is tried before them, since
    // pybind tries translators in reverse order of registration. Any type it does not catch leaves
    // the lambda and goes on to the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const SamplesLost &e) {
            py::object exception = types().samplesLost(e.what());
            exception.attr("scan") = e.scan;
            PyErr_SetObject(types().samplesLost.ptr(), exception.ptr());
        } catch (const RangeError &e) {
            // RangeError becomes the built-in ValueError, and Timeout becomes TimeoutError.
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const Timeout &e) {
            PyErr_SetString(PyExc_TimeoutError, e.what());
        } catch (const Interrupted &) {
            // The signal's own exception (KeyboardInterrupt) is set already.
            if (!PyErr_Occurred())
                PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
}

} // namespace zk583bind
