#pragma once

#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"

#include <chrono>

namespace veltrana {

// The tap as a short, weak rumble of the first attached pad with motors that something already
// holds open (the stream's input does, while a game plays). It neither opens nor updates a
// controller: SDL ends the rumble itself at the next update of whoever owns the pad. Any thread.
class SDLControllerImpactFeedback final : public ImpactFeedback
{
public:
    explicit SDLControllerImpactFeedback(std::chrono::milliseconds duration = std::chrono::milliseconds(25));

    void impactOccurred() override;

private:
    std::chrono::milliseconds m_duration;
};

} // namespace veltrana
