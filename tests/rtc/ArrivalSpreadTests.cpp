#include "VeltranaPhone/rtc/ArrivalSpread.h"
#include "VeltranaPhone/rtc/RtpArrivalClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace veltrana::rtc {
namespace {

using namespace std::chrono;

// Packets of a 60 fps stream, 30 to a frame, each delayed by `base` plus `jitter(packet)`.
template <typename Jitter>
ArrivalSpread streamed(int frames, milliseconds base, Jitter jitter)
{
    ArrivalSpread spread;
    const auto start = steady_clock::now();
    std::vector<std::pair<steady_clock::time_point, double>> packets;
    for (int frame = 0; frame < frames; ++frame)
        for (int packet = 0; packet < 30; ++packet) {
            const double rtp = frame / 60.0;
            packets.emplace_back(start + duration_cast<steady_clock::duration>(duration<double>(rtp)) + base + jitter(frame * 30 + packet), rtp);
        }
    // The path hands them on in the order they come out of it.
    std::sort(packets.begin(), packets.end());
    for (const auto &[arrival, rtp] : packets)
        spread.add(rtp, arrival);
    return spread;
}

TEST(ArrivalSpreadTest, MeasuresHowLatePacketsComeBeyondTheFastest)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> twentyMs(0, 20000);
    struct Case
    {
        const char *what;
        std::function<microseconds(int)> jitter;
        double lowMs, highMs;
    };
    const Case cases[] = {
        {"a steady path", [](int) { return microseconds(0); }, 0.0, 0.1},
        // 30 ± 10 ms per packet, as the lossy test path: nineteen of twenty come within 19 ms.
        {"packets delayed 20-40 ms each", [&](int) { return microseconds(twentyMs(random)); }, 17.0, 20.0},
        {"one packet in a hundred 80 ms late", [](int i) { return microseconds(i % 100 == 0 ? 80000 : 0); }, 0.0, 0.1},
    };
    for (const Case &c : cases) {
        const auto spread = streamed(100, milliseconds(30), c.jitter).spreadSeconds();
        ASSERT_TRUE(spread) << c.what;
        EXPECT_GE(*spread * 1000, c.lowMs) << c.what;
        EXPECT_LE(*spread * 1000, c.highMs) << c.what;
    }
}

// A few packets in a hundred come well after the rest (those a path holds longest, the tail of a
// frame the sender paces out). The latency need not hold them, but a first NACK that does not
// wait them out asks for every one, and at 5 % loss they are as many as the packets lost.
TEST(ArrivalSpreadTest, WaitsOutTheLatePacketsBeforeTheFirstRequest)
{
    struct Case
    {
        const char *what;
        int latePerHundred;
        double spreadLowMs, spreadHighMs, waitLowMs, waitHighMs;
    };
    const Case cases[] = {
        {"a steady path", 0, 0.0, 0.1, 0.0, 0.1},
        {"three in a hundred 30 ms late", 3, 0.0, 0.1, 29.9, 30.1},
        {"one in ten 30 ms late", 10, 29.9, 30.1, 29.9, 30.1},
    };
    for (const Case &c : cases) {
        const auto spread = streamed(100, milliseconds(30), [&](int i) { return microseconds(i % 100 < c.latePerHundred ? 30000 : 0); });
        ASSERT_TRUE(spread.spreadSeconds() && spread.firstRequestSeconds()) << c.what;
        EXPECT_GE(*spread.spreadSeconds() * 1000, c.spreadLowMs) << c.what;
        EXPECT_LE(*spread.spreadSeconds() * 1000, c.spreadHighMs) << c.what;
        EXPECT_GE(*spread.firstRequestSeconds() * 1000, c.waitLowMs) << c.what;
        EXPECT_LE(*spread.firstRequestSeconds() * 1000, c.waitHighMs) << c.what;
    }
}

TEST(ArrivalSpreadTest, SaysNothingTooSoon)
{
    ArrivalSpread spread;
    const auto start = steady_clock::now();
    for (int i = 0; i < 10; ++i)
        spread.add(i / 60.0, start + milliseconds(i * 17));
    EXPECT_FALSE(spread.spreadSeconds()) << "ten packets";
}

// The path's delay grows by 50 ms after 4 s and stays. The jitter buffer times a missing packet
// from a reference that follows the rise over seconds: until it has, packets at the new delay
// come late by what it lags, and a wait for the first NACK shorter than that asks for them all.
// Once it has caught up, the faster path that went no longer counts.
TEST(ArrivalSpreadTest, FollowsARiseInDelayAsSlowlyAsTheJitterBuffer)
{
    const auto rise = [](int i) { return microseconds(i >= 240 * 30 ? 50000 : 0); };
    struct Case
    {
        const char *what;
        int frames;
        double lowMs, highMs;
    };
    const Case cases[] = {
        {"two seconds on, while the old transit is in the last two seconds", 360, 45.0, 50.5},
        {"three seconds on", 420, 30.0, 45.0},
        {"fifteen seconds on", 1140, 0.0, 1.0},
    };
    for (const Case &c : cases) {
        const auto spread = streamed(c.frames, milliseconds(10), rise).spreadSeconds();
        ASSERT_TRUE(spread) << c.what;
        EXPECT_GE(*spread * 1000, c.lowMs) << c.what;
        EXPECT_LE(*spread * 1000, c.highMs) << c.what;
    }
}

// A sender whose timestamps step back: 90 kHz, each packet 18.9 ks before the one before it (an
// int32 step of -1.7e9), packets 29 ms apart. Measured against the first timeline, each packet
// came later than the last by the whole step, and after 155 of them the wait for the first NACK
// was 2.9e6 s.
TEST(ArrivalSpreadTest, StartsAgainWhenTheTimestampsStepBack)
{
    RtpArrivalClock clock;
    constexpr std::uint32_t ssrc = 0x1234;
    clock.setClockRate(ssrc, 90000);
    const auto start = steady_clock::now();
    std::uint32_t timestamp = 0x7000'0000;
    for (int i = 0; i < 155; ++i) {
        clock.record(ssrc, timestamp, start + milliseconds(29 * i));
        timestamp -= 18'900u * 90'000u;
    }
    const auto wait = clock.firstRequestWait();
    const auto spread = clock.arrivalSpread();
    ASSERT_TRUE(wait.contains(ssrc) && spread.contains(ssrc));
    EXPECT_LT(wait.at(ssrc), 0.1);
    EXPECT_LT(spread.at(ssrc), 0.1);

    // A single step back, then the stream goes on at 60 fps on its new timeline: the reference
    // moves with it, and packets on time again count as on time.
    ArrivalSpread stepped;
    for (int frame = 0; frame < 600; ++frame) {
        const double rtp = frame < 300 ? frame / 60.0 : (frame - 300) / 60.0 - 100.0;
        stepped.add(rtp, start + milliseconds(frame * 1000 / 60));
    }
    ASSERT_TRUE(stepped.spreadSeconds() && stepped.firstRequestSeconds());
    EXPECT_LT(*stepped.firstRequestSeconds(), 0.002);
}

} // namespace
} // namespace veltrana::rtc
