#include "platform.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace recorder::platform {

bool errorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool raiseThreadPriority()
{
    // A low real-time priority: above every ordinary process, below the
    // system's own real-time threads.
    sched_param parameter{};
    parameter.sched_priority = 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace recorder::platform
