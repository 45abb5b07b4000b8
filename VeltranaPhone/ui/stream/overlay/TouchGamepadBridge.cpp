/*
 * Carries the on-screen controller's output into a stream. The bridge locks its weak target anew
 * for each call and does nothing once the target is gone. Pad states go straight to the target,
 * while pointer, wheel and button events first ask it for an input, which it has only while the
 * controller has a sender.
 */
#include "VeltranaPhone/ui/stream/overlay/TouchGamepadBridge.h"

#include "VeltranaPhone/gfn/input/InputSender.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

#include <algorithm>
#include <limits>

namespace veltrana {

namespace {

// Shares ownership of the sender, which therefore lives at least as long as this adapter. The
// sender must not be null, as the calls don't test it; input() checks before making one.
class InputSenderPadInput : public StreamPadInput
{
public:
    explicit InputSenderPadInput(std::shared_ptr<InputSender> sender) : m_sender(std::move(sender)) {}
    void handleMouseMove(std::int16_t dx, std::int16_t dy) override { m_sender->handleMouseMove(dx, dy); }
    void handleMouseWheel(std::int16_t delta) override { m_sender->handleMouseWheel(delta); }
    void handleMouseButton(bool isDown, std::uint8_t button) override { m_sender->handleMouseButton(isDown, button); }

private:
    std::shared_ptr<InputSender> m_sender;
};

} // namespace

GFNStreamPadTarget::GFNStreamPadTarget(GFNStreamController *controller) : m_controller(controller) {}

void GFNStreamPadTarget::setVirtualGamepadState(std::optional<VirtualGamepadState> state)
{
    // The controller keeps the state for the next sender and hands it to the present one.
    if (m_controller)
        m_controller->setVirtualGamepadState(state);
}

// Wraps the present sender on each call, so a caller that asks per event doesn't hold on to one
// from before a reconnect.
std::shared_ptr<StreamPadInput> GFNStreamPadTarget::input()
{
    if (!m_controller || !m_controller->inputSender())
        return nullptr;
    return std::make_shared<InputSenderPadInput>(m_controller->inputSender());
}

TouchGamepadBridge::TouchGamepadBridge(std::weak_ptr<StreamPadTarget> target) : m_target(std::move(target)) {}

// Saturates where a bare cast would wrap: 40000 becomes 32767, not -25536.
std::int16_t TouchGamepadBridge::clampToInt16(int value)
{
    return static_cast<std::int16_t>(std::clamp<int>(value, std::numeric_limits<std::int16_t>::min(),
                                                     std::numeric_limits<std::int16_t>::max()));
}

// Relies on the declaration order of TouchMouseButton, whose values start at 0. Reordering the
// enum would change the numbers sent.
std::uint8_t TouchGamepadBridge::buttonNumber(TouchMouseButton button)
{
    return static_cast<std::uint8_t>(static_cast<int>(button) + 1);
}

void TouchGamepadBridge::sendState(const VirtualGamepadState &state)
{
    if (auto target = m_target.lock())
        target->setVirtualGamepadState(state);
}

void TouchGamepadBridge::movePointer(int dx, int dy)
{
    if (auto target = m_target.lock())
        if (auto input = target->input())
            input->handleMouseMove(clampToInt16(dx), clampToInt16(dy));
}

void TouchGamepadBridge::scrollWheel(int delta)
{
    if (auto target = m_target.lock())
        if (auto input = target->input())
            input->handleMouseWheel(clampToInt16(delta));
}

void TouchGamepadBridge::setMouseButton(TouchMouseButton button, bool pressed)
{
    if (auto target = m_target.lock())
        if (auto input = target->input())
            input->handleMouseButton(pressed, buttonNumber(button));
}

} // namespace veltrana
