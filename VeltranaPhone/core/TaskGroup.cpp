/*
 * Yields through a zero-length systemSleep, so the caller resumes from a timer event.
 */
#include "VeltranaPhone/core/TaskGroup.h"

#include "VeltranaPhone/core/TimeSource.h"

namespace veltrana {

QCoro::Task<void> yieldToEventLoop()
{
    co_await systemSleep(std::chrono::milliseconds(0));
}

} // namespace veltrana
