#include "partfile.h"

#include "systemtext_win32.h"

#include <windows.h>

namespace recorder {

using console::win32text::handleOf;
using console::win32text::systemMessage;
using console::win32text::wide;

bool PartFile::fail(const std::string &what)
{
    m_error = what + ": " + systemMessage(GetLastError());
    return false;
}

void PartFile::close()
{
    if (m_handle != -1)
        CloseHandle(handleOf(m_handle));
    m_handle = -1;
}

bool PartFile::open()
{
    // Others may read the file while it grows; CREATE_NEW never takes over one.
    HANDLE file = CreateFileW(wide(m_part).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS)
            return refuseLeftOver();
        return fail("Cannot write " + m_part);
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_size = 0;
    m_created = true;
    return true;
}

bool PartFile::write(std::string_view bytes)
{
    if (m_handle == -1)
        return false;
    std::uint64_t written = 0;
    while (written < bytes.size()) {
        const std::uint64_t left = bytes.size() - written;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(handleOf(m_handle), bytes.data() + written, chunk, &done, nullptr))
            return fail("Cannot write " + m_part);
        written += done;
    }
    m_size += written;
    return true;
}

bool PartFile::truncate(std::uint64_t size)
{
    if (m_handle == -1)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handleOf(m_handle), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(m_handle)))
        return fail("Cannot cut " + m_part + " back to its last whole record");
    m_size = size;
    return true;
}

bool PartFile::sync()
{
    if (m_handle == -1)
        return false;
    if (!FlushFileBuffers(handleOf(m_handle)))
        return fail("Cannot write " + m_part);
    return true;
}

bool PartFile::finish()
{
    if (m_handle == -1 || !sync())
        return false;
    close();
    if (!MoveFileExW(wide(m_part).c_str(), wide(m_target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("Cannot rename " + m_part + " to " + m_target);
    m_created = false;
    return true;
}

void PartFile::removePart()
{
    DeleteFileW(wide(m_part).c_str());
}

} // namespace recorder
