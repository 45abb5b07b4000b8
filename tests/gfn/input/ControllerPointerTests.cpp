#include "InputSenderHarness.h"
#include "PointerPackets.h"

#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using Sent = test::RecordingDataChannelSink::Sent;
using Moves = test::PointerMoves;
using Buttons = test::MouseButtonEdges;

class ControllerPointer : public ::testing::Test
{
protected:
    void startIn(RemoteInputMode mode)
    {
        h.configure({.remoteMode = mode});
        h.sender->start();
        h.sink->clear();
    }
    std::shared_ptr<FakeGameController> plug(GameControllerKind kind)
    {
        auto pad = std::make_shared<FakeGameController>(kind);
        hub->connect(pad);
        return pad;
    }
    // One tick with the finger at (x, y); (0, 0) is a lifted finger.
    void touch(FakeGameController &pad, float x, float y)
    {
        pad.reading.touchpadX = x;
        pad.reading.touchpadY = y;
        h.tick();
    }
    void click(FakeGameController &pad, bool pressed)
    {
        pad.reading.touchpadButton = pressed;
        h.tick();
    }
    [[nodiscard]] Moves moves() const { return test::movesOf(*h.sink); }
    [[nodiscard]] Buttons buttons() const { return test::buttonEdgesOf(*h.sink); }

    std::shared_ptr<FakeGameControllerHub> hub = std::make_shared<FakeGameControllerHub>();
    InputSenderHarness h{hub};
};

TEST_F(ControllerPointer, TouchpadMovementBetweenTouchedReadingsMovesThePointer)
{
    auto pad = plug(GameControllerKind::dualSense);
    startIn(RemoteInputMode::dualsense);

    touch(*pad, 0.25f, 0.25f);      // finger down: no jump from the centre
    touch(*pad, 0.375f, 0.1875f);   // right 31.25, down 15.625 (the surface counts y upwards)
    touch(*pad, 0.375f, 0.171875f); // the kept fractions and 3.90625 more: down 4
    touch(*pad, 0.0f, 0.0f);        // lifted: no jump to the centre, the remainder is dropped
    touch(*pad, -0.5f, -0.5f);      // down again elsewhere: no jump either
    touch(*pad, -0.5f, -0.5f);      // resting finger
    EXPECT_EQ(moves(), (Moves{{31, 15}, {0, 4}}));
}

TEST_F(ControllerPointer, TouchpadSumsWithMouseMovementIntoOnePacketPerTick)
{
    auto pad = plug(GameControllerKind::dualShock);
    startIn(RemoteInputMode::dualsense);
    touch(*pad, 0.5f, 0.5f);

    h.sender->handleMouseMove(10, -3);
    touch(*pad, 0.625f, 0.5f);
    EXPECT_EQ(moves(), (Moves{{41, -3}}));
}

TEST_F(ControllerPointer, OnlyTheFirstSonyPadWithATouchpadDrivesThePointer)
{
    auto standard = plug(GameControllerKind::standard);
    standard->touchpad = true; // a standard pad's surface is never a pointer
    auto bare = plug(GameControllerKind::dualShock);
    bare->touchpad = false;
    auto first = plug(GameControllerKind::dualSense);
    auto second = plug(GameControllerKind::dualSense);
    startIn(RemoteInputMode::dualsense);

    for (auto *pad : {standard.get(), bare.get(), second.get()}) {
        pad->reading.touchpadX = 0.3f;
        pad->reading.touchpadY = 0.3f;
    }
    touch(*first, 0.125f, 0.125f);
    for (auto *pad : {standard.get(), bare.get(), second.get()})
        pad->reading.touchpadX = 0.9f;
    touch(*first, 0.125f, 0.125f);
    EXPECT_TRUE(moves().empty());
    touch(*first, 0.1875f, 0.125f);
    EXPECT_EQ(moves(), (Moves{{15, 0}}));
}

class TouchpadOutsideItsMode : public ControllerPointer, public ::testing::WithParamInterface<RemoteInputMode>
{
};

TEST_P(TouchpadOutsideItsMode, NeitherMovesNorClicks)
{
    auto pad = plug(GameControllerKind::dualSense);
    startIn(GetParam());
    touch(*pad, 0.125f, 0.125f);
    touch(*pad, 0.5f, 0.5f);
    click(*pad, true);
    click(*pad, false);
    EXPECT_TRUE(moves().empty());
    EXPECT_TRUE(buttons().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, TouchpadOutsideItsMode,
                         ::testing::Values(RemoteInputMode::gamepad, RemoteInputMode::gamepadMouse));

TEST_F(ControllerPointer, TouchpadClickIsTheLeftButtonOncePerEdge)
{
    auto pad = plug(GameControllerKind::dualSense);
    auto other = plug(GameControllerKind::dualShock);
    startIn(RemoteInputMode::dualsense);

    click(*pad, true);
    click(*pad, true); // held: no second down
    click(*pad, false);
    click(*other, true); // any Sony pad's click counts
    click(*other, false);
    EXPECT_EQ(buttons(), (Buttons{{8, 1}, {9, 1}, {8, 1}, {9, 1}}));
}

TEST_F(ControllerPointer, ClickHeldAtAttachOrPressedWhilePausedSendsNothing)
{
    auto pad = std::make_shared<FakeGameController>(GameControllerKind::dualSense);
    pad->reading.touchpadButton = true;
    hub->connect(pad);
    startIn(RemoteInputMode::dualsense);
    h.tick();
    EXPECT_TRUE(buttons().empty());
    click(*pad, false); // the release of a press we never sent
    EXPECT_TRUE(buttons().empty());

    click(*pad, true);
    h.sender->setPaused(true); // releases the held click
    h.drain();
    click(*pad, false);
    click(*pad, true); // pressed while paused and still held after resume: not a new press
    h.sender->setPaused(false);
    h.drain();
    h.ticks(2);
    click(*pad, false);
    EXPECT_EQ(buttons(), (Buttons{{8, 1}, {9, 1}}));
}

TEST_F(ControllerPointer, PauseDropsTouchpadMotionInFlight)
{
    auto pad = plug(GameControllerKind::dualSense);
    startIn(RemoteInputMode::dualsense);
    constexpr float step = 1.0f / 512; // just under half a pixel
    touch(*pad, 0.125f, 0.125f);
    touch(*pad, 0.125f + step, 0.125f);
    h.sender->setPaused(true);
    h.sender->setPaused(false);
    h.drain();
    // A fresh start after resume: neither the kept fraction nor the old position counts.
    touch(*pad, 0.125f + 2 * step, 0.125f);
    touch(*pad, 0.125f + 3 * step, 0.125f);
    EXPECT_TRUE(moves().empty());
}

TEST_F(ControllerPointer, BrokenTouchReadingsMoveNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto pad = plug(GameControllerKind::dualSense);
    startIn(RemoteInputMode::dualsense);
    touch(*pad, 0.125f, 0.125f);
    touch(*pad, nan, 0.125f);
    touch(*pad, 0.125f, inf);
    touch(*pad, 0.125f, 0.125f);
    touch(*pad, 0.25f, 0.125f);
    EXPECT_EQ(moves(), (Moves{{31, 0}}));
}

} // namespace
} // namespace veltrana
