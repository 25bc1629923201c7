/*
 * Answers the recorder's two platform questions on Windows, accepting either slash as the
 * separator.
 */
#include "platform.h"

#include <windows.h>

namespace recorder::platform {

bool errorIsTerminal()
{
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so a redirected standard error counts as
    // no terminal.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        // "C:name" lies in drive C's current folder.
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "." : ".";
    }
    // Root folders keep their separator: "\x" gives "\" and "C:\x" gives "C:\".
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

} // namespace recorder::platform
