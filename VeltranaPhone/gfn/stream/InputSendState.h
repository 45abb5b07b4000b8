#pragma once

#include "VeltranaPhone/gfn/input/DataChannelSender.h"
#include "VeltranaPhone/gfn/input/ServerRumble.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsInputTelemetry.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsSampleHistory.h"
#include "VeltranaPhone/rtc/DataChannel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace veltrana {

// Where server rumble goes once the input sender runs.
using RumbleSink = std::function<void(const ServerRumble &)>;

struct HeldGamepadSnapshot
{
    std::shared_ptr<EncodedInputPacket> packet;
    DataChannelSender::Completion completion;
};

// The input-send figures and the held snapshots, shared by the input-send queue and the channel
// events; always read and written under the send path's lock.
struct InputSendState
{
    static constexpr std::size_t queueWaitCapacity = 4096;

    std::shared_ptr<rtc::DataChannel> reliableChannel;
    RumbleSink rumbleSink;
    std::uint64_t generated = 0;
    std::uint64_t submitted = 0; // send calls: a retried send counts twice
    std::uint64_t accepted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t superseded = 0;
    std::uint64_t bufferedBytes = 0;
    BoundedSampleHistory<std::uint64_t> queueWaitsNs{queueWaitCapacity};
    std::uint64_t queueMaxNs = 0;
    bool latencySamplingEnabled = false;
    std::uint64_t newestGamepadGeneratedAt = 0;
    QString channelState = QStringLiteral("closed");
    // Ascending slot order is the order the held ones are sent in.
    std::map<int, HeldGamepadSnapshot> pendingGamepadSnapshots;
};

// A completion with its outcome, collected under the lock and called after it is released.
struct CompletedInputSend
{
    DataChannelSender::Completion completion;
    InputSendDisposition disposition = InputSendDisposition::accepted;
};

} // namespace veltrana
