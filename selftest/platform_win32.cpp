#include "platform.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace selftest::platform {

namespace {

std::atomic<int> interruptCode{0};
CrashHandler crashHandler = nullptr;

BOOL WINAPI onConsoleControl(DWORD event)
{
    // Runs on a thread of its own: only raise the flag. Returning TRUE keeps
    // the process alive until the card is put back.
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interruptCode.store(130);
        return TRUE;
    default:
        return FALSE;
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *exception)
{
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    const char *what = code == EXCEPTION_ACCESS_VIOLATION ? "access violation"
        : code == EXCEPTION_ILLEGAL_INSTRUCTION          ? "illegal instruction"
        : code == EXCEPTION_INT_DIVIDE_BY_ZERO           ? "integer division by zero"
        : code == EXCEPTION_STACK_OVERFLOW               ? "stack overflow"
        : code == EXCEPTION_IN_PAGE_ERROR                ? "in-page error"
                                                         : "unhandled exception";
    crashHandler(what);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void installInterruptHandler()
{
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

int interruptStatus()
{
    return interruptCode.load();
}

void installCrashHandler(CrashHandler handler)
{
    crashHandler = handler;
    SetUnhandledExceptionFilter(onUnhandledException);
}

void exitNow(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

void writeError(const char *text)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE)
        WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_s(&utc, &now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))
        return "unknown";
    const int length = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), length, nullptr,
                        nullptr);
    return text;
}

} // namespace selftest::platform
