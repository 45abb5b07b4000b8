/*
 * Checks against a real SerialQueue and real time that a task given to the deadline scheduler runs
 * on that queue, no sooner than its delay, and is dropped when the queue is destroyed first.
 */
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/input/InputDeadlineScheduler.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace veltrana {
namespace {

TEST(QueueDeadlineScheduler, RunsOnTheQueueNoEarlierThanAskedAndNotAfterTheQueueIsGone)
{
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.input"));
    auto scheduler = makeQueueDeadlineScheduler(queue->context());
    QSemaphore ran;
    std::atomic<bool> onQueue = false;
    std::atomic<qint64> elapsedMs = -1;
    QElapsedTimer clock;
    clock.start();
    queue->dispatch([&] {
        scheduler->scheduleAfter(std::chrono::milliseconds(17), [&] {
            onQueue = queue->isCurrent();
            elapsedMs = clock.elapsed();
            ran.release();
        });
    });
    ASSERT_TRUE(ran.tryAcquire(1, 5000));
    EXPECT_TRUE(onQueue);
    EXPECT_GE(elapsedMs.load(), 17);

    std::atomic<bool> late = false;
    queue->dispatch([&] { scheduler->scheduleAfter(std::chrono::milliseconds(50), [&] { late = true; }); });
    // Destroyed well before the 50 ms are up; the 80 ms sleep then outlasts the deadline, so a
    // surviving timer would have set late.
    queue.reset();
    QThread::msleep(80);
    EXPECT_FALSE(late);
}

} // namespace
} // namespace veltrana
