#include "VeltranaPhone/core/FreedMemoryReturn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

#if defined(__GLIBC__)
// Pictures are made on one thread and let go of on another, round after round: with the policy,
// none of their memory stays behind in the heaps once they are freed.
TEST(LargeBlocks, GoBackToTheSystemWhenFreedOnAnotherThreadRoundAfterRound)
{
    giveLargeBlocksTheirOwnPages(256 * 1024);
    constexpr std::size_t pictureBytes = 512 * 1024;
    constexpr int perRound = 8;
    const auto keptFree = [] { return mallinfo2().fordblks; };
    const auto ownPages = [] { return mallinfo2().hblkhd; };
    const std::size_t freeBefore = keptFree();
    const std::size_t pagesBefore = ownPages();
    for (int round = 0; round < 3; ++round) {
        std::vector<void *> pictures;
        std::thread decoder([&] {
            for (int i = 0; i < perRound; ++i) {
                void *picture = std::malloc(pictureBytes);
                ASSERT_NE(picture, nullptr);
                std::memset(picture, round + 1, pictureBytes);
                pictures.push_back(picture);
            }
        });
        decoder.join();
        EXPECT_GE(ownPages(), pagesBefore + perRound * pictureBytes) << "round " << round;
        for (void *picture : pictures)
            std::free(picture);
        EXPECT_LT(ownPages(), pagesBefore + pictureBytes) << "round " << round;
        EXPECT_LT(keptFree(), freeBefore + pictureBytes) << "round " << round;
    }
}
#endif

} // namespace
