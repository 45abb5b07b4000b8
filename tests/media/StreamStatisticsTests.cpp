/*
 * Pins down the default values and the equality of the plain statistics records. Equality has to
 * cover nested records and tell an absent figure from a measured zero, since either difference is
 * a real change in what is reported.
 */
#include "VeltranaPhone/media/StreamStatistics.h"

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {
namespace {

TEST(StreamStatistics, FreshRecordsHoldTheControllersStartingValues)
{
    const StreamStats stats;
    EXPECT_EQ(stats.selectedNetworkPath, QStringLiteral("unknown"));
    EXPECT_EQ(stats.inputChannelState, QStringLiteral("closed"));
    EXPECT_FALSE(stats.powerEfficientDecoder.has_value());
    EXPECT_EQ(stats.device, StreamDeviceHealth {});
    EXPECT_TRUE(stats.device.thermalState.isEmpty());

    const AudioStats audio;
    EXPECT_FALSE(audio.avOffsetMs.has_value());
    EXPECT_FALSE(audio.inputLatencyMs.has_value());
    EXPECT_EQ(audio.outputChannels, 0);
}

TEST(StreamStatistics, EqualityReachesIntoTheNestedDeviceHealth)
{
    StreamStats a;
    StreamStats b;
    EXPECT_EQ(a, b);
    b.device.lowPowerMode = true;
    EXPECT_NE(a, b);
}

TEST(StreamStatistics, NaNMakesARecordUnequalEvenToItsCopy)
{
    StreamStats stats;
    // NaN is unequal to itself, so a field-by-field comparison reports a difference even between a
    // record and its exact copy.
    stats.fps = std::numeric_limits<double>::quiet_NaN();
    const StreamStats copy = stats;
    EXPECT_FALSE(stats == copy);
}

TEST(StreamStatistics, AbsentAndZeroOptionalFiguresDiffer)
{
    AudioStats absent;
    AudioStats zero;
    // An optional holding 0.0 is a measurement; an empty one means none was made.
    zero.avOffsetMs = 0.0;
    EXPECT_NE(absent, zero);

    StreamStats unreported;
    StreamStats reportedFalse;
    reportedFalse.powerEfficientDecoder = false;
    EXPECT_NE(unreported, reportedFalse);
}

} // namespace
} // namespace veltrana
