#include "HexBytes.h"
#include "InputSenderHarness.h"

#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using test::be16;
using test::le16;
using Sent = test::RecordingDataChannelSink::Sent;
using namespace gamepadButton;


// Chord tests run on the virtual clock: a tick is 8,333,333 ns of uptime.
class ShortcutChords : public ::testing::Test
{
protected:
    void startWith(InputSenderConfiguration configuration)
    {
        h.configure(std::move(configuration));
        h.sender->setMenuToggleHandler([this] { ++menuToggles; });
        h.sender->setControllerKeyboardShortcutHandler([this] { ++textEntryOpenings; });
        h.sender->start();
        h.sink->clear();
    }
    // Presses exactly these buttons and delivers the value change.
    void hold(std::uint16_t buttons)
    {
        GameControllerReading &r = pad->reading;
        r.leftThumb = buttons & leftThumb;
        r.rightThumb = buttons & rightThumb;
        r.a = buttons & a;
        r.menu = buttons & menu;
        r.options = buttons & options;
        h.sender->runOnInputQueue([&] {
            hub->noteValueChanged(pad);
            hub->pump();
        });
    }
    // Every button word the game was sent, with runs of repeats collapsed.
    std::vector<std::uint16_t> gameSaw() const
    {
        std::vector<std::uint16_t> words;
        for (const Sent &s : h.sink->sent(InputPacketCategory::gamepadSnapshot))
            if (words.empty() || words.back() != le16(s.bytes, 12))
                words.push_back(le16(s.bytes, 12));
        return words;
    }
    std::vector<std::tuple<bool, int, int>> keys() const
    {
        std::vector<std::tuple<bool, int, int>> k;
        for (const Sent &s : h.sink->sent(InputPacketCategory::keyboard))
            k.emplace_back(s.bytes[0] == 3, be16(s.bytes, 4), be16(s.bytes, 6));
        return k;
    }
    void handlersRun() { testing::drainEvents(); }

    std::shared_ptr<FakeGameControllerHub> hub = std::make_shared<FakeGameControllerHub>();
    std::shared_ptr<FakeGameController> pad = [this] {
        auto p = std::make_shared<FakeGameController>();
        hub->connect(p);
        return p;
    }();
    InputSenderHarness h{hub};
    int menuToggles = 0;
    int textEntryOpenings = 0;
};

InputSenderConfiguration chordL3R3()
{
    InputSenderConfiguration c;
    c.textInputTriggerSequence.buttons = {ControllerSequenceButton::leftThumbstick,
                                          ControllerSequenceButton::rightThumbstick};
    c.textInputTriggerDelayMs = 150;
    return c;
}

TEST_F(ShortcutChords, HeldChordOpensTextEntryOnceAndTheGameNeverSeesIt)
{
    startWith(chordL3R3());
    hold(leftThumb);
    h.ticks(12); // 100 ms
    hold(leftThumb | rightThumb);
    h.ticks(17); // 141 ms of the 150 ms hold
    handlersRun();
    EXPECT_EQ(textEntryOpenings, 0);
    h.ticks(2);
    h.ticks(30);
    handlersRun();
    EXPECT_EQ(textEntryOpenings, 1);
    hold(0);
    hold(a);
    h.tick();
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0, a}));
    EXPECT_EQ(menuToggles, 0);
}

TEST_F(ShortcutChords, AbandonedChordReplaysWhatWasHeldBack)
{
    startWith(chordL3R3());
    hold(leftThumb);
    h.ticks(6);
    hold(leftThumb | a); // another button: not a chord after all
    h.tick();
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0, leftThumb, std::uint16_t(leftThumb | a)}));

    // Too slow: L3 alone past 250 ms goes to the game, and R3 then passes normally.
    h.sink->clear();
    hold(0);
    h.tick();
    hold(leftThumb);
    h.ticks(31);
    hold(leftThumb | rightThumb);
    h.tick();
    handlersRun();
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0, leftThumb, std::uint16_t(leftThumb | rightThumb)}));
    EXPECT_EQ(textEntryOpenings, 0);
}

TEST_F(ShortcutChords, ChordLetGoEarlyReplaysWithTheOverlayBitAndResetsTheOverlayPress)
{
    InputSenderConfiguration c = chordL3R3();
    c.textInputTriggerSequence.buttons.push_back(ControllerSequenceButton::menu);
    startWith(c);
    hold(leftThumb | rightThumb | menu);
    h.ticks(12); // 100 ms of 150
    hold(leftThumb | menu);
    h.tick();
    hold(0);
    h.ticks(5);
    handlersRun();
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0, std::uint16_t(leftThumb | rightThumb | menu),
                                                     std::uint16_t(leftThumb | menu), 0}));
    EXPECT_EQ(textEntryOpenings, 0);
    EXPECT_EQ(menuToggles, 0);
}

TEST_F(ShortcutChords, OverlayButtonTapReachesTheGameAndALongHoldTogglesTheMenu)
{
    startWith({});
    hold(menu);
    h.ticks(215);
    hold(0);
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0, menu})); // the tap, after the release
    h.tick(); // 8 ms: still pressed for the game
    h.tick(); // 17 ms have passed: the tap ends
    h.ticks(5);
    handlersRun();
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0, menu, 0}));
    EXPECT_EQ(menuToggles, 0);

    h.sink->clear();
    hold(menu);
    h.ticks(216);
    h.ticks(50); // held on: no second toggle
    hold(0);
    h.ticks(5);
    handlersRun();
    EXPECT_EQ(menuToggles, 1);
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{0}));
}

// With overlay trigger options, Menu is the Steam button and Options the overlay button.
class SteamGesture : public ShortcutChords, public ::testing::WithParamInterface<OverlayTriggerButton>
{
};

TEST_P(SteamGesture, HoldingTheSteamButtonTypesShiftTabOnce)
{
    const std::uint16_t steam = GetParam() == OverlayTriggerButton::start ? options : menu;
    startWith({.overlayTriggerButton = GetParam()});
    hold(steam);
    h.ticks(119);
    EXPECT_TRUE(keys().empty());
    h.tick();
    using K = std::tuple<bool, int, int>;
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}, {true, 0x09, 1}}));
    h.ticks(14); // 116.7 ms
    EXPECT_EQ(keys().size(), 2u);
    h.tick(); // 125 ms
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}, {true, 0x09, 1}, {false, 0x09, 1}, {false, 0xA0, 0}}));
    h.ticks(200); // still held: fires once per hold
    EXPECT_EQ(keys().size(), 4u);
    hold(0);
    h.tick();
    // The game saw the button until the gesture fired, never after.
    EXPECT_EQ(gameSaw(), (std::vector<std::uint16_t>{steam, 0}));
    handlersRun();
    EXPECT_EQ(menuToggles, 0);
}

INSTANTIATE_TEST_SUITE_P(OverlayTrigger, SteamGesture,
                         ::testing::Values(OverlayTriggerButton::start, OverlayTriggerButton::options));

TEST_F(ShortcutChords, PauseForgetsAHeldChordAndAGoneSenderSendsNoDelayedRelease)
{
    startWith(chordL3R3());
    hold(leftThumb | rightThumb);
    h.ticks(10);
    h.sender->setPaused(true);
    h.ticks(30); // past the hold time, but paused
    hold(0);
    h.sender->setPaused(false);
    h.ticks(30);
    handlersRun();
    EXPECT_EQ(textEntryOpenings, 0);
    for (std::uint16_t word : gameSaw())
        EXPECT_EQ(word & (leftThumb | rightThumb), 0);

    // The gesture's delayed release is dropped with the sender.
    hold(0);
    h.tick();
    hold(options);
    h.ticks(120);
    ASSERT_EQ(keys().size(), 2u);
    auto sink = h.sink;
    h.sender.reset();
    EXPECT_EQ(sink->sent(InputPacketCategory::keyboard).size(), 2u);
}

TEST_F(ShortcutChords, WhilePausedThePadDrivesTheInterfaceInsteadOfTheGame)
{
    std::vector<std::uint16_t> interfacePresses;
    h.sender->setControllerInterfaceHandler([&](std::uint16_t pressed) { interfacePresses.push_back(pressed); });
    startWith({});
    hold(a);
    h.tick();
    handlersRun();
    EXPECT_TRUE(interfacePresses.empty()) << "playing, the pad is the game's";

    // The menu opens with A still held: only presses made from then on count.
    h.sender->setPaused(true);
    h.tick();
    h.sink->clear();
    hold(a | menu);
    hold(a);
    hold(0);
    hold(a);
    h.ticks(3);
    handlersRun();
    EXPECT_EQ(interfacePresses, (std::vector<std::uint16_t>{menu, a}));
    EXPECT_TRUE(h.sink->sent(InputPacketCategory::gamepadSnapshot).empty()) << "the game saw the menu being used";

    h.sender->setPaused(false);
    hold(0);
    hold(a);
    h.tick();
    handlersRun();
    EXPECT_EQ(interfacePresses.size(), 2u) << "resumed, the interface gets nothing";
}

} // namespace
} // namespace veltrana
