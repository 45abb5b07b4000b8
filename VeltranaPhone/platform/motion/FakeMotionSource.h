#pragma once

#include "VeltranaPhone/platform/motion/MotionSource.h"

namespace veltrana {

// Motion for tests: the test says whether a device offers motion and delivers each sample.
class FakeMotionSource final : public MotionSource
{
public:
    bool available = true;

    [[nodiscard]] bool isAvailable() const override { return available; }
    [[nodiscard]] bool isActive() const override { return static_cast<bool>(m_handler); }
    void start(std::chrono::microseconds interval, Handler handler) override;
    void stop() override { m_handler = nullptr; }

    // Hands a sample (or an error report) to the running handler; nothing while stopped.
    void deliver(const std::optional<MotionReading> &reading);

    [[nodiscard]] int startCount() const { return m_startCount; }
    [[nodiscard]] std::chrono::microseconds interval() const { return m_interval; }

private:
    Handler m_handler;
    int m_startCount = 0;
    std::chrono::microseconds m_interval{0};
};

} // namespace veltrana
