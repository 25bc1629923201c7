#pragma once

#include <string>

/// What the command-line programs (the self-test, the recorder) need alike
/// from the operating system, implemented once per platform
/// (commandline_posix.cpp, commandline_win32.cpp).
namespace commandline {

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

/// What is at path: 'f' a regular file, 'n' nothing, 'o' something else
/// (a folder, a device).
char pathKind(const std::string &path);
/// Whether path is a FIFO (a named pipe), which cannot be sought.
bool isPipe(const std::string &path);

} // namespace commandline
