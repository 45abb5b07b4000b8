#include "VeltranaPhone/gfn/input/InputSender.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// Surface units (-1...1) to pointer units: a swipe across the whole pad moves 500 pixels.
constexpr float surfacePointerScale = 250.0f;
// Below this, a surface reads as untouched: a lifted finger reports the centre.
constexpr float surfaceTouchThreshold = 0.02f;

bool isSonyPad(const GameController &controller)
{
    return controller.kind() != GameControllerKind::standard;
}

bool touched(float x, float y)
{
    return std::max(std::abs(x), std::abs(y)) > surfaceTouchThreshold;
}

// A position with a broken coordinate is no touch at all: keeping its other half would jump the
// pointer to an edge.
bool isFinite(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y);
}

} // namespace

void InputSender::followSurface(PointerAccumulator &delta, SurfacePoint previous, SurfacePoint current,
                                bool allowed)
{
    // Only movement between two touched readings counts: putting a finger down or lifting it
    // must not jump the pointer from or to the centre. A break drops what is left over too.
    if (!allowed || !touched(current.x, current.y) || !touched(previous.x, previous.y)) {
        delta.reset();
        return;
    }
    // The surface counts y upwards; the server's pointer goes down for positive y.
    delta.add((current.x - previous.x) * surfacePointerScale, -(current.y - previous.y) * surfacePointerScale);
}

std::shared_ptr<GameController> InputSender::firstTouchpadController() const
{
    const auto it = std::find_if(m_extendedControllers.begin(), m_extendedControllers.end(),
                                 [](const auto &c) { return isSonyPad(*c) && c->hasTouchpad(); });
    return it == m_extendedControllers.end() ? nullptr : *it;
}

void InputSender::updateTouchpadPointer(const std::shared_ptr<GameController> &controller)
{
    const GameControllerReading r = controller->read();
    const SurfacePoint current = isFinite(r.touchpadX, r.touchpadY) ? SurfacePoint{r.touchpadX, r.touchpadY}
                                                                    : SurfacePoint{};
    const SurfacePoint previous = std::exchange(m_lastControllerTouchpad, current);
    followSurface(m_controllerTouchpadPointerDelta, previous, current, true);
}

void InputSender::attachMicroController(const std::shared_ptr<GameController> &controller)
{
    if (std::find(m_microControllers.begin(), m_microControllers.end(), controller) != m_microControllers.end())
        return;
    m_microControllers.push_back(controller);
    // As a pointer the d-pad is a touch surface; as a pad it must snap back like a d-pad.
    controller->setReportsAbsoluteDpadValues(m_remoteMode == RemoteInputMode::gamepadMouse);
    if (controller->read().a)
        m_pressedMicroButtonsA.insert(controller.get());
}

namespace {

// Updates `pressed` to the button's state; true when it changed.
bool followEdge(std::set<const GameController *> &pressedSet, const GameController *controller, bool pressed)
{
    if (pressed == pressedSet.contains(controller))
        return false;
    if (pressed)
        pressedSet.insert(controller);
    else
        pressedSet.erase(controller);
    return true;
}

} // namespace

void InputSender::followControllerButtons(std::uint64_t t)
{
    for (const auto &controller : m_extendedControllers) {
        if (!isSonyPad(*controller))
            continue;
        const bool pressed = controller->read().touchpadButton;
        if (followEdge(m_pressedTouchpadButtons, controller.get(), pressed))
            handleTouchpadButton(pressed);
    }
    for (const auto &controller : m_microControllers) {
        const bool pressed = controller->read().a;
        if (followEdge(m_pressedMicroButtonsA, controller.get(), pressed))
            handleMicroButtonA(pressed, t);
    }
}

void InputSender::handleTouchpadButton(bool pressed)
{
    if (m_remoteMode != RemoteInputMode::dualsense || m_isPaused)
        return;
    changeMouseButton(pressed, 1);
}

void InputSender::handleMicroButtonA(bool pressed, std::uint64_t t)
{
    if (m_remoteMode != RemoteInputMode::gamepadMouse)
        return;
    // A press that starts while suppressed is swallowed together with its release.
    if (t < m_suppressMicroButtonUntil || m_suppressingMicroButtonA) {
        m_suppressingMicroButtonA = pressed;
        return;
    }
    if (m_isPaused)
        return;
    changeMouseButton(pressed, 1);
}

void InputSender::updateMicroGamepadPointer(const std::shared_ptr<GameController> &controller, std::uint64_t t)
{
    const GameControllerReading r = controller->read();
    const SurfacePoint current = isFinite(r.dpadX, r.dpadY) ? SurfacePoint{r.dpadX, r.dpadY} : SurfacePoint{};
    const SurfacePoint previous = std::exchange(m_lastMicroDpad, current);

    switch (m_remoteMode) {
    case RemoteInputMode::gamepad: {
        GamepadSnapshot pad;
        pad.buttons = std::uint16_t((r.dpadUp ? gamepadButton::dpadUp : 0) | (r.dpadDown ? gamepadButton::dpadDown : 0)
                                    | (r.dpadLeft ? gamepadButton::dpadLeft : 0)
                                    | (r.dpadRight ? gamepadButton::dpadRight : 0) | (r.a ? gamepadButton::a : 0));
        // Slot 0 without holding it: the bit of pad 0 is announced for the stand-in alone.
        pad.bitmap = m_gamepadBitmap | 0x0001;
        sendSnapshot(pad, 0, t, false);
        return;
    }
    case RemoteInputMode::dualsense:
        return;
    case RemoteInputMode::gamepadMouse:
        followSurface(m_microPointerDelta, previous, current, t >= m_suppressMicroPointerUntil);
        return;
    }
}

} // namespace veltrana
