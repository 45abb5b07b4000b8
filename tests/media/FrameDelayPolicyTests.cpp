#include "VeltranaPhone/media/FrameDelayPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace veltrana {
namespace {

using std::chrono::milliseconds;

// Units 16 ms apart (60 fps), each decoded at delay 1 in the time given (the first a key frame
// where said), into a decoder that takes each delay as soon as the policy wants it; the delay
// after each.
std::vector<int> run(FrameDelayPolicy &policy, const std::vector<int> &decodeMs, bool keyFrameFirst = false)
{
    std::vector<int> delays;
    for (std::size_t i = 0; i < decodeMs.size(); ++i) {
        policy.noteUnit(milliseconds(16), policy.frameDelay());
        policy.noteDecodeTime(milliseconds(decodeMs[i]), keyFrameFirst && i == 0);
        delays.push_back(policy.frameDelay());
    }
    return delays;
}

std::vector<int> repeated(int ms, std::size_t count)
{
    return std::vector<int>(count, ms);
}

std::vector<int> then(std::vector<int> first, const std::vector<int> &next)
{
    first.insert(first.end(), next.begin(), next.end());
    return first;
}

TEST(FrameDelayPolicyTest, TakesTwoOnlyWhileOneDoesWorse)
{
    struct Case
    {
        const char *name;
        std::vector<int> decodeMs;
        int delay; // after the last
        bool keyFrameFirst = false;
    };
    const Case cases[] = {
        {"room to spare", repeated(9, 40), 1},
        {"one slow unit among fast ones", then({30}, repeated(9, 15)), 1},
        {"a few slow units on a busy machine", {9, 9, 9, 20, 9, 9, 9, 24, 9, 9, 9, 9}, 1},
        // A four-tile stream on a loaded machine: every picture within a frame time and a bit.
        {"busy, but each unit gone before the next waits long", then({12, 14, 13, 15, 17, 11, 10, 17}, repeated(14, 16)), 1},
        {"a key frame far slower than the units after it", then({100}, repeated(9, 15)), 1, true},
        {"a stall as long in a delta frame", then({100}, repeated(9, 15)), 2},
        {"most of a window slow", {9, 20, 20, 9, 20, 20, 9, 20, 20, 9}, 2},
        {"slower than the units come", repeated(20, 16), 2},
        {"just slower than the units come", repeated(17, 40), 2},
        // On average the pace is kept, but the queue behind the stall is worked off so slowly that
        // pictures come out later than two spacings.
        {"keeping the pace only just, behind a stall", then(then(repeated(4, 8), {100}), repeated(4, 7)), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameDelayPolicy policy;
        EXPECT_EQ(run(policy, c.decodeMs, c.keyFrameFirst).back(), c.delay);
    }
}

// At delay 2 the decode time is not seen; delay 1 is tried again after a while, held when it keeps
// up, and a failed try waits twice as long for the next. How long depends on why delay 1 was left:
// soon after a stall, only after a long while after units slower than their spacing, which a
// one-tile stream on a slow machine has at every try (and each try costs a key frame).
TEST(FrameDelayPolicyTest, TriesOneAgainLessOftenWhileItKeepsFailing)
{
    struct Case
    {
        const char *name;
        std::vector<int> fallingUnitsMs; // at delay 1, until it gives up
        std::size_t first;
        std::size_t longest;
    };
    const Case cases[] = {
        {"units slower than their spacing", repeated(20, 2 * FrameDelayPolicy::window),
         FrameDelayPolicy::firstRetryAfterSlowUnits, FrameDelayPolicy::longestRetryAfterSlowUnits},
        {"a stall the units behind it work off too slowly", then({100}, repeated(3, 7)),
         FrameDelayPolicy::firstRetryAfter, FrameDelayPolicy::longestRetryAfter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameDelayPolicy policy;
        const auto fallBehind = [&] {
            for (std::size_t i = 0; i < c.fallingUnitsMs.size() && policy.frameDelay() == 1; ++i)
                run(policy, {c.fallingUnitsMs[i]});
            ASSERT_EQ(policy.frameDelay(), 2);
        };
        fallBehind();
        // How many units at delay 2 until delay 1 is tried again.
        const auto unitsUntilTry = [&] {
            std::size_t units = 0;
            while (policy.frameDelay() == 2 && units < 10 * FrameDelayPolicy::longestRetryAfterSlowUnits) {
                policy.noteUnit(milliseconds(16), 2);
                ++units;
            }
            return units;
        };
        EXPECT_EQ(unitsUntilTry(), c.first);
        fallBehind(); // still too slow
        EXPECT_EQ(unitsUntilTry(), 2 * c.first);
        fallBehind();
        EXPECT_EQ(unitsUntilTry(), 4 * c.first);
        for (int i = 0; i < 6; ++i) {
            fallBehind();
            EXPECT_EQ(unitsUntilTry(), std::min(c.longest, (8u << i) * c.first));
        }
        // The machine calmed down: delay 1 holds, and the next fall starts the waits afresh.
        EXPECT_EQ(run(policy, repeated(3, 3 * FrameDelayPolicy::window)).back(), 1);
        fallBehind();
        EXPECT_EQ(unitsUntilTry(), c.first);
    }
}

// Units slower than their spacing hold delay 2 for half a minute at least (a try before that
// would only fail as the last did), unless the sender now spaces its units well past what one
// took at delay 1 (a lower frame rate): then delay 1 is tried at once.
TEST(FrameDelayPolicyTest, HoldsTwoForUnitsOneCannotKeepUpWithUntilTheSenderSlowsDown)
{
    FrameDelayPolicy policy;
    run(policy, repeated(26, FrameDelayPolicy::window)); // a one-tile frame on this machine
    ASSERT_EQ(policy.frameDelay(), 2);
    for (std::size_t i = 0; i < FrameDelayPolicy::firstRetryAfterSlowUnits - 1; ++i)
        policy.noteUnit(milliseconds(16), 2);
    EXPECT_EQ(policy.frameDelay(), 2);

    for (const auto &[spacing, delay] : {std::pair{milliseconds(30), 2}, std::pair{milliseconds(33), 1}}) {
        FrameDelayPolicy slowing;
        run(slowing, repeated(26, 2 * FrameDelayPolicy::window));
        ASSERT_EQ(slowing.frameDelay(), 2);
        // 30 fps after 60: each unit has 33 ms where it took 26.
        for (std::size_t i = 0; i < 2 * FrameDelayPolicy::window; ++i)
            slowing.noteUnit(spacing, 2);
        EXPECT_EQ(slowing.frameDelay(), delay) << spacing.count() << " ms apart";
    }
}

// The decoder takes delay 2 only at a key frame: until then, the units it decodes at delay 1 do
// not count as time spent at 2, or delay 1 would be "tried" again without ever having been left.
TEST(FrameDelayPolicyTest, CountsTowardsATryOnlyOnceTheDecoderIsAtTwo)
{
    FrameDelayPolicy policy;
    run(policy, repeated(20, 2 * FrameDelayPolicy::window));
    ASSERT_EQ(policy.frameDelay(), 2);
    for (std::size_t i = 0; i < 2 * FrameDelayPolicy::firstRetryAfterSlowUnits; ++i)
        policy.noteUnit(milliseconds(16), 1); // no key frame yet
    EXPECT_EQ(policy.frameDelay(), 2);
    for (std::size_t i = 0; i < FrameDelayPolicy::firstRetryAfterSlowUnits; ++i)
        policy.noteUnit(milliseconds(16), 2);
    EXPECT_EQ(policy.frameDelay(), 1);
}

// The same decoder keeps up with 60 pictures a second and not with 120.
TEST(FrameDelayPolicyTest, MeasuresAgainstTheSendersPace)
{
    for (const auto &[spacing, delay] : {std::pair{milliseconds(16), 1}, std::pair{milliseconds(8), 2}}) {
        FrameDelayPolicy policy;
        for (int i = 0; i < 16; ++i) {
            policy.noteUnit(spacing, 1);
            policy.noteDecodeTime(milliseconds(9), false);
        }
        EXPECT_EQ(policy.frameDelay(), delay) << spacing.count() << " ms apart";
    }
}

} // namespace
} // namespace veltrana
