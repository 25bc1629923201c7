// What leaves the Windows console, seen from a process of its own: start
// zk583-console.exe; get its client area's object with
// AccessibleObjectFromWindow, find the child named "Console", click a button
// and read the new line in the console's value; type Ctrl+C and read the
// clipboard; start an acquisition, save its samples with Ctrl+S through
// Windows' save dialog while it runs, and find in the simulated card's trace
// that it lost nothing.
//
// Exit status 0 when every check passed; each check prints one line.
#include "winetestsupport.h"

#include <windows.h>

#include <oleacc.h>

#include <commdlg.h>
#include <dlgs.h>

#include <string>
#include <vector>

namespace {

using namespace winetest;

/// The child of client named name, as AccessibleChildren lists them: a simple
/// element's id, or -1 for a child that is an object of its own; 0 when none.
long childNamed(IAccessible *client, const wchar_t *name)
{
    long count = 0;
    client->get_accChildCount(&count);
    std::vector<VARIANT> children(static_cast<std::size_t>(count));
    long got = 0;
    if (count <= 0 || FAILED(AccessibleChildren(client, 0, count, children.data(), &got)))
        return 0;
    long found = 0;
    for (long i = 0; i < got; ++i) {
        VARIANT &child = children[static_cast<std::size_t>(i)];
        BSTR text = nullptr;
        if (child.vt == VT_I4) {
            const HRESULT named = client->get_accName(child, &text);
            const std::wstring childName = take(text);
            if (!found && named == S_OK && childName == name)
                found = child.lVal;
        } else if (child.vt == VT_DISPATCH && child.pdispVal) {
            IAccessible *object = nullptr;
            if (SUCCEEDED(child.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                         reinterpret_cast<void **>(&object)))) {
                VARIANT self;
                self.vt = VT_I4;
                self.lVal = CHILDID_SELF;
                const HRESULT named = object->get_accName(self, &text);
                const std::wstring childName = take(text);
                if (!found && named == S_OK && childName == name)
                    found = -1;
                object->Release();
            }
        }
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
    client->get_accValue(child, &value);
    return take(value);
}

} // namespace

int wmain()
{
    CoInitialize(nullptr);
    // A slower scan, so that the save dialog comes up while it runs, and the
    // call trace, which tells what the card lost.
    SetEnvironmentVariableW(L"ZK583SIM_SAMPLE_RATE", L"10000");
    SetEnvironmentVariableW(L"ZK583SIM_TRACE", (programFolder() + L"\\trace.txt").c_str());
    Console console = startConsole(BIN_DIR);
    if (!console.process.hProcess)
        return 1;
    const HWND window = console.form1;

    IAccessible *client = nullptr;
    if (window) {
        const HRESULT got = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                                       __uuidof(IAccessible),
                                                       reinterpret_cast<void **>(&client));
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
        SendMessageW(stop, BM_CLICK, 0, 0);
        std::wstring after;
        check(waitFor([&] { return (after = valueOf(client, console)).find(L"停止脉冲输出") != std::wstring::npos; }, 10000),
              "the console's value holds the new line", after);
        check(after == L" \r\n停止脉冲输出\r\n", "the value is the page, CRLF line ends", after);
        client->Release();

        // Ctrl+C, typed into the console's window, puts the page on the clipboard.
        bringForward(window);
        typeControl('C');
        std::wstring copied;
        check(waitFor([&] {
                  if (!OpenClipboard(nullptr))
                      return false;
                  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                      if (const auto *text = static_cast<const wchar_t *>(GlobalLock(data))) {
                          copied = text;
                          GlobalUnlock(data);
                      }
                  }
                  CloseClipboard();
                  return copied == after;
              }, 10000),
              "Ctrl+C puts the page on the clipboard as Unicode text", copied);
    }

    // A save during an acquisition, through Windows' save dialog, with millivolts.
    const std::wstring csv = programFolder() + L"\\during.csv";
    DeleteFileW(csv.c_str());
    if (window) {
        const HWND ad = FindWindowExW(window, nullptr, L"BUTTON", L"AD连续");
        const HWND count = GetDlgItem(window, 107);  // TAD_TEXT, the samples taken
        check(ad && count, "the AD button and the count box are found");
        SendMessageW(ad, BM_CLICK, 0, 0);
        check(waitFor([&] { return _wtoi(windowText(count).c_str()) > 0; }, 10000),
              "the acquisition has taken samples");
        bringForward(window);
        typeControl('S');
        HWND dialog = nullptr;
        check(waitFor([&] { return (dialog = FindWindowW(L"#32770", L"Save samples")) != nullptr; }, 15000),
              "Ctrl+S opens the save dialog");
        if (dialog) {
            // The second file type: raw codes and millivolts.
            const HWND types = GetDlgItem(dialog, cmb1);
            SendMessageW(types, CB_SETCURSEL, 1, 0);
            for (const WORD notice : {CBN_SELCHANGE, CBN_SELENDOK})
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, notice),
                             reinterpret_cast<LPARAM>(types));
            if (!SetDlgItemTextW(dialog, cmb13, csv.c_str()))
                SetDlgItemTextW(dialog, edt1, csv.c_str());
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        check(waitFor([&] { return GetFileAttributesW(csv.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000),
              "the file appears under its name");
        const int takenAfter = _wtoi(windowText(count).c_str());
        check(takenAfter < 200000, "the acquisition still runs once the file is there",
              std::to_wstring(takenAfter));
        const std::string text = readAll(csv);
        const std::size_t header = text.find("\r\n");
        const std::string headerLine = header == std::string::npos ? text : text.substr(0, header);
        check(headerLine.rfind("scan,time_s,ch0,ch1,", 0) == 0 && headerLine.size() > 8
                  && headerLine.compare(headerLine.size() - 8, 8, ",ch15_mV") == 0,
              "the header names the channels and their millivolts",
              std::wstring(headerLine.begin(), headerLine.end()));
        std::size_t rows = 0;
        for (std::size_t at = header; (at = text.find("\r\n", at + 2)) != std::string::npos;)
            ++rows;
        check(rows > 0 && rows * 16 <= static_cast<std::size_t>(takenAfter),
              "one row per whole scan taken before the save", std::to_wstring(rows));
        check(waitFor([&] { return _wtoi(windowText(count).c_str()) >= 200000; }, 60000),
              "the acquisition runs to its end");
        const std::string trace = readAll(programFolder() + L"\\trace.txt");
        check(trace.find("ZK583_TAD_Stop") != std::string::npos
                  && trace.find(" lost=0") != std::string::npos,
              "the card lost no sample (the trace's lost=0)");
    }

    endConsole(console);
    CoUninitialize();
    return verdict();
}
