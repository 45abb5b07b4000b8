#include "VeltranaPhone/platform/gamepad/FakeGameController.h"
#include "VeltranaPhone/platform/haptics/RumbleImpactFeedback.h"
#include "VeltranaPhone/platform/haptics/SDLControllerImpactFeedback.h"
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"
#include "VeltranaPhone/platform/motion/GravityFilter.h"
#include "VeltranaPhone/platform/motion/SDLMotionSource.h"

#include "tests/platform/gamepad/VirtualSDLPad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrana;

namespace {
// Runs the event loop for `ms` milliseconds.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}
} // namespace

TEST(GravityFilter, TurnsAccelerationIntoGravityInGAndSmoothsJolts)
{
    GravityFilter filter;
    double g[3];
    // At rest, flat, screen up: the sensor reads +9.8 m/s² out of the screen; gravity is −1 g on z.
    const double flat[3] = {0, 0, GravityFilter::standardGravity};
    filter.add(flat, g);
    EXPECT_DOUBLE_EQ(g[0], 0);
    EXPECT_DOUBLE_EQ(g[2], -1);

    // A jolt moves the estimate by a tenth only, and a NaN reading moves nothing.
    const double jolt[3] = {10 * GravityFilter::standardGravity, 0, GravityFilter::standardGravity};
    filter.add(jolt, g);
    EXPECT_NEAR(g[0], -1, 1e-12);
    EXPECT_NEAR(g[2], -1, 1e-12);
    const double broken[3] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    filter.add(broken, g);
    EXPECT_NEAR(g[0], -1, 1e-12);
    EXPECT_TRUE(std::isfinite(g[0]));

    // Held still in a new attitude, the estimate settles there.
    const double upright[3] = {0, GravityFilter::standardGravity, 0};
    for (int i = 0; i < 200; ++i)
        filter.add(upright, g);
    EXPECT_NEAR(g[1], -1, 1e-6);
    EXPECT_NEAR(g[2], 0, 1e-6);

    filter.reset();
    filter.add(flat, g);
    EXPECT_DOUBLE_EQ(g[2], -1);
}

TEST(FakeMotionSource, StartsOnceAndDeliversOnlyWhileRunning)
{
    FakeMotionSource motion;
    int samples = 0;
    motion.deliver(MotionReading{});
    motion.start(std::chrono::microseconds(8333), [&](const std::optional<MotionReading> &r) { samples += r ? 1 : 0; });
    motion.start(std::chrono::microseconds(1), [&](const std::optional<MotionReading> &) { samples += 100; });
    EXPECT_EQ(motion.startCount(), 1);
    EXPECT_EQ(motion.interval(), std::chrono::microseconds(8333));
    motion.deliver(MotionReading{});
    motion.deliver(std::nullopt);
    motion.stop();
    motion.deliver(MotionReading{});
    EXPECT_EQ(samples, 1);

    FakeMotionSource none;
    none.available = false;
    none.start(std::chrono::microseconds(8333), [](const auto &) {});
    EXPECT_FALSE(none.isActive());
}

// Pads without motion sensors are the usual case (SDL's virtual pads have none): the source then
// says so and never starts.
TEST(SDLMotionSource, APadWithoutSensorsOffersNoMotion)
{
    test::prepareSDLForTests();
    SDLMotionSource motion;
    EXPECT_FALSE(motion.isAvailable());

    test::VirtualSDLPad pad;
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    EXPECT_FALSE(motion.isAvailable());
    bool called = false;
    motion.start(std::chrono::microseconds(8333), [&](const auto &) { called = true; });
    EXPECT_FALSE(motion.isActive());
    spin(30);
    EXPECT_FALSE(called);
    motion.stop(); // harmless while stopped
}

TEST(RumbleImpactFeedback, BuzzesTheAttachedPadBrieflyAndQuickTapsMerge)
{
    auto pad = std::make_shared<FakeGameController>();
    std::shared_ptr<GameController> attached = pad;
    RumbleImpactFeedback feedback([&] { return attached; }, std::chrono::milliseconds(20));
    feedback.impactOccurred();
    feedback.impactOccurred();
    ASSERT_EQ(pad->rumbleCalls().size(), 2u);
    EXPECT_EQ(pad->rumbleCalls()[0], (std::pair<std::uint16_t, std::uint16_t>{0, RumbleImpactFeedback::strength}));

    QElapsedTimer clock;
    clock.start();
    while (pad->rumbleCalls().size() < 3 && clock.elapsed() < 2000)
        spin(5);
    spin(40);
    ASSERT_EQ(pad->rumbleCalls().size(), 3u); // one stop, for the last tap
    EXPECT_EQ(pad->rumbleCalls().back(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));

    // No pad, or one without motors: nothing to do.
    attached = nullptr;
    feedback.impactOccurred();
    pad->rumble = false;
    attached = pad;
    feedback.impactOccurred();
    EXPECT_EQ(pad->rumbleCalls().size(), 3u);
}

TEST(SDLControllerImpactFeedback, TapsOnlyAPadSomebodyHoldsAndSDLEndsTheRumble)
{
    test::prepareSDLForTests();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDLControllerImpactFeedback feedback(std::chrono::milliseconds(10));
    test::VirtualSDLPad pad;
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    SDL_GameControllerUpdate();
    feedback.impactOccurred();
    EXPECT_TRUE(pad.rumble().empty()) << "a pad nobody opened was opened to tap with";

    // The stream's input holds the pad open and updates it on its own queue.
    SDL_GameController *held = nullptr;
    for (int i = 0; i < SDL_NumJoysticks() && !held; ++i)
        if (SDL_IsGameController(i))
            held = SDL_GameControllerOpen(i);
    ASSERT_TRUE(held) << SDL_GetError();
    feedback.impactOccurred();
    ASSERT_FALSE(pad.rumble().empty());
    EXPECT_EQ(pad.rumble().front(), (std::pair<Uint16, Uint16>{0, RumbleImpactFeedback::strength}));
    QElapsedTimer clock;
    clock.start();
    while (pad.rumble().back() != std::pair<Uint16, Uint16>{0, 0} && clock.elapsed() < 2000) {
        spin(5);
        SDL_GameControllerUpdate();
    }
    EXPECT_EQ(pad.rumble().back(), (std::pair<Uint16, Uint16>{0, 0})) << "the tap did not end";
    SDL_GameControllerClose(held);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
