/*
 * Turns the server's rumble magnitudes into motor strengths for one controller. setMotors passes
 * each magnitude through apply, which drops repeats and stores the new intensity, and push then
 * sends both motors together. stop ends this for good, because apply refuses further magnitudes.
 */
#include "VeltranaPhone/gfn/input/ControllerHaptics.h"

#include "VeltranaPhone/core/Logging.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

std::unique_ptr<ControllerHaptics> ControllerHaptics::make(std::shared_ptr<GameController> controller)
{
    if (!controller || !controller->hasRumble()) {
        qCCritical(lcHaptics) << "[Rumble] controller has NO haptics";
        return nullptr;
    }
    qCDebug(lcHaptics).noquote() << "[Rumble] haptics localities=" << "[left handle, right handle]";
    return std::make_unique<ControllerHaptics>(std::move(controller));
}

ControllerHaptics::ControllerHaptics(std::shared_ptr<GameController> controller)
    : m_controller(std::move(controller))
{
}

float ControllerHaptics::intensityFor(std::uint16_t magnitude, float scale)
{
    if (magnitude == 0)
        return 0.0f;
    // The square root lifts weak rumble: magnitude 16384 is about a quarter of the range and gives
    // about 0.5 at scale 1. At scale 2 it reaches the cap of 1.
    return std::min(std::sqrt(float(magnitude) / 65535.0f) * scale, 1.0f);
}

bool ControllerHaptics::apply(Motor &motor, std::uint16_t magnitude)
{
    if (m_tornDown || magnitude == motor.lastMagnitude)
        return false;
    motor.lastMagnitude = magnitude;
    if (!motor.hasPlayer) {
        if (magnitude == 0)
            return false;
        motor.hasPlayer = true;
    }
    motor.intensity = intensityFor(magnitude, m_intensityScale);
    motor.playing = true;
    return true;
}

void ControllerHaptics::setMotors(std::uint16_t strong, std::uint16_t weak)
{
    // Both calls are made before the test, since a direct || would skip the weak motor whenever
    // the strong one changed.
    const bool strongChanged = apply(m_strong, strong);
    const bool weakChanged = apply(m_weak, weak);
    if (strongChanged || weakChanged)
        push();
}

void ControllerHaptics::setIntensityScale(float scale)
{
    // NaN and infinity fall back to the neutral scale of 1, and other values are held between 0
    // and 2.
    m_intensityScale = std::isfinite(scale) ? std::clamp(scale, 0.0f, 2.0f) : 1.0f;
}

void ControllerHaptics::stopMotors()
{
    // Read before the loop clears the flags, so that motors already silent cause no extra send.
    const bool wasPlaying = m_strong.playing || m_weak.playing;
    for (Motor *motor : {&m_strong, &m_weak}) {
        motor->playing = false;
        motor->lastMagnitude = 0;
        motor->intensity = 0;
    }
    if (wasPlaying)
        push();
}

void ControllerHaptics::stop()
{
    if (m_tornDown)
        return;
    stopMotors();
    m_strong = {};
    m_weak = {};
    m_tornDown = true;
}

void ControllerHaptics::push()
{
    const auto strength = [](const Motor &motor) {
        // An intensity of 0.5 becomes 32768 after rounding, and a motor that is not playing sends
        // 0.
        return std::uint16_t(std::lround((motor.playing ? motor.intensity : 0.0f) * 65535.0f));
    };
    m_controller->setRumble(strength(m_strong), strength(m_weak));
}

} // namespace veltrana
