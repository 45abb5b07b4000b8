#include "VeltranaPhone/rtc/DecoderFrameQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// A decoder that sticks on frame 0 until released, and what reached it.
struct StuckDecoder
{
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, bool>> decoded;
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::atomic<int> keyFrameRequests{0};

    std::unique_ptr<DecoderFrameQueue> queue(std::chrono::milliseconds maximumWait)
    {
        auto made = std::make_unique<DecoderFrameQueue>(
            [this](const EncodedVideoFrame &frame) {
                holding = holding || frame.rtpTimestamp == 0;
                while (frame.rtpTimestamp == 0 && !release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard guard(lock);
                decoded.emplace_back(frame.rtpTimestamp, frame.afterLoss);
                return true;
            },
            [this] { ++keyFrameRequests; }, 3, maximumWait);
        made->push(unit(0));
        EXPECT_TRUE(eventually([&] { return bool(holding); }));
        return made;
    }

    std::vector<std::pair<std::uint32_t, bool>> releaseAndWaitFor(std::size_t count)
    {
        release = true;
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return decoded.size() == count;
        }));
        std::lock_guard guard(lock);
        return decoded;
    }
};

// A decoder stuck on one frame: what arrives meanwhile keeps only the newest few, oldest dropped
// first, the survivor after the gap marked as following a loss, and a key frame asked for.
TEST(DecoderFrameQueueTest, FallingBehindDropsTheOldestAndAsksForAKeyFrame)
{
    StuckDecoder decoder;
    auto queue = decoder.queue(std::chrono::milliseconds(0));
    for (std::uint32_t t = 1; t <= 6; ++t)
        queue->push(unit(t));
    EXPECT_EQ(queue->droppedFrames(), 3u);
    EXPECT_EQ(decoder.keyFrameRequests, 3);
    EXPECT_EQ(decoder.releaseAndWaitFor(4),
              (std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {4, true}, {5, false}, {6, false}}));
}

// The frames a jitter buffer held back for a retransmitted packet come all at once: they are
// decoded, every one in order, and nothing asks for a key frame. Only a decoder that stays behind
// past the wait loses frames.
TEST(DecoderFrameQueueTest, ABurstIsDecodedWholeAndOnlyAStallDrops)
{
    StuckDecoder decoder;
    auto queue = decoder.queue(std::chrono::milliseconds(40));
    for (std::uint32_t t = 1; t <= 8; ++t)
        queue->push(unit(t));
    EXPECT_EQ(queue->droppedFrames(), 0u) << "a burst is no stall";
    EXPECT_EQ(decoder.keyFrameRequests, 0);

    // Still stuck when the next frame comes: the stale ones go, three stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue->push(unit(9));
    EXPECT_EQ(queue->droppedFrames(), 6u);
    EXPECT_EQ(decoder.keyFrameRequests, 1);
    EXPECT_EQ(decoder.releaseAndWaitFor(4),
              (std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {7, true}, {8, false}, {9, false}}));
}

TEST(DecoderFrameQueueTest, BurstsPastTheLimitDropAtOnce)
{
    StuckDecoder decoder;
    auto queue = decoder.queue(std::chrono::hours(1));
    for (std::uint32_t t = 1; t <= DecoderFrameQueue::burstLimit + 5; ++t)
        queue->push(unit(t));
    EXPECT_EQ(queue->droppedFrames(), 5u);
    EXPECT_EQ(decoder.keyFrameRequests, 5);
    EXPECT_EQ(decoder.releaseAndWaitFor(DecoderFrameQueue::burstLimit + 1).back().first, DecoderFrameQueue::burstLimit + 5);
}

// A burst of 30 fps frames is decoded two thirds of a frame apart, every one of them: the screen
// sees each, and the delay the burst brought shrinks back. A burst longer than the pacer's
// longest delay keeps its spacing to the end: a frame cannot overtake the ones ahead of it in the
// queue, so made due at once it would only reach the screen right behind the one before.
TEST(DecoderFrameQueueTest, ABurstIsSpreadOut)
{
    for (const std::uint32_t frames : {5u, 12u}) {
        SCOPED_TRACE(frames);
        std::mutex lock;
        std::vector<std::chrono::steady_clock::time_point> times;
        DecoderFrameQueue queue(
            [&](const EncodedVideoFrame &) {
                std::lock_guard guard(lock);
                times.push_back(std::chrono::steady_clock::now());
                return true;
            },
            [] { FAIL() << "no key frame needed"; });
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t t = 0; t < frames; ++t)
            queue.push(unit(t * 3000), true);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return times.size() == frames;
        }));
        EXPECT_EQ(queue.droppedFrames(), 0u);
        std::lock_guard guard(lock);
        const auto earliestTurn = [&](std::size_t i) { return start + std::chrono::microseconds(22000 * i); };
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i], earliestTurn(i)) << "frame " << i;
            // A frame woken late on a busy machine narrows its gap to the next one, which still
            // keeps its own turn; every frame that came on time leaves the next its spacing.
            if (times[i - 1] - earliestTurn(i - 1) < std::chrono::milliseconds(5)) {
                EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(15)) << "frame " << i;
            }
        }
    }
}

// A burst longer than the limit: the frames left take the turns of those dropped ahead of them,
// so the decoder goes on at the burst's spacing. Kept to their own turns, the first survivor
// would wait as long as the dropped frames would have taken (here 20 spacings), and a burst that
// kept coming faster than its spacing would be dropped frame by frame with none decoded.
TEST(DecoderFrameQueueTest, FramesLeftByABurstPastTheLimitTakeTheDroppedOnesTurns)
{
    constexpr std::uint32_t frames = DecoderFrameQueue::burstLimit + 20;
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> times;
    std::atomic<int> keyFrameRequests{0};
    DecoderFrameQueue queue(
        [&](const EncodedVideoFrame &frame) {
            std::lock_guard guard(lock);
            times.emplace_back(frame.rtpTimestamp, std::chrono::steady_clock::now());
            return true;
        },
        [&] { ++keyFrameRequests; });
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t t = 0; t < frames; ++t)
        queue.push(unit(t * 3000), true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !times.empty() && times.back().first == (frames - 1) * 3000;
    }));
    std::lock_guard guard(lock);
    // The first frame may have gone to the decoder before the burst filled the queue.
    ASSERT_GE(times.size(), std::size_t(DecoderFrameQueue::burstLimit));
    EXPECT_EQ(times.size() + queue.droppedFrames(), frames);
    EXPECT_GT(keyFrameRequests, 0);
    EXPECT_LT(times[1].second - start, std::chrono::milliseconds(250)) << "waited for the dropped frames' turns";
    // Still spread out: the turns are the burst's own, one spacing after another.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i].second - start, std::chrono::microseconds(22000 * i)) << "frame " << i;
}

// Frames the decoder turns down (deltas while it waits for the key frame it asked for) reach no
// screen: each hands its turn on, so the key frame behind them is decoded at once, not after a
// burst's spacing for each of them, and the frames after it keep their spacing.
TEST(DecoderFrameQueueTest, FramesThatShowNothingHandTheirTurnOn)
{
    constexpr std::uint32_t refused = 15;
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> shown;
    DecoderFrameQueue queue(
        [&](const EncodedVideoFrame &frame) {
            if (frame.rtpTimestamp < refused * 3000)
                return false;
            std::lock_guard guard(lock);
            shown.emplace_back(frame.rtpTimestamp / 3000, std::chrono::steady_clock::now());
            return true;
        },
        [] { FAIL() << "nothing dropped"; });
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t t = 0; t < refused + 3; ++t)
        queue.push(unit(t * 3000), true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return shown.size() == 3;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(shown[0].first, refused);
    EXPECT_LT(shown[0].second - start, std::chrono::milliseconds(150)) << "waited for the refused frames' turns";
    EXPECT_GE(shown[1].second - shown[0].second, std::chrono::milliseconds(15));
    EXPECT_GE(shown[2].second - start, std::chrono::microseconds(44000));
}

// A unit without a timestamp of its own in the middle of a burst goes on right behind the one
// before it, and the burst keeps its spacing around it.
TEST(DecoderFrameQueueTest, AUnitWithoutATimestampLeavesTheBurstSpacingAlone)
{
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> times;
    DecoderFrameQueue queue(
        [&](const EncodedVideoFrame &frame) {
            std::lock_guard guard(lock);
            times.emplace_back(frame.rtpTimestamp, std::chrono::steady_clock::now());
            return true;
        },
        [] { FAIL() << "no key frame needed"; });
    const auto start = std::chrono::steady_clock::now();
    queue.push(unit(90000), true);
    queue.push(unit(93000), true);
    EncodedVideoFrame untimed = unit(0);
    untimed.rtpTimestampKnown = false;
    queue.push(std::move(untimed), true);
    queue.push(unit(96000), true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return times.size() == 4;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(times[2].first, 0u);
    EXPECT_GE(times[1].second - start, std::chrono::microseconds(22000));
    // Two steps of the burst's spacing after the first frame, not one step after the untimed unit.
    EXPECT_GE(times[3].second - start, std::chrono::microseconds(44000));
}

TEST(DecoderFrameQueueTest, KeepingUpDropsNothing)
{
    std::atomic<int> decoded{0};
    DecoderFrameQueue queue(
        [&](const EncodedVideoFrame &) {
            ++decoded;
            return true;
        },
        [] { FAIL() << "no key frame needed"; });
    for (std::uint32_t t = 0; t < 50; ++t) {
        queue.push(unit(t));
        ASSERT_TRUE(eventually([&] { return decoded == int(t + 1); }));
    }
    EXPECT_EQ(queue.droppedFrames(), 0u);
}

// Which thread decoded each frame, and whether it was the one that pushed it.
struct ThreadRecordingDecoder
{
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::thread::id>> decoded;
    std::chrono::milliseconds takes{0};

    DecoderFrameQueue::Decode decode()
    {
        return [this](const EncodedVideoFrame &frame) {
            std::this_thread::sleep_for(takes);
            std::lock_guard guard(lock);
            decoded.emplace_back(frame.rtpTimestamp, std::this_thread::get_id());
            return true;
        };
    }
    bool waitFor(std::size_t count)
    {
        return eventually([&] {
            std::lock_guard guard(lock);
            return decoded.size() >= count;
        });
    }
};

// 60 fps, decoding well inside a frame: after the first frame (no decode time known yet) each is
// decoded by the thread that brought it. A decoder that takes more than half the spacing sends the
// next frames back to the queue's thread, where a decoder that falls behind loses the oldest.
TEST(DecoderFrameQueueTest, AnIdleQueueBehindAFastDecoderDecodesOnThePushingThread)
{
    ThreadRecordingDecoder decoder;
    DecoderFrameQueue queue(decoder.decode(), [] {});
    const auto pusher = std::this_thread::get_id();
    for (std::uint32_t t = 0; t < 4; ++t) {
        queue.push(unit(t * 1500));
        ASSERT_TRUE(decoder.waitFor(t + 1));
    }
    decoder.takes = std::chrono::milliseconds(12);
    queue.push(unit(4 * 1500)); // decoded here, and slow
    queue.push(unit(5 * 1500)); // so this one goes to the queue's thread
    ASSERT_TRUE(decoder.waitFor(6));
    std::lock_guard guard(decoder.lock);
    EXPECT_NE(decoder.decoded[0].second, pusher);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(decoder.decoded[i].second, pusher) << "frame " << i;
    EXPECT_NE(decoder.decoded[5].second, pusher);
}

// While a streaming thread decodes a frame, another thread's frame waits its turn on the queue's
// thread: one decode at a time, in order, and closing the queue waits for the one in progress.
TEST(DecoderFrameQueueTest, AFrameDecodedOnThePushingThreadHoldsBackTheQueue)
{
    std::mutex lock;
    std::vector<std::uint32_t> order;
    std::atomic<int> inDecoder{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> holdFrame2{true};
    std::atomic<bool> frame2Started{false};
    auto queue = std::make_unique<DecoderFrameQueue>(
        [&](const EncodedVideoFrame &frame) {
            if (++inDecoder > 1)
                overlapped = true;
            if (frame.rtpTimestamp == 2 * 1500) {
                frame2Started = true;
                while (holdFrame2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            {
                std::lock_guard guard(lock);
                order.push_back(frame.rtpTimestamp / 1500);
            }
            --inDecoder;
            return true;
        },
        [] {});
    queue->push(unit(0));
    ASSERT_TRUE(eventually([&] { std::lock_guard guard(lock); return order.size() == 1; }));
    queue->push(unit(1500));
    std::thread streaming([&] { queue->push(unit(2 * 1500)); }); // decoded there, held
    ASSERT_TRUE(eventually([&] { return bool(frame2Started); }));
    queue->push(unit(3 * 1500)); // returns at once, waits for frame 2
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1}));
    }
    std::thread closing([&] { queue.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holdFrame2 = false;
    streaming.join();
    closing.join();
    EXPECT_FALSE(overlapped);
    std::lock_guard guard(lock);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[2], 2u);
}

} // namespace
} // namespace veltrana::rtc
