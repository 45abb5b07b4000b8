/*
 * Brings up and tears down the media half of a stream by joining a transport with an input driver.
 * connect awaits the transport's attempt, attaches the driver to the transport's channels, then
 * polls the transport's state until it is connected, has failed or the checks run out. stop goes
 * the other way: driver first, then the channels, then the transport. The two meet through the
 * transport's state, since a stop during the polling is noticed there as idle.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudNativeStreamRuntime.h"

#include <QPointer>

#include <cmath>

namespace veltrana::xbox {

namespace {

using Kind = XboxCloudWebRTCConnectionState::Kind;

constexpr std::chrono::milliseconds channelDrainLimit{100};

XboxCloudInputDataSink transportSink(const XboxCloudWebRTCTransport &transport)
{
    XboxCloudWebRTCTransport::Sender send = transport.sender();
    // The control and message channels carry JSON documents, the input channels binary reports.
    auto on = [send](XboxCloudDataChannelKind kind, bool binary) {
        return [send, kind, binary](const QByteArray &payload) {
            const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
            return send(kind, bytes, binary);
        };
    };
    // The values are matched by position, so their order must follow the fields of
    // XboxCloudInputDataSink. Each closure holds its own copy of the sender.
    return {on(XboxCloudDataChannelKind::input, true), on(XboxCloudDataChannelKind::reliableInput, true),
            on(XboxCloudDataChannelKind::unreliableInput, true), on(XboxCloudDataChannelKind::control, false),
            on(XboxCloudDataChannelKind::message, false)};
}

} // namespace

// Both pointers are used without a null check, so they must be set. The policy is stored as given
// and is validated by connect.
XboxCloudNativeStreamRuntime::XboxCloudNativeStreamRuntime(std::unique_ptr<XboxCloudWebRTCTransport> transport,
                                                           std::unique_ptr<XboxCloudInputDriver> inputDriver,
                                                           bool microphoneRequested,
                                                           XboxCloudDiagnosticsConfiguration diagnostics,
                                                           XboxCloudMediaReadinessPolicy readinessPolicy, SleepFunction sleep)
    : m_transport(std::move(transport)), m_inputDriver(std::move(inputDriver)), m_microphoneRequested(microphoneRequested),
      m_diagnostics(diagnostics), m_readinessPolicy(readinessPolicy), m_sleep(std::move(sleep))
{
}

void XboxCloudNativeStreamRuntime::setMenuToggleHandler(std::function<void()> handler)
{
    m_inputDriver->setMenuToggleHandler(std::move(handler));
}

QCoro::Task<> XboxCloudNativeStreamRuntime::connect(rtc::PeerConnectionFactory &factory,
                                                    rtc::PeerConnectionConfiguration configuration,
                                                    XboxCloudSignalingContext context, XboxCloudSDPConfiguration offered,
                                                    CancellationToken cancel)
{
    if (!m_readinessPolicy.isValid())
        throw XboxCloudStreamLifecycleError(XboxCloudStreamLifecycleError::Kind::invalidPolicy);
    XboxCloudWebRTCTransport *transport = m_transport.get();
    XboxCloudInputDriver *driver = m_inputDriver.get();
    // The runtime may be destroyed while this coroutine is suspended. It owns the transport for
    // its whole life, so this pointer turning null means that the driver and the members are gone
    // too, and it has to be tested after a wait before any of them is touched.
    QPointer<XboxCloudWebRTCTransport> alive(transport);
    XboxCloudWebRTCConnectRequest request{std::move(configuration), std::move(context), std::move(offered), m_microphoneRequested};
    std::exception_ptr failure;
    try {
        QCoro::Task<> attempt = transport->connect(factory, std::move(request), cancel);
        co_await std::move(attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A stop stays a cancellation; anything else is what the user is told.
        if (isCancellationError(failure))
            std::rethrow_exception(failure);
        throw XboxCloudStreamLifecycleError::mediaConnectionFailed(
            describeError(failure, QStringLiteral("Xbox Cloud media connection failed.")));
    }
    if (!alive)
        throw CancellationError();
    driver->attach(transportSink(*transport));
    transport->onChannelStateChanged = [driver](XboxCloudDataChannelKind kind, bool isOpen) {
        if (kind == XboxCloudDataChannelKind::control)
            driver->setControlChannelOpen(isOpen);
    };
    // A control channel that opened before the handler was set has already made its change, so its
    // present state is read once here. The channel may not exist yet.
    if (transport->channel(XboxCloudDataChannelKind::control)
        && transport->channel(XboxCloudDataChannelKind::control)->readyState() == rtc::DataChannelState::open)
        driver->setControlChannelOpen(true);

    // The policy gives seconds: 0.25 becomes 250 ms. The members are read before the first pause,
    // and the loop works on local copies so that it does not need the runtime after resuming.
    const auto interval = std::chrono::milliseconds(std::llround(m_readinessPolicy.interval * 1000));
    const qint64 checks = m_readinessPolicy.maximumChecks;
    SleepFunction sleep = m_sleep;
    for (qint64 check = 0; check < checks; ++check) {
        if (!alive || cancel.isCancelled())
            throw CancellationError();
        const XboxCloudWebRTCConnectionState state = transport->state();
        if (state.kind == Kind::connected)
            co_return;
        if (state.kind == Kind::failed || state.kind == Kind::disconnected)
            throw XboxCloudStreamLifecycleError::mediaConnectionFailed(state.message);
        // stop leaves the transport idle, so idle at this point means that the stream was stopped,
        // not that it is still connecting.
        if (state.kind == Kind::idle)
            throw CancellationError();
        QCoro::Task<void> pause = sleep(interval, cancel);
        co_await std::move(pause);
    }
    // The loop ends with a pause, so one last look catches a connection made during it. With 3
    // checks 250 ms apart, the looks come at about 0, 250, 500 and 750 ms.
    if (alive && transport->state().kind == Kind::connected)
        co_return;
    throw XboxCloudStreamLifecycleError(XboxCloudStreamLifecycleError::Kind::mediaReadinessTimedOut);
}

void XboxCloudNativeStreamRuntime::stop()
{
    // Input first, so no pad keeps sending into channels that are about to close.
    m_inputDriver->detach();
    // The goodbyes of every registered pad are queued now; a short wait lets them reach the service.
    m_transport->drainChannels(channelDrainLimit);
    // Cleared before the transport stops, so channels closing during the teardown no longer call
    // into the detached driver.
    m_transport->onChannelStateChanged = nullptr;
    m_transport->setMessageHandler(nullptr);
    m_transport->stop();
}

} // namespace veltrana::xbox
