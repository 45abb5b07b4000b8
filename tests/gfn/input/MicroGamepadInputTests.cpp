/*
 * Tests how a controller with the micro profile, the remote, acts in each mode: its touch surface
 * and button A drive the mouse, or it takes the place of pad 0, or it stays silent. The fixture
 * connects a fake remote to a fake hub, starts the sender, then changes the remote's reading and
 * ticks once per change. Results are read from the packets in the recording sink. Several tests
 * also feed in pointer events directly, because one touch can reach the sender by both routes.
 */
#include "InputSenderHarness.h"
#include "PointerPackets.h"

#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using test::le16;
using Sent = test::RecordingDataChannelSink::Sent;
using Moves = test::PointerMoves;
using Buttons = test::MouseButtonEdges;

class MicroGamepadInput : public ::testing::Test
{
protected:
    // The controllers are connected and the mode is set before the sender starts. Whatever the
    // start sends is cleared, so a test sees only packets it caused itself.
    std::shared_ptr<FakeGameController> start(RemoteInputMode mode, bool withExtendedPad = false)
    {
        if (withExtendedPad)
            hub->connect(std::make_shared<FakeGameController>());
        auto remote = std::make_shared<FakeGameController>();
        // Set before connecting, so the remote already has its profile when the hub learns of it.
        remote->controllerProfile = GameControllerProfile::micro;
        hub->connect(remote);
        h.configure({.remoteMode = mode});
        h.sender->start();
        h.sink->clear();
        return remote;
    }
    // One call is one sampled position; (0, 0) stands for a lifted finger.
    void touch(FakeGameController &remote, float x, float y)
    {
        remote.reading.dpadX = x;
        remote.reading.dpadY = y;
        h.tick();
    }
    void pressA(FakeGameController &remote, bool pressed)
    {
        remote.reading.a = pressed;
        h.tick();
    }
    [[nodiscard]] Moves moves() const { return test::movesOf(*h.sink); }
    [[nodiscard]] Buttons buttons() const { return test::buttonEdgesOf(*h.sink); }

    // Must stay declared before the harness, whose initialiser uses it; members are initialised in
    // order of declaration.
    std::shared_ptr<FakeGameControllerHub> hub = std::make_shared<FakeGameControllerHub>();
    InputSenderHarness h{hub};
};

TEST_F(MicroGamepadInput, SurfaceMovesThePointerInItsMode)
{
    auto remote = start(RemoteInputMode::gamepadMouse);
    EXPECT_TRUE(remote->reportsAbsoluteDpadValues);
    EXPECT_EQ(h.sender->status().controllerSlots, std::vector<int>{}); // no slot for a remote

    touch(*remote, 0.25f, 0.25f);   // finger down: no jump
    // A full unit is worth 250 pixels: 0.125 x 250 = 31.25 and 0.0625 x 250 = 15.625, sent as 31
    // and 15. The surface counts y upwards and the pointer downwards, so a falling y gives a
    // positive move.
    touch(*remote, 0.375f, 0.1875f); // right 31.25, down 15.625
    touch(*remote, 0.0f, 0.0f);      // lifted
    // The lift dropped the old reference point, so the new position only sets another one.
    touch(*remote, 0.5f, 0.5f);      // down elsewhere
    touch(*remote, 0.5f, 0.5f);
    EXPECT_EQ(moves(), (Moves{{31, 15}}));
    EXPECT_TRUE(h.sink->sent(InputPacketCategory::gamepadSnapshot).empty());
}

TEST_F(MicroGamepadInput, SurfaceMovementRightAfterAPointerMoveIsHeldBack)
{
    auto remote = start(RemoteInputMode::gamepadMouse);
    touch(*remote, 0.25f, 0.25f);
    h.sender->handleMouseMove(3, 4); // the same touch, seen by the video surface
    // Falls within the hold-back time and is lost, but the reference point still follows the
    // finger. The later step from 0.375 to 0.5 therefore gives 31 and not 62.
    touch(*remote, 0.375f, 0.25f);
    h.ticks(12); // 100 ms after the move, with the finger resting
    touch(*remote, 0.5f, 0.25f);
    EXPECT_EQ(moves(), (Moves{{3, 4}, {31, 0}}));
}

TEST_F(MicroGamepadInput, ButtonAClicksUnlessAPointerClickJustHappened)
{
    auto remote = start(RemoteInputMode::gamepadMouse);
    pressA(*remote, true);
    pressA(*remote, false);
    EXPECT_EQ(buttons(), (Buttons{{8, 1}, {9, 1}}));
    h.sink->clear();

    // A tap on the surface view and the remote's click for the same touch: the click is swallowed,
    // and so is its release, even after the suppression ran out.
    h.sender->handleMouseButton(true, 1);
    h.sender->handleMouseButton(false, 1);
    pressA(*remote, true);
    // Waits until a new press would count again, to show that the release is judged by its own
    // press and not by the time.
    h.ticks(13);
    pressA(*remote, false);
    EXPECT_EQ(buttons(), (Buttons{{8, 1}, {9, 1}}));
    h.sink->clear();

    // A mouse device's click is not a copy of a touch: it suppresses nothing.
    h.sender->handleMouseDeviceButton(true, 3);
    h.sender->handleMouseDeviceButton(false, 3);
    pressA(*remote, true);
    // The remote's press comes through right after the device's click. It has no up here because
    // the test never lets go of A.
    EXPECT_EQ(buttons(), (Buttons{{8, 3}, {9, 3}, {8, 1}}));
}

TEST_F(MicroGamepadInput, StandsInForPadZeroWhileNoPadIsAttached)
{
    auto remote = start(RemoteInputMode::gamepad);
    EXPECT_FALSE(remote->reportsAbsoluteDpadValues);
    remote->reading.dpadLeft = true;
    remote->reading.a = true;
    remote->reading.x = true; // not part of the stand-in pad
    remote->reading.dpadX = -1.0f;
    h.tick();
    const auto sent = h.sink->sent(InputPacketCategory::gamepadSnapshot);
    // Stops the test if there is no snapshot, since the lines below index the first one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, 0);
    EXPECT_EQ(le16(sent[0].bytes, 8), 0x0001);
    EXPECT_EQ(le16(sent[0].bytes, 12), gamepadButton::dpadLeft | gamepadButton::a);
    EXPECT_TRUE(moves().empty());
    EXPECT_TRUE(buttons().empty());
}

struct IdleRole
{
    RemoteInputMode mode;
    bool withExtendedPad;
};

// Adds only the parameter; the remote, the hub and the helpers come from the base fixture.
class MicroGamepadWithoutRole : public MicroGamepadInput, public ::testing::WithParamInterface<IdleRole>
{
};

TEST_P(MicroGamepadWithoutRole, SendsNothingOfItsOwn)
{
    auto remote = start(GetParam().mode, GetParam().withExtendedPad);
    touch(*remote, 0.25f, 0.25f);
    remote->reading.dpadUp = true;
    touch(*remote, 0.5f, 0.5f);
    pressA(*remote, true);
    pressA(*remote, false);
    EXPECT_TRUE(moves().empty());
    EXPECT_TRUE(buttons().empty());
    // An attached extended pad may send snapshots of its own, so these are not forbidden. Their
    // button field must be 0, which shows that the remote's up and A did not leak into them.
    for (const Sent &s : h.sink->sent(InputPacketCategory::gamepadSnapshot))
        EXPECT_EQ(le16(s.bytes, 12), 0) << "only the extended pad, at rest";
}

// The remote has nothing to do in gamepad mode once a real pad is there, nor in dualsense mode
// even without one.
INSTANTIATE_TEST_SUITE_P(Modes, MicroGamepadWithoutRole,
                         ::testing::Values(IdleRole{RemoteInputMode::gamepad, true},
                                           IdleRole{RemoteInputMode::dualsense, false}));

TEST_F(MicroGamepadInput, DisconnectedRemoteIsForgotten)
{
    auto remote = start(RemoteInputMode::gamepadMouse);
    touch(*remote, 0.25f, 0.25f);
    hub->disconnect(remote);
    // The test still holds the remote and changes its reading. Were it still being read, this step
    // of 0.25 would move the pointer by 62.
    touch(*remote, 0.5f, 0.5f);
    pressA(*remote, true);
    EXPECT_TRUE(moves().empty());
    EXPECT_TRUE(buttons().empty());
}

} // namespace
} // namespace veltrana
