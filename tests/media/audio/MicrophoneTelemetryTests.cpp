/*
 * Checks how microphone activity is kept in one 64-bit state, with the writer's generation in the
 * upper half and the active flag and level below it. A writer arms to get a generation, activates
 * itself and then reports levels under that generation. Arming again shuts out the earlier writer.
 * Time comes from the fixture's now, so expiry is tested without waiting.
 */
#include "VeltranaPhone/media/MicrophoneTelemetry.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

constexpr std::uint64_t millisecond = 1'000'000;

class MicrophoneTelemetryTest : public ::testing::Test
{
protected:
    std::uint64_t now = 1000 * millisecond;
    MicrophoneTelemetry telemetry{[this] { return now; }};

    [[nodiscard]] std::uint64_t level() const { return telemetry.state() & MicrophoneTelemetry::levelMask; }
};

TEST_F(MicrophoneTelemetryTest, ReportsCapturingOnlyOnceALevelWasMeasured)
{
    EXPECT_EQ(telemetry.snapshot(), (MicrophoneActivitySnapshot{false, 0}));
    const auto writer = telemetry.arm();
    telemetry.setActive(writer, true);
    EXPECT_EQ(telemetry.snapshot(), (MicrophoneActivitySnapshot{false, 0}));
    telemetry.updateLevel(writer.generation, 0.5f);
    const auto snapshot = telemetry.snapshot();
    EXPECT_TRUE(snapshot.isCapturing);
    // The level is stored in whole steps of 1/65535, and 0.5 falls between two of them, hence a
    // tolerance of one step.
    EXPECT_NEAR(snapshot.level, 0.5, 1.0 / 65535);
}

TEST_F(MicrophoneTelemetryTest, HeldLevelDecaysByEightPercentPerUpdate)
{
    const auto writer = telemetry.arm();
    telemetry.setActive(writer, true);
    telemetry.updateLevel(writer.generation, 1.0f);
    EXPECT_EQ(level(), 65535u);
    telemetry.updateLevel(writer.generation, 0.0f);
    // 65535 × 0.92 is 60292.2, and the next update gives about 55468.6. Both are cut down to whole
    // steps, so rounding to nearest would break the second check.
    EXPECT_EQ(level(), 60292u);
    telemetry.updateLevel(writer.generation, 0.0f);
    EXPECT_EQ(level(), 55468u);
    // A louder input replaces the held level at once.
    telemetry.updateLevel(writer.generation, 1.0f);
    EXPECT_EQ(level(), 65535u);
}

TEST_F(MicrophoneTelemetryTest, ActivityExpiresAfterThreeHundredFiftyMilliseconds)
{
    const auto writer = telemetry.arm();
    telemetry.setActive(writer, true);
    telemetry.updateLevel(writer.generation, 1.0f);
    // The limit is inclusive: at exactly 350 ms the activity still counts, and one millisecond
    // later it is gone together with its level.
    now += 350 * millisecond;
    EXPECT_TRUE(telemetry.snapshot().isCapturing);
    now += millisecond;
    EXPECT_EQ(telemetry.snapshot(), (MicrophoneActivitySnapshot{false, 0}));
    // A last activity in the future (a clock that went back) is not capturing either.
    now = 10 * millisecond;
    EXPECT_FALSE(telemetry.snapshot().isCapturing);
}

TEST_F(MicrophoneTelemetryTest, StaleAndInactiveWritersChangeNothing)
{
    const auto old = telemetry.arm();
    telemetry.setActive(old, true);
    const auto current = telemetry.arm();
    EXPECT_EQ(current.generation, old.generation + 1);

    telemetry.setActive(old, true);
    telemetry.updateLevel(old.generation, 1.0f);
    // Comparing the whole state shows that the stale calls set neither the active flag nor a
    // level.
    EXPECT_EQ(telemetry.state(), std::uint64_t(current.generation) << 32);

    // Armed but not active: no level either.
    telemetry.updateLevel(current.generation, 1.0f);
    EXPECT_EQ(telemetry.state(), std::uint64_t(current.generation) << 32);
}

TEST_F(MicrophoneTelemetryTest, ReactivationHidesTheLevelAndClearingKeepsTheGeneration)
{
    const auto writer = telemetry.arm();
    telemetry.setActive(writer, true);
    telemetry.updateLevel(writer.generation, 1.0f);
    telemetry.setActive(writer, true);
    // Activating again wipes the full-scale level but keeps the flag, so capturing is not reported
    // until a new level arrives.
    EXPECT_EQ(telemetry.state(), (std::uint64_t(writer.generation) << 32) | MicrophoneTelemetry::captureActiveBit);
    EXPECT_FALSE(telemetry.snapshot().isCapturing);

    telemetry.updateLevel(writer.generation, 1.0f);
    telemetry.clear();
    // Clearing drops the flag and the level, while the generation stays in the upper half.
    EXPECT_EQ(telemetry.state(), std::uint64_t(writer.generation) << 32);
    EXPECT_EQ(telemetry.snapshot(), (MicrophoneActivitySnapshot{false, 0}));
}

} // namespace
} // namespace veltrana
