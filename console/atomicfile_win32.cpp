/*
 * Writes a file beside its target on Windows and swaps it in with MoveFileExW, and holds the
 * UTF-16 and error-message helpers it needs. open() creates a new temporary file with CREATE_NEW.
 * write() and overwrite() go through WriteFile on the handle kept as an integer in m_handle, -1
 * when none, and commit() flushes, closes and moves the file over the target. Failures store the
 * system's message through fail(), which stops later write, overwrite and commit calls, and
 * abort() closes and deletes the temporary file.
 */
#include "atomicfile.h"
#include "systemtext_win32.h"

#include <windows.h>

#include <string>
#include <utility>

namespace console {

namespace win32text {

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    // The first call, with no buffer, returns the length in UTF-16 units; the second fills a
    // string of that length.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        length);
    return text;
}

std::string systemMessage(DWORD code)
{
    char *buffer = nullptr;
    // ALLOCATE_BUFFER makes the system allocate the text and store its address through the pointer
    // argument, hence &buffer; LocalFree releases it.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                        reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text = length ? std::string(buffer, length) : "error " + std::to_string(code);
    LocalFree(buffer);
    // Drops the line end and full stop so the message reads well after a colon: "Access is
    // denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace win32text

using win32text::handleOf;
using win32text::systemMessage;
using win32text::wide;

void AtomicFile::fail(const std::string &what, int code)
{
    m_error = what + ": " + systemMessage(static_cast<DWORD>(code));
    m_failed = true;
}

bool AtomicFile::open()
{
    std::string folder, name;
    if (!splitTarget("\\/", folder, name))
        return false;
    // A name of our own in the same folder, so that the rename never crosses
    // a volume; CREATE_NEW never takes over an existing file.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Process id and tick count plus the attempt number give a new name on each try, even
        // within one tick, such as ~report.csv.1234-5678.tmp.
        const std::string candidate = folder + "~" + name + "."
            + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt)
            + ".tmp";
        HANDLE file = CreateFileW(wide(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<std::intptr_t>(file);
            m_temporary = candidate;
            return true;
        }
        const DWORD code = GetLastError();
        // Only a name clash moves on to the next name; any other error ends open() at once.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            fail("Cannot write " + m_target, static_cast<int>(code));
            return false;
        }
    }
    fail("Cannot write " + m_target, ERROR_FILE_EXISTS);
    return false;
}

bool AtomicFile::write(std::string_view bytes)
{
    if (m_handle == -1 || m_failed)
        return false;
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so the bytes go in pieces of at most 1 GiB; a partial
        // write loops for the rest.
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handleOf(m_handle), bytes.data(), chunk, &written, nullptr)) {
            fail("Cannot write " + m_target, static_cast<int>(GetLastError()));
            abort();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool AtomicFile::overwrite(std::uint64_t offset, std::string_view bytes)
{
    if (m_handle == -1 || m_failed)
        return false;
    HANDLE file = handleOf(m_handle);
    LARGE_INTEGER end{}, zero{}, at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    // Back to the end afterwards, where write() goes on.
    if (!SetFilePointerEx(file, zero, &end, FILE_CURRENT) || !SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        fail("Cannot write " + m_target, static_cast<int>(GetLastError()));
        abort();
        return false;
    }
    // On failure write() has already aborted and closed the handle, so only a successful write
    // seeks back.
    const bool written = write(bytes);
    if (written && !SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
        fail("Cannot write " + m_target, static_cast<int>(GetLastError()));
        abort();
        return false;
    }
    return written;
}

bool AtomicFile::commit()
{
    if (m_handle == -1 || m_failed)
        return false;
    HANDLE file = handleOf(m_handle);
    if (!FlushFileBuffers(file)) {
        fail("Cannot write " + m_target, static_cast<int>(GetLastError()));
        abort();
        return false;
    }
    CloseHandle(file);
    m_handle = -1;
    // REPLACE_EXISTING lets the move replace the target; WRITE_THROUGH returns only once the move
    // has reached the disk.
    if (!MoveFileExW(wide(m_temporary).c_str(), wide(m_target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("Cannot put " + m_target + " in place", static_cast<int>(GetLastError()));
        abort();
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::abort()
{
    if (m_handle != -1) {
        CloseHandle(handleOf(m_handle));
        m_handle = -1;
    }
    if (!m_temporary.empty()) {
        DeleteFileW(wide(m_temporary).c_str());
        m_temporary.clear();
    }
}

} // namespace console
