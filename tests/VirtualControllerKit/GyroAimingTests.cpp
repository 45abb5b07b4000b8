/*
 * Checks the path from device motion to game input. Gravity teaches the frame which way is up and
 * toward the player, rates turns rotation into yaw and pitch in that frame, the smoother damps
 * small values, and the last test converts yaw and pitch to stick or mouse output. Frame and
 * smoother carry state between calls, so the tests reset them or build new ones wherever an
 * earlier sample would change the result.
 */
#include "VeltranaPhone/VirtualControllerKit/GyroAiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace veltrana;

namespace {
// Learned axes snap to exact unit vectors even when gravity is tilted, so the frame test can
// compare with EXPECT_EQ.
const MotionVector x{1, 0, 0};
const MotionVector minusX{-1, 0, 0};
const MotionVector z{0, 0, 1};
} // namespace

TEST(GyroFrame, LearnsItsAxesFromGravityAndFlipsOnlyBetweenLandscapeSides)
{
    struct Step
    {
        MotionVector gravity;
        std::optional<MotionVector> up;
        std::optional<MotionVector> toward;
    };
    struct Case
    {
        const char *what;
        std::vector<Step> steps;
    };
    // Up is the x direction opposite to gravity: (-0.9, 0, -0.4) gives +x. A later x of 0.8 flips
    // it, but 0.5 does not, so a device lying nearly flat keeps its side. Toward takes its sign
    // from z and stays fixed once learned.
    const Case cases[] = {
        {"flat on a table, screen up", {{{0, 0, -1}, std::nullopt, z}}},
        {"landscape, tilted back", {{{-0.9, 0, -0.4}, x, z}}},
        {"then into portrait: up stays", {{{-0.9, 0, -0.4}, x, z}, {{0, -0.99, -0.1}, x, z}}},
        {"then over to the other side", {{{-0.9, 0, -0.4}, x, z}, {{0.8, 0, -0.5}, minusX, z}}},
        {"the other side, but too flat to flip", {{{-0.9, 0, -0.4}, x, z}, {{0.5, 0, -0.8}, x, z}}},
        {"screen facing away: toward the back", {{{-0.9, 0, 0.4}, x, MotionVector{0, 0, -1}}}},
        {"toward never changes", {{{-0.9, 0, -0.4}, x, z}, {{-0.9, 0, 0.4}, x, z}}},
        {"upright, no z yet", {{{-1, 0, 0}, x, std::nullopt}}},
    };
    for (const Case &c : cases) {
        GyroFrame frame;
        for (const Step &step : c.steps) {
            frame.update(step.gravity, step.gravity.length());
            EXPECT_EQ(frame.up, step.up) << c.what;
            EXPECT_EQ(frame.towardPlayer, step.toward) << c.what;
        }
    }
}

TEST(GyroAiming, RatesFollowTheWorldVertical)
{
    GyroFrame frame;
    // Flat: the frame cannot tell up yet, so nothing comes out.
    EXPECT_EQ(gyroaiming::rates({1, 0, 0}, {0, 0, -1}, frame), (std::pair<double, double>{0, 0}));
    EXPECT_TRUE(frame.towardPlayer);
    EXPECT_FALSE(frame.up);

    // Landscape tilted back: a = 1, b = 0, w ≈ −0.914, so the whole rate counts, negated.
    frame.reset();
    const auto [yaw, pitch] = gyroaiming::rates({1, 0, 0}, {-0.9, 0, -0.4}, frame);
    // Rotation goes in as radians per second and comes out in degrees: 1 becomes 57.29578.
    EXPECT_NEAR(yaw, -57.29578, 1e-5);
    EXPECT_NEAR(pitch, 0, 1e-12);

    // Rotation about the lateral axis (U × T = (1,0,0) × (0,0,1) = (0,−1,0)) is pitch.
    const auto [yaw2, pitch2] = gyroaiming::rates({0, -0.5, 0}, {-0.9, 0, -0.4}, frame);
    EXPECT_NEAR(yaw2, 0, 1e-12);
    EXPECT_NEAR(pitch2, 0.5 * 180 / std::numbers::pi, 1e-9);

    // Yaw is capped at 1.41 × the world-vertical share: about the screen normal while held
    // upright the share is small.
    frame.reset();
    const auto [yaw3, pitch3] = gyroaiming::rates({0, 0, 1}, {-0.95, 0, -0.3122}, frame);
    (void)pitch3;
    // Here w is about -0.312, so yaw stops near 1.41 × 0.312 × 57.3 = 25.2 degrees per second.
    const double w = (-0.3122 / MotionVector{-0.95, 0, -0.3122}.length());
    EXPECT_NEAR(yaw3, -1.41 * std::abs(w) * 180 / std::numbers::pi, 1e-9);

    // Gravity too weak to use: nothing, and the frame is untouched.
    GyroFrame untouched;
    EXPECT_EQ(gyroaiming::rates({1, 1, 1}, {0.05, 0, 0}, untouched), (std::pair<double, double>{0, 0}));
    EXPECT_FALSE(untouched.up);
    EXPECT_FALSE(untouched.towardPlayer);
}

TEST(GyroSmoother, DampsSlowRatesAndPassesFastOnes)
{
    GyroSmoother slow;
    for (int i = 1; i <= 10; ++i) {
        const auto [sx, sy] = slow.smooth(1, 0);
        // The sum is divided by 8 even before eight samples exist, so the first gives 1/8, the
        // eighth reaches 1, and later ones push out the oldest.
        EXPECT_NEAR(sx, std::min(i, 8) / 8.0, 1e-12) << i;
        EXPECT_EQ(sy, 0);
    }
    EXPECT_EQ(slow.size(), 8u);
    slow.reset();
    EXPECT_NEAR(slow.smooth(1, 0).first, 1 / 8.0, 1e-12);

    GyroSmoother fast;
    EXPECT_EQ(fast.smooth(10, 0), (std::pair<double, double>{10, 0}));

    // Half way between 2 and 5 degrees per second: half passes, half is averaged.
    GyroSmoother between;
    const auto [bx, by] = between.smooth(0, 3.5);
    EXPECT_NEAR(bx, 0, 1e-12);
    EXPECT_NEAR(by, 3.5 * 0.5 + 3.5 * 0.5 / 8, 1e-12);
}

TEST(GyroAiming, StickDeflectionAndMouseDeltas)
{
    const GyroSettings defaults;
    struct Case
    {
        double yaw, pitch;
        StickValue stick;
    };
    // Rates of 0.5 or less give nothing. Past the dead zone the stick jumps to 12% of full scale
    // and the other 88% spreads over 180 degrees per second: 90 gives 0.12 + 0.44 = 0.56, or
    // 18350.
    const Case cases[] = {
        {0.5, 0, {0, 0}},
        {0.75, 0, {std::int16_t(std::lround(0.12 * 32767 + 0.88 * 0.75 / 180 * 32767)), 0}},
        {1, 0, {4092, 0}},
        {180, 0, {32767, 0}},
        {500, 0, {32767, 0}},
        {-90, 0, {-18350, 0}},
        {0, 90, {0, 18350}},   // pitching up pushes the stick up
        {0, -180, {0, -32767}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gyroaiming::stickDeflection(defaults, c.yaw, c.pitch), c.stick) << c.yaw << "," << c.pitch;

    GyroSettings inverted{GyroOutputMode::rightStick, GyroActivation::always, 2, true, true};
    EXPECT_EQ(gyroaiming::stickDeflection(inverted, 90, 90), (StickValue{-32767, -32767}));

    // 60 degrees per second for 1/120 s is half a degree and gives 4, so the defaults move 8 units
    // per degree; sensitivity 0.5 below halves that.
    const auto [dx, dy] = gyroaiming::mouseDelta(defaults, 60, 0, 1.0 / 120);
    EXPECT_NEAR(dx, 4, 1e-12);
    EXPECT_NEAR(dy, 0, 1e-12);
    const auto [ix, iy] = gyroaiming::mouseDelta({GyroOutputMode::mouse, GyroActivation::always, 0.5, true, false}, 10, 20, 0.05);
    EXPECT_NEAR(ix, -2, 1e-12);
    EXPECT_NEAR(iy, -4, 1e-12); // pitching up moves the pointer up
    const auto [vx, vy] = gyroaiming::mouseDelta({GyroOutputMode::mouse, GyroActivation::always, 0.5, false, true}, 10, 20, 0.05);
    EXPECT_NEAR(vx, 2, 1e-12);
    EXPECT_NEAR(vy, 4, 1e-12);

    // The sums 40000 and -40000 do not fit in 16 bits, so they stop at the limits instead of
    // wrapping.
    EXPECT_EQ(gyroaiming::mergeStick({30000, -30000}, {10000, -10000}), (StickValue{32767, -32768}));
    EXPECT_EQ(gyroaiming::mergeStick({100, -200}, {-50, 50}), (StickValue{50, -150}));
}
