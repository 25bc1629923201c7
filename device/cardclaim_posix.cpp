// The card lock on Linux: flock() on one file per card in the lock folder.
// The system drops a flock when the last descriptor of its open file goes,
// so a holder that is killed leaves the card free.
#include "cardclaim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace device {

struct CardClaim::Lock
{
    int descriptor = -1;
    bool writable = false;
};

void CardClaim::LockDeleter::operator()(Lock *lock) const
{
    // A holder that ends as it should leaves no name behind; closing the
    // descriptor lets go of the lock.
    if (lock->writable && ftruncate(lock->descriptor, 0) != 0) {
        // The name stays; the next holder writes over it.
    }
    close(lock->descriptor);
    delete lock;
}

namespace {

/// The lock file of card index: in $ZK583_LOCK_DIR, else in the machine's
/// folder for device locks.
std::string lockPath(std::int32_t index)
{
    const char *folder = std::getenv("ZK583_LOCK_DIR");
    if (folder && *folder)
        return std::string(folder) + "/card-" + std::to_string(index) + ".lock";
    return "/run/lock/zk583-card-" + std::to_string(index) + ".lock";
}

/// Opens the lock file at path, creating it readable and writable by every
/// user; -1 when it cannot be had.
int openLockFile(const std::string &path, bool &writable)
{
    // Never through a link, nor into a pipe left in a shared folder.
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // An existing file is opened without O_CREAT: in a sticky folder the
        // system refuses O_CREAT on another user's file even when it is writable.
        writable = true;
        int descriptor = open(path.c_str(), O_RDWR | flags);
        if (descriptor < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // Another user's file that this one cannot write: a lock all the same.
            writable = false;
            descriptor = open(path.c_str(), O_RDONLY | flags);
        }
        if (descriptor >= 0)
            return descriptor;
        if (errno != ENOENT)
            return -1;
        writable = true;
        descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        if (descriptor >= 0) {
            // Whatever this process's umask, the next program may be another user's.
            if (fchmod(descriptor, 0666) != 0) {
                // Then only this user's programs take the card after this one.
            }
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
        // Another program made it between the two opens: open that one.
    }
    return -1;
}

std::string readAll(int descriptor)
{
    char buffer[512];
    const ssize_t length = pread(descriptor, buffer, sizeof buffer, 0);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

bool processExists(long long processId)
{
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

} // namespace

CardClaim CardClaim::claim(std::int32_t index, const std::string &holder)
{
    bool writable = false;
    const int descriptor = openLockFile(lockPath(index), writable);
    struct stat status{};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (descriptor >= 0)
            close(descriptor);
        return unlocked();
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        CardClaim claim = unlocked();
        claim.m_lock.reset(new Lock{descriptor, writable});
        if (writable) {
            const std::string text = holderText(holder, getpid());
            if (ftruncate(descriptor, 0) != 0
                || pwrite(descriptor, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
                // Held all the same; a refused opener then names no program.
            }
        }
        return claim;
    }
    if (errno != EWOULDBLOCK) {
        // A folder whose files take no locks (some network file systems).
        close(descriptor);
        return unlocked();
    }
    // The holder writes its name just after taking the lock: a line that is
    // not whole yet is read again for a few milliseconds, no longer.
    std::string name;
    long long processId = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (parseHolderText(readAll(descriptor), name, processId))
            break;
        name.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(descriptor);
    // A name left by a holder that has ended (the file could not be written
    // by the program that holds it now) names nobody.
    if (!name.empty() && !processExists(processId))
        name.clear();
    CardClaim claim;
    claim.m_refusal = refusalText(index, name, processId);
    return claim;
}

} // namespace device
