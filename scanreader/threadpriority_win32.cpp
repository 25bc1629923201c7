/*
 * Raises the calling thread to time-critical priority; true when Windows grants it.
 */
#include "threadpriority.h"

#include <windows.h>

namespace scanreader {

bool raiseThreadPriority()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

} // namespace scanreader
