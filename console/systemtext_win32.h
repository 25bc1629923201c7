#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

/// Text at the Windows API's edge, for the files the programs write there.
namespace console::win32text {

/// UTF-8 as the UTF-16 the W functions take.
std::wstring wide(const std::string &utf8);
/// The system's English message for an error code, without its end of line
/// and full stop; "error N" when it has none.
std::string systemMessage(DWORD code);
/// A handle kept as an integer, as a handle.
inline HANDLE handleOf(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace console::win32text
