#include "VeltranaPhone/platform/haptics/RumbleImpactFeedback.h"

#include <QTimer>

namespace veltrana {

RumbleImpactFeedback::RumbleImpactFeedback(ControllerLookup controller, std::chrono::milliseconds duration)
    : m_controller(std::move(controller)), m_duration(duration)
{
}

void RumbleImpactFeedback::impactOccurred()
{
    const auto pad = m_controller ? m_controller() : nullptr;
    if (!pad || !pad->hasRumble())
        return;
    pad->setRumble(0, strength);
    // Only the last tap's timer stops the motor, so quick taps make one continuous buzz.
    const std::uint64_t generation = ++m_generation;
    std::weak_ptr<GameController> weak = pad;
    QTimer::singleShot(m_duration, this, [this, generation, weak] {
        if (generation != m_generation)
            return;
        if (const auto held = weak.lock())
            held->setRumble(0, 0);
    });
}

} // namespace veltrana
