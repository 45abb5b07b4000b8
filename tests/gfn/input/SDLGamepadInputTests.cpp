/*
 * Runs a virtual SDL pad through the real hub and the sender, and checks what reaches the
 * recording sink or the pad's motors. One test follows a pad from plugging in to unplugging, the
 * other sends server rumble the opposite way. State changes are picked up on a tick, so each one
 * is followed by at least one.
 */
#include "InputSenderHarness.h"

#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Sent = test::RecordingDataChannelSink::Sent;

std::int16_t le16At(const Sent &s, int at)
{
    // The casts to unsigned matter: where char is signed, a low byte of 0x80 or more would be
    // sign-extended and overwrite the high byte.
    return std::int16_t(std::uint8_t(s.bytes[at]) | std::uint8_t(s.bytes[at + 1]) << 8);
}

// A real SDL virtual pad, pumped by the sender on its own queue, into the recording sink.
class SDLPadThroughSender : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::prepareSDLForTests(); }

    std::vector<Sent> snapshots() const { return h.sink->sent(InputPacketCategory::gamepadSnapshot); }

    test::InputSenderHarness h{std::make_shared<SDLGameControllerHub>()};
};

TEST_F(SDLPadThroughSender, SnapshotsCarrySlotDeadZoneAndResendTiming)
{
    h.configure({.protocolVersion = 3, .deadzone = 0.15f});
    h.sender->start();
    test::VirtualSDLPad pad;
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    h.tick();
    auto sent = snapshots();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, 0);
    EXPECT_EQ(sent[0].bytes.size(), 54);
    // In this protocol version the snapshot starts after 16 leading bytes, hence the "16 +" in the
    // offsets.
    EXPECT_EQ(le16At(sent[0], 16 + 8), 0x0101);

    // 3276 / 32767 is about 0.1, below the 0.15 configured above, so it counts as no change.
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 3276); // 0.1: inside the dead zone
    h.ticks(3);
    EXPECT_EQ(snapshots().size(), 1u);

    // Both axes at full would reach beyond the circle; scaled back to length 1, each is 32767 /
    // 1.4142 = 23169.
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    h.tick();
    sent = snapshots();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(le16At(sent[1], 16 + 16), 23169); // the diagonal is capped at full deflection
    EXPECT_EQ(le16At(sent[1], 16 + 18), 23169); // up is positive on the wire
    EXPECT_TRUE(sent[1].replaceable);

    // With nothing changing, four ticks stay quiet and the fifth repeats the last state.
    h.ticks(4);
    EXPECT_EQ(snapshots().size(), 2u);
    h.tick();
    EXPECT_EQ(snapshots().size(), 3u);

    pad.setButton(SDL_CONTROLLER_BUTTON_Y, true);
    h.tick();
    sent = snapshots();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(std::uint16_t(le16At(sent[3], 16 + 12)), gamepadButton::y);
    // A button change must not be replaced by a newer snapshot, or a short press could vanish; the
    // stick movement above may be.
    EXPECT_FALSE(sent[3].replaceable);

    // Y is still held at this point, so the closing snapshot has to clear the buttons as well as
    // the pad's presence.
    pad.unplug();
    h.tick();
    sent = snapshots();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(le16At(sent[4], 16 + 8), 0);
    EXPECT_EQ(le16At(sent[4], 16 + 12), 0);
    EXPECT_TRUE(h.sender->status().controllerSlots.empty());
}

TEST_F(SDLPadThroughSender, ServerRumbleReachesTheVirtualMotors)
{
    test::VirtualSDLPad pad;
    h.sender->start();
    ASSERT_EQ(h.sender->status().hapticSlots, std::set<int>{0});

    h.sender->applyServerRumble(0, 65535, 16384); // weak (high frequency), strong (low frequency)
    h.drain();
    h.tick();
    h.sender->applyServerRumble(0, 0, 0);
    h.drain();
    h.tick();
    // The low-frequency motor comes first here, the reverse of the call above. Strength follows
    // the square root: 16384 is a quarter of full scale, so it plays at half, 32768.
    EXPECT_EQ(pad.rumble(), (std::vector<std::pair<Uint16, Uint16>>{{32768, 65535}, {0, 0}}));
}

} // namespace
} // namespace veltrana
