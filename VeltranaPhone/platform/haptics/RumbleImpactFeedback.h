#pragma once

#include "VeltranaPhone/platform/gamepad/GameController.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrana {

// The tap as a short, weak rumble of an attached pad (a handheld's built-in controls, say).
// `controller` names the pad to use at each tap, none when there is none; the rumble stops after
// `duration` on the thread that tapped.
class RumbleImpactFeedback final : public QObject, public ImpactFeedback
{
public:
    using ControllerLookup = std::function<std::shared_ptr<GameController>()>;

    static constexpr std::uint16_t strength = 0x3000; // on the light, high-frequency motor

    explicit RumbleImpactFeedback(ControllerLookup controller,
                                  std::chrono::milliseconds duration = std::chrono::milliseconds(25));

    void impactOccurred() override;

private:
    ControllerLookup m_controller;
    std::chrono::milliseconds m_duration;
    std::uint64_t m_generation = 0;
};

} // namespace veltrana
