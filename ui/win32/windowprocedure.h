#pragma once

#include "fatalerror.h"

#include <windows.h>

#include <exception>

namespace win32 {

/// The window procedure of a window kept by an object of class Window: the
/// object comes with WM_NCCREATE (CreateWindowExW's last argument) and stays
/// in the window's user data until WM_NCDESTROY; each message in between goes
/// to its handleMessage. Window sets its m_window to the handle and names
/// this function its friend.
template <typename Window>
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<Window *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_window = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Nothing may unwind through Windows' own frames.
    try {
        return self->handleMessage(message, wParam, lParam);
    } catch (const std::exception &error) {
        device::reportFatalError(error.what());
    } catch (...) {
        device::reportFatalError("Unexpected failure.");
    }
    return 0;
}

/// Registers the window class name, whose windows are kept by objects of
/// class Window (windowProcedure<Window>), with the arrow cursor, the
/// application's icon and no background brush: each WM_PAINT covers every
/// pixel it is asked for. True also when it was registered before.
template <typename Window>
bool registerWindowClass(HINSTANCE instance, const wchar_t *name)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure<Window>;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace win32
