// Presses Ctrl+C on a program's console, as a user does:
//   ctrlevent TRACE EVENT PROGRAM [ARGUMENT]...
// starts PROGRAM on a console of its own, waits until the simulated card's
// call trace TRACE shows the first EEPROM write (or the first call named by
// the environment's CTRLEVENT_AFTER, such as ZK583_TAD_Read), sends console control event
// EVENT (0: Ctrl+C; wine 8 sends no other) to every process on the console, and exits
// with PROGRAM's exit code (255 when it could not be run or did not end).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool traceShows(const wchar_t *path, const char *call)
{
    FILE *file = _wfopen(path, L"r");
    if (!file)
        return false;
    char line[1024];
    bool seen = false;
    while (!seen && std::fgets(line, sizeof line, file))
        seen = std::strstr(line, call) != nullptr;
    std::fclose(file);
    return seen;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 4) {
        std::fputs("usage: ctrlevent TRACE EVENT PROGRAM [ARGUMENT]...\n", stderr);
        return 255;
    }
    std::wstring commandLine;
    for (int i = 3; i < argc; ++i)
        commandLine += L"\"" + std::wstring(argv[i]) + L"\" ";
    // A console of its own, shared with the program, so that the event
    // reaches the program and nothing outside.
    FreeConsole();
    AllocConsole();
    // This program lets the event pass; a null handler would make the
    // program ignore Ctrl+C too, as that setting is inherited.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
        std::fprintf(stderr, "ctrlevent: cannot start the program: error %lu\n", GetLastError());
        return 255;
    }
    const char *after = std::getenv("CTRLEVENT_AFTER");
    const char *call = after && *after ? after : "ZK583_EEPROM_Write";
    for (int wait = 0; wait < 6000 && !traceShows(argv[1], call); ++wait)
        Sleep(10);
    if (!GenerateConsoleCtrlEvent(static_cast<DWORD>(_wtoi(argv[2])), 0))
        std::fprintf(stderr, "ctrlevent: the event was not sent: error %lu\n", GetLastError());
    if (WaitForSingleObject(started.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 255);
        return 255;
    }
    DWORD code = 255;
    GetExitCodeProcess(started.hProcess, &code);
    return static_cast<int>(code);
}
