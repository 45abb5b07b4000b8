#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

#include "VeltranaPhone/rtc/DataChannel.h"
#include "VeltranaPhone/rtc/EventQueue.h"

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>

namespace veltrana::rtc {

// One webrtcbin data channel. Its signals arrive on SCTP threads and are posted to the owner's
// queue; the observer pointer is only read there.
class GstDataChannel : public DataChannel, public std::enable_shared_from_this<GstDataChannel>
{
public:
    // Takes a reference to `channel`; call connect() once the shared pointer exists.
    GstDataChannel(std::shared_ptr<EventQueue> events, GstWebRTCDataChannel *channel);
    ~GstDataChannel() override;
    void connect();

    [[nodiscard]] std::string label() const override;
    [[nodiscard]] std::string protocol() const override;
    [[nodiscard]] int id() const override;
    [[nodiscard]] bool ordered() const override;
    [[nodiscard]] std::optional<int> maxRetransmits() const override;
    [[nodiscard]] std::optional<int> maxPacketLifeTimeMs() const override;
    [[nodiscard]] bool negotiated() const override;
    [[nodiscard]] DataChannelState readyState() const override;
    [[nodiscard]] std::uint64_t bufferedAmount() const override;
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override;
    [[nodiscard]] std::uint64_t bufferedAmountLowThreshold() const override;
    void send(const std::vector<std::uint8_t> &data, bool binary) override;
    void setObserver(DataChannelObserver *observer) override { m_observer = observer; }
    void close() override;

    // The peer connection is closing: no more events, signals disconnected.
    void detach();
    // The transport under the channel ended (the peer closed DTLS): the channel is closed from now
    // on, whatever SCTP still says, and its observer hears of it.
    void endByTransport();

private:
    void post(std::function<void(DataChannelObserver &, DataChannel &)> event);
    static void onOpen(GstWebRTCDataChannel *, gpointer self);
    static std::shared_ptr<GstDataChannel> lock(gpointer handle);
    static void onClose(GstWebRTCDataChannel *, gpointer self);
    static void onError(GstWebRTCDataChannel *, GError *error, gpointer self);
    static void onData(GstWebRTCDataChannel *, GBytes *data, gpointer self);
    static void onString(GstWebRTCDataChannel *, gchar *text, gpointer self);
    static void onLow(GstWebRTCDataChannel *, gpointer self);

    std::shared_ptr<EventQueue> m_events;
    GstWebRTCDataChannel *m_channel;
    struct Handle
    {
        std::weak_ptr<GstDataChannel> channel;
    };
    // Signal handlers hold a Handle, not the channel: a signal racing teardown finds it expired.
    Handle *m_handle = nullptr;
    DataChannelObserver *m_observer = nullptr;
    std::atomic<bool> m_detached{false};
    std::atomic<bool> m_transportEnded{false};
};

} // namespace veltrana::rtc
