#pragma once

#include "VeltranaPhone/media/FrameRenderQueue.h"

#include <memory>
#include <thread>

namespace veltrana {

// The real queue: one named thread that sleeps on a condition variable until the next block is
// given or the earliest deadline comes. A frame crosses it on every picture, so it is kept to a
// futex wake-up: no event loop to run, and deadlines met to the microsecond, not rounded up to a
// timer's millisecond.
class SerialFrameRenderQueue final : public FrameRenderQueue
{
public:
    static constexpr const char *queueName = "com.brenhallow.Veltrana2.video-frame-renderer";

    SerialFrameRenderQueue();
    ~SerialFrameRenderQueue() override;
    SerialFrameRenderQueue(const SerialFrameRenderQueue &) = delete;
    SerialFrameRenderQueue &operator=(const SerialFrameRenderQueue &) = delete;

    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override;
    void dispatch(std::function<void()> work) override;
    void dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work) override;
    [[nodiscard]] bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct Shared;
    // Shared with the thread, which can outlive the queue when its last owner lets go from a block.
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace veltrana
