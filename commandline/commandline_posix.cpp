/*
 * Records the first of SIGINT, SIGTERM or SIGHUP in a flag instead of letting it end the process,
 * and answers path questions through stat. installInterruptHandler must run first; interruption
 * then reads the flag, and interruptionHandled has nothing to do here.
 */
#include "commandline.h"

#include <csignal>

#include <sys/stat.h>

namespace commandline {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;

void onInterrupt(int signal)
{
    // Only the first signal counts; a later one never overwrites it.
    if (!interruptSignal)
        interruptSignal = signal;
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "Ctrl+C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

} // namespace

void installInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A terminal that went away must not end the program while it writes.
    std::signal(SIGPIPE, SIG_IGN);
}

Interruption interruption()
{
    const int signal = interruptSignal;
    if (!signal)
        return {};
    // The shell's convention: SIGINT, which is 2, gives status 130.
    return {128 + signal, signalName(signal)};
}

void interruptionHandled() {}

char pathKind(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return 'n';
    return S_ISREG(status.st_mode) ? 'f' : 'o';
}

bool isPipe(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

} // namespace commandline
