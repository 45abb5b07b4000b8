/*
 * Keeps a data channel's state, byte count and sent messages in memory. Whatever the observer
 * should hear goes through raise(), which posts it to the shared event queue. State and byte count
 * change before that event is delivered, so an observer may read values newer than the event in
 * hand.
 */
#include "VeltranaPhone/rtc/FakeDataChannel.h"

#include "VeltranaPhone/rtc/RtcError.h"

namespace veltrana::rtc {

FakeDataChannel::FakeDataChannel(std::shared_ptr<EventQueue> events, std::string label, DataChannelInit init, int id)
    : m_events(std::move(events)), m_label(std::move(label)), m_init(std::move(init)), m_id(id)
{
}

void FakeDataChannel::raise(std::function<void(DataChannelObserver &, DataChannel &)> event)
{
    // Queued events don't keep the channel alive: those left when it goes do nothing. The observer
    // is looked up at delivery, so one set after the event was raised still gets it.
    std::weak_ptr<FakeDataChannel> weak = weak_from_this();
    m_events->post([weak, event = std::move(event)] {
        auto self = weak.lock();
        if (self && self->m_observer)
            event(*self->m_observer, *self);
    });
}

void FakeDataChannel::send(const std::vector<std::uint8_t> &data, bool binary)
{
    const auto state = m_state.load();
    if (state != DataChannelState::open) {
        // While still connecting, a send throws without an onError event.
        if (state == DataChannelState::closing || state == DataChannelState::closed)
            raise([](DataChannelObserver &o, DataChannel &c) { o.onError(c, "send on a closed data channel"); });
        throw RtcError(RtcError::Kind::channelNotOpen);
    }
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back({data, binary});
    }
    if (m_holdSends) {
        const auto amount = m_buffered += data.size();
        raise([amount](DataChannelObserver &o, DataChannel &c) { o.onBufferedAmountChange(c, amount); });
    }
}

void FakeDataChannel::drain(std::uint64_t bytes)
{
    const auto before = m_buffered.load();
    const auto after = before > bytes ? before - bytes : 0;
    m_buffered = after;
    raise([after](DataChannelObserver &o, DataChannel &c) { o.onBufferedAmountChange(c, after); });
    // Fires only on crossing the threshold: at 100, draining from 150 to 100 raises it, from 100
    // to 50 does not.
    if (before > m_lowThreshold && after <= m_lowThreshold)
        raise([](DataChannelObserver &o, DataChannel &c) { o.onBufferedAmountLow(c); });
}

void FakeDataChannel::setState(DataChannelState state)
{
    m_state = state;
    raise([](DataChannelObserver &o, DataChannel &c) { o.onStateChange(c); });
}

void FakeDataChannel::receive(std::vector<std::uint8_t> data, bool binary)
{
    raise([data = std::move(data), binary](DataChannelObserver &o, DataChannel &c) { o.onMessage(c, data, binary); });
}

void FakeDataChannel::close()
{
    if (m_state == DataChannelState::closed)
        return;
    setState(DataChannelState::closed);
}

std::vector<FakeDataChannel::Sent> FakeDataChannel::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

} // namespace veltrana::rtc
