/*
 * Turns keyboard and mouse events into input packets. The handle methods post their work, and the
 * posted code updates the shared state: held keys, held buttons and waiting pointer movement.
 * Keys, button edges and wheel steps are sent as they arrive, while movement adds up until
 * sendPointerDelta takes it from three accumulators and sends one packet. The held sets let
 * releaseHeldInput send a release for what is still down.
 */
#include "VeltranaPhone/gfn/input/CloudKeyboardHIDMapping.h"
#include "VeltranaPhone/gfn/input/InputSender.h"
#include "VeltranaPhone/gfn/input/KeyboardModifierBits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrana {

namespace {

// 100 ms. Added to now() on a touch move or button, it gives the time until which the micro
// gamepad's own pointer or button A is ignored.
constexpr std::uint64_t microSuppressionNs = 100'000'000;

// Clamps before the cast, because casting a double outside the range is undefined: 40000 becomes
// 32767. NaN would pass through the clamp, so the value must be a number.
std::int16_t clampToInt16(double value)
{
    return std::int16_t(std::clamp(value, double(std::numeric_limits<std::int16_t>::min()),
                                   double(std::numeric_limits<std::int16_t>::max())));
}

} // namespace

void InputSender::handleKeyEvent(bool isDown, std::int64_t usage, std::int64_t modifierFlags)
{
    post([this, isDown, usage, modifierFlags] { applyKeyEvent(isDown, usage, modifierFlags); });
}

void InputSender::applyKeyEvent(bool isDown, std::int64_t usage, std::int64_t modifierFlags)
{
    if (m_isPaused)
        return;
    const std::optional<CloudKeyboardHIDMapping> mapping = CloudKeyboardHIDMapping::lookup(usage);
    if (!mapping)
        return;
    std::uint16_t modifiers = keyboardModifierBits(modifierFlags);
    // Both codes in one number, so keys that share one of them stay apart: 0xA0 with scan code
    // 0x2A gives 0x00A0002A.
    const std::uint32_t key = std::uint32_t(mapping->virtualKey) << 16 | mapping->scanCode;
    if (isDown) {
        // A repeated down overwrites the entry, so the release carries the modifiers of the latest
        // down. An up without an entry is still sent, with its own modifiers.
        m_heldKeys[key] = {mapping->virtualKey, mapping->scanCode, modifiers};
    } else if (auto it = m_heldKeys.find(key); it != m_heldKeys.end()) {
        // The release matches its press, even when a modifier was let go in between.
        modifiers = it->second.modifiers;
        m_heldKeys.erase(it);
    }
    // Auto-repeat reaches the game as repeated downs, as from a real keyboard.
    sendKeyboardEvent(isDown, mapping->virtualKey, mapping->scanCode, modifiers);
}

void InputSender::sendKeyboardEvent(bool isDown, std::uint16_t virtualKey, std::uint16_t scanCode,
                                    std::uint16_t modifiers, SendCompletion completion)
{
    auto packet = takePacket(InputPacketCategory::keyboard);
    m_encoder.encodeKey(isDown, virtualKey, scanCode, modifiers, *packet);
    send(std::move(packet), std::move(completion));
}

void InputSender::handleMouseMove(std::int16_t dx, std::int16_t dy)
{
    post([this, dx, dy] {
        if (m_isPaused)
            return;
        // Until this time updateMicroGamepadPointer drops the d-pad's movement, so it is not added
        // on top of this one.
        m_suppressMicroPointerUntil = now() + microSuppressionNs;
        m_pointerDelta.add(float(dx), float(dy));
    });
}

void InputSender::handleMouseDeviceMoved(float deltaX, float deltaY)
{
    post([this, deltaX, deltaY] {
        if (m_isPaused)
            return;
        // Devices count y upwards; the server's pointer goes down for positive y.
        m_pointerDelta.add(deltaX, -deltaY);
    });
}

void InputSender::handleMouseButton(bool isDown, std::uint8_t button)
{
    post([this, isDown, button] {
        // Even while paused: the tap that resumes must not click through the micro gamepad too.
        m_suppressMicroButtonUntil = now() + microSuppressionNs;
        if (!m_isPaused)
            changeMouseButton(isDown, button);
    });
}

void InputSender::handleMouseDeviceButton(bool pressed, std::uint8_t button)
{
    post([this, pressed, button] {
        if (!m_isPaused)
            changeMouseButton(pressed, button);
    });
}

// The held set is shared by the touch, mouse device, touchpad and micro gamepad sources. If two of
// them press button 1, the second press sends nothing and the first release ends it.
void InputSender::changeMouseButton(bool isDown, std::uint8_t button)
{
    // A button edge is sent once: a second down or an up without a down changes nothing.
    if (isDown ? m_heldMouseButtons.insert(button).second : m_heldMouseButtons.erase(button) > 0)
        sendMouseButton(isDown, button);
}

void InputSender::handleMouseWheel(std::int16_t delta)
{
    post([this, delta] { sendMouseWheel(delta); });
}

void InputSender::handleMouseDeviceScroll(float, float y)
{
    post([this, y] {
        if (m_isPaused || !std::isfinite(y))
            return;
        // Three wheel units per scroll step, up the page for a positive value; std::round takes
        // halves away from zero.
        const std::int16_t delta = clampToInt16(std::round(double(y) * -3.0));
        // Small steps round to nothing: 0.1 gives -0.3 and then 0, while 0.5 gives -1.5 and sends
        // -2.
        if (delta != 0)
            sendMouseWheel(delta);
    });
}

void InputSender::sendMouseButton(bool isDown, std::uint8_t button)
{
    auto packet = takePacket(InputPacketCategory::mouseButton);
    m_encoder.encodeMouseButton(isDown, button, *packet);
    send(std::move(packet));
}

void InputSender::sendMouseWheel(std::int16_t delta)
{
    if (m_isPaused)
        return;
    auto packet = takePacket(InputPacketCategory::mouseWheel);
    m_encoder.encodeMouseWheel(delta, *packet);
    send(std::move(packet));
}

void InputSender::sendPointerDelta()
{
    const auto [surfaceX, surfaceY] = m_pointerDelta.takeWhole();
    const auto [microX, microY] = m_microPointerDelta.takeWhole();
    const auto [touchpadX, touchpadY] = m_controllerTouchpadPointerDelta.takeWhole();
    // The sum is 64 bits wide so that adding cannot overflow before the clamp. A total of 40000 is
    // sent as 32767, and the rest is not carried over.
    const std::int64_t dx = std::int64_t(surfaceX) + microX + touchpadX;
    const std::int64_t dy = std::int64_t(surfaceY) + microY + touchpadY;
    if (dx == 0 && dy == 0)
        return;
    auto packet = takePacket(InputPacketCategory::mouseMove);
    m_encoder.encodeMouseMove(clampToInt16(double(dx)), clampToInt16(double(dy)), *packet);
    send(std::move(packet));
}

void InputSender::releaseHeldInput()
{
    // The set is emptied first and the releases skip changeMouseButton, which would find no held
    // button and send nothing. There is no pause check on this path, so releases also go out while
    // paused.
    const std::set<std::uint8_t> buttons = std::exchange(m_heldMouseButtons, {});
    for (std::uint8_t button : buttons)
        sendMouseButton(false, button);
    const std::map<std::uint32_t, HeldKey> keys = std::exchange(m_heldKeys, {});
    for (const auto &[key, held] : keys)
        sendKeyboardEvent(false, held.virtualKey, held.scanCode, held.modifiers);
}

void InputSender::resetPointer()
{
    m_pointerDelta.reset();
    m_microPointerDelta.reset();
    m_controllerTouchpadPointerDelta.reset();
    // An empty point reads as untouched, so the next reading starts a new movement instead of
    // jumping from the old position.
    m_lastMicroDpad = {};
    m_lastControllerTouchpad = {};
    m_suppressMicroPointerUntil = 0;
    m_suppressMicroButtonUntil = 0;
    // If a swallowed press is still down here, its later release reaches changeMouseButton, which
    // ignores it because no down was recorded.
    m_suppressingMicroButtonA = false;
}

} // namespace veltrana
