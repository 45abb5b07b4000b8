/*
 * Runs the input sender tick by tick against a fake controller hub and a recording sink, and
 * checks which gamepad messages come out, in which slot, form and order. A test connects pads,
 * changes their readings and ticks; the resulting packets end up in the sink. Calls such as
 * setPaused take effect on the input queue, so the tests drain it before looking at the outcome.
 * Pads and the on-screen gamepad share four slots, and standard snapshots carry a bitmap of the
 * slots in use.
 */
#include "HexBytes.h"
#include "InputSenderHarness.h"

#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using Sent = test::RecordingDataChannelSink::Sent;

// Fields of a version-2 standard snapshot.
using test::le16;
// These offsets hold for a bare version 2 body; under version 3 the 16-byte header comes first, as
// the Sony fallback test allows for.
std::uint16_t bitmapOf(const Sent &s) { return le16(s.bytes, 8); }
std::uint16_t buttonsOf(const Sent &s) { return le16(s.bytes, 12); }
std::int16_t leftXOf(const Sent &s) { return std::int16_t(le16(s.bytes, 16)); }

class GamepadInput : public ::testing::Test
{
protected:
    std::shared_ptr<FakeGameController> plug(GameControllerKind kind = GameControllerKind::standard)
    {
        auto pad = std::make_shared<FakeGameController>(kind);
        hub->connect(pad);
        return pad;
    }
    std::vector<Sent> snapshots() const { return h.sink->sent(InputPacketCategory::gamepadSnapshot); }

    // Has to be declared before h, whose initialiser uses it: members are initialised in order of
    // declaration.
    std::shared_ptr<FakeGameControllerHub> hub = std::make_shared<FakeGameControllerHub>();
    InputSenderHarness h{hub};
};

TEST_F(GamepadInput, AStillPadIsResentOnlyAfterFourPeriods)
{
    auto pad = plug();
    h.sender->start();
    auto sent = snapshots();
    ASSERT_EQ(sent.size(), 1u); // forced neutral at attach
    EXPECT_EQ(sent[0].slot, 0);
    EXPECT_EQ(bitmapOf(sent[0]), 0x0101);

    // A tick is 8,333,333 ns. An unchanged state goes out again only when more than four of them
    // have passed, so the fifth tick, at 41,666,665 ns, sends the repeat.
    h.ticks(4); // exactly 33,333,332 ns later: identical state is not resent
    EXPECT_EQ(snapshots().size(), 1u);
    h.tick();
    sent = snapshots();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].replaceable); // a repeat may be replaced under back-pressure
}

// A replaceable snapshot may give way to a newer one under back-pressure, which does no harm while
// a stick keeps moving. Button edges and the return to rest have to arrive, or the game could miss
// a press or see a stick still pushed.
TEST_F(GamepadInput, AnalogMotionIsReplaceableButButtonsAndReturnToRestAreNot)
{
    auto pad = plug();
    h.configure({.deadzone = 0.15f});
    h.sender->start();
    h.sink->clear();

    pad->reading.leftStickX = 0.5f;
    h.tick();
    pad->reading.leftStickX = 1.0f;
    h.tick();
    pad->reading.leftStickX = 0.1f; // inside the dead zone: back at rest
    h.tick();
    pad->reading.a = true;
    hub->noteValueChanged(pad);
    h.tick();

    const auto sent = snapshots();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0].replaceable);
    EXPECT_EQ(leftXOf(sent[1]), 32767);
    EXPECT_TRUE(sent[1].replaceable);
    EXPECT_EQ(leftXOf(sent[2]), 0);
    EXPECT_FALSE(sent[2].replaceable);
    EXPECT_EQ(buttonsOf(sent[3]), gamepadButton::a);
    EXPECT_FALSE(sent[3].replaceable);
}

TEST_F(GamepadInput, AButtonEdgeGoesOutWithoutWaitingButTheOverlayButtonWaits)
{
    auto pad = plug();
    h.sender->start();
    h.sink->clear();

    // Changes delivered outside a tick are handled on the spot.
    pad->reading.menu = true; // the overlay trigger (start by default)
    h.sender->runOnInputQueue([&] { hub->noteValueChanged(pad); hub->pump(); });
    EXPECT_TRUE(snapshots().empty());

    pad->reading.b = true;
    h.sender->runOnInputQueue([&] { hub->noteValueChanged(pad); hub->pump(); });
    const auto sent = snapshots();
    ASSERT_EQ(sent.size(), 1u);
    // The overlay press is still being timed, so the game does not see it yet.
    EXPECT_EQ(buttonsOf(sent[0]), gamepadButton::b);
}

TEST_F(GamepadInput, SlotsGoLowestFirstAndDetachSendsTheNewBitmap)
{
    auto first = plug();
    auto second = plug();
    h.sender->start();
    h.sender->setVirtualGamepadState(VirtualGamepadState{});
    h.drain();
    auto s = h.sender->status();
    EXPECT_EQ(s.controllerSlots, (std::vector<int>{0, 1}));
    EXPECT_EQ(s.virtualGamepadSlot, 2);
    // A slot sets its own bit and the same bit eight higher: slots 0 to 2 give 0x07 in both bytes.
    // With slot 1 gone this becomes 0x0505.
    EXPECT_EQ(s.gamepadBitmap, 0x0707);
    EXPECT_EQ(second->playerIndex, 1);

    h.sink->clear();
    hub->disconnect(second);
    h.tick();
    auto sent = snapshots();
    ASSERT_FALSE(sent.empty());
    // The leaving pad's snapshot is neutral, so no button stays pressed, and its bitmap already
    // lacks slot 1.
    EXPECT_EQ(sent[0].slot, 1);
    EXPECT_EQ(bitmapOf(sent[0]), 0x0505);
    EXPECT_EQ(buttonsOf(sent[0]), 0);
    EXPECT_EQ(second->playerIndex, std::nullopt);

    // Both changes are handled in one tick: the slot must be freed before the new pad is placed,
    // as it gets slot 0 again.
    hub->disconnect(first);
    auto third = plug();
    h.tick();
    EXPECT_EQ(h.sender->status().controllerSlots, (std::vector<int>{0}));
    EXPECT_EQ(third->playerIndex, 0);

    // A fifth pad finds no slot and gets nothing.
    plug();
    // These two take slots 1 and 3, because the on-screen pad holds slot 2.
    plug();
    h.tick();
    auto fifth = plug();
    h.tick();
    s = h.sender->status();
    EXPECT_EQ(s.controllerSlots.size(), 3u);
    EXPECT_EQ(s.gamepadBitmap, 0x0F0F);
    EXPECT_EQ(fifth->playerIndex, std::nullopt);

    // Once a slot is free, the next activation of the app brings the waiting pad in.
    hub->disconnect(third);
    h.tick();
    EXPECT_EQ(fifth->playerIndex, std::nullopt) << "a freed slot alone attaches nobody";
    h.activation->becomeActive();
    h.drain();
    EXPECT_EQ(fifth->playerIndex, 0);
    EXPECT_EQ(h.sender->status().controllerSlots.size(), 3u); // and the on-screen pad

    // Stopped, the sender no longer watches the app.
    EXPECT_EQ(h.activation->observerCount(), 1);
    h.sender->stop();
    EXPECT_EQ(h.activation->observerCount(), 0);
}

TEST_F(GamepadInput, SonyPadFallsBackToStandardWhenTheAttachIsNotAccepted)
{
    h.configure({.protocolVersion = 3, .sonyRequested = true});
    // Set before start(), because start() already attaches the pad. Only the attach message is
    // refused; the reports that follow are accepted.
    h.sink->chooseDisposition([](const EncodedInputPacket &packet) {
        return std::optional(packet.category == InputPacketCategory::gamepadConnection
                                 ? InputSendDisposition::channelUnavailable
                                 : InputSendDisposition::accepted);
    });
    plug(GameControllerKind::dualSense);
    h.sender->start();
    h.drain();

    const auto sent = h.sink->sent();
    std::vector<Sent> pad;
    for (const auto &s : sent)
        if (s.category != InputPacketCategory::hapticsEnabled)
            pad.push_back(s);
    ASSERT_EQ(pad.size(), 3u);
    EXPECT_EQ(pad[0].category, InputPacketCategory::gamepadConnection);
    EXPECT_EQ(test::spacedHex(pad[0].bytes.mid(10)), "12 00 00 00 06 01 00 00 00 01");
    EXPECT_EQ(pad[1].bytes.size(), 83); // neutral Sony report
    EXPECT_EQ(std::uint8_t(pad[1].bytes[12 + 12]), 8);
    EXPECT_EQ(pad[2].bytes.size(), 54); // then the standard form, carrying its own bits
    EXPECT_EQ(le16(pad[2].bytes, 16 + 8), 0x0101);
    EXPECT_TRUE(h.sender->status().sonySlots.empty());
}

TEST_F(GamepadInput, SonyPadStaysSonyAndDetachesWithItsOwnMessage)
{
    h.configure({.protocolVersion = 3, .sonyRequested = true});
    auto pad = plug(GameControllerKind::dualShock);
    h.sender->start();
    h.drain();
    auto s = h.sender->status();
    EXPECT_EQ(s.sonySlots, std::set<int>{0});
    EXPECT_EQ(s.gamepadBitmap, 0); // Sony slots do not join the bitmap

    h.sink->clear();
    hub->disconnect(pad);
    h.tick();
    const auto sent = h.sink->sent();
    ASSERT_GE(sent.size(), 2u);
    // The neutral report comes first, while the slot is still attached, and then the detach
    // message, marked 03.
    EXPECT_EQ(sent[0].bytes.size(), 83);
    EXPECT_EQ(test::spacedHex(sent[1].bytes.mid(10)), "12 00 00 00 06 03 00 00 00 01");
}

// Slots are 0 for the standard pad, 1 for the Sony pad and 2 for the on-screen pad. Slot 0 gets no
// final snapshot. The connection message has no slot in its metadata; its bytes carry it instead.
TEST_F(GamepadInput, StopNeutralisesSonyAndOnScreenPadsButNotStandardOnes)
{
    h.configure({.protocolVersion = 3, .sonyRequested = true});
    plug(GameControllerKind::standard);
    plug(GameControllerKind::dualSense);
    h.sender->start();
    h.sender->setVirtualGamepadState(VirtualGamepadState{});
    h.drain();
    h.sink->clear();

    h.sender->stop();
    std::vector<std::pair<InputPacketCategory, std::optional<int>>> order;
    for (const auto &s : h.sink->sent())
        if (s.category != InputPacketCategory::hapticsEnabled)
            order.emplace_back(s.category, s.slot);
    EXPECT_EQ(order, (std::vector<std::pair<InputPacketCategory, std::optional<int>>>{
                         {InputPacketCategory::gamepadSnapshot, 1},
                         {InputPacketCategory::gamepadConnection, std::nullopt},
                         {InputPacketCategory::gamepadSnapshot, 2},
                     }));
    EXPECT_EQ(h.sender->status().gamepadBitmap, 0);
}

TEST_F(GamepadInput, RumbleReachesTheSlotsMotorsUnlessPaused)
{
    auto pad = plug();
    h.sender->start();
    EXPECT_TRUE(h.sender->status().hapticsAdvertised);
    ASSERT_EQ(h.sink->sent(InputPacketCategory::hapticsEnabled).size(), 1u);

    h.sender->applyServerRumble(0, 65535, 16384); // weak, strong
    h.sender->applyServerRumble(3, 65535, 65535); // a slot without haptics
    h.drain();
    ASSERT_EQ(pad->rumbleCalls().size(), 1u);
    // The recorded pair has the strong motor first, the reverse of the call's order, and the
    // values are not a plain copy: 16384 arrives as 32768, while 65535 stays as it is.
    EXPECT_EQ(pad->rumbleCalls()[0], std::make_pair(std::uint16_t(32768), std::uint16_t(65535)));

    h.sender->setPaused(true);
    h.sender->applyServerRumble(0, 1000, 1000);
    h.drain();
    ASSERT_EQ(pad->rumbleCalls().size(), 2u);
    // Pausing itself stops the motors with a pair of zeros; the rumble of 1000 that comes while
    // paused adds no call, so the count is 2 and not 3.
    EXPECT_EQ(pad->rumbleCalls()[1], std::make_pair(std::uint16_t(0), std::uint16_t(0)));

    // Pausing forgot the magnitudes, so the same rumble plays again after resuming.
    h.sender->setPaused(false);
    h.sender->applyServerRumble(0, 65535, 16384);
    h.drain();
    ASSERT_EQ(pad->rumbleCalls().size(), 3u);

    hub->disconnect(pad);
    h.tick();
    EXPECT_FALSE(h.sender->status().hapticsAdvertised);
    EXPECT_EQ(h.sink->sent(InputPacketCategory::hapticsEnabled).size(), 2u);
}

TEST_F(GamepadInput, APadWithoutRumbleAttachesWithoutHaptics)
{
    auto pad = std::make_shared<FakeGameController>();
    pad->rumble = false;
    hub->connect(pad);
    h.sender->start();
    const auto s = h.sender->status();
    EXPECT_EQ(s.controllerSlots, std::vector<int>{0});
    EXPECT_TRUE(s.hapticSlots.empty());
    EXPECT_FALSE(s.hapticsAdvertised);
    // The flag was never advertised, so there is nothing to withdraw and not even an off message
    // goes out.
    EXPECT_TRUE(h.sink->sent(InputPacketCategory::hapticsEnabled).empty());
}

} // namespace
} // namespace veltrana
