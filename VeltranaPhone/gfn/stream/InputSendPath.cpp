#include "VeltranaPhone/gfn/stream/InputSendPath.h"

#include "VeltranaPhone/gfn/input/InputPacketCategory.h"

#include <algorithm>

namespace veltrana {

InputSendPath::InputSendPath(UptimeFunction uptime)
    : m_uptime(uptime ? std::move(uptime) : UptimeFunction(monotonicUptimeNanoseconds)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.input.send")))
{
}

InputSendPath::~InputSendPath()
{
    m_closing = true;
    // Runs what is still queued (submissions among it end as channelUnavailable), then the held
    // snapshots end the same way, so no packet is left without its completion.
    m_queue.reset();
    Completions done;
    {
        std::lock_guard lock(m_lock);
        done = takeAllHeld();
    }
    complete(std::move(done));
}

QString InputSendPath::channelStateName(rtc::DataChannelState state)
{
    switch (state) {
    case rtc::DataChannelState::connecting:
        return QStringLiteral("connecting");
    case rtc::DataChannelState::open:
        return QStringLiteral("open");
    case rtc::DataChannelState::closing:
        return QStringLiteral("closing");
    case rtc::DataChannelState::closed:
        return QStringLiteral("closed");
    }
    return QStringLiteral("unknown");
}

void InputSendPath::complete(Completions completions)
{
    for (auto &done : completions)
        if (done.completion)
            done.completion(done.disposition);
}

void InputSendPath::submitInputPacket(std::shared_ptr<EncodedInputPacket> packet, Completion completion)
{
    post([this, packet = std::move(packet), completion = std::move(completion)]() mutable {
        if (m_closing) {
            if (completion)
                completion(InputSendDisposition::channelUnavailable);
            return;
        }
        Completions done;
        {
            std::lock_guard lock(m_lock);
            done = enqueue(std::move(packet), std::move(completion));
        }
        complete(std::move(done));
    });
}

InputSendPath::Completions InputSendPath::enqueue(std::shared_ptr<EncodedInputPacket> packet, Completion completion)
{
    Completions result;
    ++m_state.generated;
    const auto channel = m_state.reliableChannel;
    if (!channel || channel->readyState() != rtc::DataChannelState::open) {
        ++m_state.dropped;
        result.push_back({std::move(completion), InputSendDisposition::channelUnavailable});
        return result;
    }
    if (packet->gamepadSlot) {
        const int slot = *packet->gamepadSlot;
        if (auto held = m_state.pendingGamepadSnapshots.extract(slot)) {
            ++m_state.superseded;
            result.push_back({std::move(held.mapped().completion), InputSendDisposition::superseded});
        }
        if (packet->isReplaceableGamepadSnapshot && channel->bufferedAmount() > highWaterBytes) {
            m_state.pendingGamepadSnapshots[slot] = HeldGamepadSnapshot{std::move(packet), std::move(completion)};
            return result;
        }
    }
    const auto outcome = send(*packet, *channel);
    result.push_back({std::move(completion), outcome});
    auto drained = drainHeld(*channel);
    std::move(drained.begin(), drained.end(), std::back_inserter(result));
    return result;
}

InputSendDisposition InputSendPath::send(const EncodedInputPacket &packet, rtc::DataChannel &channel)
{
    const auto now = m_uptime();
    if (m_state.latencySamplingEnabled) {
        const std::uint64_t wait = now - packet.generatedAt;
        m_state.queueWaitsNs.append(wait);
        m_state.queueMaxNs = std::max(m_state.queueMaxNs, wait);
    }
    if (packet.category == InputPacketCategory::gamepadSnapshot)
        m_state.newestGamepadGeneratedAt = packet.generatedAt;

    // The channel interface takes its own buffer, so the bytes are copied once here; the packet is
    // still not handed back before its completion.
    const std::vector<std::uint8_t> bytes(packet.storage.begin(),
                                          packet.storage.begin() + std::ptrdiff_t(packet.count));
    const auto trySend = [&] {
        ++m_state.submitted;
        try {
            channel.send(bytes, true);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    bool sent = trySend();
    if (!sent && channel.readyState() == rtc::DataChannelState::open)
        sent = trySend();
    m_state.bufferedBytes = channel.bufferedAmount();
    if (sent) {
        ++m_state.accepted;
        return InputSendDisposition::accepted;
    }
    ++m_state.dropped;
    return InputSendDisposition::rejected;
}

InputSendPath::Completions InputSendPath::drainHeld(rtc::DataChannel &channel)
{
    Completions result;
    if (channel.readyState() != rtc::DataChannelState::open || channel.bufferedAmount() > lowWaterBytes)
        return result;
    while (!m_state.pendingGamepadSnapshots.empty()) {
        if (channel.bufferedAmount() > highWaterBytes)
            break;
        auto held = m_state.pendingGamepadSnapshots.extract(m_state.pendingGamepadSnapshots.begin());
        const auto outcome = send(*held.mapped().packet, channel);
        result.push_back({std::move(held.mapped().completion), outcome});
    }
    return result;
}

InputSendPath::Completions InputSendPath::takeAllHeld()
{
    Completions result;
    for (auto &[slot, held] : m_state.pendingGamepadSnapshots) {
        ++m_state.dropped;
        result.push_back({std::move(held.completion), InputSendDisposition::channelUnavailable});
    }
    m_state.pendingGamepadSnapshots.clear();
    return result;
}

void InputSendPath::bindReliableChannel(std::shared_ptr<rtc::DataChannel> channel)
{
    std::lock_guard lock(m_lock);
    m_state.reliableChannel = std::move(channel);
}

void InputSendPath::setRumbleSink(std::shared_ptr<rtc::DataChannel> channel, RumbleSink sink)
{
    post([this, channel = std::move(channel), sink = std::move(sink)]() mutable {
        std::lock_guard lock(m_lock);
        if (m_state.reliableChannel && m_state.reliableChannel == channel)
            m_state.rumbleSink = std::move(sink);
    });
}

void InputSendPath::forwardRumble(std::shared_ptr<rtc::DataChannel> channel, ServerRumble rumble)
{
    post([this, channel = std::move(channel), rumble] {
        RumbleSink sink;
        {
            std::lock_guard lock(m_lock);
            if (m_state.reliableChannel && m_state.reliableChannel == channel)
                sink = m_state.rumbleSink;
        }
        if (sink)
            sink(rumble);
    });
}

void InputSendPath::channelStateChanged(std::shared_ptr<rtc::DataChannel> channel, QString stateName)
{
    post([this, channel = std::move(channel), stateName = std::move(stateName)] {
        Completions done;
        {
            std::lock_guard lock(m_lock);
            if (!channel || m_state.reliableChannel != channel)
                return;
            m_state.channelState = stateName;
            m_state.bufferedBytes = channel->bufferedAmount();
            if (stateName == QLatin1String("closing") || stateName == QLatin1String("closed"))
                done = takeAllHeld();
        }
        complete(std::move(done));
    });
}

void InputSendPath::bufferedAmountChanged(std::shared_ptr<rtc::DataChannel> channel, std::uint64_t amount)
{
    post([this, channel = std::move(channel), amount] {
        {
            std::lock_guard lock(m_lock);
            if (!channel || m_state.reliableChannel != channel)
                return;
            m_state.bufferedBytes = amount;
        }
        Completions done;
        {
            std::lock_guard lock(m_lock);
            // The channel may have been unbound between the two sections.
            if (channel && m_state.reliableChannel == channel)
                done = drainHeld(*channel);
        }
        complete(std::move(done));
    });
}

void InputSendPath::runOnSendQueue(const std::function<void()> &work)
{
    if (m_queue->isCurrent()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_queue->context(), work, Qt::BlockingQueuedConnection);
}

void InputSendPath::resetCounters()
{
    runOnSendQueue([this] {
        std::lock_guard lock(m_lock);
        m_state.generated = 0;
        m_state.submitted = 0;
        m_state.accepted = 0;
        m_state.dropped = 0;
        m_state.superseded = 0;
        m_state.bufferedBytes = 0;
        m_state.queueWaitsNs.clear();
        m_state.queueMaxNs = 0;
        m_state.newestGamepadGeneratedAt = 0;
        m_state.channelState = QStringLiteral("closed");
    });
}

void InputSendPath::resetState(bool disableLatencySampling)
{
    Completions done;
    runOnSendQueue([this, disableLatencySampling, &done] {
        std::lock_guard lock(m_lock);
        m_state.reliableChannel.reset();
        m_state.rumbleSink = nullptr;
        if (disableLatencySampling)
            m_state.latencySamplingEnabled = false;
        m_state.bufferedBytes = 0;
        m_state.channelState = QStringLiteral("closed");
        m_state.queueWaitsNs.clear();
        m_state.queueMaxNs = 0;
        done = takeAllHeld();
    });
    complete(std::move(done));
}

void InputSendPath::updateTelemetry(bool samplingEnabled, bool reset)
{
    post([this, samplingEnabled, reset] {
        std::lock_guard lock(m_lock);
        m_state.latencySamplingEnabled = samplingEnabled;
        if (reset || !samplingEnabled) {
            m_state.queueWaitsNs.clear();
            m_state.queueMaxNs = 0;
        }
    });
}

InputStatsSnapshot InputSendPath::readTelemetry()
{
    InputTelemetryCounters counters;
    runOnSendQueue([this, &counters] {
        std::lock_guard lock(m_lock);
        counters.generated = m_state.generated;
        counters.submitted = m_state.submitted;
        counters.accepted = m_state.accepted;
        counters.dropped = m_state.dropped;
        counters.superseded = m_state.superseded;
        counters.bufferedBytes = m_state.bufferedBytes;
        const auto waits = m_state.queueWaitsNs.ordered();
        counters.queueWaitsNs.assign(waits.begin(), waits.end());
        counters.queueMaxNs = m_state.queueMaxNs;
        counters.newestGamepadGeneratedAtNs = m_state.newestGamepadGeneratedAt;
        counters.channelState = m_state.channelState;
        m_state.queueWaitsNs.clear();
        m_state.queueMaxNs = 0;
    });
    return summarizeInputTelemetry(std::move(counters), m_uptime());
}

InputSendState InputSendPath::stateSnapshot() const
{
    std::lock_guard lock(m_lock);
    InputSendState copy;
    copy.reliableChannel = m_state.reliableChannel;
    copy.generated = m_state.generated;
    copy.submitted = m_state.submitted;
    copy.accepted = m_state.accepted;
    copy.dropped = m_state.dropped;
    copy.superseded = m_state.superseded;
    copy.bufferedBytes = m_state.bufferedBytes;
    copy.queueWaitsNs = m_state.queueWaitsNs;
    copy.queueMaxNs = m_state.queueMaxNs;
    copy.latencySamplingEnabled = m_state.latencySamplingEnabled;
    copy.newestGamepadGeneratedAt = m_state.newestGamepadGeneratedAt;
    copy.channelState = m_state.channelState;
    copy.rumbleSink = m_state.rumbleSink;
    return copy;
}

} // namespace veltrana
