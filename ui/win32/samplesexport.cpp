/*
 * Provides the Windows side of copying and saving: clipboard text, the save dialog, and a save run
 * in short slices between message pumps. runSave drives a samples::SampleSave through writeSlice,
 * then commit or cancel. It disables the owner and shows a progress window only after a delay. It
 * finishes the commit on a second thread while the window keeps pumping. The progress window
 * learns of Cancel through a pointer to runSave's local flag kept in GWLP_USERDATA, and it carries
 * its own font as a window property, which destroyProgressWindow deletes.
 */
#include "samplesexport.h"

#include "dpi.h"
#include "form1description.h"
#include "utf16.h"

#include <commctrl.h>
#include <commdlg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace win32 {

namespace {

constexpr const wchar_t *progressClassName = L"ZK583SaveProgress";
constexpr int progressBarId = 1;
/// A short save ends before its progress window would flash up.
constexpr DWORD progressDelayMs = 400;

/// Pumps the messages waiting; false once the program is to quit.
bool pumpMessages(HWND progress)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again so the main GetMessageW loop still sees it and ends; the false
        // return makes runSave treat it as a cancel.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        // IsDialogMessageW gives the progress window Tab and Return handling, and turns Escape
        // into WM_COMMAND with IDCANCEL, the same path as the Cancel button.
        if (!IsDialogMessageW(progress, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is set only after CreateWindowExW returns, so messages sent during creation find
    // it null; hence the null checks below.
    auto *cancelled = reinterpret_cast<bool *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL && cancelled) {
            *cancelled = true;
            return 0;
        }
        break;
    // Closing from the caption or with Alt+F4 only marks the cancel and returns 0, so the window
    // stays until destroyProgressWindow removes it.
    case WM_CLOSE:
        if (cancelled)
            *cancelled = true;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

/// The progress window: a line of text, a bar and Cancel, centred on owner.
HWND createProgressWindow(HWND owner, bool *cancelled)
{
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = progressProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = progressClassName;
    // Every save registers the class again; later calls fail because the class already exists, and
    // the window is made from the first registration.
    RegisterClassExW(&windowClass);

    const UINT dpi = windowDpi(owner);
    // Sizes are given at 96 DPI and scaled; at 144 DPI, px(360) is 540 pixels.
    const auto px = [dpi](int at96) { return MulDiv(at96, static_cast<int>(dpi), 96); };
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const RECT frame = windowRectForClient(px(360), px(110), style, WS_EX_DLGMODALFRAME, dpi);
    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // The frame's centre is placed on the owner's centre; with an owner spanning 100..900 and a
    // width of 400, the left edge is at 300.
    const HWND window = CreateWindowExW(
        WS_EX_DLGMODALFRAME, progressClassName, L"Save samples", style,
        (ownerRect.left + ownerRect.right - width) / 2, (ownerRect.top + ownerRect.bottom - height) / 2,
        width, height, owner, nullptr, instance, nullptr);
    if (!window)
        return nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cancelled));

    const LOGFONTW font = messageFont(dpi);
    const HFONT hfont = CreateFontIndirectW(&font);
    const auto child = [&](const wchar_t *cls, const wchar_t *text, DWORD childStyle, int x, int y,
                           int w, int h, int id) {
        const HWND made = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | childStyle, px(x),
                                          px(y), px(w), px(h), window,
                                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                          instance, nullptr);
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
        return made;
    };
    child(L"STATIC", L"Saving the samples…", SS_LEFT, 12, 10, 336, 20, 0);
    child(PROGRESS_CLASSW, L"", 0, 12, 36, 336, 20, progressBarId);
    child(L"BUTTON", L"Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, 264, 72, 84, 26, IDCANCEL);
    // The bar runs from 0 to 1000, so each step is a tenth of a percent of the scans.
    SendDlgItemMessageW(window, progressBarId, PBM_SETRANGE32, 0, 1000);
    // The font goes with the window.
    SetPropW(window, L"ZK583Font", hfont);
    return window;
}

void destroyProgressWindow(HWND window)
{
    if (!window)
        return;
    const auto font = static_cast<HFONT>(RemovePropW(window, L"ZK583Font"));
    DestroyWindow(window);
    if (font)
        DeleteObject(font);
}

} // namespace

bool putTextOnClipboard(HWND owner, const std::string &utf8)
{
    std::wstring text;
    const std::wstring wide = widen(utf8);
    // The reserve allows for one inserted carriage return per 16 characters; more only makes the
    // string grow.
    text.reserve(wide.size() + wide.size() / 16);
    for (const wchar_t c : wide) {
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    // The size includes the terminating null that c_str() supplies, which CF_UNICODETEXT needs.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return false;
    void *to = GlobalLock(memory);
    if (!to) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(to, text.c_str(), bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool given = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    if (!given)
        GlobalFree(memory);  // the clipboard owns it only once taken
    return given;
}

std::optional<SaveChoice> askSaveFile(HWND owner)
{
    // The buffer is both the dialog's starting name and where it writes the chosen path.
    wchar_t file[MAX_PATH * 4] = L"samples.csv";
    // The description's types, each a caption with its pattern and the
    // pattern, each ended by a null, the list by one more.
    std::wstring filter;
    for (const form1::SaveType &type : form1::saveTypes) {
        const std::wstring pattern = L"*." + widen(samples::saveFormatExtension(type.format));
        filter += widen(type.caption) + L" (" + pattern + L")" + L'\0' + pattern + L'\0';
    }
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();  // the string's own null ends the list
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    dialog.lpstrTitle = L"Save samples";
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    // GetSaveFileNameW returns false both when the user cancels and when the dialog fails; both
    // give nullopt.
    if (!GetSaveFileNameW(&dialog))
        return std::nullopt;
    // The filters count from 1.
    const DWORD index = dialog.nFilterIndex >= 1 && dialog.nFilterIndex <= form1::saveTypes.size()
                            ? dialog.nFilterIndex
                            : 1;
    return SaveChoice{narrow(file), form1::saveTypes[index - 1].format};
}

std::wstring saveFailedMessage(const std::string &error)
{
    // The file appears whole or not at all, so a failure leaves an earlier
    // file of the name untouched; the user should not have to wonder.
    return L"The samples were not saved.\n\n" + widen(error)
        + L".\n\nAn earlier file of that name, if any, is left as it was.";
}

std::wstring runSave(HWND owner, samples::SampleSave &writer,
                     const std::function<bool()> &stillValid, bool *cancelled)
{
    *cancelled = false;
    // The progress window writes to this local flag; *cancelled gets it only at the end.
    bool cancel = false;
    const HWND progress = createProgressWindow(owner, &cancel);
    const DWORD started = GetTickCount();
    bool shown = false;
    // With the owner disabled, the progress window acts as modal: clicks on the owner are refused,
    // but its timer messages are still dispatched by pumpMessages.
    EnableWindow(owner, FALSE);

    std::wstring message;
    bool more = true;
    while (more) {
        if (!pumpMessages(progress) || cancel) {
            cancel = true;
            break;
        }
        // stillValid is checked before each slice, so a new acquisition stops the save before
        // another slice is written.
        if (!stillValid()) {
            message = L"A new acquisition started during the save; nothing was written.";
            break;
        }
        more = writer.writeSlice(std::chrono::milliseconds(saveSliceMs));
        if (writer.failed())
            break;
        if (progress) {
            // For example, 250 of 1000 scans written gives 250, a quarter of the bar; with no
            // scans, the bar shows full.
            const auto done = writer.scans() > 0 ? writer.scansWritten() * 1000 / writer.scans() : 1000;
            SendDlgItemMessageW(progress, progressBarId, PBM_SETPOS, static_cast<WPARAM>(done), 0);
            // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
            if (!shown && GetTickCount() - started >= progressDelayMs) {
                ShowWindow(progress, SW_SHOW);
                shown = true;
            }
        }
    }

    bool written = false;
    if (!cancel && message.empty() && !writer.failed()) {
        // The last block and the flush to the disk, while the window goes on.
        if (progress)
            EnableWindow(GetDlgItem(progress, IDCANCEL), FALSE);
        std::atomic<bool> done{false};
        std::thread commit([&] {
            written = writer.commit();
            done = true;
        });
        // MsgWaitForMultipleObjects sleeps up to 20 ms, or until input arrives, between checks of
        // done, so the loop does not spin.
        while (!done) {
            pumpMessages(progress);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        commit.join();
    } else {
        // A cancel, a changed acquisition or a failed slice all discard the partial file through
        // cancel().
        writer.cancel();
    }
    // A failed slice or commit gets the failure message; a cancel or a changed acquisition keeps
    // the message it already has.
    if (!written && message.empty() && !cancel)
        message = saveFailedMessage(writer.error());

    // The owner is enabled before the progress window is destroyed, so Windows can give the
    // activation back to it rather than to another program.
    EnableWindow(owner, TRUE);
    destroyProgressWindow(progress);
    SetActiveWindow(owner);
    *cancelled = cancel;
    return message;
}

} // namespace win32
