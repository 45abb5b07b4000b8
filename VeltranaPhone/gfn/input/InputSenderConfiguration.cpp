/*
 * Copies the stream settings into the input sender's configuration and turns a chord of controller
 * buttons into one 16-bit mask.
 */
#include "VeltranaPhone/gfn/input/InputSenderConfiguration.h"

#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

namespace veltrana {

InputSenderConfiguration InputSenderConfiguration::from(const StreamSettings &settings, int protocolVersion,
                                                        RemoteInputMode remoteMode, bool sonyRequested)
{
    // Designated initializers have to follow the declaration order of the struct's fields, and a
    // field left out here would silently keep its default. The float(...) casts are explicit
    // because braces reject an implicit narrowing conversion. sonyRequested is passed on without a
    // look at protocolVersion.
    return {
        .protocolVersion = protocolVersion,
        .deadzone = float(settings.controllerDeadzone),
        .overlayTriggerButton = settings.overlayTriggerButton,
        .textInputTriggerSequence = settings.textInputTriggerSequence,
        .textInputTriggerDelayMs = settings.textInputTriggerDelayMs,
        .keyboardLayout = settings.keyboardLayout,
        .steamOverlayGestureEnabled = settings.enableSteamOverlayGesture,
        .remoteMode = remoteMode,
        .rumbleEnabled = settings.rumbleEnabled,
        .rumbleIntensity = float(settings.rumbleIntensity),
        .sonyRequested = sonyRequested,
    };
}

std::uint16_t buttonBit(ControllerSequenceButton button)
{
    using namespace gamepadButton;
    // Without a default label the compiler can warn when a new enumerator has no case.
    switch (button) {
    case ControllerSequenceButton::dpadUp: return dpadUp;
    case ControllerSequenceButton::dpadDown: return dpadDown;
    case ControllerSequenceButton::dpadLeft: return dpadLeft;
    case ControllerSequenceButton::dpadRight: return dpadRight;
    case ControllerSequenceButton::buttonA: return a;
    case ControllerSequenceButton::buttonB: return b;
    case ControllerSequenceButton::buttonX: return x;
    case ControllerSequenceButton::buttonY: return y;
    case ControllerSequenceButton::menu: return menu;
    case ControllerSequenceButton::options: return options;
    case ControllerSequenceButton::leftShoulder: return leftShoulder;
    case ControllerSequenceButton::rightShoulder: return rightShoulder;
    case ControllerSequenceButton::leftThumbstick: return leftThumb;
    case ControllerSequenceButton::rightThumbstick: return rightThumb;
    }
    // Reached only by a value outside the cases above; 0 adds nothing to a mask.
    return 0;
}

// ORs the bits together, so order and duplicates do not matter: A, menu, A gives a | menu. An
// empty sequence gives 0.
std::uint16_t buttonMask(const ControllerButtonSequence &sequence)
{
    std::uint16_t mask = 0;
    for (ControllerSequenceButton button : sequence.buttons)
        mask |= buttonBit(button);
    return mask;
}

} // namespace veltrana
