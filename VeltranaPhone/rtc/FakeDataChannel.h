#pragma once

#include "VeltranaPhone/rtc/DataChannel.h"
#include "VeltranaPhone/rtc/EventQueue.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace veltrana::rtc {

// An in-process data channel for unit tests: records what is sent and lets the test play the
// remote side. Events go through the owner's queue, as the real ones do.
class FakeDataChannel : public DataChannel, public std::enable_shared_from_this<FakeDataChannel>
{
public:
    struct Sent
    {
        std::vector<std::uint8_t> data;
        bool binary = true;
    };

    FakeDataChannel(std::shared_ptr<EventQueue> events, std::string label, DataChannelInit init, int id);

    [[nodiscard]] std::string label() const override { return m_label; }
    [[nodiscard]] std::string protocol() const override { return m_init.protocol; }
    [[nodiscard]] int id() const override { return m_id; }
    [[nodiscard]] bool ordered() const override { return m_init.ordered; }
    [[nodiscard]] std::optional<int> maxRetransmits() const override { return m_init.maxRetransmits; }
    [[nodiscard]] std::optional<int> maxPacketLifeTimeMs() const override { return m_init.maxPacketLifeTimeMs; }
    [[nodiscard]] bool negotiated() const override { return m_init.negotiated; }
    [[nodiscard]] DataChannelState readyState() const override { return m_state.load(); }
    [[nodiscard]] std::uint64_t bufferedAmount() const override { return m_buffered.load(); }
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override { m_lowThreshold = bytes; }
    [[nodiscard]] std::uint64_t bufferedAmountLowThreshold() const override { return m_lowThreshold.load(); }
    void send(const std::vector<std::uint8_t> &data, bool binary) override;
    void setObserver(DataChannelObserver *observer) override { m_observer = observer; }
    void close() override;

    // The remote side.
    void setState(DataChannelState state);
    void receive(std::vector<std::uint8_t> data, bool binary);
    // Sends add to the buffered amount while this is on; drain() takes bytes off as the wire would.
    void setHoldSends(bool hold) { m_holdSends = hold; }
    void drain(std::uint64_t bytes);
    [[nodiscard]] std::vector<Sent> sent() const;

private:
    void raise(std::function<void(DataChannelObserver &, DataChannel &)> event);

    std::shared_ptr<EventQueue> m_events;
    std::string m_label;
    DataChannelInit m_init;
    int m_id;
    std::atomic<DataChannelState> m_state{DataChannelState::connecting};
    std::atomic<std::uint64_t> m_buffered{0};
    std::atomic<std::uint64_t> m_lowThreshold{0};
    std::atomic<bool> m_holdSends{false};
    DataChannelObserver *m_observer = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

} // namespace veltrana::rtc
