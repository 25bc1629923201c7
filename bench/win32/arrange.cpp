// For bench/measure-scope --windows, run under wine beside the program it
// measures: puts the scope to the right of Form1, so that it covers none of
// it, and prints, in screen pixels, "X Y" of the point to click: the centre
// of Form1's AD button. The same for the floor (zk583-floor-win32), whose
// windows stand in for Form1 and the scope.
#include <windows.h>

#include <cstdio>

namespace {

/// The centre of window's rectangle on the screen.
POINT centreOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

} // namespace

int wmain()
{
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
    }
    const POINT at = centreOf(ad);
    std::printf("%ld %ld\n", at.x, at.y);
    return 0;
}
