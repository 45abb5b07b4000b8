/*
 * Folds the monotonic clock's seconds and nanoseconds into one count: 2 s and 5 ns give
 * 2000000005.
 */
#include "VeltranaPhone/gfn/input/Uptime.h"

#include <ctime>

namespace veltrana {

std::uint64_t monotonicUptimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000ull + std::uint64_t(now.tv_nsec);
}

} // namespace veltrana
