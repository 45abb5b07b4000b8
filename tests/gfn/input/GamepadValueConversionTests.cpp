#include "VeltranaPhone/gfn/input/GamepadValueConversion.h"

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(GamepadValueConversion, SticksPassTheRadialDeadZone)
{
    const struct
    {
        float x, y, deadzone;
        std::int16_t expectedX, expectedY;
    } rows[] = {
        {0.1f, 0.1f, 0.15f, 0, 0}, // m ~ 0.141: inside
        {1.0f, 0.0f, 0.15f, 32767, 0},
        {-1.0f, 0.0f, 0.15f, -32768, 0},
        {0.0f, 0.575f, 0.15f, 0, 16383}, // half the remaining travel
        {1.0f, 1.0f, 0.15f, 23169, 23169}, // the diagonal is capped at full deflection
        {0.15f, 0.0f, 0.15f, 0, 0}, // on the edge counts as inside
        {3.0f, -7.0f, 0.0f, 23169, -23170}, // out-of-range device values are clamped first
        {nan, 0.5f, 0.0f, 0, 16383}, // a NaN axis is dropped, the other one stands
        {inf, -inf, 0.0f, 0, 0},
        {0.5f, 0.0f, nan, 16383, 0},
    };
    for (const auto &row : rows) {
        const auto [x, y] = applyRadialDeadZone(row.x, row.y, row.deadzone);
        EXPECT_EQ(x, row.expectedX) << row.x << "," << row.y << " dz " << row.deadzone;
        EXPECT_EQ(y, row.expectedY) << row.x << "," << row.y << " dz " << row.deadzone;
    }
}

TEST(GamepadValueConversion, AxisAndTriggerValuesStayInsideTheirFields)
{
    const struct
    {
        float value;
        std::int16_t axis;
        std::uint8_t trigger;
    } rows[] = {
        {0.0f, 0, 0},       {1.0f, 32767, 255},   {0.999f, 32734, 254}, {-1.0f, -32768, 0},
        {-0.5f, -16384, 0}, {2.0f, 32767, 255},   {-2.0f, -32768, 0},   {1e30f, 32767, 255},
        {nan, 0, 0},        {inf, 0, 0},          {-inf, 0, 0},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(stickAxisValue(row.value), row.axis) << row.value;
        EXPECT_EQ(triggerValue(row.value), row.trigger) << row.value;
    }
}

TEST(GamepadValueConversion, ReadingBecomesTheButtonWord)
{
    GameControllerReading r;
    r.menu = true;
    r.leftThumb = true;
    r.a = true;
    r.y = true;
    r.dpadLeft = true;
    r.rightShoulder = true;
    EXPECT_EQ(snapshotFromReading(r, true, true, 0.15f).buttons, 0x9254);
    // No options button: menu sets both; no stick buttons: their presses are not read.
    EXPECT_EQ(snapshotFromReading(r, false, false, 0.15f).buttons, 0x9234);

    GameControllerReading triggers;
    triggers.leftTrigger = 0.999f;
    triggers.rightTrigger = nan;
    const GamepadSnapshot s = snapshotFromReading(triggers, true, true, 0.15f);
    EXPECT_EQ(s.leftTrigger, 254);
    EXPECT_EQ(s.rightTrigger, 0);
}

} // namespace
} // namespace veltrana
