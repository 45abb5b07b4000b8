#pragma once

#include <chrono>

class QObject;

namespace veltrana {

// Delivers what is already due on this thread's event loop, without waiting for anything new:
// a cancelled coroutine resumes through a queued call, so work whose owner cancelled it on the
// way out ends only once the loop runs again, and after the application's own loop has returned
// nothing else would run it. Rounds go on while a round still delivered something (work that
// ends may post more), up to `limit`. True when the loop became idle within the limit.
// The thread must have an event dispatcher (it has, once a QCoreApplication exists).
bool drainEventLoop(std::chrono::milliseconds limit);

// The parent of the objects the whole process shares (the shared clients, the artwork pipeline,
// the persistence store): a child of the application object, made on first use. Main thread.
// Parented to the application object itself they would go only once it is going, after its
// loop has delivered its last event: the work they cancel as they go (a reply in flight, a
// sleeping step) would never resume, and its frames, replies and TLS connections would outlive
// the process's objects.
QObject *applicationScope();

// Drains the loop, deletes the objects of the application scope in the order they were made, and
// drains it again so that the work they cancelled ends; `limit` bounds both drains together. An
// object asked for afterwards starts a new scope. True when the loop became idle each time.
bool endApplicationScope(std::chrono::milliseconds limit);

// Ends the application scope when it goes. Declared right after the application object, it goes
// after every object declared below it and before the application object, which is when the
// shared objects go and the work they all cancelled is left to end.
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
