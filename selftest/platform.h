#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// What the self-test needs from the operating system, implemented once per
/// platform (platform_posix.cpp, platform_win32.cpp).
///
/// The program runs as two processes: the supervisor, which the user starts,
/// prints and writes the report; the worker, the same program started again
/// by the supervisor, loads the card library and does the card's work. So a
/// card library that crashes, aborts, overflows its stack or never returns
/// takes only the worker with it, and the supervisor still tells what
/// happened.
namespace selftest::platform {

/// What stopped the program from outside: a signal, or on Windows a console
/// control event.
struct Interruption
{
    int status = 0;            ///< exit status it asks for (128 + the signal's number); 0: none
    const char *name = "";     ///< what it was, such as "SIGTERM" or "Ctrl+C (SIGINT)"
};

/// Makes Ctrl+C, SIGTERM and SIGHUP (on Windows: the console's Ctrl+C,
/// Ctrl+Break, close, log-off and shut-down events) set a flag instead of
/// ending the program, so that the card can be put back first.
void installInterruptHandler();
/// The first interruption that came, or one with status 0.
Interruption interruption();
/// Tells a console control handler that may be waiting that the program is
/// about to end (Windows ends the process once its close handler returns).
void interruptionHandled();

/// The worker process as the supervisor sees it.
struct Worker
{
    std::intptr_t process = -1;  ///< pid, or the process handle
    std::intptr_t pipe = -1;     ///< read end of what the worker writes
};

/// Starts this program again as the worker, with the same arguments; false,
/// with the reason in error, when it cannot be started.
bool startWorker(const std::vector<std::string> &arguments, Worker &worker, std::string &error);
/// Reads what the worker wrote, waiting at most milliseconds: the bytes read,
/// 0 when none came in that time, -1 once the worker has closed its end.
long readFromWorker(Worker &worker, char *buffer, std::size_t size, int milliseconds);
/// Passes an interruption on to the worker (Windows sends console events to
/// both processes itself).
void forwardInterruption(Worker &worker, const Interruption &interruption);
/// Ends the worker at once.
void killWorker(Worker &worker);
/// Waits for the worker to end: how it ended, such as "exit status 1",
/// "SIGSEGV" or "access violation".
std::string waitForWorker(Worker &worker);

/// In the worker: the pipe to the supervisor; -1 when this process is the
/// supervisor.
std::intptr_t supervisorPipe();
/// In the worker: sets crashes up to end the process at once, with nothing
/// shown and nothing run, so that the supervisor sees them; and keeps a write
/// to a supervisor that is gone from ending the process.
void prepareWorker();
/// Writes all of bytes to the supervisor; false when it is gone.
bool writeToSupervisor(std::intptr_t pipe, std::string_view bytes);

/// The folder for the program's state, such as the EEPROM journal:
/// $XDG_STATE_HOME/zk583 (~/.local/state/zk583) or %LOCALAPPDATA%\zk583.
/// Empty when there is none.
std::string stateFolder();
/// Makes folder and the folders above it; false, with the reason in error.
bool makeFolders(const std::string &folder, std::string &error);
/// Reads the whole of the file at path into text; false, with the reason in error.
bool readFile(const std::string &path, std::string &text, std::string &error);
/// Removes the file at path; false, with the reason in error.
bool removeFile(const std::string &path, std::string &error);
/// What is at path: 'f' a regular file, 'n' nothing, 'o' something else
/// (a folder, a device).
char pathKind(const std::string &path);

/// The date and time now in UTC, as 2026-12-12T17:30:05Z.
std::string utcNow();
/// This machine's name.
std::string hostName();

} // namespace selftest::platform
