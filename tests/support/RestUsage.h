#pragma once

#include <sys/resource.h>

namespace veltrana::testing {

// How often the calling thread has gone to sleep and woken again.
inline long threadWakeups()
{
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

// CPU time of the whole process (every thread: the render loop's, the workers'), in microseconds.
inline long long processCpuMicroseconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    const auto micro = [](const timeval &t) { return (long long)t.tv_sec * 1'000'000 + t.tv_usec; };
    return micro(usage.ru_utime) + micro(usage.ru_stime);
}

} // namespace veltrana::testing
