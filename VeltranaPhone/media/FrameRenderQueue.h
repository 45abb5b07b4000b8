#pragma once

#include <cstdint>
#include <functional>

namespace veltrana {

// The frame renderer's serial queue and the host uptime clock its deadlines are read on.
class FrameRenderQueue
{
public:
    virtual ~FrameRenderQueue() = default;
    [[nodiscard]] virtual std::uint64_t uptimeNanoseconds() const = 0;
    // Runs after everything dispatched before it.
    virtual void dispatch(std::function<void()> work) = 0;
    // Runs once the uptime clock reaches `deadlineNanoseconds` (at once when it already has).
    virtual void dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work) = 0;
};

} // namespace veltrana
