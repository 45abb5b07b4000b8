#pragma once

#include <chrono>

namespace veltrana {

// Delivers what is already due on this thread's event loop, without waiting for anything new:
// a cancelled coroutine resumes through a queued call, so work whose owner cancelled it on the
// way out ends only once the loop runs again, and after the application's own loop has returned
// nothing else would run it. Rounds go on while a round still delivered something (work that
// ends may post more), up to `limit`. True when the loop became idle within the limit.
// The thread must have an event dispatcher (it has, once a QCoreApplication exists).
bool drainEventLoop(std::chrono::milliseconds limit);

// Drains the loop when it goes. Declared right after the application object, it goes after
// every object declared below it and before the application object, which is when the work
// those objects cancelled is left to end.
class EventLoopDrainAtExit
{
public:
    explicit EventLoopDrainAtExit(std::chrono::milliseconds limit) : m_limit(limit) {}
    ~EventLoopDrainAtExit();
    EventLoopDrainAtExit(const EventLoopDrainAtExit &) = delete;
    EventLoopDrainAtExit &operator=(const EventLoopDrainAtExit &) = delete;

private:
    std::chrono::milliseconds m_limit;
};

} // namespace veltrana
