/*
 * Checks the bridge that passes touch input on to a stream's pad target. Pad states go to the
 * target, which keeps them even with no sender, while pointer, wheel and mouse buttons go straight
 * to the sender and are lost without one. The bridge must not keep the target alive, so the last
 * tests take away first the target and then the stream controller behind it.
 */
#include "VeltranaPhone/ui/stream/overlay/TouchGamepadBridge.h"

#include "FakeStreamPadTarget.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::FakeStreamPadTarget;

TEST(TouchGamepadBridge, PointerAndWheelFitIntoSixteenBits)
{
    auto target = std::make_shared<FakeStreamPadTarget>();
    target->connectSender();
    TouchGamepadBridge bridge(target);

    // Out-of-range values are clamped, not wrapped: 32768 becomes 32767, where a plain cast would
    // give -32768. The last two rows sit exactly on the limits and one step beyond them.
    const struct { int dx, dy; std::int16_t sentX, sentY; } moves[] = {
        {40000, -40000, 32767, -32768}, {12, -3, 12, -3}, {32767, -32768, 32767, -32768}, {32768, -32769, 32767, -32768},
    };
    for (const auto &m : moves)
        bridge.movePointer(m.dx, m.dy);
    // Stops here on a wrong count, since the loop below indexes the recorded moves.
    ASSERT_EQ(target->sender->moves.size(), std::size(moves));
    for (std::size_t i = 0; i < std::size(moves); ++i)
        EXPECT_EQ(target->sender->moves[i], std::make_pair(moves[i].sentX, moves[i].sentY)) << i;

    bridge.scrollWheel(-50000);
    bridge.scrollWheel(50000);
    bridge.scrollWheel(-7);
    // Clamped like the pointer: -50000 wrapped to sixteen bits would have come out as 15536.
    EXPECT_EQ(target->sender->wheel, (std::vector<std::int16_t>{-32768, 32767, -7}));
}

TEST(TouchGamepadBridge, MouseButtonsUseTheProtocolNumbers)
{
    auto target = std::make_shared<FakeStreamPadTarget>();
    target->connectSender();
    TouchGamepadBridge bridge(target);
    bridge.setMouseButton(TouchMouseButton::right, true);
    bridge.setMouseButton(TouchMouseButton::left, false);
    bridge.setMouseButton(TouchMouseButton::middle, true);
    using Press = std::pair<bool, std::uint8_t>;
    // Each pair is pressed state and button number: left is 1, middle 2 and right 3.
    EXPECT_EQ(target->sender->buttons, (std::vector<Press>{{true, 3}, {false, 1}, {true, 2}}));
}

TEST(TouchGamepadBridge, PadStateIsKeptWithoutASenderAndOtherInputDropped)
{
    auto target = std::make_shared<FakeStreamPadTarget>();
    TouchGamepadBridge bridge(target);
    const VirtualGamepadState state{0x1001, 255, 7, -32768, 32767, 100, -100};
    bridge.sendState(state);
    bridge.movePointer(5, 5);
    bridge.scrollWheel(1);
    bridge.setMouseButton(TouchMouseButton::left, true);
    EXPECT_EQ(target->stored, std::optional(state));

    // A sender that comes later starts from the kept state and saw none of the dropped input.
    target->connectSender();
    EXPECT_EQ(target->sender->padStates, (std::vector<std::optional<VirtualGamepadState>>{state}));
    EXPECT_TRUE(target->sender->moves.empty());
    EXPECT_TRUE(target->sender->buttons.empty());
}

TEST(TouchGamepadBridge, DoesNothingOnceTheStreamIsGone)
{
    auto target = std::make_shared<FakeStreamPadTarget>();
    target->connectSender();
    // A reference of the test's own, so the sender can still be inspected after the target is
    // gone.
    auto sender = target->sender;
    TouchGamepadBridge bridge(target);
    // Drops the last owner. If the bridge held a strong reference, the calls below would show up
    // in the sender.
    target.reset();
    bridge.sendState({});
    bridge.movePointer(1, 1);
    bridge.scrollWheel(1);
    bridge.setMouseButton(TouchMouseButton::left, true);
    EXPECT_TRUE(sender->padStates.empty());
    EXPECT_TRUE(sender->moves.empty());
}

TEST(TouchGamepadBridge, ReleasedStreamControllerMakesTheTargetInert)
{
    auto controller = std::make_unique<GFNStreamController>();
    auto target = std::make_shared<GFNStreamPadTarget>(controller.get());
    TouchGamepadBridge bridge(target);
    // Seven different values, so two fields swapped on the way would be noticed.
    const VirtualGamepadState state{1, 2, 3, 4, 5, 6, 7};
    bridge.sendState(state);
    EXPECT_EQ(controller->virtualGamepadState(), std::optional(state));
    EXPECT_EQ(target->input(), nullptr); // no input channel yet
    // The target now outlives the controller it was built on and has to notice that, instead of
    // using the old pointer.
    controller.reset();
    bridge.sendState({});
    bridge.movePointer(1, 1);
    EXPECT_EQ(target->input(), nullptr);
}

} // namespace
} // namespace veltrana
