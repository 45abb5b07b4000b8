#pragma once

#include "VeltranaPhone/media/FrameRenderQueue.h"

#include <map>
#include <mutex>

namespace veltrana {

// A render queue on a virtual clock, for tests and tools: nothing runs until the owner drains it,
// and time moves only when advanced, so pacing is exact and repeatable.
class ManualFrameRenderQueue final : public FrameRenderQueue
{
public:
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override;
    void dispatch(std::function<void()> work) override;
    void dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work) override;

    // Runs every block that is due, including blocks they queue, up to `limit` blocks.
    int runDue(int limit = 10000);
    // Moves the clock forward and runs what becomes due on the way, in deadline order.
    int advance(std::uint64_t nanoseconds);
    void advanceSeconds(double seconds) { advance(std::uint64_t(seconds * 1e9 + 0.5)); }
    [[nodiscard]] std::size_t pendingCount() const;
    [[nodiscard]] std::size_t dispatchCount() const;

private:
    struct Key
    {
        std::uint64_t deadline;
        std::uint64_t sequence;
        auto operator<=>(const Key &) const = default;
    };
    bool runOne(std::uint64_t upTo);

    mutable std::mutex m_lock;
    std::uint64_t m_now = 1'000'000'000; // one second of uptime, so no deadline is 0
    std::uint64_t m_sequence = 0;
    std::size_t m_dispatched = 0;
    std::map<Key, std::function<void()>> m_blocks;
};

} // namespace veltrana
