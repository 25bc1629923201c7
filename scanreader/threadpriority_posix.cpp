#include "threadpriority.h"

#include <pthread.h>
#include <sched.h>

namespace scanreader {

bool raiseThreadPriority()
{
    // A low real-time priority: above every ordinary process, below the
    // system's own real-time threads.
    sched_param parameter{};
    parameter.sched_priority = 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

} // namespace scanreader
