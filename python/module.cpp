// zk583._zk583: the card from Python. A thin binding over cardsession.h:
// arguments, NumPy arrays and exceptions are converted here (binding.cpp,
// bindcard.cpp, bindscan.cpp), and the interpreter's lock is released
// around every call that may wait.
#include "binding.h"

#include "fatalerror.h"

#include <pybind11/stl.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zk583bind {

using zk583py::CardSession;
using zk583py::RangeError;

namespace {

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
        return zk583py::programsFolder(here, {ZK583_PROGRAMS_FROM_INSTALLED_MODULE, ZK583_PROGRAMS_FROM_BUILT_MODULE});
    }();
    return folder;
}

/// How this process names itself to another that finds the card held:
/// "python3 measure.py".
std::string holderName()
{
    std::string name = "python3";
    const py::module_ sys = py::module_::import("sys");
    if (py::hasattr(sys, "argv")) {
        const py::list argv = sys.attr("argv");
        if (!argv.empty()) {
            std::string script = py::str(argv[0]);
            script = script.substr(script.rfind('/') + 1);
            if (!script.empty() && script != "-c" && script != "-m")
                name += " " + script;
        }
    }
    return name;
}

} // namespace

std::shared_ptr<CardSession> openCard(const py::object &card, const std::string &where)
{
    const std::int64_t index = wholeNumber(card, "card", "a whole number, such as 0");
    if (index < 0 || index > INT_MAX)
        throw RangeError("card must be 0 or more, not " + std::to_string(index));
    const std::string holder = holderName();
    return released([&] {
        return CardSession::open(zk583py::cardLibrary(programs()), static_cast<std::int32_t>(index), holder, where,
                                 interrupted);
    });
}

namespace {

/// Every card still open, put back: at the interpreter's exit and before a
/// signal's default ending. Other threads' reads then park, rather than come
/// back into an interpreter that is ending.
void closeAll(bool leaving)
{
    if (leaving)
        exiting.store(true, std::memory_order_release);
    PyThreadState *state = PyEval_SaveThread();
    for (const auto &card : CardSession::openCards())
        card->close();
    PyEval_RestoreThread(state);
}

/// Memory the scan's buffer may take: what the machine has.
std::uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : UINT64_MAX;
}

} // namespace

} // namespace zk583bind

PYBIND11_MODULE(_zk583, m)
{
    using namespace zk583bind;
    m.doc() = "The ZK583 data-acquisition card: see the zk583 package.";
    // Signatures are written as the interpreter reads them ("name(...)\n--\n\n"),
    // so that inspect.signature() and help() show Python's own.
    py::options options;
    options.disable_function_signatures();
    // A missing library or entry point is an exception here, never the end
    // of the process.
    device::setFatalErrorHandler([](const std::string &message) { throw zk583py::LibraryError(message); });
    rememberMainThread();
    zk583py::setScanMemoryLimit(physicalMemory());

    initExceptions(m);
    // Both classes first, so that each method's signature names the other.
    initCard(m);
    initScan(m);
    initRecord(m);

    m.def("open", &openCard, py::arg("card") = 0, py::arg("where") = "",
          R"(open(card=0, where='')
--

Opens card card (0 for the first) and returns it as a zk583.Card.

The card library is found as the programs find it: an installed
libZK583.so through the system's library search, else the simulated card
shipped with the programs, never from the current folder. A card this
process has open already is not opened twice: zk583.Error names where it
was opened. Raises LibraryError when there is no library, NoCardError when no card
answers, and CardBusyError (a NoCardError) when another program holds the
card.)");
    m.def("_library",
          [] {
              device::CardLibrary &library = zk583py::cardLibrary(programs());
              released([&] { library.load(); });
              return py::make_tuple(library.loadedPath(), library.simulated());
          },
          "_library()\n--\n\nThe card library (path, simulated), loaded now; no card is touched.");
    m.def("_close_all", [](bool leaving) { closeAll(leaving); }, py::arg("leaving") = false,
          "_close_all(leaving=False)\n--\n\nPuts back every card still open.");
    m.attr("__version__") = ZK583_VERSION;

    py::module_::import("atexit").attr("register")(py::cpp_function([] { closeAll(true); }));
}
