/*
 * Implements PartFile on Windows. The .part is created with CREATE_NEW and shared for reading
 * only, so the open handle itself marks a recording in progress: refuseIfPresent tries to open it
 * for writing and reads a sharing violation as "in use". Symbolic links are not followed, and only
 * "-" is direct. Both renames close the handle first, because it grants no delete sharing and the
 * file could not be moved while open.
 */
#include "partfile.h"

#include "systemtext_win32.h"

#include <windows.h>

namespace recorder {

using console::win32text::handleOf;
using console::win32text::systemMessage;
using console::win32text::wide;

bool PartFile::fail(const std::string &what)
{
    // GetLastError must still hold the failing call's code here, so callers that made other calls
    // in between put it back with SetLastError.
    m_error = what + ": " + systemMessage(GetLastError());
    return false;
}

std::string PartFile::followLinks(const std::string &path, bool &direct)
{
    direct = path == "-";
    return path;
}

void PartFile::close()
{
    // The standard output handle belongs to the process and is never closed.
    if (m_handle != -1 && !(m_direct && m_target == "-"))
        CloseHandle(handleOf(m_handle));
    m_handle = -1;
}

bool PartFile::open()
{
    m_refusal = Refusal::None;
    if (m_direct) {
        m_handle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
        m_size = 0;
        return true;
    }
    // Others may read the file while it grows, but no other may write it: a
    // second recording to the same name finds it in use. CREATE_NEW never
    // takes over one.
    HANDLE file = CreateFileW(wide(m_part).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_EXISTS)
            return fail("Cannot write " + m_part);
        refuseIfPresent();
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_size = 0;
    m_created = true;
    return true;
}

bool PartFile::refuseIfPresent()
{
    if (m_direct || GetFileAttributesW(wide(m_part).c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    // The recording that writes it lets no other writer open it.
    HANDLE existing = CreateFileW(wide(m_part).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        // A sharing violation means a writer holds it, with its process unknown (-1); any other
        // failure counts as a leftover.
        refuseExisting(GetLastError() == ERROR_SHARING_VIOLATION ? -1 : 0);
        return true;
    }
    CloseHandle(existing);
    // The file could be opened for writing, so no recording holds it.
    refuseExisting(0);
    return true;
}

bool PartFile::write(std::string_view bytes)
{
    if (m_handle == -1)
        return false;
    std::uint64_t written = 0;
    while (written < bytes.size()) {
        const std::uint64_t left = bytes.size() - written;
        // WriteFile takes a 32-bit count, so at most 1 GiB (0x40000000) goes per call: 3 GiB takes
        // three calls.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(handleOf(m_handle), bytes.data() + written, chunk, &done, nullptr)) {
            const DWORD error = GetLastError();
            m_readerGone = m_direct && (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA);
            SetLastError(error);
            return fail("Cannot write " + (m_direct ? std::string("standard output") : m_part));
        }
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
    // SetEndOfFile cuts at the file pointer, which then stays at the new end for the next write.
    if (!SetFilePointerEx(handleOf(m_handle), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(m_handle)))
        return fail("Cannot cut " + m_part + " back to its last whole record");
    m_size = size;
    return true;
}

bool PartFile::sync()
{
    if (m_handle == -1)
        return false;
    if (!FlushFileBuffers(handleOf(m_handle))) {
        if (m_direct)
            return true;  // a pipe or a console has nothing to flush
        return fail("Cannot write " + m_part);
    }
    return true;
}

bool PartFile::renameOver()
{
    close();
    // With MOVEFILE_WRITE_THROUGH the call returns only once the move is on the disk.
    if (!MoveFileExW(wide(m_part).c_str(), wide(m_target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("Cannot rename " + m_part + " to " + m_target);
    m_created = false;
    m_placed = m_target;
    return true;
}

bool PartFile::renameNoReplace(const std::string &path, bool &exists)
{
    // Closed on the first attempt; later calls from finish's loop find it closed already.
    close();
    exists = false;
    if (MoveFileExW(wide(m_part).c_str(), wide(path).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    // Without MOVEFILE_REPLACE_EXISTING, a taken name fails with one of these codes.
    exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    SetLastError(error);
    return fail("Cannot rename " + m_part + " to " + path);
}

void PartFile::removePart()
{
    DeleteFileW(wide(m_part).c_str());
}

} // namespace recorder
