/*
 * Checks that posted closures run later, on the thread that owns the queue, and that closing or
 * destroying the queue discards what is still pending. Each test posts work, then pumps the
 * owner's events with drainEvents and looks at what ran.
 */
#include "VeltranaPhone/rtc/EventQueue.h"

#include "tests/support/TaskTesting.h"

#include <QThread>
#include <gtest/gtest.h>

#include <thread>

using namespace veltrana::rtc;
using veltrana::testing::drainEvents;

TEST(EventQueue, runsWorkFromOtherThreadsOnTheOwnerThreadInOrder)
{
    EventQueue queue;
    std::vector<int> seen;
    std::vector<QThread *> threads;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i)
            queue.post([&, i] {
                seen.push_back(i);
                threads.push_back(QThread::currentThread());
            });
    });
    // Joining first means all 100 posts are done, so an empty list proves that none ran early.
    producer.join();
    EXPECT_TRUE(seen.empty()) << "work must not run inside post()";
    drainEvents();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    for (auto *thread : threads)
        EXPECT_EQ(thread, QThread::currentThread());
}

TEST(EventQueue, closeDropsPendingAndLaterWork)
{
    EventQueue queue;
    int runs = 0;
    queue.post([&] { ++runs; });
    queue.close();
    queue.post([&] { ++runs; });
    drainEvents();
    EXPECT_EQ(runs, 0);
}

TEST(EventQueue, ownerMayCloseAndDestroyTheQueueFromInsideItsOwnEvent)
{
    auto queue = std::make_unique<EventQueue>();
    int runs = 0;
    queue->post([&] {
        ++runs;
        queue.reset();
    });
    // Still pending when the first closure destroys the queue, so it must be dropped and runs
    // stays at 1.
    queue->post([&] { ++runs; });
    drainEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(queue, nullptr);
}

// Posts race close() here, while the reset waits until the producer has been joined, because the
// producer still uses the raw pointer.
TEST(EventQueue, postsRacingDestructionNeverRunAfterIt)
{
    for (int round = 0; round < 20; ++round) {
        auto queue = std::make_unique<EventQueue>();
        std::atomic<int> runsAfterClose{0};
        std::atomic<bool> closed{false};
        std::atomic<bool> stop{false};
        auto *raw = queue.get();
        std::thread producer([&] {
            while (!stop)
                raw->post([&] {
                    if (closed)
                        ++runsAfterClose;
                });
        });
        drainEvents(1);
        raw->close();
        // Set only after close() returns, so a closure that sees it true ran too late.
        closed = true;
        stop = true;
        producer.join();
        queue.reset();
        drainEvents();
        EXPECT_EQ(runsAfterClose, 0);
    }
}
