#pragma once

#include <atomic>
#include <cstdint>

namespace veltrana {

// Work whose result a later action can make stale takes `advance()` when it starts and applies its
// result only while `isCurrent` still holds. Starts at 0 in every process; atomic so that a reader
// on another thread (a renewal checking a credential reset) sees the latest value.
class GenerationCounter
{
public:
    [[nodiscard]] std::uint64_t current() const noexcept { return m_value.load(std::memory_order_acquire); }
    std::uint64_t advance() noexcept { return m_value.fetch_add(1, std::memory_order_acq_rel) + 1; }
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const noexcept { return current() == generation; }

private:
    std::atomic<std::uint64_t> m_value{0};
};

} // namespace veltrana
