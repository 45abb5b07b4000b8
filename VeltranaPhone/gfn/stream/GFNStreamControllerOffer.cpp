/*
 * Answers the server's offer and brings up the peer connection. The offer handler sets up audio,
 * creates and installs the connection, opens the client's data channels, attaches the microphone,
 * then applies a repaired offer cut down to one video codec. The created answer is rewritten,
 * applied locally and sent with the NVST text, after which server candidates are injected. The
 * order matters, as values read from the offer early on shape the channels and the NVST text.
 * After each wait in the negotiation the handler checks that its connection and signaling client
 * are still the controller's current ones.
 */
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/input/SonyPadConditions.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/gfn/stream/NvstSdp.h"
#include "VeltranaPhone/gfn/stream/SdpAudioLayout.h"
#include "VeltranaPhone/gfn/stream/SdpVideoCodecChoice.h"
#include "VeltranaPhone/gfn/stream/SdpVideoCodecFilter.h"
#include "VeltranaPhone/gfn/stream/StreamError.h"
#include "VeltranaPhone/gfn/stream/StreamLogLabels.h"
#include "VeltranaPhone/gfn/stream/StreamOfferText.h"

namespace veltrana {

// Compares by identity against the members. The null tests make a controller that has dropped
// either object answer false, even when a null pointer is passed in.
bool GFNStreamController::isCurrentConnection(const rtc::PeerConnection *peerConnection,
                                              const GFNSignalingClient *signalingClient) const
{
    return m_peerConnection && m_peerConnection.get() == peerConnection && m_signaling
        && m_signaling.get() == signalingClient;
}

// Returns true only when a session exists and reports itself ready for microphone input.
// Authorization without an input route gives false, yet the offer handler still tries to attach a
// track, so capture can begin later.
bool GFNStreamController::configureAudioSessionForConnection(bool microphoneAuthorized)
{
    const auto &session = m_environment.audioSession;
    // The snapshot callback is optional and may itself return nothing. It is taken ahead of the
    // configure call below because that call may change the route being recorded.
    if (session && microphoneAuthorized && m_environment.audioSessionSnapshot) {
        if (const auto snapshot = m_environment.audioSessionSnapshot())
            logAudioInputDiagnostics(*snapshot, QStringLiteral("before microphone configuration"));
    }
    // Called without authorization too: the flag is passed on, so playback is set up through the
    // same call.
    const bool inputRouteReady = session && session->configureMicrophoneSession(microphoneAuthorized);
    if (session)
        logAudioSessionRoute();
    if (inputRouteReady)
        qCInfo(lcGFNStream) << "[Stream] Audio session configured for playback + microphone";
    else if (microphoneAuthorized)
        qCInfo(lcGFNStream) << "[Stream] Microphone authorized; capture awaits an input route";
    else
        qCInfo(lcGFNStream) << "[Stream] Audio session configured for playback";
    return inputRouteReady;
}

// Translates the session's ICE servers and the codec setting into the connection's own
// configuration. It reads settings and environment but changes no state of the controller.
rtc::PeerConnectionConfiguration GFNStreamController::peerConnectionConfiguration(const SessionInfo &session) const
{
    rtc::PeerConnectionConfiguration configuration;
    for (const IceServer &server : session.iceServers) {
        rtc::IceServerConfig entry;
        for (const QString &url : server.urls)
            entry.urls.push_back(url.toStdString());
        // Username and credential are set independently; a server without them keeps the fields
        // unset instead of carrying empty strings.
        if (server.username)
            entry.username = server.username->toStdString();
        if (server.credential)
            entry.credential = server.credential->toStdString();
        configuration.iceServers.push_back(std::move(entry));
    }
    configuration.localAddresses = m_environment.localAddresses;
    // The connection holds the same codec rule as the answer filter here, for offers it sees
    // before that filter (or without it).
    switch (m_settings.codec == VideoCodec::automatic ? VideoCodec::h265 : m_settings.codec) {
    case VideoCodec::h264:
        configuration.preferredVideoCodec = "H264";
        break;
    case VideoCodec::av1:
        configuration.preferredVideoCodec = "AV1";
        break;
    default:
        configuration.preferredVideoCodec = "H265";
        break;
    }
    return configuration;
}

// Opens the three channels the client owns; the control channel comes from the server through
// onDataChannel. The partial reliability threshold must already have been read from the offer,
// since it is fixed into the channel's init here.
void GFNStreamController::createClientDataChannels(rtc::PeerConnection &peerConnection)
{
    // Turns a throwing creation into a null pointer, so each channel is optional by itself and a
    // failure of one does not stop the others.
    const auto create = [&](const char *label, rtc::DataChannelInit init) -> std::shared_ptr<rtc::DataChannel> {
        try {
            return peerConnection.createDataChannel(label, std::move(init));
        } catch (const std::exception &) {
            return nullptr; // the stream goes on without it
        }
    };
    if (auto input = create("input_channel_v1", rtc::DataChannelInit{})) {
        // The member is set before the observer is attached, because the callbacks look the
        // channel up through channelOf, which knows just the stored channels.
        m_inputDataChannel = input;
        // The stack reports the buffer only after a send or on falling to this mark: held pad
        // snapshots go out as soon as the buffer is down to it, not only once it is empty.
        input->setBufferedAmountLowThreshold(InputSendPath::lowWaterBytes);
        // Bound ahead of setObserver, so the send path already holds the channel when the first
        // state or buffer report reaches it.
        m_inputSendPath->bindReliableChannel(input);
        input->setObserver(this);
    }
    // Unordered with a limited lifetime: a message not delivered within the threshold is given up
    // instead of holding back newer input.
    rtc::DataChannelInit partial;
    partial.ordered = false;
    partial.maxPacketLifeTimeMs = m_partialReliableThresholdMs;
    if (auto channel = create("input_channel_partially_reliable", partial))
        m_partiallyReliableDataChannel = channel;
    rtc::DataChannelInit stats;
    // Unordered and without retransmits, so a lost message is never sent again.
    stats.ordered = false;
    stats.maxRetransmits = 0;
    if (auto channel = create("stats_channel", stats)) {
        m_statsChannel = channel;
        channel->setObserver(this);
    }
}

// Gives the set that chooseAnswerVideoCodec may pick from. Probed capabilities win outright; the
// advertised decoder list is consulted only when the probe result is empty, and the two are never
// merged.
std::set<VideoCodec> GFNStreamController::decodableVideoCodecs(const LocalVideoCapabilities &capabilities) const
{
    if (!capabilities.supportedCodecs.empty())
        return capabilities.supportedCodecs;
    // A report that knows no codec (no probe answered) leaves it to what the decoders advertise.
    std::set<VideoCodec> codecs;
    const rtc::VideoDecoderFactory *decoders = peerConnectionFactory().videoDecoderFactory();
    // A factory may have no decoder factory of its own; the library's default codec list stands in
    // then.
    for (const auto &codec : decoders ? decoders->supportedCodecs() : rtc::defaultVideoCodecs()) {
        // Upper-casing makes the match case-blind. "hevc" and "H265" both give h265, and names
        // outside the three codecs are skipped.
        const QString name = QString::fromStdString(codec.name).toUpper();
        if (name == QLatin1String("H264"))
            codecs.insert(VideoCodec::h264);
        else if (name == QLatin1String("H265") || name == QLatin1String("HEVC"))
            codecs.insert(VideoCodec::h265);
        else if (name == QLatin1String("AV1"))
            codecs.insert(VideoCodec::av1);
    }
    return codecs;
}

// Rewrites the created answer before it is applied and sent. The codec filter runs first, so the
// later steps work on the reduced video section; the audio layout comes last and is taken from the
// repaired offer.
QString GFNStreamController::adjustedAnswer(const QString &answer, const QString &repairedOffer,
                                            VideoCodec answerCodec) const
{
    const ColorRequest request = colorRequest(m_settings);
    QString adjusted =
        sdp::primaryVideoPayloadsFirst(sdp::filterVideoCodec(answer, answerCodec, request.configuration.bitDepth > 9));
    // Automatic is included because it may have resolved to H265. An explicit H264 or AV1 setting
    // skips the HEVC rewriting.
    if (m_settings.codec == VideoCodec::automatic || m_settings.codec == VideoCodec::h265)
        adjusted = sdp::clampHevcLevels(sdp::forceHevcMainTier(adjusted));
    adjusted = sdp::applyBandwidthAndStereo(adjusted, m_settings.maxBitrateKbps, 128);
    return sdp::applyAudioLayout(adjusted, repairedOffer);
}

// Runs one negotiation from offer to sent answer. Arguments are taken by value because the
// coroutine outlives its caller's statement, and the shared signaling client stays alive across
// the waits.
QCoro::Task<void> GFNStreamController::handleOffer(QString sdp, std::optional<QString> nvstSdp,
                                                   std::shared_ptr<GFNSignalingClient> signalingClient)
{
    // An offer from a signaling client that has since been replaced, or one arriving without a
    // session, is dropped without touching the state.
    if (!m_signaling || m_signaling != signalingClient || !m_sessionInfo)
        co_return;
    // Copied, so the steps below keep reading one and the same session if the member is replaced.
    const SessionInfo session = *m_sessionInfo;

    const qint64 channels = sdp::audioChannelCount(sdp);
    // Six channels are labelled "Multiopus", one or two "Opus". The name goes to statistics and
    // the log; the output gets the channel count.
    const QString codecName = channels > 2 ? QStringLiteral("Multiopus") : QStringLiteral("Opus");
    if (m_environment.audioOutput)
        m_environment.audioOutput->setRequestedOutputChannels(int(channels));
    m_statistics->setAudioCodec(codecName, channels);
    qCInfo(lcGFNStream).noquote() << QStringLiteral("offer audio: %1 %2ch").arg(codecName).arg(channels);

    const bool inputRouteReady = configureAudioSessionForConnection(m_microphoneAuthorizedForConnection);
    // An offer without a threshold leaves the member's present value in force. This has to precede
    // createClientDataChannels and the NVST state, which both use it.
    if (const auto threshold = veltrana::partialReliableThresholdMs(sdp))
        m_partialReliableThresholdMs = *threshold;

    std::shared_ptr<rtc::PeerConnection> peerConnection(
        peerConnectionFactory().createPeerConnection(peerConnectionConfiguration(session), this));
    if (!peerConnection) {
        setState(StreamState::failed(QStringLiteral("The peer connection could not be created.")));
        co_return;
    }
    // The currency checks further down compare against the controller's members, so the connection
    // has to be installed before the first wait.
    installPeerConnection(peerConnection);
    m_serverHidMask = parseServerHIDDeviceMask(nvstSdp);

    // The event log is a diagnostic aid: failing to start it is logged and the negotiation goes
    // on.
    if (m_settings.enableRtcEventLog) {
        if (const auto path = startRtcEventLog(rtcEventLogMaximumBytes))
            qCDebug(lcGFNStream).noquote() << QStringLiteral("[Stats] RTC event log: %1").arg(logging::privateValue(*path));
        else
            qCCritical(lcGFNStream) << "[Stats] Unable to start RTC event log";
    }
    qCInfo(lcGFNStream) << "[Stream] Peer connection created, starting offer handling";
    createClientDataChannels(*peerConnection);

    // Becomes true once a track is attached, even with no input route yet. It feeds both the
    // published property and the NVST text, which keeps the two in agreement.
    bool microphone = false;
    if (m_microphoneAuthorizedForConnection && m_environment.audioSession) {
        m_micAudioTrack = m_environment.audioSession->attachMicrophoneTrack(*peerConnection);
        if (m_micAudioTrack) {
            microphone = true;
            if (!inputRouteReady)
                qCInfo(lcGFNStream) << "[Stream] Microphone negotiated; capture deferred until an input route appears";
        } else {
            // No track could be attached, so the audio session configured for the microphone above
            // is put back to playback alone.
            m_environment.audioSession->configurePlaybackSession();
            logAudioSessionRoute();
        }
    }
    write(m_microphoneEnabledForConnection, microphone, &GFNStreamController::microphoneEnabledForConnectionChanged);
    if (m_settings.codec == VideoCodec::av1)
        m_protocolVersion = 3;

    // The session's media address is preferred; the host of the signaling connection is used when
    // that is missing or yields no IPv4 address.
    std::optional<QString> serverAddress;
    if (session.mediaConnectionInfo)
        serverAddress = serverIPv4Address(session.mediaConnectionInfo->ip);
    if (!serverAddress)
        serverAddress = serverIPv4Address(signalingClient->connectedHost());
    // The received text stays untouched beside the repaired copy, because injectServerCandidates
    // is later given the original offer.
    QString repairedOffer = sdp;
    if (serverAddress) {
        repairedOffer = replacingPlaceholderIPs(sdp, *serverAddress);
        qCDebug(lcGFNStream).noquote() << QStringLiteral("[Stream] Fixed placeholder IPs in offer SDP: 0.0.0.0/127.0.0.1 -> %1")
                                              .arg(logging::privateValue(*serverAddress));
    } else {
        qCCritical(lcGFNStream) << "[Stream] Warning: no server IP available — offer placeholder IPs left unchanged";
    }

    // webrtcbin answers the first codec of the offer's video section: the offer it is given lists
    // only the one we choose, so the answer carries the codec the app asked for when it can.
    const ColorRequest colour = colorRequest(m_settings);
    // A bit depth of 10 gives true, 8 gives false; the flag steers which payloads the codec filter
    // keeps.
    const bool tenBit = colour.configuration.bitDepth > 9;
    const auto chosenCodec = sdp::chooseAnswerVideoCodec(repairedOffer, m_settings.codec, decodableVideoCodecs(colour.capabilities));
    // An offer without a video section is let through: only a video section with no usable codec
    // ends the attempt.
    if (!chosenCodec && repairedOffer.contains(QLatin1String("m=video"))) {
        setState(StreamState::failed(QStringLiteral("The server offered no video codec this device can decode.")));
        co_return;
    }
    // The fallback is reached only for an offer without video, given the check above. It still
    // gives adjustedAnswer a concrete codec, never automatic.
    const VideoCodec answerCodec = chosenCodec.value_or(m_settings.codec == VideoCodec::automatic ? VideoCodec::h265 : m_settings.codec);
    qCInfo(lcGFNStream).noquote() << QStringLiteral("[Stream] Answer video codec: %1").arg(codecLabel(answerCodec));

    QPointer<GFNStreamController> self(this);
    // Captures by reference are fine across waits, as the locals live in the coroutine's frame.
    // Testing self first matters: after a wait the controller may be gone, and no member may be
    // read then.
    const auto current = [&] { return self && self->isCurrentConnection(peerConnection.get(), signalingClient.get()); };

    try {
        QString remote = sdp::clampHevcLevels(sdp::forceHevcMainTier(repairedOffer));
        // The same filter and payload order are applied to the answer in adjustedAnswer, so both
        // descriptions list the chosen codec alike.
        if (chosenCodec)
            remote = sdp::primaryVideoPayloadsFirst(sdp::filterVideoCodec(remote, *chosenCodec, tenBit));
        auto applying = peerConnection->setRemoteDescription(rtc::SessionDescription{rtc::SdpType::offer, remote.toStdString()});
        co_await applying;
    } catch (...) {
        // A refused offer is logged without ending the attempt; createAnswer comes next, and its
        // failure is what sets the failed state.
        qCCritical(lcGFNStream).noquote() << QStringLiteral("[Stream] setRemoteDescription failed: %1")
                                                 .arg(logging::privateValue(errorDescription(std::current_exception())));
    }
    if (!current()) {
        peerConnection->close();
        co_return;
    }

    std::optional<rtc::SessionDescription> answer;
    std::exception_ptr answerError;
    try {
        auto creating = peerConnection->createAnswer();
        answer = co_await creating;
        // An empty answer is thrown into the catch below, so it shares the path of a failed
        // creation.
        if (answer->sdp.empty())
            throw StreamError(StreamError::Kind::noSDP);
    } catch (...) {
        // Needed for the empty case, where answer was already assigned; the test below relies on
        // it being unset after any failure.
        answer.reset();
        answerError = std::current_exception();
    }
    if (!answer) {
        // The peer connection stays: the screen's teardown closes it.
        if (current())
            setState(StreamState::failed(QStringLiteral("Answer creation failed: ") + errorDescription(answerError)));
        co_return;
    }
    if (!current()) {
        peerConnection->close();
        co_return;
    }

    // This one text is applied locally, searched for ICE credentials and sent. Using another
    // version in any of these places would let the server see something the connection does not
    // hold.
    const QString adjusted = adjustedAnswer(QString::fromStdString(answer->sdp), repairedOffer, answerCodec);
    qCInfo(lcGFNStream).noquote() << QStringLiteral("answer H265: %1").arg(answerH265Summary(adjusted));

    std::exception_ptr localError;
    try {
        auto applying = peerConnection->setLocalDescription(rtc::SessionDescription{rtc::SdpType::answer, adjusted.toStdString()});
        co_await applying;
    } catch (...) {
        localError = std::current_exception();
        qCCritical(lcGFNStream).noquote() << QStringLiteral("[Stream] setLocalDescription failed: %1")
                                                 .arg(logging::privateValue(errorDescription(localError)));
    }
    if (!current()) {
        peerConnection->close();
        co_return;
    }
    if (localError) {
        // Without our own description ICE can never start: sending the answer would leave the
        // server waiting on a connection that cannot come up.
        setState(StreamState::failed(QStringLiteral("Answer could not be applied: ") + errorDescription(localError)));
        co_return;
    }

    // Filled after the last wait, so it carries the members' values at the moment of sending.
    NvstSdpStreamState nvstState;
    nvstState.colorCapabilities = colorRequest(m_settings).inputs;
    nvstState.partialReliableThresholdMs = m_partialReliableThresholdMs;
    nvstState.gameSupportsDualShock = m_gameSupportsDualShock;
    nvstState.serverHidMask = m_serverHidMask;
    nvstState.protocolVersion = m_protocolVersion;
    // The credentials come from the adjusted answer that was just applied, so the NVST text names
    // the same ones as the answer beside it.
    const QString extra = makeNvstSdp(m_settings, localICECredentials(adjusted), microphone, nvstState);
    signalingClient->sendAnswer(adjusted, extra);
    m_signalingComplete = true;

    // Placed last because WebRTC accepts remote candidates once a remote description is set, and
    // after the answer so that slow candidate handling does not delay it.
    auto injecting = injectServerCandidates(sdp, peerConnection, signalingClient);
    co_await injecting;
}

} // namespace veltrana
