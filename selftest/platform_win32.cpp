/*
 * Implements the platform interface with Win32 calls. startWorker makes an anonymous pipe, puts
 * the write end's handle value in an environment variable and starts this executable again with
 * the same command line; in the worker supervisorPipe reads the handle back and removes the
 * variable. readFromWorker polls the pipe with PeekNamedPipe, waitForWorker turns the worker's
 * exit code into a name, and prepareWorker makes crashes end the worker with a code instead of a
 * dialog. Text passes to and from the wide API as UTF-8.
 */
#include "platform.h"

#include "systemtext_win32.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace selftest::platform {

using console::win32text::handleOf;
using console::win32text::wide;

namespace {

// Marks a process as the worker and carries the write end's handle value to it.
constexpr const wchar_t *workerVariable = L"ZK583_SELFTEST_WORKER";

// Converts size wide characters, with no terminator needed, to UTF-8: the first call measures, the
// second fills.
std::string narrow(const wchar_t *text, int size)
{
    if (size <= 0)
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), length, nullptr, nullptr);
    return out;
}

std::string lastError(const std::string &what)
{
    return what + ": error " + std::to_string(GetLastError());
}

// The last-chance filter that prepareWorker installs.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *exception)
{
    // Nothing more runs in a process whose state is lost: it ends with the
    // exception's code, which the supervisor reads.
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// SIGABRT handler; exit code 3 is what waitForWorker names "abort()".
void onAbort(int)
{
    // The C runtime's abort() would otherwise show its message and end with 3.
    TerminateProcess(GetCurrentProcess(), 3);
}

} // namespace

bool startWorker(const std::vector<std::string> &, Worker &worker, std::string &error)
{
    // TRUE makes both ends inheritable; the next line takes inheritance off the read end, so only
    // the write end reaches the worker.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        error = lastError("cannot make a pipe");
        return false;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // A result of 32768 means the path was cut short, which the length test further down refuses.
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
    // The same command line: the worker reads the same options.
    std::wstring commandLine = GetCommandLineW();
    // Set in this process's environment, which the worker inherits because CreateProcessW gets a
    // null environment.
    SetEnvironmentVariableW(workerVariable,
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(writeEnd)).c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // The length test short-circuits, so CreateProcessW never gets a cut-short path;
    // bInheritHandles TRUE is what gives the worker the write end.
    const BOOL ok = length > 0 && length < 32768
        && CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started);
    // Taken before SetEnvironmentVariableW and CloseHandle can change it.
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(workerVariable, nullptr);
    // Closing this process's copy of the write end lets PeekNamedPipe fail once the worker ends,
    // which readFromWorker reports as -1.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        error = "cannot start the worker process: error " + std::to_string(startError);
        return false;
    }
    // Only the process handle is kept.
    CloseHandle(started.hThread);
    worker.process = reinterpret_cast<std::intptr_t>(started.hProcess);
    worker.pipe = reinterpret_cast<std::intptr_t>(readEnd);
    return true;
}

long readFromWorker(Worker &worker, char *buffer, std::size_t size, int milliseconds)
{
    HANDLE pipe = handleOf(worker.pipe);
    // A deadline on the tick count, checked after each empty peek with 5 ms sleeps between, so the
    // wait runs over by about one sleep at most.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return -1;  // the worker's end is closed and all is read
        if (available > 0) {
            DWORD got = 0;
            // Reads no more than is waiting, so ReadFile does not block.
            const DWORD wanted = available < size ? available : static_cast<DWORD>(size);
            if (!ReadFile(pipe, buffer, wanted, &got, nullptr))
                return -1;
            return static_cast<long>(got);
        }
        if (GetTickCount64() >= end)
            return 0;
        Sleep(5);
    }
}

void forwardInterruption(Worker &, const Interruption &)
{
    // The console sends its events to every process attached to it.
}

void killWorker(Worker &worker)
{
    // A killed worker's status then reads "exit status 1".
    if (worker.process != -1)
        TerminateProcess(handleOf(worker.process), 1);
}

std::string waitForWorker(Worker &worker)
{
    if (worker.pipe != -1) {
        // Closed first so that a worker still writing gets an error instead of blocking while this
        // waits.
        CloseHandle(handleOf(worker.pipe));
        worker.pipe = -1;
    }
    if (worker.process == -1)
        return "not started";
    HANDLE process = handleOf(worker.process);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    worker.process = -1;
    // Code 3 comes from onAbort; the others are exception codes that onUnhandledException passes
    // on as the exit code.
    switch (code) {
    case 3: return "abort()";
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000409: return "abort(), fast fail";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000006: return "in-page error";
    case 0xE06D7363: return "unhandled C++ exception";
    default: break;
    }
    // Any other code at or above 0xC0000000 is shown as eight hex digits; lower codes are taken as
    // an ordinary exit status.
    if (code >= 0xC0000000) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        return text;
    }
    return "exit status " + std::to_string(code);
}

std::intptr_t supervisorPipe()
{
    wchar_t value[64] = {};
    // A length of 64 or more means the value did not fit, and it is refused instead of read cut
    // short.
    const DWORD length = GetEnvironmentVariableW(workerVariable, value, 64);
    if (length == 0 || length >= 64)
        return -1;
    wchar_t *end = nullptr;
    const unsigned long long handle = wcstoull(value, &end, 10);
    // Trailing characters and a zero value are refused.
    if (*end || handle == 0)
        return -1;
    // Removed so that the card library and whatever it starts do not see it.
    SetEnvironmentVariableW(workerVariable, nullptr);
    // Nothing this process starts needs it.
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    return static_cast<std::intptr_t>(handle);
}

void prepareWorker()
{
    // Turns off the system's error dialogs, so a crash ends the process without waiting for
    // someone to close a window.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Room on the stack for the filter after a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(onUnhandledException);
    // abort() raises SIGABRT, so onAbort ends the process before the C runtime shows its message.
    std::signal(SIGABRT, onAbort);
}

bool writeToSupervisor(std::intptr_t pipe, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile may write fewer bytes than asked; the loop sends the rest.
        if (!WriteFile(handleOf(pipe), bytes.data(), static_cast<DWORD>(bytes.size()),
                       &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

std::string stateFolder()
{
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, 32768);
    if (length == 0 || length >= 32768)
        return {};
    // When the value fits, length leaves out the terminating zero, so narrow gets only the
    // characters.
    return narrow(value, static_cast<int>(length)) + "\\zk583";
}

bool makeFolders(const std::string &folder, std::string &error)
{
    // Both separators count, and the search starts at index 1 so a leading separator gives no
    // empty part: "C:\a\b" tries "C:", skipped as a drive, then "C:\a" and "C:\a\b".
    for (std::size_t at = folder.find_first_of("\\/", 1);; at = folder.find_first_of("\\/", at + 1)) {
        const std::string part = folder.substr(0, at);
        // "C:" is a drive, not a folder to make.
        const bool drive = part.size() == 2 && part[1] == ':';
        // ERROR_ALREADY_EXISTS lets prefixes that are already there pass.
        if (!part.empty() && !drive && !CreateDirectoryW(wide(part).c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = lastError("cannot make the folder " + part);
            return false;
        }
        if (at == std::string::npos)
            break;
    }
    return true;
}

bool readFile(const std::string &path, std::string &text, std::string &error)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError("cannot read " + path);
        return false;
    }
    text.clear();
    char buffer[4096];
    DWORD got = 0;
    // Stops when ReadFile fails or returns zero bytes at the end of the file.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    return true;
}

bool removeFile(const std::string &path, std::string &error)
{
    // A file that is already gone counts as removed, as on POSIX.
    if (!DeleteFileW(wide(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = lastError("cannot remove " + path);
        return false;
    }
    return true;
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_s takes the tm first and the time second.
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
    // GetComputerNameW has set size to the characters written, without the zero.
    return narrow(name, static_cast<int>(size));
}

} // namespace selftest::platform
