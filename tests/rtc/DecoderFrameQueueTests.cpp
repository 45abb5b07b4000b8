#include "VeltranaPhone/rtc/DecoderFrameQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace veltrana::rtc {
namespace {

EncodedVideoFrame unit(std::uint32_t timestamp)
{
    EncodedVideoFrame frame;
    frame.data = {0, 0, 1};
    frame.rtpTimestamp = timestamp;
    return frame;
}

template<typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A decoder stuck on one frame: what arrives meanwhile keeps only the newest few, oldest dropped
// first, the survivor after the gap marked as following a loss, and a key frame asked for.
TEST(DecoderFrameQueueTest, FallingBehindDropsTheOldestAndAsksForAKeyFrame)
{
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, bool>> decoded;
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::atomic<int> keyFrameRequests{0};
    DecoderFrameQueue queue(
        [&](const EncodedVideoFrame &frame) {
            holding = holding || frame.rtpTimestamp == 0;
            while (frame.rtpTimestamp == 0 && !release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard guard(lock);
            decoded.emplace_back(frame.rtpTimestamp, frame.afterLoss);
        },
        [&] { ++keyFrameRequests; }, 3);
    queue.push(unit(0));
    ASSERT_TRUE(eventually([&] { return bool(holding); }));
    for (std::uint32_t t = 1; t <= 6; ++t)
        queue.push(unit(t));
    EXPECT_EQ(queue.droppedFrames(), 3u);
    EXPECT_EQ(keyFrameRequests, 3);
    release = true;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return decoded.size() == 4;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(decoded, (std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {4, true}, {5, false}, {6, false}}));
}

TEST(DecoderFrameQueueTest, KeepingUpDropsNothing)
{
    std::atomic<int> decoded{0};
    DecoderFrameQueue queue([&](const EncodedVideoFrame &) { ++decoded; }, [] { FAIL() << "no key frame needed"; });
    for (std::uint32_t t = 0; t < 50; ++t) {
        queue.push(unit(t));
        ASSERT_TRUE(eventually([&] { return decoded == int(t + 1); }));
    }
    EXPECT_EQ(queue.droppedFrames(), 0u);
}

} // namespace
} // namespace veltrana::rtc
