// What leaves the Windows console, seen from a process of its own: start
// zk583-console.exe; get its client area's object with
// AccessibleObjectFromWindow, find the child named "Console", click a button
// and read the new line in the console's value; type Ctrl+C and read the
// clipboard; start an acquisition, save its samples with Ctrl+S through
// Windows' save dialog while it runs, and find in the simulated card's trace
// that it lost nothing; then save where the save must fail (a file held open
// by another program, and, given a folder of small disks, a full disk and a
// read-only one) and read the message the user gets.
//
// Usage: tst_windowsexport [DISKS], where DISKS is a Unix folder holding two
// small file systems mounted for the test: "full", empty, and "readonly",
// read-only, with a samples.csv. Without it those saves are skipped (the
// mounts need root). Exit status 0 when every check passed; each check
// prints one line.
#include "winetestsupport.h"

#include <windows.h>

#include <oleacc.h>

#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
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

/// The top-level dialog boxes titled title, open now.
std::vector<HWND> boxesTitled(const wchar_t *title)
{
    std::vector<HWND> boxes;
    for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", title); box;
         box = FindWindowExW(nullptr, box, L"#32770", title))
        boxes.push_back(box);
    return boxes;
}

/// The texts of the dialog boxes open now, for a failure's detail.
std::wstring openBoxes()
{
    std::wstring texts;
    for (HWND box = FindWindowW(L"#32770", nullptr); box; box = FindWindowExW(nullptr, box, L"#32770", nullptr)) {
        texts += L"[" + windowText(box);
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t className[32] = L"";
            GetClassNameW(child, className, 32);
            if (_wcsicmp(className, L"Static") == 0 && !windowText(child).empty())
                texts += L" | " + windowText(child);
        }
        texts += L"]";
    }
    return texts;
}

/// Types Ctrl+S into form1, and in the save dialog that opens chooses the
/// file type (from 0, in the dialog's order) and confirms path; false when no
/// dialog came.
bool saveThroughDialog(HWND form1, int type, const std::wstring &path)
{
    bringForward(form1);
    typeControl('S');
    HWND dialog = nullptr;
    if (!waitFor([&] { return (dialog = FindWindowW(L"#32770", L"Save samples")) != nullptr; }, 15000))
        return false;
    const HWND types = GetDlgItem(dialog, cmb1);
    SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(type), 0);
    for (const WORD notice : {CBN_SELCHANGE, CBN_SELENDOK})
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, notice), reinterpret_cast<LPARAM>(types));
    if (!SetDlgItemTextW(dialog, cmb13, path.c_str()))
        SetDlgItemTextW(dialog, edt1, path.c_str());
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return true;
}

/// The system's text for an error code, in English as the console asks for
/// it, without the closing full stop.
std::wstring systemText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                        reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text;
}

/// The names in folder, sorted.
std::vector<std::wstring> entries(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring joined(const std::vector<std::wstring> &names)
{
    std::wstring text;
    for (const std::wstring &name : names)
        text += (text.empty() ? L"" : L", ") + name;
    return text;
}

/// A save that must fail, over an earlier file of the same name.
struct FailingSave
{
    const char *tag;             ///< the case, in its check lines
    const wchar_t *folder;       ///< the folder's name, below this program's or the small disks' folder
    const wchar_t *file;         ///< the file's name in it
    int type;                    ///< the file type in the save dialog, from 0
    bool onSmallDisk;            ///< in the small disks' folder, mounted for the test
    bool heldOpen;               ///< the earlier file held open, not shared, during the save
    DWORD reasons[2];            ///< the system errors that give the reason, either one
};

// Wine refuses to rename over a file that is open; Windows over one open
// without sharing (a sharing violation, or access denied). The held file's
// name goes beyond ASCII, so that the message is seen to carry it whole.
constexpr FailingSave failingSaves[] = {
    {"held open by another program", L"failed-saves", L"采样 held.csv", 1, false, true,
     {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
    {"full disk, sigrok session", L"full", L"samples.sr", 2, true, false,
     {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}},
    {"read-only disk", L"readonly", L"samples.csv", 0, true, false,
     {ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED}},
};

/// Prints a check line with the case's tag before what, and the detail's
/// characters beyond ASCII as \uXXXX (the C runtime's printf stops at them).
void checkCase(const FailingSave &save, bool ok, const std::string &what, const std::wstring &detail = {})
{
    std::wstring printable;
    for (const wchar_t c : detail) {
        if (c < 0x80) {
            printable += c;
        } else {
            wchar_t escaped[8];
            swprintf(escaped, 8, L"\\u%04X", static_cast<unsigned>(c));
            printable += escaped;
        }
    }
    check(ok, (std::string(save.tag) + ": " + what).c_str(), printable);
}

/// Saves over an earlier file where the save fails; checks the message the
/// user gets, and that the folder holds the earlier file alone, as it was.
void checkFailingSave(HWND form1, const FailingSave &save, const std::wstring &disks)
{
    if (save.onSmallDisk && disks.empty()) {
        std::printf("skip: %s: no small disks given (mounting them needs root)\n", save.tag);
        std::fflush(stdout);
        return;
    }
    const std::wstring folder = (save.onSmallDisk ? disks : programFolder()) + L"\\" + save.folder;
    const std::wstring path = folder + L"\\" + save.file;
    if (!save.onSmallDisk) {
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const std::wstring &name : entries(folder))
            DeleteFileW((folder + L"\\" + name).c_str());
    }
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::ofstream file(path.c_str(), std::ios::binary);
        file << "an earlier file of this name\r\n";
    }
    const std::string earlier = readAll(path);
    const std::vector<std::wstring> before = entries(folder);
    checkCase(save, !earlier.empty() && before == std::vector<std::wstring>{save.file},
              "the folder holds an earlier file of the name alone", joined(before));

    HANDLE held = INVALID_HANDLE_VALUE;
    if (save.heldOpen) {
        held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        checkCase(save, held != INVALID_HANDLE_VALUE, "the earlier file is held open, not shared");
    }

    checkCase(save, saveThroughDialog(form1, save.type, path), "Ctrl+S opens the save dialog");
    // The dialog asks whether to replace the earlier file: yes. Then the
    // console's box, with a text of its own.
    HWND box = nullptr;
    std::wstring message;
    bool answered = false;
    const bool shown = waitFor([&] {
        for (const HWND candidate : boxesTitled(L"Save samples")) {
            if (GetDlgItem(candidate, IDYES)) {
                if (!answered)
                    PostMessageW(candidate, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
                answered = true;
            } else if (!GetDlgItem(candidate, cmb13) && !GetDlgItem(candidate, edt1)
                       && !(message = windowText(GetDlgItem(candidate, 0xFFFF))).empty()) {
                box = candidate;
                return true;
            }
        }
        return false;
    }, 30000);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    checkCase(save, shown, "a message box titled \"Save samples\" tells of the failure",
              shown ? message : openBoxes());
    const std::size_t named = message.find(path);
    const bool hasName = named != std::wstring::npos;
    checkCase(save, hasName, "the message names the file", hasName ? L"" : message);
    bool reasoned = false;
    std::wstring reasons;
    for (const DWORD code : save.reasons) {
        const std::wstring reason = systemText(code);
        reasons += L" | " + reason;
        reasoned = reasoned || (hasName && message.find(reason, named) != std::wstring::npos);
    }
    checkCase(save, reasoned, "the message gives the system's reason after the name",
              reasoned ? L"" : message + L" (expected one of" + reasons + L")");
    const bool told = message.find(L"not saved") != std::wstring::npos;
    checkCase(save, told, "the message says the samples were not saved", told ? L"" : message);
    if (box) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        waitFor([&] { return !IsWindow(box); }, 5000);
    }
    checkCase(save, waitFor([&] { return IsWindowEnabled(form1) != FALSE; }, 5000),
              "the console's window takes input again");

    const std::vector<std::wstring> after = entries(folder);
    checkCase(save, after == before, "nothing new is left in the folder", joined(after));
    checkCase(save, readAll(path) == earlier, "the earlier file is as it was");
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc > 2) {
        std::fputs("usage: tst_windowsexport [DISKS]\n", stderr);
        return 2;
    }
    // The small disks' Unix folder, through wine's drive Z:.
    std::wstring disks = argc == 2 ? argv[1] : L"";
    if (!disks.empty()) {
        std::replace(disks.begin(), disks.end(), L'/', L'\\');
        disks = L"Z:" + disks;
    }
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
        // The second file type: raw codes and millivolts.
        check(saveThroughDialog(window, 1, csv), "Ctrl+S opens the save dialog");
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

        // Saves that fail, of the whole acquisition.
        for (const FailingSave &save : failingSaves)
            checkFailingSave(window, save, disks);
    }

    endConsole(console);
    CoUninitialize();
    return verdict();
}
