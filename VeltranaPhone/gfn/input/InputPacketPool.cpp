/*
 * Keeps reusable packets on a stack, filled up front, so that taking one normally allocates
 * nothing.
 */
#include "VeltranaPhone/gfn/input/InputPacketPool.h"

namespace veltrana {

InputPacketPool::InputPacketPool()
{
    m_free.reserve(initialSize);
    for (std::size_t i = 0; i < initialSize; ++i)
        m_free.push_back(std::make_shared<EncodedInputPacket>());
}

std::shared_ptr<EncodedInputPacket> InputPacketPool::take()
{
    if (m_free.empty())
        return std::make_shared<EncodedInputPacket>();
    // The packet given back last is reused first. Its storage bytes are left as they were; the
    // encoder clears the part it uses.
    std::shared_ptr<EncodedInputPacket> packet = std::move(m_free.back());
    m_free.pop_back();
    packet->count = 0;
    packet->category = InputPacketCategory::heartbeat;
    packet->generatedAt = 0;
    packet->gamepadSlot.reset();
    packet->isReplaceableGamepadSnapshot = false;
    return packet;
}

void InputPacketPool::giveBack(std::shared_ptr<EncodedInputPacket> packet)
{
    // A null pointer is ignored, so take can never hand one out.
    if (packet)
        m_free.push_back(std::move(packet));
}

} // namespace veltrana
