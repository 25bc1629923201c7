#include "commandline.h"

#include "systemtext_win32.h"

#include <windows.h>

#include <atomic>

namespace commandline {

namespace {

/// How long a console close, log-off or shut-down handler holds the process
/// for the card to be put back: Windows ends it after about 5 s.
constexpr DWORD closeHoldMilliseconds = 4500;

std::atomic<int> interruptStatus{0};
std::atomic<const char *> interruptName{""};
HANDLE handled = nullptr;

BOOL WINAPI onConsoleControl(DWORD event)
{
    // Runs on a thread of its own: raise the flag, and for the events after
    // which Windows ends the process, hold it until the card is put back.
    int status = 0;
    const char *name = "";
    switch (event) {
    case CTRL_C_EVENT: status = 130, name = "Ctrl+C"; break;
    case CTRL_BREAK_EVENT: status = 130, name = "Ctrl+Break"; break;
    case CTRL_CLOSE_EVENT: status = 129, name = "the console window's close"; break;
    case CTRL_LOGOFF_EVENT: status = 143, name = "log-off"; break;
    case CTRL_SHUTDOWN_EVENT: status = 143, name = "shut-down"; break;
    default: return FALSE;
    }
    int none = 0;
    if (interruptStatus.compare_exchange_strong(none, status))
        interruptName.store(name);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && handled)
        WaitForSingleObject(handled, closeHoldMilliseconds);
    return TRUE;
}

} // namespace

void installInterruptHandler()
{
    if (!handled)
        handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

Interruption interruption()
{
    const int status = interruptStatus.load();
    return status ? Interruption{status, interruptName.load()} : Interruption{};
}

void interruptionHandled()
{
    if (handled)
        SetEvent(handled);
}

char pathKind(const std::string &path)
{
    const DWORD attributes = GetFileAttributesW(console::win32text::wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 'n';
    return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE) ? 'o' : 'f';
}

bool isPipe(const std::string &)
{
    // Named pipes live in their own name space (\\.\pipe\), never given as a file here.
    return false;
}

} // namespace commandline
