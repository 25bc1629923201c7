/*
 * Implements PartFile on POSIX. open creates the .part exclusively and holds an exclusive flock on
 * it for as long as the descriptor lives, so refuseIfPresent can tell a running recording from a
 * leftover, naming the holder from /proc/locks. Direct targets (standard output, or a device or
 * FIFO found by followLinks) are opened as they are and never renamed. finish ends either in
 * renameOver, a plain rename done while the file is still open and locked, or in renameNoReplace,
 * which never overwrites.
 */
#include "partfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

/// The process that holds a lock on the file at path, from the kernel's list
/// of locks; -1 where it cannot be told.
long lockHolder(const std::string &path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return -1;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF".
    std::ifstream locks("/proc/locks");
    // Each line names a lock's kind, holder process and device:inode; lines whose second field is
    // "->" are requests waiting behind a lock and are skipped. An unreadable list yields no lines,
    // and so -1.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->")
            continue;
        if (!(fields >> mode >> access >> pid >> device))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // The device is major and minor in hex and the inode is decimal: "08:01:1234567" matches a
        // file on device 8,1 with inode 1234567.
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 && inode == status.st_ino
            && major == ::major(status.st_dev) && minor == ::minor(status.st_dev) && pid > 0)
            return pid;
    }
    return -1;
}

} // namespace

std::string PartFile::followLinks(const std::string &path, bool &direct)
{
    direct = path == "-";
    if (direct)
        return path;
    std::string at = path;
    struct stat status;
    // At most 40 hops, so a loop of links ends; a dangling link stops at the path it names.
    for (int hops = 0; hops < 40 && ::lstat(at.c_str(), &status) == 0 && S_ISLNK(status.st_mode); ++hops) {
        // One byte more than the link's stated length, so a result that fills the whole buffer
        // shows the link grew, and it is not used.
        std::string link(std::size_t(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
        const ssize_t got = ::readlink(at.c_str(), link.data(), link.size());
        if (got <= 0 || std::size_t(got) >= link.size())
            break;
        link.resize(std::size_t(got));
        // A relative link is relative to the folder that holds it.
        const std::size_t slash = at.find_last_of('/');
        // For "/rec/out" linking to "day.csv", the path becomes "/rec/day.csv".
        at = link.front() == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
    }
    // stat follows any link left over; only a character device or a FIFO is written directly.
    direct = ::stat(at.c_str(), &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
    return at;
}

bool PartFile::fail(const std::string &what)
{
    m_error = what + ": " + std::strerror(errno);
    return false;
}

void PartFile::close()
{
    if (m_handle >= 0 && m_handle != STDOUT_FILENO)
        ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool PartFile::open()
{
    m_refusal = Refusal::None;
    if (m_direct) {
        // Direct targets exist already, so there is no O_CREAT; opening a FIFO for writing waits
        // for a reader.
        const int fd = m_target == "-" ? STDOUT_FILENO : ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return fail("Cannot write " + m_target);
        m_handle = fd;
        m_size = 0;
        return true;
    }
    // O_EXCL makes an existing .part fail with EEXIST instead of taking it over.
    const int fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EEXIST)
            return fail("Cannot write " + m_part);
        refuseIfPresent();
        return false;
    }
    m_handle = fd;
    m_size = 0;
    // Set before the lock, so remove() deletes the new file even when locking fails.
    m_created = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("Cannot lock " + m_part);
    // A file replaced keeps its permissions.
    if (struct stat status; ::stat(m_target.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        ::fchmod(fd, status.st_mode & 07777);
    return true;
}

bool PartFile::refuseIfPresent()
{
    if (m_direct)
        return false;
    struct stat status;
    // lstat, so a .part that is a dangling link still counts as present.
    if (::lstat(m_part.c_str(), &status) != 0)
        return false;
    // Held by a recording that runs, or left by one that did not finish.
    const int existing = ::open(m_part.c_str(), O_RDONLY | O_CLOEXEC);
    // A .part that cannot be opened, say for lack of permission, is treated as a leftover.
    if (existing < 0) {
        refuseExisting(0);
        return true;
    }
    // A shared lock fails with EWOULDBLOCK only while another descriptor holds the exclusive lock
    // of a running recording; closing the probe drops any lock it got.
    const bool held = ::flock(existing, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(existing);
    refuseExisting(held ? lockHolder(m_part) : 0);
    return true;
}

bool PartFile::write(std::string_view bytes)
{
    if (m_handle < 0)
        return false;
    const int fd = static_cast<int>(m_handle);
    const std::string &name = m_direct ? m_target : m_part;
    std::uint64_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and it
    // retries after a signal.
    while (written < bytes.size()) {
        const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_readerGone = errno == EPIPE;
            return fail("Cannot write " + (name == "-" ? std::string("standard output") : name));
        }
        written += static_cast<std::uint64_t>(got);
    }
    // Counted only once all bytes went, so after a failure the file may hold bytes past size(),
    // which truncate(size()) removes.
    m_size += written;
    return true;
}

bool PartFile::truncate(std::uint64_t size)
{
    if (m_handle < 0 || m_direct)
        return false;
    const int fd = static_cast<int>(m_handle);
    // ftruncate leaves the offset where it was; the seek moves it to the new end, or the next
    // write would leave a gap of zeros.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
        return fail("Cannot cut " + m_part + " back to its last whole record");
    m_size = size;
    return true;
}

bool PartFile::sync()
{
    if (m_handle < 0)
        return false;
    // fdatasync flushes the data and what is needed to read it back, such as the length.
    if (::fdatasync(static_cast<int>(m_handle)) != 0) {
        // A pipe or a terminal has nothing to sync.
        if (m_direct && (errno == EINVAL || errno == EROFS || errno == ENOTSUP))
            return true;
        return fail("Cannot write " + (m_direct ? m_target : m_part));
    }
    return true;
}

bool PartFile::renameOver()
{
    // Renamed while still open and locked: no other recording can take the
    // name in between.
    if (std::rename(m_part.c_str(), m_target.c_str()) != 0)
        return fail("Cannot rename " + m_part + " to " + m_target);
    m_created = false;
    m_placed = m_target;
    const int fd = static_cast<int>(m_handle);
    m_handle = -1;
    // close can report a write error held back until then, so that counts as a failed write.
    if (::close(fd) != 0)
        return fail("Cannot write " + m_target);
    return true;
}

bool PartFile::renameNoReplace(const std::string &path, bool &exists)
{
    exists = false;
    if (::renameat2(AT_FDCWD, m_part.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        exists = true;
        return fail("Cannot rename " + m_part + " to " + path);
    }
    // EINVAL or ENOSYS means the kernel or the file system has no RENAME_NOREPLACE.
    if (errno != EINVAL && errno != ENOSYS)
        return fail("Cannot rename " + m_part + " to " + path);
    // A file system without that kind of rename: a new link, then the old one goes.
    if (::link(m_part.c_str(), path.c_str()) == 0) {
        ::unlink(m_part.c_str());
        return true;
    }
    // link refuses an existing path with EEXIST, so no file is replaced on this path either.
    exists = errno == EEXIST;
    return fail("Cannot rename " + m_part + " to " + path);
}

void PartFile::removePart()
{
    ::unlink(m_part.c_str());
}

} // namespace recorder
