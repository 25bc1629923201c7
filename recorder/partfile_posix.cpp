#include "partfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace recorder {

bool PartFile::fail(const std::string &what)
{
    m_error = what + ": " + std::strerror(errno);
    return false;
}

void PartFile::close()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool PartFile::open()
{
    const int fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return refuseLeftOver();
        return fail("Cannot write " + m_part);
    }
    m_handle = fd;
    m_size = 0;
    m_created = true;
    return true;
}

bool PartFile::write(std::string_view bytes)
{
    if (m_handle < 0)
        return false;
    const int fd = static_cast<int>(m_handle);
    std::uint64_t written = 0;
    while (written < bytes.size()) {
        const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail("Cannot write " + m_part);
        }
        written += static_cast<std::uint64_t>(got);
    }
    m_size += written;
    return true;
}

bool PartFile::truncate(std::uint64_t size)
{
    if (m_handle < 0)
        return false;
    const int fd = static_cast<int>(m_handle);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
        return fail("Cannot cut " + m_part + " back to its last whole record");
    m_size = size;
    return true;
}

bool PartFile::sync()
{
    if (m_handle < 0)
        return false;
    if (::fdatasync(static_cast<int>(m_handle)) != 0)
        return fail("Cannot write " + m_part);
    return true;
}

bool PartFile::finish()
{
    if (m_handle < 0)
        return false;
    if (!sync())
        return false;
    const int fd = static_cast<int>(m_handle);
    m_handle = -1;
    if (::close(fd) != 0)
        return fail("Cannot write " + m_part);
    if (std::rename(m_part.c_str(), m_target.c_str()) != 0)
        return fail("Cannot rename " + m_part + " to " + m_target);
    m_created = false;
    return true;
}

void PartFile::removePart()
{
    ::unlink(m_part.c_str());
}

} // namespace recorder
