#pragma once

#include "commandline.h"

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

// Interruptions and paths are shared with the other command-line programs.
using commandline::Interruption;
using commandline::installInterruptHandler;
using commandline::interruption;
using commandline::interruptionHandled;
using commandline::pathKind;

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

/// The date and time now in UTC, as 2026-12-12T17:30:05Z.
std::string utcNow();
/// This machine's name.
std::string hostName();

} // namespace selftest::platform
