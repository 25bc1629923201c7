#include "platform.h"

#include <csignal>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace selftest::platform {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;
CrashHandler crashHandler = nullptr;

void onInterrupt(int signal)
{
    if (!interruptSignal)
        interruptSignal = signal;
}

void onCrash(int signal)
{
    const char *what = signal == SIGSEGV ? "SIGSEGV"
        : signal == SIGBUS             ? "SIGBUS"
        : signal == SIGILL             ? "SIGILL"
                                       : "SIGFPE";
    crashHandler(what);
}

} // namespace

void installInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruptStatus()
{
    return interruptSignal ? 128 + interruptSignal : 0;
}

void installCrashHandler(CrashHandler handler)
{
    crashHandler = handler;
    struct sigaction action = {};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    // A second fault inside the handler ends the program the default way.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal, &action, nullptr);
}

void exitNow(int status)
{
    _exit(status);
}

void writeError(const char *text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

} // namespace selftest::platform
