#include "VeltranaPhone/rtc/ReceiveBandwidthEstimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace veltrana::rtc;
using namespace std::chrono_literals;

namespace {

using Clock = ReceiveBandwidthEstimate::Clock;
const Clock::time_point start = Clock::time_point(1000s);

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A sender that takes its rate from our REMB, through a bottleneck of `capacity` with a FIFO
// queue, on a virtual clock. The sender starts low and sends at once what the last REMB that
// reached it allows, up to what its encoder makes.
struct Scenario
{
    std::function<double(double seconds)> capacityBps; // the bottleneck, over time
    double randomLoss = 0;
    double encoderBps = 50e6; // the most its encoder makes
    double startBps = 300'000;
    Clock::duration duration = 12s;
};

struct Trace
{
    // The sender's rate and the path's queue, sampled every 100 ms from the start.
    std::vector<double> rateBps;
    std::vector<double> queueSeconds;
    std::vector<std::uint64_t> remb;

    [[nodiscard]] double rateAt(double seconds) const { return rateBps.at(std::size_t(seconds * 10)); }
    [[nodiscard]] double meanRate(double from, double to) const
    {
        double sum = 0;
        int count = 0;
        for (std::size_t i = std::size_t(from * 10); i < std::size_t(to * 10) && i < rateBps.size(); ++i, ++count)
            sum += rateBps[i];
        return count ? sum / count : 0;
    }
};

Trace simulate(const Scenario &scenario)
{
    constexpr std::size_t packetBytes = 1200;
    constexpr auto oneWay = 30ms;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> draw(0, 1);
    ReceiveBandwidthEstimate estimate;
    Trace run;
    double rate = std::min(scenario.startBps, scenario.encoderBps);
    std::vector<std::pair<Clock::time_point, std::uint64_t>> inFlight; // REMBs on their way back
    Clock::time_point sentAt = start;
    Clock::time_point bottleneckFree = start;
    Clock::time_point nextReport = start;
    Clock::time_point nextSample = start;
    std::uint16_t sequence = 0;
    while (sentAt < start + scenario.duration) {
        for (auto it = inFlight.begin(); it != inFlight.end();)
            if (it->first <= sentAt) {
                rate = std::min(double(it->second), scenario.encoderBps);
                it = inFlight.erase(it);
            } else {
                ++it;
            }
        const double capacity = scenario.capacityBps(secondsOf(sentAt - start));
        const auto serialisation = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(packetBytes * 8 / capacity));
        const Clock::time_point leaves = std::max(sentAt, bottleneckFree) + serialisation;
        const bool overflow = leaves - sentAt > 400ms; // the bottleneck's buffer is full
        const bool lost = overflow || draw(random) < scenario.randomLoss;
        if (!overflow)
            bottleneckFree = leaves;
        const Clock::time_point arrival = leaves + oneWay;
        // The receiver's reports go out every 50 ms, as transport-wide feedback drives them.
        while (nextReport <= arrival) {
            if (const auto bps = estimate.due(nextReport)) {
                inFlight.emplace_back(nextReport + oneWay, *bps);
                run.remb.push_back(*bps);
            }
            nextReport += 50ms;
        }
        while (nextSample <= sentAt) {
            run.rateBps.push_back(rate);
            run.queueSeconds.push_back(secondsOf(std::max(bottleneckFree, sentAt) - sentAt));
            nextSample += 100ms;
        }
        if (!lost) {
            estimate.record(packetBytes, secondsOf(sentAt.time_since_epoch()) - 12.5, arrival);
            estimate.recordSequence(0x1234, sequence, arrival);
        }
        ++sequence;
        sentAt += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(packetBytes * 8 / rate));
    }
    return run;
}

} // namespace

// A sender that starts low is told there is room, and reaches what the path carries within
// 10 s, whatever the path loses at random; a path that plainly cannot carry more brings it
// down.
TEST(ReceiveBandwidthEstimate, aLowStartingSenderRampsTowardThePathsCapacityWithinTenSeconds)
{
    struct Case
    {
        const char *name;
        double capacityBps;
        double randomLoss;
        double encoderBps;
    };
    for (const Case &c : {Case{"4 Mbit/s", 4e6, 0, 50e6}, Case{"4 Mbit/s losing 5 % at random", 4e6, 0.05, 50e6},
                          Case{"8 Mbit/s", 8e6, 0, 50e6}, Case{"1 Mbit/s", 1e6, 0, 50e6}}) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.capacityBps = [&](double) { return c.capacityBps; };
        scenario.randomLoss = c.randomLoss;
        scenario.encoderBps = c.encoderBps;
        const Trace run = simulate(scenario);
        ASSERT_GE(run.rateBps.size(), 110u);
        EXPECT_GE(run.meanRate(9, 11), 0.8 * c.capacityBps) << "REMB held the sender back";
        EXPECT_LE(run.meanRate(9, 11), 1.2 * c.capacityBps) << "REMB took the sender far past the path";
        // Once there, the queue stays short: a queue that lasts is caught.
        double queue = 0;
        for (std::size_t i = 90; i < 110; ++i)
            queue += run.queueSeconds[i] / 20;
        EXPECT_LT(queue, 0.15) << "a standing queue of " << queue << " s";
    }
}

// The fault this guards against: a sender whose encoder makes far less than it may send (a
// quiet picture) was told only a little more than what arrived, and kept its own low target.
TEST(ReceiveBandwidthEstimate, tellsASenderLimitedByItsEncoderThatThereIsRoom)
{
    Scenario scenario;
    scenario.capacityBps = [](double) { return 20e6; };
    scenario.encoderBps = 120'000;
    const Trace run = simulate(scenario);
    ASSERT_FALSE(run.remb.empty());
    EXPECT_GE(run.remb.back(), 3'000'000u) << "a sender that starts low is never told there is room";
}

TEST(ReceiveBandwidthEstimate, backsOffWhenThePathNarrowsAndRampsAgainWhenItWidens)
{
    Scenario scenario;
    scenario.capacityBps = [](double seconds) { return seconds < 12 ? 5e6 : seconds < 22 ? 1.5e6 : 5e6; };
    scenario.duration = 34s;
    const Trace run = simulate(scenario);
    ASSERT_GE(run.rateBps.size(), 330u);
    EXPECT_GE(run.meanRate(10, 12), 0.8 * 5e6);
    // Within two seconds of the narrowing the sender is below the new capacity, without
    // collapsing to the floor.
    const double after = *std::min_element(run.rateBps.begin() + 140, run.rateBps.begin() + 220);
    EXPECT_LE(run.rateAt(14), 1.5e6) << "no back-off while the queue grew";
    EXPECT_GE(after, 0.4 * 1.5e6) << "backed off far below what the path carries";
    EXPECT_GE(run.meanRate(18, 22), 0.7 * 1.5e6);
    EXPECT_LE(run.meanRate(18, 22), 1.2 * 1.5e6);
    // The path widens again: the sender gets back to it, more slowly near where it last queued.
    EXPECT_GE(run.meanRate(32, 34), 0.7 * 5e6);
}

// Losses well past what a path loses at random (a tenth and more of every second's packets)
// bring the estimate down and hold it even while the delay says nothing; a few percent lost at
// random do neither.
TEST(ReceiveBandwidthEstimate, heavyLossBringsTheEstimateDownAndRandomLossDoesNot)
{
    struct Case
    {
        double loss;
        bool falls;
    };
    for (const Case c : {Case{0.05, false}, Case{0.25, true}}) {
        SCOPED_TRACE(c.loss);
        ReceiveBandwidthEstimate estimate;
        std::mt19937 random(3);
        std::uniform_real_distribution<double> draw(0, 1);
        // 2 Mbit/s: 1250-byte packets every 5 ms, no queue.
        auto now = start;
        std::vector<std::uint64_t> seen; // once a second
        std::uint16_t sequence = 0;
        for (int i = 0; i < 8 * 200; ++i, now += 5ms, ++sequence) {
            if (draw(random) >= c.loss) {
                estimate.record(1250, secondsOf(now.time_since_epoch()), now + 20ms);
                estimate.recordSequence(1, sequence, now + 20ms);
            }
            const auto bps = estimate.current(now + 20ms);
            if (i % 200 == 199 && bps)
                seen.push_back(*bps);
        }
        ASSERT_GE(seen.size(), 7u);
        if (c.falls) {
            for (std::size_t i = 2; i < seen.size(); ++i)
                EXPECT_LT(seen[i], seen[i - 1]) << "second " << i;
        } else {
            EXPECT_GT(double(seen.back()), 2.0 * double(seen.front())) << "random loss held the estimate";
        }
    }
}
