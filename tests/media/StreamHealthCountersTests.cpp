/*
 * Exercises health counters that are reached without an object, so the totals carry over from one
 * test to the next in the same process. For that reason the tests compare growth, not absolute
 * values: each takes a snapshot, increments, and subtracts the first snapshot from a second one.
 */
#include "VeltranaPhone/media/StreamHealthCounters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace veltrana {
namespace {

StreamHealthCounterValues since(const StreamHealthCounterValues &before)
{
    return StreamHealthCounters::snapshot().since(before);
}

TEST(StreamHealthCountersTest, EachCounterMovesOnlyItsOwnField)
{
    const std::pair<StreamHealthCounter, std::int64_t StreamHealthCounterValues::*> cases[] = {
        {StreamHealthCounter::decoderOutputErrors, &StreamHealthCounterValues::decoderOutputErrors},
        {StreamHealthCounter::decoderSessionRebuilds, &StreamHealthCounterValues::decoderSessionRebuilds},
        {StreamHealthCounter::decoderFormatReuses, &StreamHealthCounterValues::decoderFormatReuses},
        {StreamHealthCounter::decoderMalfunctions, &StreamHealthCounterValues::decoderMalfunctions},
        {StreamHealthCounter::rendererFailures, &StreamHealthCounterValues::rendererFailures},
        {StreamHealthCounter::rendererFlushes, &StreamHealthCounterValues::rendererFlushes},
        {StreamHealthCounter::softwareDecodedFrames, &StreamHealthCounterValues::softwareDecodedFrames},
    };
    for (const auto &[counter, field] : cases) {
        const auto before = StreamHealthCounters::snapshot();
        StreamHealthCounters::increment(counter);
        // Starts from all zeros with a single field set to 1. Comparing the whole record also
        // catches an increment that lands in a second field as well as its own.
        StreamHealthCounterValues expected;
        expected.*field = 1;
        EXPECT_EQ(since(before), expected) << int(counter);
    }
}

TEST(StreamHealthCountersTest, IncrementsFromManyThreadsAreAllKept)
{
    const auto before = StreamHealthCounters::snapshot();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                StreamHealthCounters::increment(StreamHealthCounter::decoderMalfunctions);
                StreamHealthCounters::increment(StreamHealthCounter::decoderSessionRebuilds);
            }
        });
    }
    // The joins must come before the second snapshot, or increments still under way would be
    // missing. Four threads of 10000 rounds give 40000 per counter; a lost update would leave
    // less.
    for (auto &thread : threads)
        thread.join();
    const auto moved = since(before);
    EXPECT_EQ(moved.decoderMalfunctions, 40000);
    EXPECT_EQ(moved.decoderSessionRebuilds, 40000);
}

} // namespace
} // namespace veltrana
