/*
 * Answers the recorder's two platform questions on POSIX: whether standard error is a terminal,
 * and which folder holds a path.
 */
#include "platform.h"

#include <unistd.h>

namespace recorder::platform {

bool errorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A file at the root, such as "/log", lies in "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace recorder::platform
