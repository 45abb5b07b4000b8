#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/input/MonotonicSamplerTimer.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace veltrana {
namespace {

// The real timer on a queue thread: it ticks, can be stopped from inside its own tick, and then
// stays silent. Bounded by a generous wait; the period's accuracy is measured in bench/.
TEST(MonotonicSamplerTimer, TicksOnItsThreadAndStopsFromInsideATick)
{
    SerialQueue queue(QStringLiteral("com.veltrana.input"));
    MonotonicSamplerTimer timer;
    std::atomic<int> ticks = 0;
    std::atomic<bool> onQueue = true;
    QSemaphore stopped;
    QMetaObject::invokeMethod(queue.context(), [&] {
        timer.start(std::chrono::nanoseconds(1'000'000), [&] {
            onQueue = onQueue && queue.isCurrent();
            if (++ticks == 3) {
                timer.stop();
                stopped.release();
            }
        });
    }, Qt::BlockingQueuedConnection);

    ASSERT_TRUE(stopped.tryAcquire(1, 5000));
    QThread::msleep(20);
    QMetaObject::invokeMethod(queue.context(), [] {}, Qt::BlockingQueuedConnection);
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(onQueue.load());
    bool active = true;
    QMetaObject::invokeMethod(queue.context(), [&] { active = timer.isActive(); }, Qt::BlockingQueuedConnection);
    EXPECT_FALSE(active);
}

} // namespace
} // namespace veltrana
