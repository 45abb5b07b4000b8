#pragma once

#include <chrono>
#include <functional>

namespace veltrana {

// The input sampler's periodic timer. start and stop are called on the thread that should run the
// ticks (the input queue); the first tick comes at once, later ones every period. Ticks missed
// while the thread was busy are coalesced into one, so a late queue never bursts.
class SamplerTimer
{
public:
    virtual ~SamplerTimer() = default;

    virtual void start(std::chrono::nanoseconds period, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

} // namespace veltrana
