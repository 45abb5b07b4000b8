#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/TaskGroup.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace veltrana {
namespace {

// Work that is cancelled on the way out and needs several more turns of the loop to end.
QCoro::Task<> windDown(CancellationToken token, std::shared_ptr<int> steps)
{
    try {
        co_await bootClockSleep(std::chrono::hours(1), token);
    } catch (const CancellationError &) {
    }
    ++*steps;
    co_await yieldToEventLoop();
    ++*steps;
}

// The tests run outside any running event loop, as the application's exit does.
TEST(EventLoopDrain, EndsCancelledWorkAndDeferredDeletesOutsideTheLoop)
{
    CancellationSource cancellation;
    auto steps = std::make_shared<int>(0);
    QCoro::Task<> task = windDown(cancellation.token(), steps);
    static_cast<void>(task);
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();

    cancellation.cancel();
    // The resumption is queued, not run by cancel().
    EXPECT_EQ(*steps, 0);
    EXPECT_TRUE(drainEventLoop(std::chrono::seconds(5)));
    EXPECT_EQ(*steps, 2);
    EXPECT_TRUE(doomed.isNull());
}

TEST(EventLoopDrain, GivesUpAtItsLimitWhileWorkKeepsArriving)
{
    QTimer busy;
    busy.setInterval(0);
    int ticks = 0;
    QObject::connect(&busy, &QTimer::timeout, [&ticks] { ++ticks; });
    busy.start();
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(drainEventLoop(std::chrono::milliseconds(200)));
    EXPECT_GT(ticks, 1);
    EXPECT_LT(elapsed.elapsed(), 5000);
    busy.stop();
}

} // namespace
} // namespace veltrana
