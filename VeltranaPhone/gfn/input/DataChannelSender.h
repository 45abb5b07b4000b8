#pragma once

#include "VeltranaPhone/gfn/input/EncodedInputPacket.h"

#include <functional>
#include <memory>

namespace veltrana {

// The packet sink of an InputSender; the stream controller sends on "input_channel_v1" or holds
// replaceable snapshots back under back-pressure. The completion must run exactly once, on any
// thread: accepted (sent), channelUnavailable (no open channel), rejected (the send failed) or
// superseded (a newer snapshot of the same slot took the waiting one's place). The packet belongs
// to the sink until then and must not be touched afterwards.
class DataChannelSender
{
public:
    using Completion = std::function<void(InputSendDisposition)>;

    virtual ~DataChannelSender() = default;

    virtual void submitInputPacket(std::shared_ptr<EncodedInputPacket> packet, Completion completion) = 0;
};

} // namespace veltrana
