#pragma once

#include "VeltranaPhone/rtc/DataChannel.h"
#include "VeltranaPhone/rtc/RtcError.h"

#include <atomic>
#include <mutex>

namespace veltrana::testing {

// A data channel whose ready state and buffered amount the test sets directly, so back-pressure
// decisions can be placed exactly on their thresholds. Sends are recorded; each one may add its
// size to the buffer, as a slow link would.
class ScriptedDataChannel : public rtc::DataChannel
{
public:
    explicit ScriptedDataChannel(std::string label = "input_channel_v1") : m_label(std::move(label)) {}

    [[nodiscard]] std::string label() const override { return m_label; }
    [[nodiscard]] std::string protocol() const override { return {}; }
    [[nodiscard]] int id() const override { return 1; }
    [[nodiscard]] bool ordered() const override { return true; }
    [[nodiscard]] std::optional<int> maxRetransmits() const override { return std::nullopt; }
    [[nodiscard]] std::optional<int> maxPacketLifeTimeMs() const override { return std::nullopt; }
    [[nodiscard]] bool negotiated() const override { return false; }
    [[nodiscard]] rtc::DataChannelState readyState() const override { return state.load(); }
    [[nodiscard]] std::uint64_t bufferedAmount() const override { return buffered.load(); }
    void setBufferedAmountLowThreshold(std::uint64_t) override {}
    [[nodiscard]] std::uint64_t bufferedAmountLowThreshold() const override { return 0; }
    void send(const std::vector<std::uint8_t> &data, bool) override
    {
        if (state != rtc::DataChannelState::open || refusals > 0) {
            if (refusals > 0)
                --refusals;
            ++refusedSends;
            throw rtc::RtcError(rtc::RtcError::Kind::channelNotOpen);
        }
        std::lock_guard lock(m_mutex);
        m_sent.push_back(data);
        if (growOnSend)
            buffered += data.size();
        if (jumpAfterSend > 0)
            buffered = jumpAfterSend.load();
    }
    void setObserver(rtc::DataChannelObserver *) override {}
    void close() override { state = rtc::DataChannelState::closed; }

    [[nodiscard]] std::vector<std::vector<std::uint8_t>> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

    std::atomic<rtc::DataChannelState> state{rtc::DataChannelState::open};
    std::atomic<std::uint64_t> buffered{0};
    std::atomic<bool> growOnSend{false};
    // When set, each accepted send leaves the buffer at this amount.
    std::atomic<std::uint64_t> jumpAfterSend{0};
    // The next this-many sends are refused even while open.
    std::atomic<int> refusals{0};
    std::atomic<int> refusedSends{0};

private:
    std::string m_label;
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_sent;
};

} // namespace veltrana::testing
