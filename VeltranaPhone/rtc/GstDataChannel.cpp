/*
 * Wraps a GStreamer WebRTC data channel: its signals become events on a queue, and getters read
 * the GObject properties live. A signal handler first turns its Handle into a strong reference
 * through lock(), copies the signal's data, and calls post(), which checks again before reaching
 * the observer. After construction the owner calls connect() once; detach() later stops both
 * signals and events for good. Failed sends are reported by exception to the caller and, unless
 * the channel was detached or not yet open, by event to the observer as well.
 */
#include "VeltranaPhone/rtc/GstDataChannel.h"

#include "VeltranaPhone/rtc/RtcError.h"

namespace veltrana::rtc {

GstDataChannel::GstDataChannel(std::shared_ptr<EventQueue> events, GstWebRTCDataChannel *channel)
    : m_events(std::move(events)), m_channel(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)))
{
}

GstDataChannel::~GstDataChannel()
{
    // Signals are disconnected before the reference is dropped, since disconnecting needs a live
    // GObject.
    detach();
    gst_object_unref(m_channel);
}

void GstDataChannel::connect()
{
    // weak_from_this() is empty until a shared_ptr owns the object, so connecting from the
    // constructor would leave every handler with an expired handle.
    auto owned = std::make_unique<Handle>(Handle{weak_from_this()});
    // Saved before ownership passes to the signal closure, because the later connections and
    // detach() need the same pointer.
    m_handle = owned.get();
    auto release = [](gpointer data, GClosure *) { std::unique_ptr<Handle>(static_cast<Handle *>(data)); };
    // The first connection owns the handle; the rest share it.
    g_signal_connect_data(m_channel, "on-open", G_CALLBACK(onOpen), owned.release(), release, GConnectFlags(0));
    g_signal_connect(m_channel, "on-close", G_CALLBACK(onClose), m_handle);
    g_signal_connect(m_channel, "on-error", G_CALLBACK(onError), m_handle);
    g_signal_connect(m_channel, "on-message-data", G_CALLBACK(onData), m_handle);
    g_signal_connect(m_channel, "on-message-string", G_CALLBACK(onString), m_handle);
    g_signal_connect(m_channel, "on-buffered-amount-low", G_CALLBACK(onLow), m_handle);
}

void GstDataChannel::detach()
{
    // The exchange lets only one caller disconnect. A channel that was never connected has no
    // handle but is still marked detached, so posted events stay silent.
    if (m_detached.exchange(true) || !m_handle)
        return;
    // Matching on the data pointer removes all six handlers at once, as they share the handle.
    // Removing the on-open closure also frees it, hence the reset below.
    g_signal_handlers_disconnect_matched(m_channel, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, m_handle);
    m_handle = nullptr;
}

std::shared_ptr<GstDataChannel> GstDataChannel::lock(gpointer handle)
{
    // The strong reference keeps the channel alive for the whole handler, even if the owner drops
    // its last one meanwhile.
    auto self = static_cast<Handle *>(handle)->channel.lock();
    return self && !self->m_detached ? self : nullptr;
}

void GstDataChannel::post(std::function<void(DataChannelObserver &, DataChannel &)> event)
{
    std::weak_ptr<GstDataChannel> weak = weak_from_this();
    // The event holds a weak reference so that a backlog does not keep the channel alive.
    // Detachment is tested again because it can happen between posting and running.
    m_events->post([weak, event = std::move(event)] {
        auto self = weak.lock();
        if (self && !self->m_detached && self->m_observer)
            event(*self->m_observer, *self);
    });
}

void GstDataChannel::onOpen(GstWebRTCDataChannel *, gpointer handle)
{
    // The event carries no state: the observer asks readyState() when it runs. If the channel
    // opens and closes before the queue gets there, both events can read closed.
    if (auto self = lock(handle))
        self->post([](DataChannelObserver &o, DataChannel &c) { o.onStateChange(c); });
}

void GstDataChannel::onClose(GstWebRTCDataChannel *, gpointer handle)
{
    if (auto self = lock(handle))
        self->post([](DataChannelObserver &o, DataChannel &c) { o.onStateChange(c); });
}

void GstDataChannel::onError(GstWebRTCDataChannel *, GError *error, gpointer handle)
{
    if (auto self = lock(handle)) {
        // The GError belongs to the signal emission and may be gone when the event runs, so the
        // text is copied now.
        std::string message = error && error->message ? error->message : "data channel error";
        self->post([message](DataChannelObserver &o, DataChannel &c) { o.onError(c, message); });
    }
}

void GstDataChannel::onData(GstWebRTCDataChannel *, GBytes *data, gpointer handle)
{
    auto self = lock(handle);
    if (!self)
        return;
    gsize size = 0;
    // A null GBytes leaves size at 0, so the copy below is an empty message and is still
    // delivered.
    const auto *bytes = data ? static_cast<const std::uint8_t *>(g_bytes_get_data(data, &size)) : nullptr;
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    self->post([copy = std::move(copy)](DataChannelObserver &o, DataChannel &c) { o.onMessage(c, copy, true); });
}

void GstDataChannel::onString(GstWebRTCDataChannel *, gchar *text, gpointer handle)
{
    auto self = lock(handle);
    if (!self)
        return;
    std::string value = text ? text : "";
    // Text travels as raw bytes like binary data; the false passed to onMessage() is what tells
    // them apart.
    std::vector<std::uint8_t> copy(value.begin(), value.end());
    self->post([copy = std::move(copy)](DataChannelObserver &o, DataChannel &c) { o.onMessage(c, copy, false); });
}

void GstDataChannel::onLow(GstWebRTCDataChannel *, gpointer handle)
{
    auto self = lock(handle);
    if (!self)
        return;
    // Both callbacks share one event so that no other event comes between them, and the observer
    // knows the amount before it hears that it is low. The amount is read at delivery, not when
    // the signal fired.
    self->post([](DataChannelObserver &o, DataChannel &c) {
        o.onBufferedAmountChange(c, c.bufferedAmount());
        o.onBufferedAmountLow(c);
    });
}

namespace {

std::string textProperty(GstWebRTCDataChannel *channel, const char *name)
{
    gchar *value = nullptr;
    g_object_get(channel, name, &value, nullptr);
    std::string out = value ? value : "";
    // g_object_get() returns a newly allocated copy of a string property, so it is freed here;
    // g_free() accepts null.
    g_free(value);
    return out;
}

} // namespace

std::string GstDataChannel::label() const { return textProperty(m_channel, "label"); }
std::string GstDataChannel::protocol() const { return textProperty(m_channel, "protocol"); }

int GstDataChannel::id() const
{
    gint value = -1;
    g_object_get(m_channel, "id", &value, nullptr);
    return value;
}

bool GstDataChannel::ordered() const
{
    // Must be a gboolean, which is int-sized: g_object_get() writes that many bytes, more than a
    // C++ bool usually holds.
    gboolean value = TRUE;
    g_object_get(m_channel, "ordered", &value, nullptr);
    return value;
}

std::optional<int> GstDataChannel::maxRetransmits() const
{
    gint value = -1;
    g_object_get(m_channel, "max-retransmits", &value, nullptr);
    // A negative value means no limit was set, while 0 is a real limit: -1 gives nullopt and 0
    // gives optional(0), no retransmission.
    return value < 0 ? std::nullopt : std::optional<int>(value);
}

std::optional<int> GstDataChannel::maxPacketLifeTimeMs() const
{
    gint value = -1;
    g_object_get(m_channel, "max-packet-lifetime", &value, nullptr);
    return value < 0 ? std::nullopt : std::optional<int>(value);
}

bool GstDataChannel::negotiated() const
{
    gboolean value = FALSE;
    g_object_get(m_channel, "negotiated", &value, nullptr);
    return value;
}

void GstDataChannel::endByTransport()
{
    // Runs once, and not after detach(). The flag is set before the event is posted, so an
    // observer that asks readyState() from onStateChange() gets closed even if the GObject still
    // says open.
    if (m_detached || m_transportEnded.exchange(true))
        return;
    gst_webrtc_data_channel_close(m_channel);
    post([](DataChannelObserver &o, DataChannel &c) { o.onStateChange(c); });
}

DataChannelState GstDataChannel::readyState() const
{
    if (m_transportEnded)
        return DataChannelState::closed;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_channel, "ready-state", &state, nullptr);
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
        return DataChannelState::connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        return DataChannelState::closing;
    // Covers the closed state and any value this switch does not know, so an unknown state never
    // counts as open for send().
    default:
        return DataChannelState::closed;
    }
}

std::uint64_t GstDataChannel::bufferedAmount() const
{
    guint64 value = 0;
    g_object_get(m_channel, "buffered-amount", &value, nullptr);
    return value;
}

void GstDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes)
{
    // g_object_set() takes its values as varargs and reads them by the property's type, so the
    // argument must be exactly 64 bits wide.
    g_object_set(m_channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

std::uint64_t GstDataChannel::bufferedAmountLowThreshold() const
{
    guint64 value = 0;
    g_object_get(m_channel, "buffered-amount-low-threshold", &value, nullptr);
    return value;
}

void GstDataChannel::send(const std::vector<std::uint8_t> &data, bool binary)
{
    // Read once so that the tests below judge the same state even if the channel changes
    // meanwhile.
    const auto state = readyState();
    if (m_detached || state != DataChannelState::open) {
        // A channel that went away under a sender is worth an event; one not yet open is not.
        if (!m_detached && (state == DataChannelState::closing || state == DataChannelState::closed))
            post([](DataChannelObserver &o, DataChannel &c) { o.onError(c, "send on a closed data channel"); });
        throw RtcError(RtcError::Kind::channelNotOpen);
    }
    GError *error = nullptr;
    gboolean ok = FALSE;
    if (binary) {
        GBytes *bytes = g_bytes_new(data.data(), data.size());
        ok = gst_webrtc_data_channel_send_data_full(m_channel, bytes, &error);
        // The send call does not take ownership of the bytes, so this reference is dropped whether
        // it succeeded or not.
        g_bytes_unref(bytes);
    } else {
        // The vector has no terminating zero, which the C call needs, so the text goes through a
        // std::string.
        std::string text(data.begin(), data.end());
        ok = gst_webrtc_data_channel_send_string_full(m_channel, text.c_str(), &error);
    }
    if (!ok) {
        // Copied before g_clear_error() frees the error that owns the text.
        std::string message = error && error->message ? error->message : "send failed";
        g_clear_error(&error);
        // The channel went away between the check and the send.
        post([message](DataChannelObserver &o, DataChannel &c) { o.onError(c, message); });
        throw RtcError(RtcError::Kind::channelNotOpen, message);
    }
    // Captured right after the send, so each event reports the amount that followed its own send,
    // not a later one.
    const auto amount = bufferedAmount();
    post([amount](DataChannelObserver &o, DataChannel &c) { o.onBufferedAmountChange(c, amount); });
}

void GstDataChannel::close()
{
    // Only asks for the close; the observer hears of it when on-close arrives. After detach() this
    // does nothing.
    if (!m_detached)
        gst_webrtc_data_channel_close(m_channel);
}

} // namespace veltrana::rtc
