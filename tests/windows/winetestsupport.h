// What the wine tests that drive the console from a process of their own
// share: the check lines and their count, waiting, typing, reading a
// control's text and a file, and starting, finding and ending the console.
#pragma once

#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace winetest {

/// The checks that failed so far.
inline int failures = 0;

/// Prints one line, "ok: what" or "FAIL: what (detail)", and counts a failure.
inline void check(bool ok, const char *what, const std::wstring &detail = {})
{
    std::printf("%s: %s", ok ? "ok" : "FAIL", what);
    if (!detail.empty())
        std::printf(" (%ls)", detail.c_str());
    std::printf("\n");
    std::fflush(stdout);
    failures += !ok;
}

/// Prints the verdict line; the exit status for it.
inline int verdict()
{
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}

/// The folder of this program.
inline std::wstring programFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

/// A BSTR's text, the BSTR freed.
inline std::wstring take(BSTR text)
{
    std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

/// Asks condition every 50 ms until it holds (true) or timeoutMs has passed (false).
template <typename F>
bool waitFor(F condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

/// Types the keys, each down or up (KEYEVENTF_KEYUP), in one SendInput.
inline void typeKeys(std::initializer_list<std::pair<WORD, DWORD>> sequence)
{
    std::vector<INPUT> keys;
    for (const auto &[key, flags] : sequence) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
        keys.push_back(input);
    }
    SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

inline void typeControl(WORD key)
{
    typeKeys({{VK_CONTROL, 0}, {key, 0}, {key, KEYEVENTF_KEYUP}, {VK_CONTROL, KEYEVENTF_KEYUP}});
}

inline bool bringForward(HWND window)
{
    SetForegroundWindow(window);
    return waitFor([&] { return GetForegroundWindow() == window; }, 5000);
}

/// A control's text, asked of it (GetWindowText gives another process's
/// edit box's first text only).
inline std::wstring windowText(HWND window)
{
    wchar_t text[1024] = L"";
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, nullptr);
    return text;
}

/// The whole file, or nothing when it cannot be read.
inline std::string readAll(const std::wstring &path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

/// The visible top-level window of the class, waited for; nullptr when none came.
inline HWND visibleWindow(const wchar_t *className, DWORD timeoutMs)
{
    HWND window = nullptr;
    waitFor([&] { return (window = FindWindowW(className, nullptr)) != nullptr && IsWindowVisible(window); },
            timeoutMs);
    return window && IsWindowVisible(window) ? window : nullptr;
}

/// The console under test: its process, and Form1 once it is shown.
struct Console
{
    PROCESS_INFORMATION process{};
    HWND form1 = nullptr;
};

/// Starts zk583-console.exe from binFolder (relative to this program's
/// folder) with this process's environment, and waits up to a minute for
/// Form1; checks both. process.hProcess is null when it did not start.
inline Console startConsole(const wchar_t *binFolder)
{
    Console console;
    std::wstring command = L"\"" + programFolder() + L"\\" + binFolder + L"\\zk583-console.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &console.process)) {
        check(false, "the console starts", command);
        console.process = {};
        return console;
    }
    console.form1 = visibleWindow(L"ZK583Form1", 60000);
    check(console.form1 != nullptr, "the console's window appears");
    return console;
}

/// Closes Form1 and waits for the process to end, ending it after 20 s.
inline void endConsole(Console &console)
{
    if (console.form1)
        PostMessageW(console.form1, WM_CLOSE, 0, 0);
    if (!console.process.hProcess)
        return;
    if (WaitForSingleObject(console.process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(console.process.hProcess, 1);
    CloseHandle(console.process.hThread);
    CloseHandle(console.process.hProcess);
    console.process = {};
}

/// A window's client-area object through oleacc, or nullptr; the caller releases it.
inline IAccessible *clientObject(HWND window)
{
    IAccessible *client = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void **>(&client))))
        return nullptr;
    return client;
}

} // namespace winetest
