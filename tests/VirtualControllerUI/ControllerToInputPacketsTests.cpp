// The on-screen pad's output on its way to the wire: a sink that hands it to the input sender the
// way the stream's gamepad bridge does, and the packets that come out.
#include "ControllerModelFixture.h"

#include "tests/gfn/input/InputSenderHarness.h"
#include "tests/gfn/input/PointerPackets.h"

#include <algorithm>
#include <limits>

using namespace veltrana;
using test::ControllerModelTest;

namespace {

std::int16_t toInt16(int v) { return std::int16_t(std::clamp(v, -32768, 32767)); }

class InputSenderSink final : public GamepadSink
{
public:
    explicit InputSenderSink(InputSender &sender) : m_sender(sender) {}

    void sendState(const GamepadState &state) override { m_sender.setVirtualGamepadState(state.toVirtualGamepadState()); }
    void movePointer(int dx, int dy) override { m_sender.handleMouseMove(toInt16(dx), toInt16(dy)); }
    void scrollWheel(int delta) override { m_sender.handleMouseWheel(toInt16(delta)); }
    void setMouseButton(MouseButton button, bool pressed) override
    {
        m_sender.handleMouseButton(pressed, button == MouseButton::left ? 1 : button == MouseButton::middle ? 2 : 3);
    }

private:
    InputSender &m_sender;
};

} // namespace

class ControllerToInputPackets : public ControllerModelTest
{
protected:
    void SetUp() override
    {
        start();
        model->updateCanvasSize({852, 393});
        bridge = std::make_unique<InputSenderSink>(*h.sender);
        model->setSink(bridge.get());
        h.sender->start();
    }

    // The last gamepad snapshot sent: buttons, left trigger, and the right stick's x.
    [[nodiscard]] std::tuple<std::uint16_t, std::uint8_t, std::int16_t> lastSnapshot() const
    {
        const auto sent = h.sink->sent(InputPacketCategory::gamepadSnapshot);
        if (sent.empty())
            return {};
        const QByteArray &b = sent.back().bytes;
        return {test::le16(b, 12), std::uint8_t(b[14]), std::int16_t(test::le16(b, 20))};
    }

    test::InputSenderHarness h;
    std::unique_ptr<InputSenderSink> bridge;
};

TEST_F(ControllerToInputPackets, OnScreenPressesAndTheTrackpadBecomePadAndMousePackets)
{
    model->touchBegan(1, centreOf(ControlKind::button(ButtonID::a)));
    model->touchBegan(2, centreOf(ControlKind::trigger(Side::left)));
    const QPointF stick = centreOf(ControlKind::stick(Side::right));
    model->touchBegan(3, stick);
    model->touchMoved(3, stick + QPointF(60, 0));
    h.drain();
    h.tick();
    EXPECT_EQ(lastSnapshot(), (std::tuple<std::uint16_t, std::uint8_t, std::int16_t>{gamepadButton::a, 255, 32767}));

    model->releaseAllTouches();
    h.drain();
    h.tick();
    EXPECT_EQ(lastSnapshot(), (std::tuple<std::uint16_t, std::uint8_t, std::int16_t>{0, 0, 0}));

    // One finger beside the controls: 4 points × 2.5 = 10 pointer units, then a tap's click.
    const QPointF empty{426, 250};
    model->touchBegan(4, empty);
    model->touchMoved(4, empty + QPointF(4, -2));
    clock += 1;
    model->touchEnded(4);
    h.drain();
    h.tick();
    EXPECT_EQ(test::movesOf(*h.sink), (test::PointerMoves{{10, -5}}));
    clock += 1;
    model->touchBegan(5, empty);
    clock += 0.1;
    model->touchEnded(5);
    h.drain();
    h.tick();
    EXPECT_EQ(test::buttonEdgesOf(*h.sink), (test::MouseButtonEdges{{8, 1}, {9, 1}}));
}
