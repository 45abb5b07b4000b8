#include "VeltranaPhone/core/FreedMemoryReturn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace veltrana;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds, for at most `limit`.
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

TEST(FreedMemoryReturn, GivesBackOffTheMainThreadOncePerDelayWhileFreesGoOnAndNeverAtRest)
{
    std::atomic<int> givenBack = 0;
    std::atomic<bool> onMainThread = false;
    QThread *const mainThread = QThread::currentThread();
    FreedMemoryReturn freed(60ms, [&] {
        onMainThread = QThread::currentThread() == mainThread;
        ++givenBack;
    });
    EXPECT_FALSE(freed.isWaiting()) << "nothing runs before anything was freed";

    // Frees without a pause, for about four delays: a few trims, not one per free nor none.
    QElapsedTimer churn;
    churn.start();
    int frees = 0;
    while (churn.elapsed() < 240) {
        freed.noteFreed();
        ++frees;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    ASSERT_TRUE(spinUntil([&] { return givenBack > 0; }, 2s));
    EXPECT_GE(givenBack, 1);
    EXPECT_LE(givenBack, 5) << frees << " frees";
    EXPECT_FALSE(onMainThread);

    spinUntil([&] { return !freed.isWaiting(); }, 2s);
    // The last delay's give-back may still be on its way through the pool.
    QThreadPool::globalInstance()->waitForDone(2000);
    const int afterChurn = givenBack;
    EXPECT_FALSE(spinUntil([&] { return givenBack > afterChurn; }, 200ms)) << "nothing at rest";
    freed.noteFreed();
    EXPECT_TRUE(spinUntil([&] { return givenBack == afterChurn + 1; }, 2s)) << "the next free is given back too";
}

} // namespace
