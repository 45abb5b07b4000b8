/*
 * Checks how the monitor picks a frame-rate request for a screen, and how it turns frame
 * timestamps into a measured rate and a longest gap. The timestamps come either from direct ticks
 * or from the frameSwapped signal of a fake source, read off a clock the test moves, so no real
 * display or waiting is involved.
 */
#include "FakeFrameSource.h"

#include "VeltranaPhone/media/DisplayRateMonitor.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(DisplayRateMonitor, AsksForTheStreamsRateWithinWhatTheScreenOffers)
{
    using Range = DisplayRateMonitor::FrameRateRange;
    struct Case
    {
        int fps;
        double screenHz;
        Range expected;
    };
    // For example, 24 fps is raised to 30, 120 fps on a 60 Hz screen is cut to 60, and a 50 Hz
    // screen still counts as 60.
    for (const Case &c : {Case{60, 120, {60, 120, 60}}, Case{30, 120, {30, 120, 30}}, Case{120, 60, {60, 60, 60}},
                          Case{120, 120, {60, 120, 120}}, Case{24, 60, {30, 60, 30}}, Case{90, 50, {60, 60, 60}}})
        EXPECT_EQ(DisplayRateMonitor::rangeFor(c.fps, c.screenHz), c.expected) << c.fps << "@" << c.screenHz;
}

TEST(DisplayRateMonitor, ReportsTheLastCompleteWindowAndItsLongestGap)
{
    DisplayRateMonitor monitor;
    monitor.start(60, 60);
    double t = 10.0;
    monitor.tick(t);
    for (int frame = 0; frame < 29; ++frame)
        monitor.tick(t += 1.0 / 30);
    EXPECT_EQ(monitor.measuredHz(), 0); // the first window is not complete yet
    monitor.tick(t += 0.1);             // one stall of 100 ms closes the window
    // 30 gaps over 29/30 + 0.1 = 1.067 s give about 28.1 Hz.
    EXPECT_NEAR(monitor.measuredHz(), 30 / (29.0 / 30 + 0.1), 1e-9);
    EXPECT_NEAR(monitor.maxGapMs(), 100, 1e-6);

    monitor.stop();
    EXPECT_EQ(monitor.measuredHz(), 0);
    EXPECT_EQ(monitor.maxGapMs(), 0);
    EXPECT_FALSE(monitor.isRunning());
}

TEST(DisplayRateMonitor, FollowsTheWindowsFrameSwapsOnlyWhileRunning)
{
    testing::FakeFrameSource window;
    DisplayRateMonitor monitor;
    double now = 5.0;
    monitor.setSwapClock([&now] { return now; });
    monitor.setFrameSource(&window);
    emit window.frameSwapped(); // not started: ignored
    monitor.start(120, 120);
    // 121 swaps make 120 gaps, one full second, which completes a window.
    for (int frame = 0; frame <= 120; ++frame, now += 1.0 / 120)
        emit window.frameSwapped();
    EXPECT_NEAR(monitor.measuredHz(), 120, 1e-6);
    EXPECT_NEAR(monitor.maxGapMs(), 1000.0 / 120, 1e-6);

    monitor.stop();
    for (int frame = 0; frame <= 120; ++frame, now += 1.0 / 60)
        emit window.frameSwapped();
    EXPECT_EQ(monitor.measuredHz(), 0);
}

} // namespace
} // namespace veltrana
