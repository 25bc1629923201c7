/*
 * Writes a file beside its target on POSIX and swaps it in by rename. open() makes a hidden
 * temporary file with mkstemp. write() appends to its descriptor, overwrite() patches earlier
 * bytes with pwrite, and commit() syncs, closes and renames the file over the target. m_handle
 * holds the descriptor or -1, and m_temporary holds the path until commit() or abort() clears it.
 * A failed write or commit records the strerror text through fail(), which makes later write,
 * overwrite and commit calls return false, then calls abort() to close and unlink the temporary
 * file.
 */
#include "atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

void AtomicFile::fail(const std::string &what, int code)
{
    m_error = what + ": " + std::strerror(code);
    m_failed = true;
}

bool AtomicFile::open()
{
    std::string folder, name;
    if (!splitTarget("/", folder, name))
        return false;
    // A hidden name in the same folder, so that the rename never crosses a
    // file system and a half-written file is not mistaken for a result.
    std::string pattern = folder + "." + name + ".XXXXXX";
    // mkstemp replaces the six X in place, so it needs a writable buffer ending in NUL.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        fail("Cannot write " + m_target, errno);
        return false;
    }
    // mkstemp makes the file private; a report or a CSV file is not secret.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_handle = fd;
    m_temporary = path.data();
    return true;
}

bool AtomicFile::write(std::string_view bytes)
{
    if (m_handle < 0 || m_failed)
        return false;
    const int fd = static_cast<int>(m_handle);
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
        // call is tried again.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write " + m_target, errno);
            abort();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool AtomicFile::overwrite(std::uint64_t offset, std::string_view bytes)
{
    if (m_handle < 0 || m_failed)
        return false;
    const int fd = static_cast<int>(m_handle);
    while (!bytes.empty()) {
        // pwrite leaves the file position alone, so later write() calls still append at the end.
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write " + m_target, errno);
            abort();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_handle < 0 || m_failed)
        return false;
    const int fd = static_cast<int>(m_handle);
    if (fsync(fd) != 0) {
        fail("Cannot write " + m_target, errno);
        abort();
        return false;
    }
    // Marked closed before close(), so the abort() after a failed close does not close the
    // descriptor twice.
    m_handle = -1;
    if (::close(fd) != 0) {
        fail("Cannot write " + m_target, errno);
        abort();
        return false;
    }
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        fail("Cannot put " + m_target + " in place", errno);
        abort();
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::abort()
{
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

} // namespace console
