/*
 * Turns key releases, pointer moves and button changes into callbacks, dropping a report when its
 * callback is unset. Button state is kept between calls, so a move during a drag still carries the
 * held buttons.
 */
#include "VeltranaPhone/ui/stream/XboxCloudResponderInputHandler.h"

namespace veltrana::xbox {

std::uint8_t XboxCloudResponderInputHandler::buttonMask(std::uint8_t button)
{
    switch (button) {
    case 1: return 0x01;
    case 3: return 0x02;
    case 2: return 0x04;
    case 4: return 0x08;
    case 5: return 0x10;
    default: return 0;
    }
}

void XboxCloudResponderInputHandler::handleKeyEvent(bool isDown, std::int64_t usage, std::int64_t)
{
    if (isDown)
        return;
    if (usage == escapeUsage) {
        m_keyboardState.escapeIsPressed = false;
        return;
    }
    if (usage < 0 || usage > 0xff)
        return; // no 8-bit usage: it was never forwarded
    const auto key = std::uint8_t(usage);
    // Erasing comes first, so a second release of the same key finds nothing and sends nothing.
    if (m_keyboardState.forwardedKeys.erase(key) && onKeyboardEvent)
        onKeyboardEvent(false, key);
}

void XboxCloudResponderInputHandler::handleMouseMove(std::int16_t dx, std::int16_t dy)
{
    if (dx == 0 && dy == 0)
        return;
    if (onMouseReport)
        onMouseReport({dx, dy, 0, 0, m_mouseState.buttons, true});
}

void XboxCloudResponderInputHandler::handleMouseButton(bool isDown, std::uint8_t button)
{
    const std::uint8_t mask = buttonMask(button);
    if (mask == 0)
        return;
    // With button 1 held (0x01), pressing button 3 gives 0x03, and releasing button 1 then leaves
    // 0x02.
    if (isDown)
        m_mouseState.buttons |= mask;
    else
        m_mouseState.buttons &= std::uint8_t(~mask);
    if (onMouseReport)
        onMouseReport({0, 0, 0, 0, m_mouseState.buttons, true});
}

} // namespace veltrana::xbox
