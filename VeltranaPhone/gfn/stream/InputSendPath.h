#pragma once

#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/input/Uptime.h"
#include "VeltranaPhone/gfn/stream/InputSendState.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace veltrana {

// Sends input packets on the reliable input channel from the serial queue
// "com.veltrana.input.send". While more than 512 bytes wait in the channel's buffer, replaceable
// gamepad snapshots are held back, only the newest per controller slot, and sent in ascending slot
// order once the buffer is down to 128 bytes, so a slow channel gets the latest pad state rather
// than a backlog. Every submitted packet gets exactly one completion, also when the path goes away
// with work still queued.
class InputSendPath : public DataChannelSender
{
public:
    static constexpr std::uint64_t highWaterBytes = 512;
    static constexpr std::uint64_t lowWaterBytes = 128;

    explicit InputSendPath(UptimeFunction uptime = monotonicUptimeNanoseconds);
    ~InputSendPath() override;
    InputSendPath(const InputSendPath &) = delete;
    InputSendPath &operator=(const InputSendPath &) = delete;

    // From any thread; returns at once, the completion runs later on the send queue.
    void submitInputPacket(std::shared_ptr<EncodedInputPacket> packet, Completion completion) override;

    // Directly under the lock, from the thread that created the channel.
    void bindReliableChannel(std::shared_ptr<rtc::DataChannel> channel);
    // On the send queue: installs the sink only while `channel` is the bound one.
    void setRumbleSink(std::shared_ptr<rtc::DataChannel> channel, RumbleSink sink);
    // On the send queue: the sink is called outside the lock, only for the bound channel.
    void forwardRumble(std::shared_ptr<rtc::DataChannel> channel, ServerRumble rumble);

    // Channel events of the reliable channel, run on the send queue.
    void channelStateChanged(std::shared_ptr<rtc::DataChannel> channel, QString stateName);
    void bufferedAmountChanged(std::shared_ptr<rtc::DataChannel> channel, std::uint64_t amount);

    // Synchronous on the send queue (call from another thread): zeroes the counters, the buffered
    // amount, the waits and the newest gamepad time; the channel, sink, sampling and held
    // snapshots stay.
    void resetCounters();
    // Synchronous on the send queue: unbinds channel and sink, optionally switches sampling off,
    // and takes the held snapshots out (counted as dropped); their completions then run here with
    // channelUnavailable.
    void resetState(bool disableLatencySampling);
    // Asynchronous: switches wait sampling; a reset or switching off empties the waits.
    void updateTelemetry(bool samplingEnabled, bool reset);
    // Synchronous: the figures, with the waits read out (and emptied).
    [[nodiscard]] InputStatsSnapshot readTelemetry();

    // Runs `work` on the send queue and waits for it; must not be called from the queue.
    void runOnSendQueue(const std::function<void()> &work);
    // A copy of the counters and the channel state (no held snapshots), for statistics and tests.
    [[nodiscard]] InputSendState stateSnapshot() const;
    [[nodiscard]] const SerialQueue &queue() const { return *m_queue; }

    // Names of the data-channel ready states as the send state records them.
    [[nodiscard]] static QString channelStateName(rtc::DataChannelState state);

private:
    using Completions = std::vector<CompletedInputSend>;

    // Queued work runs even while the path is being destroyed (the queue goes first and runs what
    // it holds), so it may use `this`; `m_closing` tells it the path is going.
    template <typename F>
    void post(F work)
    {
        m_queue->dispatch([work = std::move(work)]() mutable { work(); });
    }

    Completions enqueue(std::shared_ptr<EncodedInputPacket> packet, Completion completion);
    InputSendDisposition send(const EncodedInputPacket &packet, rtc::DataChannel &channel);
    Completions drainHeld(rtc::DataChannel &channel);
    Completions takeAllHeld();
    static void complete(Completions completions);

    UptimeFunction m_uptime;
    std::atomic<bool> m_closing{false};
    mutable std::mutex m_lock;
    InputSendState m_state;
    // Reset first in the destructor: it runs what is still queued while the state exists.
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana
