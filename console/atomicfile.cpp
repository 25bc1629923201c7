/*
 * Keeps the destination path. splitTarget calls abort, clears the error state, then splits the
 * path at its last separator into a folder (separator kept) and a name.
 */
#include "atomicfile.h"

#include <utility>

namespace console {

AtomicFile::AtomicFile(std::string target)
    : m_target(std::move(target))
{
}

AtomicFile::~AtomicFile()
{
    abort();
}

bool AtomicFile::splitTarget(const char *separators, std::string &folder, std::string &name)
{
    abort();
    m_failed = false;
    m_error.clear();
    const std::size_t slash = m_target.find_last_of(separators);
    folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    // A path ending in a separator, such as "out/", leaves no name and fails.
    if (name.empty()) {
        m_error = "Cannot write " + m_target + ": not a file name";
        m_failed = true;
        return false;
    }
    return true;
}

} // namespace console
