/*
 * Sleeps by turning a single-shot QTimer into an AsyncResult that the coroutine awaits, and packs
 * that sleep with the UTC clock and random ids.
 */
#include "VeltranaPhone/core/TimeSource.h"

#include "VeltranaPhone/core/AsyncResult.h"

#include <QTimer>

namespace veltrana {

QCoro::Task<void> systemSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    AsyncResult<void> elapsed;
    // Lives in the coroutine's frame: when a fired token ends the wait, the timer is destroyed
    // with it and cannot fire later.
    QTimer timer;
    timer.setSingleShot(true);
    // Coarse timers may fire 5% early; callers compare deadlines against `now`, so be precise.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [elapsed]() mutable { elapsed.setValue(); });
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    co_await elapsed.wait(std::move(token));
}

TimeSource TimeSource::system()
{
    return TimeSource{
        [] { return QDateTime::currentDateTimeUtc(); },
        [](std::chrono::milliseconds duration, CancellationToken token) {
            return systemSleep(duration, std::move(token));
        },
        [] { return QUuid::createUuid(); },
    };
}

} // namespace veltrana
