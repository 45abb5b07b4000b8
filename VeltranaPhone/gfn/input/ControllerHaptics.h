#pragma once

#include "VeltranaPhone/platform/gamepad/GameController.h"

#include <cstdint>
#include <memory>

namespace veltrana {

// Plays the server's rumble on one controller's two motors: strong (left handle, low frequency)
// and weak (right handle, high frequency). Lives on the input queue; the controller takes the
// resulting strength to the device on its own owning thread, so nothing here blocks input.
class ControllerHaptics
{
public:
    // None (logged) when the controller has no rumble motors.
    [[nodiscard]] static std::unique_ptr<ControllerHaptics> make(std::shared_ptr<GameController> controller);

    explicit ControllerHaptics(std::shared_ptr<GameController> controller);

    // Magnitudes 0...65535. Repeating a magnitude costs nothing; 0 keeps the motor "playing" at
    // intensity 0.
    void setMotors(std::uint16_t strong, std::uint16_t weak);
    // Takes effect at the next change of magnitude.
    void setIntensityScale(float scale);
    // Silences both motors and forgets their magnitudes, so the next non-zero one plays again.
    void stopMotors();
    // Final: silences both motors, which make no sound afterwards.
    void stop();

    // min(sqrt(magnitude / 65535) * scale, 1), and 0 for magnitude 0.
    [[nodiscard]] static float intensityFor(std::uint16_t magnitude, float scale);

private:
    struct Motor
    {
        bool hasPlayer = false;
        bool playing = false;
        std::uint16_t lastMagnitude = 0;
        float intensity = 0;
    };

    // True when the motor's output changed.
    bool apply(Motor &motor, std::uint16_t magnitude);
    void push();

    std::shared_ptr<GameController> m_controller;
    Motor m_strong;
    Motor m_weak;
    float m_intensityScale = 1.0f;
    bool m_tornDown = false;
};

} // namespace veltrana
