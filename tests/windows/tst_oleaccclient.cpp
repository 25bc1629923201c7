// A screen reader's view of the Windows console through oleacc, from a
// process of its own: start zk583-console.exe, get its client area's object
// with AccessibleObjectFromWindow, find the child named "Console", click a
// button and read the new line in the console's value.
//
// Exit status 0 when every check passed; each check prints one line.
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Counts the checks that failed; wmain's last line and exit status come only from whether it is
// still zero.
int failures = 0;

void check(bool ok, const char *what, const std::wstring &detail = {})
{
    // Each check prints one line, "ok: what" or "FAIL: what", followed by " (detail)" when a
    // detail is given.
    std::printf("%s: %s", ok ? "ok" : "FAIL", what);
    if (!detail.empty())
        std::printf(" (%ls)", detail.c_str());
    std::printf("\n");
    // Flushed at once so that each line is out before the next step, which may block for seconds.
    std::fflush(stdout);
    // Adds 1 only when ok is false.
    failures += !ok;
}

std::wstring programFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // Cuts the module path at its last backslash or slash, so C:\t\tst.exe gives C:\t.
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring take(BSTR text)
{
    // Takes ownership of the BSTR: copies SysStringLen characters, so embedded nulls are kept,
    // then frees it; a null BSTR gives an empty string.
    std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

/// The child of client named name, as AccessibleChildren lists them: a simple
/// element's id, or -1 for a child that is an object of its own; 0 when none.
long childNamed(IAccessible *client, const wchar_t *name)
{
    long count = 0;
    client->get_accChildCount(&count);
    std::vector<VARIANT> children(static_cast<std::size_t>(count));
    long got = 0;
    // With no children the vector is empty, so AccessibleChildren is never called and the result
    // is 0.
    if (count <= 0 || FAILED(AccessibleChildren(client, 0, count, children.data(), &got)))
        return 0;
    long found = 0;
    // Loops over got, the number actually returned, which may be fewer than count.
    for (long i = 0; i < got; ++i) {
        VARIANT &child = children[static_cast<std::size_t>(i)];
        BSTR text = nullptr;
        // A simple element has no object of its own, so its name is asked of the parent by its id.
        if (child.vt == VT_I4) {
            const HRESULT named = client->get_accName(child, &text);
            const std::wstring childName = take(text);
            // !found keeps the first match and ignores later duplicates; the name is still taken
            // so that every BSTR is freed.
            if (!found && named == S_OK && childName == name)
                found = child.lVal;
        } else if (child.vt == VT_DISPATCH && child.pdispVal) {
            IAccessible *object = nullptr;
            if (SUCCEEDED(child.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                         reinterpret_cast<void **>(&object)))) {
                VARIANT self;
                self.vt = VT_I4;
                self.lVal = CHILDID_SELF;
                // A child with its own object is asked about itself with CHILDID_SELF; a match
                // gives -1, which wmain's console > 0 check counts as a failure.
                const HRESULT named = object->get_accName(self, &text);
                const std::wstring childName = take(text);
                if (!found && named == S_OK && childName == name)
                    found = -1;
                object->Release();
            }
        }
        // Frees whatever the VARIANT holds, including the dispatch reference AccessibleChildren
        // put in it.
        VariantClear(&child);
    }
    return found;
}

std::wstring valueOf(IAccessible *client, long id)
{
    VARIANT child;
    child.vt = VT_I4;
    child.lVal = id;
    BSTR value = nullptr;
    // The HRESULT is not checked; if no string comes back, value stays null and take returns an
    // empty string.
    client->get_accValue(child, &value);
    return take(value);
}

template <typename F>
bool waitFor(F condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        // Unsigned subtraction stays right across the tick count's wrap: start 0xFFFFFF00 and now
        // 0x100 give 0x200 ms.
        if (GetTickCount() - start > timeoutMs)
            return false;
        // Polls every 50 ms; a condition first met after the timeout still yields false.
        Sleep(50);
    }
    return true;
}

} // namespace

int wmain()
{
    CoInitialize(nullptr);
    // Quoted so that spaces in the folder do not split the command; BIN_DIR is a literal joined at
    // compile time.
    std::wstring command = L"\"" + programFolder() + L"\\" BIN_DIR L"\\zk583-console.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets the string's writable buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        check(false, "the console starts", command);
        return 1;
    }
    HWND window = nullptr;
    // The lambda assigns window, so a window that is found but never visible is still used below.
    check(waitFor([&] { return (window = FindWindowW(L"ZK583Form1", nullptr)) != nullptr
                                   && IsWindowVisible(window); }, 60000),
          "the console's window appears");

    IAccessible *client = nullptr;
    if (window) {
        const HRESULT got = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                                       __uuidof(IAccessible),
                                                       reinterpret_cast<void **>(&client));
        // A failed HRESULT is printed as an unsigned decimal number.
        check(SUCCEEDED(got) && client, "AccessibleObjectFromWindow gives the client area",
              std::to_wstring(static_cast<unsigned long>(got)));
    }
    if (client) {
        const long console = childNamed(client, L"Console");
        check(console > 0, "a child named Console, found among AccessibleChildren");
        // The controls come from Windows' own client object, which wine lists
        // as unnamed elements; they are not checked here.
        VARIANT child;
        child.vt = VT_I4;
        child.lVal = console;
        VARIANT role;
        VariantInit(&role);
        check(client->get_accRole(child, &role) == S_OK && role.vt == VT_I4
                  && role.lVal == ROLE_SYSTEM_STATICTEXT,
              "the console is static text");
        const std::wstring before = valueOf(client, console);
        check(before.empty(), "the console is empty at start", before);

        // A click on the stop button prints its line below what is there.
        const HWND stop = FindWindowExW(window, nullptr, L"BUTTON", L"停止输出");
        check(stop != nullptr, "the stop button is found by its caption");
        // SendMessageW returns only after the console's window procedure has handled the click.
        SendMessageW(stop, BM_CLICK, 0, 0);
        std::wstring after;
        // Polled, because the line may reach the accessible value after the click has returned.
        check(waitFor([&] { return (after = valueOf(client, console)).find(L"停止脉冲输出") != std::wstring::npos; }, 10000),
              "the console's value holds the new line", after);
        // The whole page must match: a line holding a space, then the new line, each ended by
        // CRLF.
        check(after == L" \r\n停止脉冲输出\r\n", "the value is the page, CRLF line ends", after);
        client->Release();

        // Ctrl+C, typed into the console's window, puts the page on the clipboard.
        SetForegroundWindow(window);
        // The result is ignored; if the console never comes forward, the keys go to whichever
        // window is in front.
        waitFor([&] { return GetForegroundWindow() == window; }, 5000);
        INPUT keys[4]{};
        // Key down, key down, key up, key up: flag 0 means a press.
        const WORD sequence[4][2] = {{VK_CONTROL, 0}, {'C', 0}, {'C', KEYEVENTF_KEYUP},
                                     {VK_CONTROL, KEYEVENTF_KEYUP}};
        for (int i = 0; i < 4; ++i) {
            keys[i].type = INPUT_KEYBOARD;
            keys[i].ki.wVk = sequence[i][0];
            keys[i].ki.dwFlags = sequence[i][1];
        }
        SendInput(4, keys, sizeof(INPUT));
        std::wstring copied;
        check(waitFor([&] {
                  // The clipboard may be held open by the console while it copies, so a failed
                  // open just tries again.
                  if (!OpenClipboard(nullptr))
                      return false;
                  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                      if (const auto *text = static_cast<const wchar_t *>(GlobalLock(data))) {
                          copied = text;
                          GlobalUnlock(data);
                      }
                  }
                  CloseClipboard();
                  // Must equal the accessible value exactly, not merely contain the line.
                  return copied == after;
              }, 10000),
              "Ctrl+C puts the page on the clipboard as Unicode text", copied);
    }

    if (window)
        PostMessageW(window, WM_CLOSE, 0, 0);
    // Gives the console 20 s to close after WM_CLOSE, then ends it with exit code 1.
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CoUninitialize();
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
