#include "VeltranaPhone/rtc/MissingPacketRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace veltrana::rtc {
namespace {

using namespace std::chrono;
using Clock = MissingPackets::Clock;

TEST(MissingPackets, AsksForAGapsPacketsOnceItsWaitHasPassedAndAgainWhileNoAnswerComes)
{
    MissingPackets missing;
    const auto start = Clock::now();
    missing.arrived(100, false, start);
    missing.arrived(104, false, start + 1ms); // 101-103 missing from here
    const auto first = start + 1ms + MissingPackets::initialWait;
    ASSERT_EQ(missing.nextDue(), first);
    EXPECT_TRUE(missing.due(first - 1ms).empty());
    missing.arrived(102, false, start + 5ms); // only late
    EXPECT_EQ(missing.due(first), (std::vector<std::uint16_t>{101, 103}));
    EXPECT_TRUE(missing.tracks(101));
    EXPECT_FALSE(missing.tracks(102));
    EXPECT_TRUE(missing.due(first + MissingPackets::initialRetry - 1ms).empty()) << "an answer is not due yet";
    missing.arrived(101, true, first + 60ms);
    // 103's answer is overdue: asked again, and again after each retry, never past the last.
    EXPECT_EQ(missing.due(first + MissingPackets::initialRetry), (std::vector<std::uint16_t>{103}));
    std::vector<Clock::time_point> asked{first, first + MissingPackets::initialRetry};
    for (auto at = asked.back() + 1ms; at < start + MissingPackets::forgetAfter; at += 1ms)
        if (!missing.due(at).empty())
            asked.push_back(at);
    EXPECT_LE(asked.size(), std::size_t(MissingPackets::mostRequests));
    EXPECT_GE(asked.size(), 8u);
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_EQ(asked[i] - asked[i - 1], MissingPackets::initialRetry);
    EXPECT_TRUE(missing.tracks(103));
    EXPECT_TRUE(missing.due(start + 1ms + MissingPackets::forgetAfter).empty());
    EXPECT_FALSE(missing.tracks(103)) << "given up on, as the jitter buffer has";
}

// The retry follows how long answers take, so a lost request or retransmission is asked for again
// as soon as its answer is overdue, not a fixed time later.
TEST(MissingPackets, AsksAgainOnceAnAnswerTakesLongerThanAnswersDo)
{
    MissingPackets missing;
    auto at = Clock::now();
    std::uint16_t sequence = 0;
    missing.arrived(sequence, false, at);
    for (int i = 0; i < 40; ++i) {
        sequence += 2;
        missing.arrived(sequence, false, at); // one missing
        at += MissingPackets::initialWait;
        ASSERT_EQ(missing.due(at).size(), 1u);
        at += 70ms;
        missing.arrived(std::uint16_t(sequence - 1), true, at);
    }
    EXPECT_GE(missing.retry(), 70ms);
    EXPECT_LE(missing.retry(), 75ms);
}

TEST(MissingPackets, FollowsTheSequenceAcrossItsWrapAndTreatsAJumpAsANewStart)
{
    MissingPackets missing;
    const auto start = Clock::now();
    missing.arrived(65534, false, start);
    missing.arrived(1, false, start + 1ms);
    EXPECT_EQ(missing.due(start + 500ms), (std::vector<std::uint16_t>{65535, 0}));

    MissingPackets jumped;
    jumped.arrived(10, false, start);
    jumped.arrived(std::uint16_t(10 + MissingPackets::largestGap + 2), false, start + 1ms);
    EXPECT_EQ(jumped.waiting(), 0u) << "a sender that restarted its numbering lost nothing";
    jumped.arrived(std::uint16_t(10 + MissingPackets::largestGap + 4), false, start + 2ms);
    EXPECT_EQ(jumped.waiting(), 1u);
}

TEST(MissingPackets, ForgetsOldGaps)
{
    MissingPackets missing;
    const auto start = Clock::now();
    missing.arrived(1, false, start);
    missing.arrived(4, false, start);
    missing.arrived(6, false, start + MissingPackets::forgetAfter);
    EXPECT_EQ(missing.waiting(), 1u) << "only the newest gap is left";
    EXPECT_FALSE(missing.tracks(2));
}

// The wait becomes the time nearly every packet only reordered still came within after its gap:
// a path whose delay varies by 20 ms per packet (30 +- 10 ms, as the loss tests shape it) gets
// some 20 ms, so that a lost packet is asked for then and not a frame or more later, and so that
// hardly any packet the path only reordered is asked for.
TEST(MissingPackets, WaitsAsLongAsThePathReordersAndNoLonger)
{
    struct Case
    {
        int jitterMs;
        milliseconds least, most;
        bool withinTheLongestWait;
    };
    for (const Case &c : {Case{10, 16ms, 24ms, true}, Case{2, MissingPackets::shortestWait, 7ms, true},
                          Case{60, 78ms, MissingPackets::longestWait, false}}) {
        SCOPED_TRACE(c.jitterMs);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> delay(30.0 - c.jitterMs, 30.0 + c.jitterMs);
        std::bernoulli_distribution lost(0.05);
        const auto start = Clock::now();
        struct Packet
        {
            Clock::time_point at;
            std::uint16_t sequence;
        };
        std::vector<Packet> packets;
        int lostLate = 0;
        // 1,000 packets a second for four seconds.
        for (int i = 0; i < 4000; ++i) {
            if (lost(random))
                lostLate += i >= 2000;
            else
                packets.push_back({start + microseconds(i * 1000) + duration_cast<Clock::duration>(duration<double, std::milli>(delay(random))),
                                   std::uint16_t(i)});
        }
        std::sort(packets.begin(), packets.end(), [](const Packet &a, const Packet &b) { return a.at < b.at; });
        MissingPackets missing;
        int askedForNothing = 0, askedLate = 0;
        std::vector<bool> askedFor(4000, false);
        for (const Packet &packet : packets) {
            for (const std::uint16_t sequence : missing.due(packet.at))
                askedFor[sequence] = true;
            if (askedFor[packet.sequence]) {
                ++askedForNothing;
                askedLate += packet.at > start + 2s;
            }
            missing.arrived(packet.sequence, false, packet.at);
        }
        EXPECT_GE(missing.wait(), c.least);
        EXPECT_LE(missing.wait(), c.most);
        if (c.withinTheLongestWait) {
            EXPECT_LT(askedLate, lostLate / 2) << askedForNothing << " asked for that came anyway, in all";
        }
    }
}

} // namespace
} // namespace veltrana::rtc
