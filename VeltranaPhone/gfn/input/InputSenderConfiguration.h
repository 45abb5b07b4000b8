#pragma once

#include "VeltranaPhone/model/ControllerButtonSequence.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QString>

#include <cstdint>

namespace veltrana {

// What the stream controller hands the input sender once the input handshake has given the
// protocol version; the rest comes from the stream settings.
struct InputSenderConfiguration
{
    int protocolVersion = 2;
    float deadzone = 0.15f;
    OverlayTriggerButton overlayTriggerButton = OverlayTriggerButton::start;
    ControllerButtonSequence textInputTriggerSequence;
    int textInputTriggerDelayMs = 150;
    QString keyboardLayout;
    bool steamOverlayGestureEnabled = true;
    RemoteInputMode remoteMode = RemoteInputMode::gamepad;
    bool rumbleEnabled = true;
    float rumbleIntensity = 1.0f;
    // The game and the server both take Sony pads; honoured from protocol version 3 only.
    bool sonyRequested = false;

    // The stream settings' controller options with what the handshake and the stream decided.
    [[nodiscard]] static InputSenderConfiguration from(const StreamSettings &settings, int protocolVersion,
                                                       RemoteInputMode remoteMode, bool sonyRequested);
};

// The bit of one chord button in the 16-bit button word.
[[nodiscard]] std::uint16_t buttonBit(ControllerSequenceButton button);
[[nodiscard]] std::uint16_t buttonMask(const ControllerButtonSequence &sequence);

} // namespace veltrana
