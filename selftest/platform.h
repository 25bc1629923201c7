#pragma once

#include <string>

/// What the self-test needs from the operating system, implemented once per
/// platform (platform_posix.cpp, platform_win32.cpp).
namespace selftest::platform {

/// Makes Ctrl+C (and a request to terminate) set a flag instead of ending the
/// program, so that the card can be put back first.
void installInterruptHandler();
/// The exit status that the interruption asks for (130 for Ctrl+C), or 0
/// while there was none.
int interruptStatus();

/// Called once when the program crashes; what names the fault, such as
/// "SIGSEGV" or "access violation". It must not return.
using CrashHandler = void (*)(const char *what);
/// Makes a crash call handler instead of ending the program silently.
void installCrashHandler(CrashHandler handler);
/// Ends the process at once with status, running nothing more.
[[noreturn]] void exitNow(int status);
/// Writes text to standard error without allocating: safe after a crash.
void writeError(const char *text);

/// The date and time now in UTC, as 2026-12-12T17:30:05Z.
std::string utcNow();

/// This machine's name.
std::string hostName();

} // namespace selftest::platform
