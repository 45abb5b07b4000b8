#pragma once

#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/media/FrameRenderQueue.h"

namespace veltrana {

// The real queue: one named thread, deadlines on a precise timer of that thread.
class SerialFrameRenderQueue final : public FrameRenderQueue
{
public:
    static constexpr const char *queueName = "com.brenhallow.Veltrana2.video-frame-renderer";

    SerialFrameRenderQueue();
    ~SerialFrameRenderQueue() override;
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override;
    void dispatch(std::function<void()> work) override;
    void dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work) override;
    [[nodiscard]] const SerialQueue &queue() const { return *m_queue; }

private:
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana
