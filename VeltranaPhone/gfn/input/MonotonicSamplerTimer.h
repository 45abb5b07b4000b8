#pragma once

#include "VeltranaPhone/gfn/input/SamplerTimer.h"

#include <memory>

class QSocketNotifier;

namespace veltrana {

// A timerfd on CLOCK_MONOTONIC watched by the calling thread's event loop: nanosecond periods
// (QTimer only knows milliseconds, and 8,333,333 ns is not one) with absolute, non-drifting
// deadlines.
class MonotonicSamplerTimer : public SamplerTimer
{
public:
    MonotonicSamplerTimer();
    ~MonotonicSamplerTimer() override;

    void start(std::chrono::nanoseconds period, std::function<void()> tick) override;
    void stop() override;
    [[nodiscard]] bool isActive() const override { return m_fd >= 0; }

private:
    void onReadable();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_tick;
};

} // namespace veltrana
