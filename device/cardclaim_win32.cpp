// The card lock on Windows: a named mutex per card. The system abandons a
// mutex whose owner ends, however it ends, and the next wait takes it. The
// holder's name and process id lie in a small named file mapping beside it,
// which lives as long as the holder keeps it open.
#include "cardclaim.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace device {

struct CardClaim::Lock
{
    HANDLE mutex = nullptr;
    DWORD owner = 0;          ///< the thread that owns the mutex
    HANDLE holder = nullptr;  ///< the holder's name, for refused openers; may be null
};

void CardClaim::LockDeleter::operator()(Lock *lock) const
{
    // A mutex belongs to the thread that took it; from another thread,
    // closing the last handle ends it all the same.
    if (GetCurrentThreadId() == lock->owner)
        ReleaseMutex(lock->mutex);
    CloseHandle(lock->mutex);
    if (lock->holder)
        CloseHandle(lock->holder);
    delete lock;
}

namespace {

/// Bytes of the holder's mapping: a name and a process id, NUL-terminated.
constexpr DWORD holderBytes = 256;

/// An ASCII object name as the W functions take it.
std::wstring objectName(const std::string &name)
{
    return std::wstring(name.begin(), name.end());
}

/// Handles the programs this one starts do not get.
SECURITY_ATTRIBUTES notInherited()
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = FALSE;
    return attributes;
}

void writeHolder(HANDLE mapping, const std::string &text)
{
    void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, holderBytes);
    if (!view)
        return;
    const std::size_t length = std::min<std::size_t>(text.size(), holderBytes - 1);
    std::memcpy(view, text.data(), length);
    static_cast<char *>(view)[length] = '\0';
    UnmapViewOfFile(view);
}

std::string readHolder(const std::wstring &name)
{
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping)
        return {};
    std::string text;
    if (const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, holderBytes)) {
        const char *bytes = static_cast<const char *>(view);
        text.assign(bytes, std::find(bytes, bytes + holderBytes, '\0'));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return text;
}

} // namespace

CardClaim CardClaim::claim(std::int32_t index, const std::string &holder)
{
    const std::string card = "zk583-card-" + std::to_string(index);
    SECURITY_ATTRIBUTES attributes = notInherited();
    HANDLE mutex = CreateMutexW(&attributes, FALSE, objectName("Global\\" + card).c_str());
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = CreateMutexW(&attributes, FALSE, objectName("Local\\" + card).c_str());
    if (!mutex)
        return unlocked();

    const std::wstring holderName = objectName("Local\\" + card + "-holder");
    const DWORD waited = WaitForSingleObject(mutex, 0);
    // WAIT_ABANDONED: the holder ended without letting go, and this process has the card now.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        CardClaim claim = unlocked();
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                            holderBytes, holderName.c_str());
        if (mapping)
            writeHolder(mapping, holderText(holder, GetCurrentProcessId()));
        claim.m_lock.reset(new Lock{mutex, GetCurrentThreadId(), mapping});
        return claim;
    }
    CloseHandle(mutex);
    if (waited != WAIT_TIMEOUT)
        return unlocked();
    // The holder writes its name just after taking the mutex: a line that is
    // not whole yet is read again for a few milliseconds, no longer.
    std::string name;
    long long processId = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (parseHolderText(readHolder(holderName), name, processId))
            break;
        name.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CardClaim claim;
    claim.m_refusal = refusalText(index, name, processId);
    return claim;
}

} // namespace device
