// For bench/measure-scope --windows, run under wine beside the program it
// measures: puts the scope to the right of Form1, so that it covers none of
// it, and prints, in screen pixels, "X Y" of the point to click: the centre
// of Form1's AD button. The same for the floor (zk583-floor-win32), whose
// windows stand in for Form1 and the scope. With --trigger CH, it also puts
// the console's scope's trigger on channel CH through its controls, as a
// user would.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

/// The centre of window's rectangle on the screen.
POINT centreOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const int trigger = argc == 3 && std::wcscmp(argv[1], L"--trigger") == 0 ? _wtoi(argv[2]) : -1;
    SetProcessDPIAware();
    const bool isFloor = FindWindowW(L"ZK583FloorForm1", nullptr) != nullptr;
    const HWND form1 = FindWindowW(isFloor ? L"ZK583FloorForm1" : L"ZK583Form1", nullptr);
    const HWND ad = form1 ? FindWindowExW(form1, nullptr, L"BUTTON", L"AD连续") : nullptr;
    if (!ad) {
        std::fputs("arrange: no AD button in Form1 or in the floor's stand-in for it\n", stderr);
        return 1;
    }
    if (const HWND scope = FindWindowW(isFloor ? L"ZK583FloorScope" : L"ZK583Scope", nullptr)) {
        RECT rect{};
        GetWindowRect(form1, &rect);
        SetWindowPos(scope, nullptr, rect.right, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (trigger >= 0 && !isFloor) {
            const HWND label = FindWindowExW(scope, nullptr, L"STATIC", L"Trigger channel");
            const HWND channel = label ? GetWindow(label, GW_HWNDNEXT) : nullptr;
            const HWND on = FindWindowExW(scope, nullptr, L"BUTTON", L"Trigger");
            if (!channel || !on) {
                std::fputs("arrange: no trigger controls in the scope\n", stderr);
                return 1;
            }
            SendMessageW(channel, CB_SETCURSEL, static_cast<WPARAM>(trigger), 0);
            SendMessageW(scope, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(channel), CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(channel));
            if (SendMessageW(on, BM_GETCHECK, 0, 0) != BST_CHECKED)
                SendMessageW(on, BM_CLICK, 0, 0);
        }
    }
    const POINT at = centreOf(ad);
    std::printf("%ld %ld\n", at.x, at.y);
    return 0;
}
