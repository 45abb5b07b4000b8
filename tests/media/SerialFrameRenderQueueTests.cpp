#include "VeltranaPhone/media/SerialFrameRenderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

// Blocks run in the order given; timed ones by deadline, never before it, and equal deadlines in
// the order given, with immediate blocks going ahead of any deadline still to come.
TEST(SerialFrameRenderQueue, RunsBlocksInOrderAndTimedOnesByDeadlineNeverEarly)
{
    SerialFrameRenderQueue queue;
    std::mutex lock;
    std::vector<std::pair<char, std::uint64_t>> ran;
    const auto record = [&](char name) {
        return [&, name] {
            const std::uint64_t now = queue.uptimeNanoseconds();
            std::lock_guard guard(lock);
            ran.emplace_back(name, now);
        };
    };
    std::promise<void> done;
    const std::uint64_t start = queue.uptimeNanoseconds();
    const std::uint64_t later = start + 20'000'000;
    const std::uint64_t sooner = start + 8'000'000;
    queue.dispatchAt(later, record('c'));
    queue.dispatchAt(later, record('d'));
    queue.dispatchAt(sooner, record('b'));
    queue.dispatchAt(start - 1, record('a')); // already due: runs as if dispatched now
    queue.dispatch(record('A'));
    queue.dispatchAt(later, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);

    std::lock_guard guard(lock);
    std::string order;
    for (const auto &[name, at] : ran)
        order += name;
    EXPECT_EQ(order, "aAbcd");
    EXPECT_GE(ran[2].second, sooner);
    EXPECT_GE(ran[3].second, later);
    EXPECT_GE(ran[4].second, later);
}

// The renderer's last owner can be a block on the queue itself: the queue then ends without
// waiting for its own thread, and what is still pending never runs.
TEST(SerialFrameRenderQueue, EndsFromInsideItsOwnBlock)
{
    auto queue = std::make_shared<SerialFrameRenderQueue>();
    std::promise<void> lettingGo;
    std::promise<void> released;
    std::atomic<bool> pendingRan{false};
    std::weak_ptr<SerialFrameRenderQueue> weak = queue;
    queue->dispatch([held = queue, letGo = lettingGo.get_future().share(), &released]() mutable {
        EXPECT_TRUE(held->isCurrent());
        letGo.wait(); // the test's own reference is gone: this block's is the last
        held.reset();
        released.set_value();
    });
    queue->dispatchAt(queue->uptimeNanoseconds() + 50'000'000, [&pendingRan] { pendingRan = true; });
    queue.reset();
    lettingGo.set_value();
    ASSERT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(weak.expired());
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(pendingRan);
}

} // namespace
} // namespace veltrana
