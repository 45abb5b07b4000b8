// The connection attempt of the Xbox transport: the client offers, the service answers.
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/xbox/stream/XboxCloudBoundedCallback.h"

#include <QPointer>

#include <variant>

namespace veltrana::xbox {

namespace {

using Kind = XboxCloudWebRTCConnectionState::Kind;

// Turns the outcome of `start` into exactly one call of `completion`: index 0 with the value, or
// index 1 with the given failure. An exception thrown by `start` itself is caught as well, so it
// can't vanish in the detached task.
template <typename T>
QCoro::Task<> deliverPeerResult(std::function<QCoro::Task<T>()> start, XboxCloudWebRTCTransportError failure,
                                typename XboxCloudBoundedCallback<T>::Completion completion)
{
    using Result = typename XboxCloudBoundedCallback<T>::Result;
    std::optional<T> value;
    try {
        QCoro::Task<T> operation = start();
        value = co_await std::move(operation);
    } catch (...) {
        // The stack's own reason stays out of the stream's error: the step names what failed.
    }
    if (value)
        completion(Result(std::in_place_index<0>, std::move(*value)));
    else
        completion(Result(std::in_place_index<1>, failure));
}

// A finished step without a value; QCoro keeps std::monostate for itself.
struct StepDone
{
};

// Gives a task without a result the value type StepDone, so that boundedPeerOperation and its
// optional work for such steps too.
QCoro::Task<StepDone> settled(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return StepDone{};
}

XboxCloudWebRTCTransportError stepFailed(const char *step)
{
    return XboxCloudWebRTCTransportError::peerOperationFailed(QString::fromLatin1(step));
}

// The kinds of the optional channels whose versions survived the answer check.
std::set<XboxCloudDataChannelKind> keptOptionalChannels(const XboxCloudSDPAnswer &answer)
{
    std::set<XboxCloudDataChannelKind> kept;
    if (answer.chat)
        kept.insert(XboxCloudDataChannelKind::chat);
    if (answer.control)
        kept.insert(XboxCloudDataChannelKind::control);
    if (answer.message)
        kept.insert(XboxCloudDataChannelKind::message);
    return kept;
}

// The service may write candidates as SDP attribute lines; the stack takes the bare form. The
// end marker only says that no more follow.
std::optional<rtc::IceCandidate> remoteCandidate(const XboxCloudICECandidate &candidate)
{
    // Trimmed first, so that a candidate of nothing but spaces counts as empty and is skipped by
    // connect.
    QString line = candidate.candidate.trimmed();
    if (line == endOfCandidatesMarker || line.isEmpty())
        return std::nullopt;
    // "a=candidate:1 1 udp ..." becomes "candidate:1 1 udp ...", two characters shorter; a bare
    // line stays as it is.
    if (line.startsWith(QStringLiteral("a=")))
        line = line.mid(2);
    rtc::IceCandidate converted;
    converted.sdp = line.toStdString();
    if (candidate.sdpMid)
        converted.sdpMid = candidate.sdpMid->toStdString();
    // Without an index the candidate goes to the first media section, number 0.
    converted.sdpMLineIndex = static_cast<int>(candidate.sdpMLineIndex.value_or(0));
    return converted;
}

} // namespace

// Runs one step of the peer connection under m_peerOperationTimeout and `cancel`. The step reports
// to a shared callback while this coroutine waits on that callback, so the wait can end before the
// step does.
template <typename T>
QCoro::Task<T> XboxCloudWebRTCTransport::boundedPeerOperation(std::function<QCoro::Task<T>()> start,
                                                              XboxCloudWebRTCTransportError failure, CancellationToken cancel)
{
    QPointer<XboxCloudWebRTCTransport> self(this);
    auto callback = std::make_shared<XboxCloudBoundedCallback<T>>(m_peerOperationTimeout, failure, m_sleep);
    // Kept in a member so that other code of the transport can reach the wait in progress. There
    // is one slot: a second operation started meanwhile would take it over.
    m_pendingPeerOperation = callback;
    typename XboxCloudBoundedCallback<T>::Operation operation =
        [start, failure](typename XboxCloudBoundedCallback<T>::Completion completion) {
            // QCoro starts a task at once, and dropping its handle doesn't stop it. The step runs
            // on after a timeout, with copies of `start`, `failure` and the completion in its own
            // frame.
            QCoro::Task<> running = deliverPeerResult<T>(start, failure, std::move(completion));
            static_cast<void>(running);
        };
    std::optional<T> value;
    std::exception_ptr error;
    try {
        QCoro::Task<T> waiting = callback->value(operation, cancel);
        value = co_await std::move(waiting);
    } catch (...) {
        error = std::current_exception();
    }
    // The transport may have been destroyed during the wait, hence the check of `self` before any
    // member. The comparison keeps an operation that finishes late from clearing the slot of a
    // newer one.
    if (self && m_pendingPeerOperation == callback)
        m_pendingPeerOperation.reset();
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*value);
}

// Tells a waiting step why its connection is no longer current. For a step begun at generation 4
// while the member now says 5, a failure recorded for 4 is thrown as it is; with none recorded,
// the step counts as cancelled.
void XboxCloudWebRTCTransport::requireCurrentAttempt(qint64 generation) const
{
    if (m_connectionGeneration == generation)
        return;
    if (m_terminalPeerFailure && m_terminalPeerFailure->first == generation)
        throw m_terminalPeerFailure->second;
    throw CancellationError();
}

AudioSession &XboxCloudWebRTCTransport::audioSession()
{
    if (!m_audioSession)
        m_audioSession = sharedAudioSession();
    return *m_audioSession;
}

// Does nothing without a peer, and has no error to report: either the track is attached and
// enabled, or the stream goes on without a microphone.
void XboxCloudWebRTCTransport::attachMicrophone()
{
    if (!m_peerConnection)
        return;
    if (!m_audioSessionCoordinator) {
        if (!m_audioSession)
            m_audioSession = sharedAudioSession();
        m_audioSessionCoordinator = std::make_unique<CloudAudioSessionCoordinator>(m_audioSession);
    }
    // Without a route for the microphone the stream goes on with playback-only audio.
    if (!m_audioSessionCoordinator->configureMicrophoneSession(true))
        return;
    const std::optional<MicrophoneTrackAttachment> attachment = m_audioSessionCoordinator->attachMicrophoneTrack(*m_peerConnection);
    if (!attachment) {
        // The session was already switched over for the microphone above, so it has to go back to
        // playback when no track could be attached.
        m_audioSessionCoordinator->configurePlaybackSession(audioSession());
        return;
    }
    m_microphoneTrack = attachment->track;
    m_microphoneTrack->setEnabled(true);
    setMicrophoneEnabled(true);
}

// Takes the attempt from a new peer to the last remote candidate. Returning without an error means
// the negotiation is done, not that media flows: the last state set here is connecting.
QCoro::Task<> XboxCloudWebRTCTransport::connect(rtc::PeerConnectionFactory &factory, XboxCloudWebRTCConnectRequest request,
                                                CancellationToken cancel)
{
    QPointer<XboxCloudWebRTCTransport> self(this);
    // Two counters with different jobs: the attempt number rises with each call, so a newer
    // connect overtakes an older one, while the generation only rises in this function when an
    // attempt fails. An attempt must match both to go on.
    const qint64 attempt = ++m_connectAttempt;
    const qint64 generation = m_connectionGeneration;
    std::shared_ptr<XboxCloudSignalingProviding> signaling = m_negotiationPipeline.signaling;
    // Every step re-checks: a stop, a failure or a newer attempt may have come in meanwhile.
    auto current = [self, attempt, generation, cancel] {
        if (!self || self->m_connectAttempt != attempt)
            throw CancellationError();
        self->requireCurrentAttempt(generation);
        if (cancel.isCancelled())
            throw CancellationError();
    };
    std::exception_ptr failure;
    try {
        if (!signaling)
            throw XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::unableToCreatePeer);
        preparePeer(factory, request.configuration, request.sendMicrophone);
        beginEventLog();
        recordEvent(XboxCloudRTCEvent::peerPrepared);

        setConnectionStep(Kind::negotiating);
        // A bare pointer, which doesn't keep the peer alive. Each later step uses it right after
        // current() has passed; a new step after a co_await needs that check first.
        rtc::PeerConnection *peer = m_peerConnection.get();
        std::function<QCoro::Task<rtc::SessionDescription>()> makeOffer = [peer] { return peer->createOffer(); };
        QCoro::Task<rtc::SessionDescription> offering = boundedPeerOperation(
            makeOffer, XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::unableToCreateOffer), cancel);
        const rtc::SessionDescription offer = co_await std::move(offering);
        current();
        std::function<QCoro::Task<StepDone>()> applyOffer = [peer, offer] { return settled(peer->setLocalDescription(offer)); };
        QCoro::Task<StepDone> applyingOffer = boundedPeerOperation(
            applyOffer, XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::unableToCreateOffer), cancel);
        // The local description has to be in place before the answer can be applied, and setting
        // it is also what starts the gathering of local candidates awaited further down.
        co_await std::move(applyingOffer);
        current();

        QCoro::Task<XboxCloudSDPAnswer> exchange =
            signaling->exchangeSDP(QString::fromStdString(offer.sdp), request.offered, request.context, cancel);
        const XboxCloudSDPAnswer answer = co_await std::move(exchange);
        current();
        // Worked out before the answer is applied, so an answer whose input mode raises an error
        // ends the attempt without touching the remote description.
        const XboxCloudInputTransportMode mode = answer.inputTransportMode(request.offered);
        const rtc::SessionDescription remote{rtc::SdpType::answer, answer.sdp.toStdString()};
        std::function<QCoro::Task<StepDone>()> applyAnswer = [peer, remote] { return settled(peer->setRemoteDescription(remote)); };
        QCoro::Task<StepDone> applyingAnswer =
            boundedPeerOperation(applyAnswer, stepFailed("applying the media answer"), cancel);
        co_await std::move(applyingAnswer);
        current();
        applyNegotiatedChannels(mode, keptOptionalChannels(answer));
        recordEvent(XboxCloudRTCEvent::negotiationCompleted);

        setConnectionStep(Kind::connecting);
        // Candidates are collected first and sent in one exchange, instead of one by one as they
        // turn up. The wait is given the same limit as a single peer operation.
        QCoro::Task<std::vector<XboxCloudICECandidate>> gathering = waitForLocalICECandidates(m_peerOperationTimeout);
        const std::vector<XboxCloudICECandidate> local = co_await std::move(gathering);
        current();
        QCoro::Task<QList<XboxCloudICECandidate>> trading =
            signaling->exchangeICE(QList<XboxCloudICECandidate>(local.begin(), local.end()), request.context, cancel);
        const QList<XboxCloudICECandidate> remoteCandidates = co_await std::move(trading);
        current();
        for (const XboxCloudICECandidate &candidate : remoteCandidates) {
            const std::optional<rtc::IceCandidate> converted = remoteCandidate(candidate);
            if (!converted)
                continue;
            // Copies the candidate into the closure, because the step may still be running after a
            // timeout, when the loop's own variable is gone.
            std::function<QCoro::Task<StepDone>()> addCandidate = [peer, added = *converted] {
                return settled(peer->addIceCandidate(added));
            };
            // Added one after another; a candidate that fails or times out ends the whole attempt,
            // not just itself.
            QCoro::Task<StepDone> adding = boundedPeerOperation(addCandidate, stepFailed("adding a network candidate"), cancel);
            co_await std::move(adding);
            current();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Only the attempt that still owns the connection ends it; an overtaken one just reports.
    if (self && self->m_connectAttempt == attempt && self->m_connectionGeneration == generation) {
        // Raised before the teardown, so anything still waiting under the old generation fails its
        // next check. With the recorded failure cleared too, it sees a cancellation.
        ++self->m_connectionGeneration;
        self->m_terminalPeerFailure.reset();
        self->tearDownPeer(failure);
        // A cancelled attempt goes back to idle, as if none had been made; other errors are
        // published as a failure with their text.
        self->resetPublishedState(isCancellationError(failure) ? XboxCloudWebRTCConnectionState::of(Kind::idle)
                                                          : XboxCloudWebRTCConnectionState::failed(describeError(
                                                                failure, QStringLiteral("Xbox Cloud media connection failed."))));
    }
    // Reached by overtaken attempts as well: their caller gets the error, though the state of the
    // newer attempt stays untouched.
    std::rethrow_exception(failure);
}

} // namespace veltrana::xbox
