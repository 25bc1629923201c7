#pragma once

// What the binding's files share: the interpreter's lock released around
// every wait, Python's values taken with errors that name the argument, and
// the exception classes.

#include "cardsession.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zk583bind {

namespace py = pybind11;

/// Set when the interpreter starts to end (atexit): a thread other than the
/// main one then never takes the interpreter's lock back.
extern std::atomic<bool> exiting;
/// Whether this is the interpreter's main thread, the one that handles signals.
bool onMainThread();
/// Takes the main thread from the threading module; at import.
void rememberMainThread();
/// Ends a call of a thread other than the main one for good once the
/// interpreter is ending: it sleeps, holding nothing, until the process ends.
/// Taking the lock back then would end the thread inside C++ frames.
[[noreturn]] void park();
bool interpreterEnding();

/// Runs call without the interpreter's lock, then takes the lock back, not
/// from a destructor: at the interpreter's exit, a thread other than the main
/// one parks instead (see park()).
template <typename Call>
auto released(Call call) -> decltype(call())
{
    using Result = decltype(call());
    PyThreadState *state = PyEval_SaveThread();
    // Parked without the lock, which the ending interpreter's thread waits for.
    if (!onMainThread() && interpreterEnding())
        park();
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    try {
        if constexpr (std::is_void_v<Result>) {
            call();
            result.emplace(true);
        } else {
            result.emplace(call());
        }
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!onMainThread() && interpreterEnding())
        park();
    PyEval_RestoreThread(state);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

/// Asked while waiting without the interpreter's lock: whether a signal
/// (Ctrl+C) came, whose exception is then set. Only the main thread handles
/// signals; other threads are never asked to.
extern const zk583py::InterruptCheck interrupted;

/// value as a whole number; a float that is whole is one too. TypeError
/// naming name and what it takes ("a whole number of scans") for anything
/// else, ValueError past 64 bits.
std::int64_t wholeNumber(py::handle value, const char *name, const char *takes);
/// value as a real number; TypeError naming name for anything else.
double realNumber(py::handle value, const char *name, const char *takes);
/// A timeout: None (or one too long for any clock) waits for ever; NaN and
/// negative values are refused.
std::optional<double> timeoutSeconds(py::handle value);
/// An iterable of channel numbers.
std::vector<std::int64_t> channelList(py::handle channels);
/// repr(value), for messages.
std::string shown(py::handle value);

/// The exception classes, made once at import.
struct ExceptionTypes
{
    py::object error, libraryError, noCardError, cardBusyError, cardError, samplesLost, scanStopped;
};
ExceptionTypes &types();
/// Raises type(message) with the given attributes set.
[[noreturn]] void raiseWith(const py::object &type, const std::string &message,
                            std::initializer_list<std::pair<const char *, py::object>> attributes = {});

/// zk583.open(card): the card at that index, opened from the script's place where.
std::shared_ptr<zk583py::CardSession> openCard(const py::object &card, const std::string &where);

void initExceptions(py::module_ &m);
void initCard(py::module_ &m);
void initScan(py::module_ &m);
void initRecord(py::module_ &m);

} // namespace zk583bind
