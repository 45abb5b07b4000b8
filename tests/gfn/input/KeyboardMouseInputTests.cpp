#include "InputSenderHarness.h"
#include "PointerPackets.h"

#include "VeltranaPhone/gfn/input/CloudKeyboardHIDMapping.h"
#include "VeltranaPhone/gfn/input/KeyboardModifierBits.h"
#include "VeltranaPhone/gfn/input/QtKeyEventMapping.h"
#include "VeltranaPhone/gfn/input/RelativePointerTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using test::be16;
using test::le16;
using Sent = test::RecordingDataChannelSink::Sent;


// A version-2 keyboard message: type 3/4, then VK, modifiers and scan code, big-endian.
struct Key
{
    bool down;
    std::uint16_t virtualKey;
    std::uint16_t scanCode;
    std::uint16_t modifiers;
    bool operator==(const Key &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Key &k)
{
    return os << (k.down ? "down " : "up ") << std::hex << k.virtualKey << "/" << k.scanCode << " m"
              << k.modifiers;
}

std::vector<Key> keysOf(const test::RecordingDataChannelSink &sink)
{
    std::vector<Key> keys;
    for (const Sent &s : sink.sent(InputPacketCategory::keyboard))
        keys.push_back({s.bytes[0] == 3, be16(s.bytes, 4), be16(s.bytes, 8), be16(s.bytes, 6)});
    return keys;
}

using test::movesOf;

TEST(CloudKeyboardHIDMapping, SpreadOfKeysMapsToVirtualKeyAndScanCode)
{
    struct Case
    {
        int usage;
        std::uint16_t virtualKey;
        std::uint16_t scanCode;
    };
    for (const Case c : {Case{0x04, 0x41, 0x1E}, Case{0x1D, 0x5A, 0x2C}, Case{0x27, 0x30, 0x0B},
                         Case{0x28, 0x0D, 0x1C}, Case{0x31, 0xDC, 0x2B}, Case{0x45, 0x7B, 0x58},
                         Case{0x46, 0x2C, 0xE037}, Case{0x52, 0x26, 0xE048}, Case{0x58, 0x0D, 0xE01C},
                         Case{0x62, 0x60, 0x52}, Case{0x68, 0x7C, 0x64}, Case{0xE6, 0xA5, 0xE038},
                         Case{0xE7, 0x5C, 0xE05C}}) {
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(CloudKeyboardHIDMapping::lookup(c.usage), (CloudKeyboardHIDMapping{c.virtualKey, c.scanCode}));
    }
    for (std::int64_t missing : {0x00, 0x03, 0x66, 0x67, 0x69, 0xDF, 0xE8, 0x1E0, -1})
        EXPECT_FALSE(CloudKeyboardHIDMapping::lookup(missing)) << missing;
}

TEST(CloudKeyboardHIDMapping, TheTwoISOKeysAreTheKeyBesideReturnAndTheKeyLeftOfZ)
{
    // On a UK server scan 0x2B types "#"/"~" and scan 0x56 types "\"/"|".
    EXPECT_EQ(CloudKeyboardHIDMapping::lookup(hidUsage::nonUSHash), (CloudKeyboardHIDMapping{0xDC, 0x2B}));
    EXPECT_EQ(CloudKeyboardHIDMapping::lookup(hidUsage::nonUSBackslash), (CloudKeyboardHIDMapping{0xE2, 0x56}));
}

TEST(QtKeyEventMapping, NativeScanCodesNameThePhysicalKey)
{
    // Every evdev code below 89 that has a usage must land on the set-1 scan code of the same
    // number: the kernel numbered those keys after set 1, so a wrong row shows up here.
    int checked = 0;
    for (std::uint32_t code = 1; code <= 88; ++code) {
        const auto usage = hidUsageForEvdevCode(code);
        if (!usage)
            continue;
        const auto mapping = CloudKeyboardHIDMapping::lookup(*usage);
        ASSERT_TRUE(mapping) << code;
        // Num Lock is the one key of this block that the server takes with the 0xE0 prefix.
        EXPECT_EQ(mapping->scanCode & 0xFF, code) << "evdev " << code;
        ++checked;
    }
    EXPECT_EQ(checked, 86); // 84 and 85 have no key

    struct Case
    {
        std::uint32_t native; // XKB key code = evdev + 8
        std::optional<int> usage;
    };
    for (const Case c : {Case{38, 0x04}, Case{36, 0x28}, Case{94, 0x64}, Case{51, 0x31}, Case{104, 0x58},
                         Case{111, 0x52}, Case{133, 0xE3}, Case{108, 0xE6}, Case{191, 0x68},
                         Case{121, std::nullopt} /* mute */, Case{5, std::nullopt}}) {
        const auto mapped = mapQtKeyEvent(c.native, Qt::Key_unknown, Qt::NoModifier);
        EXPECT_EQ(mapped ? std::optional(mapped->usage) : std::nullopt, c.usage) << c.native;
    }
}

TEST(QtKeyEventMapping, ModifiersAndSynthesisedEvents)
{
    const auto mapped = mapQtKeyEvent(0, Qt::Key_Q, Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->usage, 0x14);
    EXPECT_EQ(keyboardModifierBits(mapped->modifierFlags), gfnModifier::shift | gfnModifier::control);

    EXPECT_EQ(keyboardModifierBits(keyModifierFlagsFromQt(Qt::AltModifier | Qt::MetaModifier)),
              gfnModifier::alt | gfnModifier::meta);
    EXPECT_EQ(keyboardModifierBits(keyModifierFlag::capsLock | keyModifierFlag::numericPad), 0);
    // A character with no fixed position has no key to press.
    EXPECT_FALSE(mapQtKeyEvent(0, Qt::Key_Eacute, Qt::NoModifier));

    EXPECT_EQ(gfnMouseButtonFromQt(Qt::LeftButton), 1);
    EXPECT_EQ(gfnMouseButtonFromQt(Qt::MiddleButton), 2);
    EXPECT_EQ(gfnMouseButtonFromQt(Qt::RightButton), 3);
    EXPECT_FALSE(gfnMouseButtonFromQt(Qt::BackButton));
}

class KeyboardMouseInput : public ::testing::Test
{
protected:
    void SetUp() override { h.sender->start(); }
    InputSenderHarness h;
};

TEST_F(KeyboardMouseInput, KeyPacketsCarryTheModifiersOfTheirPress)
{
    using namespace keyModifierFlag;
    h.sender->handleKeyEvent(true, 0x04, shift);       // A down with shift
    h.sender->handleKeyEvent(false, 0x04, 0);          // shift let go first
    h.sender->handleKeyEvent(false, 0x05, control);    // never pressed: current modifiers
    h.sender->handleKeyEvent(true, 0x52, 0);           // Up, extended
    h.sender->handleKeyEvent(true, 0x52, 0);           // auto-repeat goes out again
    h.sender->handleKeyEvent(true, 0x66, 0);           // no mapping: nothing
    h.sender->handleKeyEvent(true, 0x64, 0);           // the ISO key left of Z
    h.drain();
    EXPECT_EQ(keysOf(*h.sink), (std::vector<Key>{{true, 0x41, 0x1E, 1},
                                                 {false, 0x41, 0x1E, 1},
                                                 {false, 0x42, 0x30, 2},
                                                 {true, 0x26, 0xE048, 0},
                                                 {true, 0x26, 0xE048, 0},
                                                 {true, 0xE2, 0x56, 0}}));
    EXPECT_EQ(test::spacedHex(h.sink->sent()[0].bytes), "03 00 00 00 00 41 00 01 00 1e 01 02 03 04 05 06 07 08");
}

TEST_F(KeyboardMouseInput, PauseReleasesHeldKeysAndButtonsOnceAndDropsLaterInput)
{
    h.sender->handleKeyEvent(true, 0x04, keyModifierFlag::shift);
    h.sender->handleMouseButton(true, 3);
    h.sender->handleMouseButton(true, 1);
    h.sender->setPaused(true);
    h.sender->handleKeyEvent(false, 0x04, 0); // the real release, while paused
    h.sender->handleMouseButton(false, 1);
    h.sender->handleMouseWheel(120);
    h.drain();

    EXPECT_EQ(keysOf(*h.sink), (std::vector<Key>{{true, 0x41, 0x1E, 1}, {false, 0x41, 0x1E, 1}}));
    // Downs as pressed; ups in ascending button order.
    EXPECT_EQ(test::buttonEdgesOf(*h.sink), (test::MouseButtonEdges{{8, 3}, {8, 1}, {9, 1}, {9, 3}}));
    EXPECT_TRUE(h.sink->sent(InputPacketCategory::mouseWheel).empty());
}

TEST_F(KeyboardMouseInput, MouseButtonEdgesAreSentOnce)
{
    h.sender->handleMouseButton(true, 1);
    h.sender->handleMouseButton(true, 1);
    h.sender->handleMouseButton(false, 2); // not held
    h.sender->handleMouseDeviceButton(false, 1);
    h.sender->handleMouseDeviceButton(false, 1);
    h.drain();
    EXPECT_EQ(h.sink->sent(InputPacketCategory::mouseButton).size(), 2u);
}

TEST_F(KeyboardMouseInput, PointerMovesAreCoalescedIntoOnePacketPerTick)
{
    for (int i = 0; i < 50; ++i)
        h.sender->handleMouseMove(2, -1);
    h.tick();
    h.tick(); // nothing left
    EXPECT_EQ(movesOf(*h.sink), (std::vector<std::pair<int, int>>{{100, -50}}));

    h.sink->clear();
    for (int i = 0; i < 3; ++i) {
        h.sender->handleMouseDeviceMoved(0.4f, 0.4f); // device y is up: the pointer goes up
        h.tick();
    }
    EXPECT_EQ(movesOf(*h.sink), (std::vector<std::pair<int, int>>{{1, -1}}));
}

TEST_F(KeyboardMouseInput, HugeAndNonFiniteDeltasAreClampedOrDropped)
{
    h.sender->handleMouseDeviceMoved(40000.0f, -40000.0f);
    h.tick();
    h.sender->handleMouseDeviceMoved(-40000.0f, 0);
    h.tick();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        h.sender->handleMouseDeviceMoved(bad, 1.0f);
        h.sender->handleMouseDeviceMoved(1.0f, bad);
    }
    h.sender->handleMouseDeviceMoved(std::numeric_limits<float>::max(), 0);
    h.tick();
    h.sender->handleMouseDeviceMoved(3.0f, 0); // the accumulator kept working
    h.tick();
    EXPECT_EQ(movesOf(*h.sink), (std::vector<std::pair<int, int>>{{32767, 32767}, {-32768, 0}, {32767, 0}, {3, 0}}));
}

TEST_F(KeyboardMouseInput, PauseDropsPendingMovement)
{
    h.sender->handleMouseMove(5, 5);
    h.sender->setPaused(true);
    h.sender->handleMouseMove(5, 5);
    h.sender->setPaused(false);
    h.tick();
    EXPECT_TRUE(movesOf(*h.sink).empty());
}

TEST_F(KeyboardMouseInput, ScrollStepsRoundHalvesAwayFromZero)
{
    for (float y : {0.1f, 1.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1e9f})
        h.sender->handleMouseDeviceScroll(7.0f, y);
    h.sender->handleMouseWheel(0); // the touch bridge's wheel goes out as it is, zero too
    h.drain();
    std::vector<int> deltas;
    for (const Sent &s : h.sink->sent(InputPacketCategory::mouseWheel))
        deltas.push_back(std::int16_t(be16(s.bytes, 6)));
    EXPECT_EQ(deltas, (std::vector<int>{-3, 2, -32768, 0}));
}

TEST(RelativePointerTracker, MeasuresBetweenPositionsAndIgnoresTheWarpEcho)
{
    using Delta = std::pair<std::int16_t, std::int16_t>;
    RelativePointerTracker t;
    EXPECT_FALSE(t.move({10, 10})); // first free position: no reference yet
    EXPECT_EQ(t.move({13, 8}), Delta(3, -2));
    EXPECT_FALSE(t.needsWarp()) << "nothing to put back without capture";

    // Captured where the click was: the pointer goes to the centre at once.
    t.capture({100, 100}, {130, 90}, 20);
    ASSERT_TRUE(t.needsWarp());
    t.warpRequested();
    EXPECT_FALSE(t.needsWarp()) << "one warp at a time";
    // A move that was on its way before the warp counts from where the pointer was.
    EXPECT_EQ(t.move({134, 91}), Delta(4, 1));
    EXPECT_FALSE(t.move({100, 100})); // the echo
    EXPECT_EQ(t.move({110, 95}), Delta(10, -5));
    EXPECT_FALSE(t.needsWarp()) << "still within the margin";
    EXPECT_EQ(t.move({121, 95}), Delta(11, 0));
    ASSERT_TRUE(t.needsWarp());
    t.warpRequested();
    EXPECT_FALSE(t.move({100, 100}));
    EXPECT_EQ(t.move({99, 100}), Delta(-1, 0));

    // Half pixels of a scaled display add up instead of vanishing.
    EXPECT_FALSE(t.move({99.5, 100}));
    EXPECT_EQ(t.move({100, 100}), Delta(1, 0));
    EXPECT_FALSE(t.move({std::nan(""), 100}));
    EXPECT_EQ(t.move({1e9, 100}), Delta(32767, 0));

    // A warp whose echo never comes is asked for again after a while.
    ASSERT_TRUE(t.needsWarp());
    t.warpRequested();
    for (int i = 0; i < 16; ++i)
        (void)t.move({1e9 + i + 1, 100});
    EXPECT_FALSE(t.needsWarp());
    (void)t.move({1e9 + 20, 100});
    EXPECT_TRUE(t.needsWarp());

    t.release();
    EXPECT_FALSE(t.needsWarp());
    EXPECT_FALSE(t.move({5, 5}));
    EXPECT_EQ(t.move({4, 5}), Delta(-1, 0));
}

} // namespace
} // namespace veltrana
