#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace veltrana::testing {

// Sleeps in the event loop until `done` holds or `timeout` has gone by, and says whether it holds.
// processEvents(flags, ms) ignores WaitForMoreEvents and spins a core for the whole wait; this
// blocks in the dispatcher instead and wakes for every event, and at least every `poll` for
// conditions that other threads change without posting an event here.
template <typename Predicate>
bool processEventsUntil(Predicate done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    if (done())
        return true;
    const QDeadlineTimer deadline(timeout);
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(poll);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (done())
            return true;
    }
    return done();
}

// Lets the event loop run for `time` without burning a core.
inline void processEventsFor(std::chrono::milliseconds time)
{
    (void)processEventsUntil([] { return false; }, time);
}

} // namespace veltrana::testing
