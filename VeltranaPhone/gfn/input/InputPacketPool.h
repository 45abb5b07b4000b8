#pragma once

#include "VeltranaPhone/gfn/input/EncodedInputPacket.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace veltrana {

// Free packets, used as a stack. An empty pool makes a new packet rather than drop input, and
// every packet comes back after its send completes, so the pool settles at the largest number
// ever in flight and never shrinks. Not thread-safe: the input queue owns it.
class InputPacketPool
{
public:
    static constexpr std::size_t initialSize = 16;

    InputPacketPool();

    // A packet reset to its fresh state (no bytes, heartbeat, no slot, not replaceable).
    [[nodiscard]] std::shared_ptr<EncodedInputPacket> take();
    void giveBack(std::shared_ptr<EncodedInputPacket> packet);

    [[nodiscard]] std::size_t freeCount() const { return m_free.size(); }

private:
    std::vector<std::shared_ptr<EncodedInputPacket>> m_free;
};

} // namespace veltrana
