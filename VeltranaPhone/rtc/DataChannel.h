#pragma once

#include "VeltranaPhone/rtc/RtcTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace veltrana::rtc {

class DataChannel;

// Called on the owner's thread (the thread that made the peer connection), never after close.
class DataChannelObserver
{
public:
    virtual ~DataChannelObserver() = default;
    virtual void onStateChange(DataChannel &) {}
    virtual void onMessage(DataChannel &, const std::vector<std::uint8_t> &, bool /*binary*/) {}
    virtual void onBufferedAmountChange(DataChannel &, std::uint64_t /*amount*/) {}
    // May come early (the stack's own signal is loose): read bufferedAmount() again.
    virtual void onBufferedAmountLow(DataChannel &) {}
    virtual void onError(DataChannel &, const std::string & /*message*/) {}
};

class DataChannel
{
public:
    virtual ~DataChannel() = default;

    [[nodiscard]] virtual std::string label() const = 0;
    [[nodiscard]] virtual std::string protocol() const = 0;
    [[nodiscard]] virtual int id() const = 0;
    [[nodiscard]] virtual bool ordered() const = 0;
    [[nodiscard]] virtual std::optional<int> maxRetransmits() const = 0;
    [[nodiscard]] virtual std::optional<int> maxPacketLifeTimeMs() const = 0;
    [[nodiscard]] virtual bool negotiated() const = 0;
    [[nodiscard]] virtual DataChannelState readyState() const = 0;

    // Safe from any thread: the input send path reads it off the main thread.
    [[nodiscard]] virtual std::uint64_t bufferedAmount() const = 0;
    virtual void setBufferedAmountLowThreshold(std::uint64_t bytes) = 0;
    [[nodiscard]] virtual std::uint64_t bufferedAmountLowThreshold() const = 0;

    // Throws RtcError(channelNotOpen) when not open; safe from any thread.
    virtual void send(const std::vector<std::uint8_t> &data, bool binary = true) = 0;
    void sendText(const std::string &text) { send(std::vector<std::uint8_t>(text.begin(), text.end()), false); }

    virtual void setObserver(DataChannelObserver *observer) = 0;
    virtual void close() = 0;
};

// Both limits together are refused, as browsers do; an id is needed exactly when negotiated.
void validateDataChannelInit(const DataChannelInit &init);

} // namespace veltrana::rtc
