/*
 * Runs one WebRTC peer connection with its data channels and turns the stack's callbacks into
 * published state, readiness and a list of local ICE candidates. preparePeer builds the peer, its
 * media sections and channels; callbacks then pass through enqueue into a bounded queue, whose
 * operations call the matching handler. Handlers update m_readiness, and promoteIfReady moves the
 * state to connected once input mode, peer, media and required channels agree. A failure or stop
 * raises m_connectionGeneration and tears the peer down, so a grace timer or health loop begun
 * earlier finds a number that no longer matches and gives up.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/rtc/RtcError.h"
#include "VeltranaPhone/xbox/stream/XboxCloudBoundedCallback.h"
#include "VeltranaPhone/xbox/stream/XboxCloudMediaProgressSampling.h"

#include <QPointer>

#include <algorithm>
#include <thread>

namespace veltrana::xbox {

namespace {

using Kind = XboxCloudWebRTCConnectionState::Kind;

const QString overflowMessage = QStringLiteral("Xbox Cloud media callbacks exceeded the safe limit.");

// failConnection uses this one typed error whatever went wrong; the text that differs by cause
// goes into the failed state instead.
XboxCloudWebRTCTransportError maintainingPathError()
{
    return XboxCloudWebRTCTransportError::peerOperationFailed(QStringLiteral("maintaining the network path"));
}

// A line of exactly the maximum size still passes. CR and LF are refused because a candidate is a
// single SDP line, and a break inside it would read as the start of another.
bool isValidCandidateLine(const std::string &line)
{
    return !line.empty() && static_cast<qint64>(line.size()) <= XboxCloudWebRTCTransport::maximumICECandidateLineBytes
        && line.find_first_of("\r\n") == std::string::npos;
}

// maxRetransmits is written only when the descriptor has a value; otherwise the field keeps the
// default that DataChannelInit gives it.
rtc::DataChannelInit channelInit(const XboxCloudDataChannelDescriptor &descriptor)
{
    rtc::DataChannelInit init;
    init.ordered = descriptor.isOrdered;
    init.protocol = descriptor.subprotocol.toStdString();
    if (descriptor.maximumRetransmits)
        init.maxRetransmits = static_cast<int>(*descriptor.maximumRetransmits);
    return init;
}

// The health task: samples video and audio once a second while both receivers exist.
QCoro::Task<> runMediaHealth(QPointer<XboxCloudWebRTCTransport> transport, qint64 generation, SleepFunction sleep,
                             CancellationToken token,
                             std::function<bool(XboxCloudWebRTCTransport &, qint64)> stillCurrent,
                             std::function<XboxCloudStatsRequest(XboxCloudWebRTCTransport &, rtc::MediaKind)> request,
                             std::function<bool(XboxCloudWebRTCTransport &, std::optional<double>, std::optional<double>)> record)
{
    // Each pass sleeps first, so a receiver that has just arrived gets a full interval before its
    // first sample.
    while (!token.isCancelled()) {
        bool slept = true;
        try {
            QCoro::Task<void> wait = sleep(XboxCloudWebRTCTransport::mediaHealthInterval, token);
            co_await std::move(wait);
        } catch (...) {
            // A sleep that throws, through cancellation or otherwise, ends the loop quietly;
            // nothing is reported to the transport.
            slept = false;
        }
        if (!slept || !transport || !stillCurrent(*transport, generation))
            co_return;
        // Video is sampled to the end before audio starts, so a pass lasts the interval plus both
        // samples: with a 1000 ms wait and 200 ms for each sample, passes begin 1400 ms apart.
        XboxCloudStatsRequest videoRequest = request(*transport, rtc::MediaKind::video);
        QCoro::Task<std::optional<double>> videoSample = sampleMediaProgress(videoRequest, QStringLiteral("video"), sleep, token);
        const std::optional<double> video = co_await std::move(videoSample);
        // The coroutine was suspended, so the transport may have been destroyed or moved to
        // another connection meanwhile. This check has to follow each co_await before the
        // transport is used again.
        if (!transport || !stillCurrent(*transport, generation))
            co_return;
        XboxCloudStatsRequest audioRequest = request(*transport, rtc::MediaKind::audio);
        QCoro::Task<std::optional<double>> audioSample = sampleMediaProgress(audioRequest, QStringLiteral("audio"), sleep, token);
        const std::optional<double> audio = co_await std::move(audioSample);
        if (!transport || !stillCurrent(*transport, generation) || token.isCancelled())
            co_return;
        // Both values go in together, and either may be empty. A false result means a receiver is
        // gone and the loop is over.
        if (!record(*transport, video, audio))
            co_return;
    }
}

// Runs `expired` once the period has passed, unless cancelled first.
QCoro::Task<> runAfter(QPointer<XboxCloudWebRTCTransport> transport, SleepFunction sleep,
                                 std::chrono::milliseconds period, CancellationToken token,
                                 std::function<void(XboxCloudWebRTCTransport &)> expired)
{
    // Cancellation can show up in two ways, as an exception from the sleep or as a cancelled token
    // after a normal return. Both must keep the callback from running.
    try {
        QCoro::Task<void> wait = sleep(period, token);
        co_await std::move(wait);
    } catch (...) {
        co_return;
    }
    if (transport && !token.isCancelled())
        expired(*transport);
}

} // namespace

// Only stores its collaborators and creates the event queue; no peer exists until preparePeer is
// called.
XboxCloudWebRTCTransport::XboxCloudWebRTCTransport(std::shared_ptr<XboxCloudSignalingProviding> signaling,
                                                   std::shared_ptr<XboxCloudRTCEventLogging> rtcEventLog,
                                                   std::chrono::milliseconds disconnectGracePeriod,
                                                   std::chrono::milliseconds peerOperationTimeout, SleepFunction sleep,
                                                   std::shared_ptr<AudioSession> audioSession, QObject *parent)
    : QObject(parent), m_negotiationPipeline{std::move(signaling)}, m_audioSession(std::move(audioSession)),
      m_rtcEventLog(std::move(rtcEventLog)),
      m_delegateEvents(XboxCloudDelegateEventQueue::create(maximumPendingDelegateEvents, true)),
      m_disconnectGracePeriod(disconnectGracePeriod), m_peerOperationTimeout(peerOperationTimeout),
      m_sleep(std::move(sleep))
{
}

// Repeats the essential steps of tearDownPeer without its setters, so no change signals are
// emitted from a half-destroyed object. The queue is reset before anything else is dismantled, and
// a pending wait or peer operation is ended with CancellationError so that its caller is not left
// suspended.
XboxCloudWebRTCTransport::~XboxCloudWebRTCTransport()
{
    m_delegateEvents->reset();
    if (m_rtcEventLogGeneration && m_rtcEventLog) {
        m_rtcEventLog->append(XboxCloudRTCEvent::connectionStopped);
        m_rtcEventLog->close();
    }
    m_rtcEventLogGeneration.reset();
    cancelTask(m_localICETimeout);
    cancelTask(m_disconnectGrace);
    cancelTask(m_mediaHealth);
    if (auto waiter = std::exchange(m_localICEWaiter, nullptr))
        waiter(std::make_exception_ptr(CancellationError()));
    if (auto pending = std::exchange(m_pendingPeerOperation, nullptr))
        pending->cancel(std::make_exception_ptr(CancellationError()));
    {
        std::lock_guard lock(m_channelSendState->mutex);
        m_channelSendState->channels.clear();
    }
    {
        // Unlike tearDownPeer, which leaves the message handler in place for the next connection,
        // destruction drops it for good.
        std::lock_guard lock(m_channelReceiveState->mutex);
        m_channelReceiveState->onMessage = nullptr;
    }
    // The observer is removed before close, so that closing does not call back into this object.
    for (auto &[kind, channel] : m_channels) {
        channel->setObserver(nullptr);
        channel->close();
    }
    if (m_peerConnection) {
        m_peerConnection->setObserver(nullptr);
        m_peerConnection->close();
    }
}

// Gives null for a kind that has no channel, which includes all kinds after a teardown.
std::shared_ptr<rtc::DataChannel> XboxCloudWebRTCTransport::channel(XboxCloudDataChannelKind kind) const
{
    const auto found = m_channels.find(kind);
    return found == m_channels.end() ? nullptr : found->second;
}

// The handler stays installed across reconnects. Replacing it does not wait for a delivery under
// way: deliverInboundMessage works on its own copy, so the old handler may still be running when
// this returns.
void XboxCloudWebRTCTransport::setMessageHandler(MessageHandler handler)
{
    std::lock_guard lock(m_channelReceiveState->mutex);
    m_channelReceiveState->onMessage = std::move(handler);
}

XboxCloudDataSendDisposition XboxCloudWebRTCTransport::send(XboxCloudDataChannelKind kind,
                                                            const std::vector<std::uint8_t> &payload, bool binary)
{
    return sendThrough(*m_channelSendState, kind, payload, binary);
}

// The returned function keeps working across reconnects, because teardown and preparePeer change
// the contents of the same box rather than the box itself. While there is no peer it reports
// channelUnavailable.
XboxCloudWebRTCTransport::Sender XboxCloudWebRTCTransport::sender() const
{
    // The box outlives the transport for as long as a sender holds it; after teardown it is empty.
    std::shared_ptr<ChannelSendBox> box = m_channelSendState;
    return [box](XboxCloudDataChannelKind kind, const std::vector<std::uint8_t> &payload, bool binary) {
        return sendThrough(*box, kind, payload, binary);
    };
}

// The lock covers only the lookup. The copied shared_ptr keeps the channel alive if a teardown
// clears the box meanwhile, and the stack is never called with the mutex held.
XboxCloudDataSendDisposition XboxCloudWebRTCTransport::sendThrough(ChannelSendBox &box, XboxCloudDataChannelKind kind,
                                                                   const std::vector<std::uint8_t> &payload, bool binary)
{
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(box.mutex);
        const auto found = box.channels.find(kind);
        if (found != box.channels.end())
            channel = found->second;
    }
    if (!channel || channel->readyState() != rtc::DataChannelState::open)
        return XboxCloudDataSendDisposition::channelUnavailable;
    // Size is tested before the buffer, so a payload that could never be sent is not reported as
    // backpressure, which would invite a retry.
    if (static_cast<qint64>(payload.size()) > maximumSendPayloadBytes)
        return XboxCloudDataSendDisposition::payloadTooLarge;
    // The new payload counts towards the limit, and reaching it exactly is allowed. If the limit
    // were 100 bytes with 90 buffered, 10 more would pass and 11 would be backpressured.
    if (channel->bufferedAmount() + payload.size() > maximumBufferedSendBytes)
        return XboxCloudDataSendDisposition::backpressured;
    // The channel can close between the state test above and this call; an RtcError from the stack
    // becomes a result, while other exceptions pass through to the caller.
    try {
        channel->send(payload, binary);
    } catch (const rtc::RtcError &) {
        return XboxCloudDataSendDisposition::rejected;
    }
    return XboxCloudDataSendDisposition::accepted;
}

// Throws a transport error if a required part cannot be made. The state is then still preparing,
// and the parts already built stay until the next teardown.
void XboxCloudWebRTCTransport::preparePeer(rtc::PeerConnectionFactory &factory,
                                           rtc::PeerConnectionConfiguration configuration, bool sendMicrophone)
{
    // Any earlier peer goes first, and whoever still waits on it receives CancellationError. The
    // connection generation is not raised here.
    tearDownPeer(std::make_exception_ptr(CancellationError()));
    setState(XboxCloudWebRTCConnectionState::of(Kind::preparing));
    try {
        m_peerConnection = factory.createPeerConnection(std::move(configuration), this);
    } catch (const rtc::RtcError &) {
        m_peerConnection.reset();
    }
    // A factory that throws RtcError and one that returns null end in the same error.
    if (!m_peerConnection)
        throw XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::unableToCreatePeer);
    try {
        m_peerConnection->addTransceiver(rtc::MediaKind::video, rtc::TransceiverDirection::recvOnly);
    } catch (const rtc::RtcError &) {
        throw XboxCloudWebRTCTransportError::unableToCreateTransceiver(QStringLiteral("video"));
    }
    // A microphone brings the two-way audio section itself; without one the section only
    // receives the game's audio (and offers to send).
    if (sendMicrophone)
        attachMicrophone();
    // Tests the track rather than sendMicrophone, so if attachMicrophone leaves no track the plain
    // audio section is still added and game audio can be received.
    if (!m_microphoneTrack) {
        try {
            m_peerConnection->addTransceiver(rtc::MediaKind::audio, rtc::TransceiverDirection::sendRecv);
        } catch (const rtc::RtcError &) {
            throw XboxCloudWebRTCTransportError::unableToCreateTransceiver(QStringLiteral("audio"));
        }
    }
    for (const XboxCloudDataChannelDescriptor &descriptor : XboxCloudDataChannelDescriptor::standardChannels()) {
        std::shared_ptr<rtc::DataChannel> created;
        try {
            created = m_peerConnection->createDataChannel(descriptor.label.toStdString(), channelInit(descriptor));
        } catch (const rtc::RtcError &) {
        }
        // The empty catch above leaves the pointer null, so a throw and a null return are both
        // handled here, with the label saying which channel failed.
        if (!created)
            throw XboxCloudWebRTCTransportError::unableToCreateDataChannel(descriptor.label);
        created->setObserver(this);
        m_channels[descriptor.kind] = created;
    }
    // Senders see the channels only once the whole set exists. If an earlier step throws, the box
    // stays empty and sends report channelUnavailable.
    std::lock_guard lock(m_channelSendState->mutex);
    m_channelSendState->channels = m_channels;
}

// The mode is stored twice, as a property of its own and inside the readiness, and the two must
// agree. Promotion is not tried here; a later peer, media or channel update does that.
void XboxCloudWebRTCTransport::applyNegotiatedChannels(XboxCloudInputTransportMode mode,
                                                       std::set<XboxCloudDataChannelKind> optionalChannels)
{
    setNegotiatedInputMode(mode);
    setNegotiatedOptionalChannels(std::move(optionalChannels));
    XboxCloudWebRTCReadiness next = m_readiness;
    next.negotiatedInputMode = mode;
    setReadiness(std::move(next));
}

void XboxCloudWebRTCTransport::setConnectionStep(XboxCloudWebRTCConnectionState::Kind step)
{
    setState(XboxCloudWebRTCConnectionState::of(step));
}

QCoro::Task<std::vector<XboxCloudICECandidate>>
XboxCloudWebRTCTransport::waitForLocalICECandidates(std::chrono::milliseconds timeout)
{
    AsyncResult<std::vector<XboxCloudICECandidate>> result;
    // There is room for one waiter only, so a second call ends the first with CancellationError.
    if (auto previous = std::exchange(m_localICEWaiter, nullptr))
        previous(std::make_exception_ptr(CancellationError()));
    m_localICEWaiter = [result](std::variant<std::vector<XboxCloudICECandidate>, std::exception_ptr> outcome) mutable {
        if (auto *error = std::get_if<std::exception_ptr>(&outcome))
            result.setException(*error);
        else
            result.setValue(std::get<std::vector<XboxCloudICECandidate>>(std::move(outcome)));
    };
    // The old timer must be cancelled before the new one is set up, or it could fire later and
    // time out the new waiter.
    cancelTask(m_localICETimeout);
    m_localICETimeout.emplace();
    auto expired = [](XboxCloudWebRTCTransport &self) {
        // The timer has already fired, so its slot is just cleared. The waiter is taken out before
        // it is called, so code that it resumes can begin another wait.
        self.m_localICETimeout.reset();
        if (auto waiter = std::exchange(self.m_localICEWaiter, nullptr))
            waiter(std::make_exception_ptr(
                XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::iceGatheringTimedOut)));
    };
    // Dropping a QCoro task does not stop its coroutine. The timer runs on by itself, and its
    // token is what ends it early.
    QCoro::Task<> timer = runAfter(QPointer(this), m_sleep, timeout, m_localICETimeout->token(), expired);
    static_cast<void>(timer);
    // Gathering may have finished or failed before anyone waited. In that case the result is set
    // here at once and the timer is cancelled.
    resumeLocalICEWaiterIfReady();
    co_return co_await result.wait();
}

// Blocks the calling thread, polling every millisecond until the open channels have nothing
// buffered or the limit has passed. It gives no sign of which happened. With a limit of zero or
// less it returns without sleeping.
void XboxCloudWebRTCTransport::drainChannels(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto pending = [this] {
        // Channels that are not open are skipped, since data left in them would otherwise hold the
        // loop until the deadline.
        return std::any_of(m_channels.begin(), m_channels.end(), [](const auto &entry) {
            return entry.second->readyState() == rtc::DataChannelState::open && entry.second->bufferedAmount() > 0;
        });
    };
    while (pending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Unlike failConnection, this forgets any recorded terminal failure and ends in idle.
void XboxCloudWebRTCTransport::stop()
{
    ++m_connectionGeneration;
    m_terminalPeerFailure.reset();
    tearDownPeer(std::make_exception_ptr(CancellationError()));
    resetPublishedState(XboxCloudWebRTCConnectionState::of(Kind::idle));
}

// Leaves no peer, receiver, candidate or timer behind, and can be called when nothing is set up.
// The given error goes to the pending waiter and peer operation: CancellationError for a stop or a
// new start, the transport error for a failure. State and readiness are left to the caller.
void XboxCloudWebRTCTransport::tearDownPeer(std::exception_ptr error)
{
    m_delegateEvents->reset();
    cancelTask(m_disconnectGrace);
    cancelTask(m_mediaHealth);
    cancelTask(m_localICETimeout);
    // Taking the waiter out first means it can be called only once, even if the code it resumes
    // enters this class again.
    if (auto waiter = std::exchange(m_localICEWaiter, nullptr))
        waiter(error);
    if (auto pending = std::exchange(m_pendingPeerOperation, nullptr))
        pending->cancel(error);
    {
        // Senders lose the channels before these are closed, so new sends are refused early. A
        // send that has already copied its pointer may still reach the closing channel.
        std::lock_guard lock(m_channelSendState->mutex);
        m_channelSendState->channels.clear();
    }
    for (auto &[kind, channel] : m_channels) {
        channel->setObserver(nullptr);
        channel->close();
    }
    m_channels.clear();
    if (m_peerConnection) {
        m_peerConnection->setObserver(nullptr);
        m_peerConnection->close();
        m_peerConnection.reset();
    }
    m_videoReceiver.reset();
    m_audioReceiver.reset();
    setVideoTrack(nullptr);
    m_microphoneTrack.reset();
    // The session went to play-and-record for the microphone: hand it back to playback only.
    if (m_microphoneEnabled && m_audioSessionCoordinator)
        m_audioSessionCoordinator->configurePlaybackSession(audioSession());
    // Has to come after the audio session test above, which relies on the old value of the flag.
    setMicrophoneEnabled(false);
    m_monitor = {};
    // A sample still in flight for this connection is dropped, and the next one starts afresh.
    m_statsSampler.resetForNewConnection();
    m_localICECandidates.clear();
    m_localICECandidateKeys.clear();
    m_localICECollectionError.reset();
    m_isLocalICEGatheringComplete = false;
    // Appends directly instead of through recordEvent, because stop and failConnection have
    // already raised the generation and the check there would drop this last entry.
    if (m_rtcEventLogGeneration && m_rtcEventLog) {
        m_rtcEventLog->append(XboxCloudRTCEvent::connectionStopped);
        m_rtcEventLog->close();
    }
    m_rtcEventLogGeneration.reset();
}

// The state is set first, so a slot called directly by stateChanged still sees the old readiness.
// Clearing the input mode also keeps promoteIfReady from acting until a mode is negotiated again.
void XboxCloudWebRTCTransport::resetPublishedState(XboxCloudWebRTCConnectionState state)
{
    setState(std::move(state));
    setReadiness({});
    setNegotiatedInputMode(std::nullopt);
    setNegotiatedOptionalChannels({});
    setVideoTrack(nullptr);
    setMicrophoneEnabled(false);
}

// The order matters. The event is logged and the failure is tagged under the generation that
// failed; only then does the number rise. The failed state is published last, when the peer is
// already gone.
void XboxCloudWebRTCTransport::failConnection(const QString &message)
{
    cancelTask(m_disconnectGrace);
    recordEvent(XboxCloudRTCEvent::connectionFailed);
    const XboxCloudWebRTCTransportError error = maintainingPathError();
    m_terminalPeerFailure.emplace(m_connectionGeneration, error);
    ++m_connectionGeneration;
    tearDownPeer(std::make_exception_ptr(error));
    resetPublishedState(XboxCloudWebRTCConnectionState::failed(message));
}

// --- observable setters: only real changes notify -------------------------------------------

void XboxCloudWebRTCTransport::setState(XboxCloudWebRTCConnectionState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void XboxCloudWebRTCTransport::setReadiness(XboxCloudWebRTCReadiness readiness)
{
    if (readiness == m_readiness)
        return;
    m_readiness = std::move(readiness);
    emit readinessChanged();
}

void XboxCloudWebRTCTransport::setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track)
{
    // Compares pointers, so a different track object counts as a change even if it carries the
    // same stream.
    if (track == m_videoTrack)
        return;
    m_videoTrack = std::move(track);
    emit videoTrackChanged();
}

void XboxCloudWebRTCTransport::setMicrophoneEnabled(bool enabled)
{
    if (enabled == m_microphoneEnabled)
        return;
    m_microphoneEnabled = enabled;
    emit microphoneEnabledChanged();
}

void XboxCloudWebRTCTransport::setNegotiatedOptionalChannels(std::set<XboxCloudDataChannelKind> channels)
{
    if (channels == m_negotiatedOptionalChannels)
        return;
    m_negotiatedOptionalChannels = std::move(channels);
    emit negotiatedOptionalChannelsChanged();
}

void XboxCloudWebRTCTransport::setNegotiatedInputMode(std::optional<XboxCloudInputTransportMode> mode)
{
    if (mode == m_negotiatedInputMode)
        return;
    m_negotiatedInputMode = std::move(mode);
    emit negotiatedInputModeChanged();
}

// --- readiness -----------------------------------------------------------------------------

void XboxCloudWebRTCTransport::refreshMediaReadiness()
{
    // Edits a copy and hands it to setReadiness, which compares it with the current value, so
    // repeated samples with the same outcome emit nothing.
    XboxCloudWebRTCReadiness next = m_readiness;
    next.hasActiveMedia = m_monitor.isMediaActive();
    setReadiness(std::move(next));
    promoteIfReady();
}

void XboxCloudWebRTCTransport::markPeerConnected()
{
    XboxCloudWebRTCReadiness next = m_readiness;
    next.isPeerConnected = true;
    setReadiness(std::move(next));
    promoteIfReady();
}

// Only the readiness changes; a state of connected stays in place during the grace period, until
// failConnection replaces it.
void XboxCloudWebRTCTransport::markPeerDisconnected()
{
    XboxCloudWebRTCReadiness next = m_readiness;
    next.isPeerConnected = false;
    setReadiness(std::move(next));
}

void XboxCloudWebRTCTransport::setChannel(XboxCloudDataChannelKind kind, bool isOpen)
{
    XboxCloudWebRTCReadiness next = m_readiness;
    if (isOpen)
        next.openChannels.insert(kind);
    else
        next.openChannels.erase(kind);
    setReadiness(std::move(next));
    promoteIfReady();
}

// Moves the state in one direction only. Losing media later clears hasActiveMedia but does not
// undo connected. The early return for connected also keeps mediaConnected from being logged again
// by every health sample.
void XboxCloudWebRTCTransport::promoteIfReady()
{
    if (!m_negotiatedInputMode || !m_readiness.isPeerConnected || !m_readiness.hasActiveMedia
        || m_state.kind == Kind::connected)
        return;
    const std::vector<XboxCloudDataChannelKind> required = m_negotiatedInputMode->requiredChannels();
    // With two required channels and one open this is false and the state waits; the next
    // setChannel call tries again. An empty required list passes.
    const bool channelsOpen = std::all_of(required.begin(), required.end(), [this](XboxCloudDataChannelKind kind) {
        return m_readiness.openChannels.contains(kind);
    });
    if (!channelsOpen)
        return;
    setState(XboxCloudWebRTCConnectionState::of(Kind::connected));
    recordEvent(XboxCloudRTCEvent::mediaConnected);
    qCInfo(lcXboxWebRTC) << "Xbox Cloud media, peer, and required channels are ready";
}

// The generation has to be stored first, since recordEvent drops events while none is set.
void XboxCloudWebRTCTransport::beginEventLog()
{
    m_rtcEventLogGeneration = m_connectionGeneration;
    recordEvent(XboxCloudRTCEvent::connectionStarted);
}

// Drops the event when there is no log, when beginEventLog has not run, or when the log belongs to
// an earlier connection.
void XboxCloudWebRTCTransport::recordEvent(XboxCloudRTCEvent event)
{
    if (m_rtcEventLog && m_rtcEventLogGeneration && *m_rtcEventLogGeneration == m_connectionGeneration)
        m_rtcEventLog->append(event);
}

// --- peer and ICE states -------------------------------------------------------------------

void XboxCloudWebRTCTransport::handlePeerConnectionState(rtc::PeerConnectionState state, const rtc::PeerConnection *peer)
{
    // The pointer is only compared, never dereferenced. A queued event from a peer that has since
    // been replaced is ignored here.
    if (!peer || peer != m_peerConnection.get())
        return;
    switch (state) {
    case rtc::PeerConnectionState::connected:
        cancelTask(m_disconnectGrace);
        markPeerConnected();
        break;
    // Disconnected and closed get a grace period in which the path may recover, whereas failed
    // ends the connection at once.
    case rtc::PeerConnectionState::disconnected:
        startDisconnectGrace(QStringLiteral("Xbox Cloud media disconnected."));
        break;
    case rtc::PeerConnectionState::failed:
        failConnection(QStringLiteral("Xbox Cloud media connection failed."));
        break;
    case rtc::PeerConnectionState::closed:
        startDisconnectGrace(QStringLiteral("Xbox Cloud media connection closed."));
        break;
    default:
        break;
    }
}

// Works alongside handlePeerConnectionState: both share one grace timer and one isPeerConnected
// flag, so good news from either cancels a countdown that the other began.
void XboxCloudWebRTCTransport::handleICEConnectionState(rtc::IceConnectionState state, const rtc::PeerConnection *peer)
{
    if (!peer || peer != m_peerConnection.get())
        return;
    switch (state) {
    case rtc::IceConnectionState::connected:
    case rtc::IceConnectionState::completed:
        cancelTask(m_disconnectGrace);
        markPeerConnected();
        break;
    case rtc::IceConnectionState::failed:
        failConnection(QStringLiteral("Xbox Cloud network negotiation failed."));
        break;
    case rtc::IceConnectionState::disconnected:
        startDisconnectGrace(QStringLiteral("Xbox Cloud network path disconnected."));
        break;
    case rtc::IceConnectionState::closed:
        startDisconnectGrace(QStringLiteral("Xbox Cloud network path closed."));
        break;
    default:
        break;
    }
}

void XboxCloudWebRTCTransport::startDisconnectGrace(const QString &message)
{
    markPeerDisconnected();
    // If disconnected is followed by closed during the countdown, the timer is not restarted and
    // the message for disconnected is the one shown.
    if (m_disconnectGrace)
        return; // the first cause is the one the user is told
    m_disconnectGrace.emplace();
    const qint64 generation = m_connectionGeneration;
    // Captures values instead of the transport, which runAfter passes in only if it still exists.
    // The tests for generation, timer and peer stop a late expiry from failing a connection that
    // was replaced or has recovered.
    auto expired = [generation, message](XboxCloudWebRTCTransport &self) {
        if (self.m_connectionGeneration != generation || !self.m_disconnectGrace)
            return;
        if (self.m_readiness.isPeerConnected)
            return;
        self.m_disconnectGrace.reset();
        self.failConnection(message);
    };
    QCoro::Task<> grace = runAfter(QPointer(this), m_sleep, m_disconnectGracePeriod,
                                             m_disconnectGrace->token(), expired);
    static_cast<void>(grace);
}

// --- local candidates ----------------------------------------------------------------------

void XboxCloudWebRTCTransport::acceptLocalICECandidate(const rtc::IceCandidate &candidate, const rtc::PeerConnection *peer)
{
    // After the first collection error, or once gathering is complete, further candidates are
    // ignored, so the first error found here is kept.
    if (!peer || peer != m_peerConnection.get() || m_isLocalICEGatheringComplete || m_localICECollectionError)
        return;
    // The limit is tested before duplicates are looked for, so once the list is full even a
    // repeated candidate sets the error.
    if (static_cast<qint64>(m_localICECandidates.size()) >= maximumLocalICECandidates) {
        m_localICECollectionError.emplace(XboxCloudWebRTCTransportError::Kind::tooManyICECandidates);
    } else if (!isValidCandidateLine(candidate.sdp)) {
        m_localICECollectionError.emplace(XboxCloudWebRTCTransportError::Kind::invalidICECandidate);
    } else {
        const QString line = QString::fromStdString(candidate.sdp);
        const QString mid = candidate.sdpMid ? QString::fromStdString(*candidate.sdpMid) : QString();
        // The same line may be valid for several media sections, so section and index are part of
        // the key. Mid 0, index 0 and line candidate:1 give 0|0|candidate:1, while the same line
        // under mid 1, index 1 is kept as a second entry.
        const QString key = mid + u'|' + QString::number(candidate.sdpMLineIndex) + u'|' + line;
        if (!m_localICECandidateKeys.insert(key).second)
            return;
        m_localICECandidates.push_back(XboxCloudICECandidate{
            line, candidate.sdpMid ? std::optional<QString>(mid) : std::nullopt, candidate.sdpMLineIndex, std::nullopt});
    }
    resumeLocalICEWaiterIfReady();
}

void XboxCloudWebRTCTransport::finishLocalICEGathering(const rtc::PeerConnection *peer)
{
    if (!peer || peer != m_peerConnection.get() || m_isLocalICEGatheringComplete)
        return;
    // The end marker takes a place in the list too. With a limit of 4, three candidates and the
    // marker fit, but four candidates leave no room and give tooManyICECandidates.
    if (static_cast<qint64>(m_localICECandidates.size()) >= maximumLocalICECandidates)
        m_localICECollectionError.emplace(XboxCloudWebRTCTransportError::Kind::tooManyICECandidates);
    else
        m_localICECandidates.push_back(
            XboxCloudICECandidate{QStringLiteral("a=end-of-candidates"), std::nullopt, std::nullopt, std::nullopt});
    m_isLocalICEGatheringComplete = true;
    resumeLocalICEWaiterIfReady();
}

// Called after each change to the candidates and at the start of a wait, so it does not matter
// whether gathering or the waiter comes first. A collection error wakes the waiter without waiting
// for gathering to end.
void XboxCloudWebRTCTransport::resumeLocalICEWaiterIfReady()
{
    if (!m_localICEWaiter || !(m_isLocalICEGatheringComplete || m_localICECollectionError))
        return;
    auto waiter = std::exchange(m_localICEWaiter, nullptr);
    cancelTask(m_localICETimeout);
    // An error outranks candidates already collected. On success the waiter gets a copy, so a
    // later wait on the same peer can be answered from the same list.
    if (m_localICECollectionError)
        waiter(std::make_exception_ptr(*m_localICECollectionError));
    else if (m_localICECandidates.empty())
        waiter(std::make_exception_ptr(
            XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::noLocalICECandidates)));
    else
        waiter(m_localICECandidates);
}

// --- receivers and media health ------------------------------------------------------------

void XboxCloudWebRTCTransport::handleReceiverAdded(const rtc::PeerConnection *peer, const Receiver &receiver)
{
    if (!peer || peer != m_peerConnection.get())
        return;
    // Video is recognised by its track type, audio by its kind; other tracks change nothing. The
    // track is used without a null test because onTrack has already dropped receivers that lack
    // one.
    if (auto video = std::dynamic_pointer_cast<rtc::RemoteVideoTrack>(receiver.track)) {
        m_videoReceiver = receiver;
        setVideoTrack(video);
        m_monitor.resetVideo(true);
    } else if (receiver.track->kind() == rtc::MediaKind::audio) {
        m_audioReceiver = receiver;
        m_monitor.resetAudio(true);
    } else {
        return;
    }
    updateMediaHealthMonitoring();
}

void XboxCloudWebRTCTransport::handleReceiverRemoved(const rtc::PeerConnection *peer, const std::string &receiverId)
{
    if (!peer || peer != m_peerConnection.get())
        return;
    // Matches by receiver id, so removing a receiver that has already been replaced leaves the
    // current one alone.
    if (m_videoReceiver && m_videoReceiver->id == receiverId) {
        m_videoReceiver.reset();
        setVideoTrack(nullptr);
        m_monitor.resetVideo(false);
    } else if (m_audioReceiver && m_audioReceiver->id == receiverId) {
        m_audioReceiver.reset();
        m_monitor.resetAudio(false);
    }
    updateMediaHealthMonitoring();
}

// Readiness is refreshed first, so that a monitor reset by the caller shows up at once rather than
// after the next sample. Sampling runs only while both receivers exist.
void XboxCloudWebRTCTransport::updateMediaHealthMonitoring()
{
    refreshMediaReadiness();
    if (m_monitor.hasVideoReceiver && m_monitor.hasAudioReceiver)
        startMediaHealthTask();
    else
        cancelTask(m_mediaHealth);
}

void XboxCloudWebRTCTransport::startMediaHealthTask()
{
    // The cancellation source doubles as the running flag, so a second receiver event does not
    // start another loop.
    if (m_mediaHealth)
        return;
    m_mediaHealth.emplace();
    auto stillCurrent = [](XboxCloudWebRTCTransport &self, qint64 generation) {
        return self.m_connectionGeneration == generation && self.m_peerConnection && self.m_videoReceiver
            && self.m_audioReceiver;
    };
    auto request = [](XboxCloudWebRTCTransport &self, rtc::MediaKind kind) {
        QPointer<XboxCloudWebRTCTransport> weak(&self);
        // Kept as an identity to compare with. The peer itself is reached again through the weak
        // pointer when the request runs.
        const rtc::PeerConnection *peer = self.m_peerConnection.get();
        // The layer reports the video receiver alone; audio is read from the whole report.
        return statsRequest([weak, peer, kind]() -> QCoro::Task<rtc::StatsReport> {
            // This lambda is not a coroutine, so the exception leaves the call itself rather than
            // arriving through the returned task.
            if (!weak || weak->m_peerConnection.get() != peer)
                throw CancellationError();
            if (kind == rtc::MediaKind::video)
                return weak->m_peerConnection->getVideoReceiverStats();
            return weak->m_peerConnection->getStats();
        });
    };
    auto record = [](XboxCloudWebRTCTransport &self, std::optional<double> video, std::optional<double> audio) {
        self.m_monitor.record(video, audio);
        self.refreshMediaReadiness();
        if (self.m_monitor.hasVideoReceiver && self.m_monitor.hasAudioReceiver)
            return true;
        // Clears the source as well as ending the loop; otherwise startMediaHealthTask would take
        // the task for running and refuse to start a new one.
        self.cancelTask(self.m_mediaHealth);
        return false;
    };
    QCoro::Task<> health = runMediaHealth(QPointer(this), m_connectionGeneration, m_sleep, m_mediaHealth->token(),
                                          stillCurrent, request, record);
    static_cast<void>(health);
}

// Does nothing if the task is not set, so callers need not check.
void XboxCloudWebRTCTransport::cancelTask(std::optional<CancellationSource> &task)
{
    if (!task)
        return;
    // The source is copied and the member cleared before cancel, because cancelling may resume
    // code that looks at the same member or sets it anew.
    CancellationSource source = *task;
    task.reset();
    source.cancel();
}

// --- data channels -------------------------------------------------------------------------

void XboxCloudWebRTCTransport::handleDataChannelStateChange(const rtc::DataChannel *channel)
{
    // Looked up by address, so an event from a channel of an earlier peer finds no entry and is
    // dropped. The state is then read from the channel now, not as it was when the event was
    // queued.
    const auto held = std::find_if(m_channels.begin(), m_channels.end(),
                                   [channel](const auto &entry) { return entry.second.get() == channel; });
    if (held == m_channels.end())
        return;
    // Copied out before setChannel, whose signals may run code that tears the peer down and
    // empties m_channels.
    const XboxCloudDataChannelKind kind = held->first;
    const rtc::DataChannelState readyState = held->second->readyState();
    const bool isOpen = readyState == rtc::DataChannelState::open;
    setChannel(kind, isOpen);
    // Connecting and closing mark the channel as not open in the readiness, but the callback hears
    // only of open and closed.
    if (!isOpen && readyState != rtc::DataChannelState::closed)
        return;
    if (onChannelStateChanged)
        onChannelStateChanged(kind, isOpen);
    if (isOpen)
        return;
    qCCritical(lcXboxWebRTC).noquote() << QStringLiteral("Xbox Cloud data channel closed kind=%1").arg(rawValue(kind));
    // Only a channel that the negotiated mode requires brings the connection down. Losing an
    // optional one, or any before a mode is negotiated, is just logged and reported.
    if (m_state.isActive() && m_negotiatedInputMode) {
        const std::vector<XboxCloudDataChannelKind> required = m_negotiatedInputMode->requiredChannels();
        if (std::find(required.begin(), required.end(), kind) != required.end())
            failConnection(QStringLiteral("An Xbox Cloud session channel closed."));
    }
}

void XboxCloudWebRTCTransport::deliverInboundMessage(XboxCloudDataChannelKind kind, const std::vector<std::uint8_t> &data,
                                                     bool binary)
{
    MessageHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself call
        // setMessageHandler without a deadlock.
        std::lock_guard lock(m_channelReceiveState->mutex);
        handler = m_channelReceiveState->onMessage;
    }
    if (handler)
        handler(kind, data, binary);
}

// --- stack callbacks -----------------------------------------------------------------------

void XboxCloudWebRTCTransport::enqueue(XboxCloudDelegateEventPolicy policy,
                                       std::function<void(XboxCloudWebRTCTransport &)> operation)
{
    // Queued work holds a weak pointer, so an operation that runs after the transport is gone does
    // nothing.
    QPointer<XboxCloudWebRTCTransport> weak(this);
    // Losing events could leave readiness wrong without notice, so an overflow fails the whole
    // connection instead.
    auto overflow = [weak] {
        if (weak)
            weak->failConnection(overflowMessage);
    };
    auto run = [weak, operation = std::move(operation)] {
        if (weak)
            operation(*weak);
    };
    m_delegateEvents->enqueue(policy, overflow, run);
}

void XboxCloudWebRTCTransport::onIceConnectionState(rtc::PeerConnection &pc, rtc::IceConnectionState state)
{
    const rtc::PeerConnection *peer = &pc;
    enqueue(iceConnectionStateEventPolicy(static_cast<int>(state)),
            [state, peer](XboxCloudWebRTCTransport &self) { self.handleICEConnectionState(state, peer); });
}

void XboxCloudWebRTCTransport::onIceGatheringState(rtc::PeerConnection &pc, rtc::IceGatheringState state)
{
    // The policy also acts as the filter: states without one are dropped, and those with one are
    // treated as the end of gathering, which is why the state is not passed on.
    const std::optional<XboxCloudDelegateEventPolicy> policy = iceGatheringStateEventPolicy(static_cast<int>(state));
    if (!policy)
        return;
    const rtc::PeerConnection *peer = &pc;
    enqueue(*policy, [peer](XboxCloudWebRTCTransport &self) { self.finishLocalICEGathering(peer); });
}

void XboxCloudWebRTCTransport::onConnectionState(rtc::PeerConnection &pc, rtc::PeerConnectionState state)
{
    const rtc::PeerConnection *peer = &pc;
    enqueue(peerConnectionStateEventPolicy(static_cast<int>(state)),
            [state, peer](XboxCloudWebRTCTransport &self) { self.handlePeerConnectionState(state, peer); });
}

// The candidate is captured by value, so the queued operation does not depend on the caller's
// reference.
void XboxCloudWebRTCTransport::onIceCandidate(rtc::PeerConnection &pc, const rtc::IceCandidate &candidate)
{
    const rtc::PeerConnection *peer = &pc;
    enqueue(XboxCloudDelegateEventPolicy::required(),
            [candidate, peer](XboxCloudWebRTCTransport &self) { self.acceptLocalICECandidate(candidate, peer); });
}

void XboxCloudWebRTCTransport::onTrack(rtc::PeerConnection &pc, const rtc::RtpReceiver &receiver)
{
    if (!receiver.track)
        return;
    const rtc::PeerConnection *peer = &pc;
    Receiver held{receiver.id, receiver.track};
    enqueue(XboxCloudDelegateEventPolicy::required(),
            [held, peer](XboxCloudWebRTCTransport &self) { self.handleReceiverAdded(peer, held); });
}

void XboxCloudWebRTCTransport::onStateChange(rtc::DataChannel &channel)
{
    const rtc::DataChannel *identity = &channel;
    enqueue(XboxCloudDelegateEventPolicy::required(),
            [identity](XboxCloudWebRTCTransport &self) { self.handleDataChannelStateChange(identity); });
}

void XboxCloudWebRTCTransport::onMessage(rtc::DataChannel &channel, const std::vector<std::uint8_t> &data, bool binary)
{
    // The kind is found from the label, not from m_channels, so the map is not touched in this
    // callback.
    const std::optional<XboxCloudDataChannelKind> kind = dataChannelKindFromLabel(QString::fromStdString(channel.label()));
    // Unknown labels and oversized messages are dropped before the payload is copied into the
    // queue. The limit depends on the kind, and a message of exactly that size passes.
    if (!kind || static_cast<qint64>(data.size()) > maximumInboundMessageBytes(*kind))
        return;
    const XboxCloudDataChannelKind found = *kind;
    enqueue(dataChannelMessageEventPolicy(found), [found, data, binary](XboxCloudWebRTCTransport &self) {
        self.deliverInboundMessage(found, data, binary);
    });
}

} // namespace veltrana::xbox
