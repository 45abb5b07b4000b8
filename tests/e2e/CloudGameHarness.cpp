#include "tests/e2e/CloudGameHarness.h"

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/input/InputEncoder.h"
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "tests/e2e/InputPacketDecoder.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana::e2e {

namespace {

QCoro::Task<> finished(SharedTask<void> task)
{
    co_await task;
}

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

CloudGameHarness::CloudGameHarness(FakeGFNServiceOptions options, StageLimits limits)
    : m_service(std::make_unique<FakeGFNService>(std::move(options))), m_limits(limits)
{
    const QString settingsPath = m_configFolder.filePath(QStringLiteral("gfn-auth.ini"));
    m_service->writeAuthConfiguration(settingsPath);
    m_authConfiguration = GFNAuthConfiguration::fromSettingsFile(settingsPath);

    const auto keychain = std::make_shared<InMemoryKeychain>();
    AppPersistenceStoreParts parts;
    parts.preferences = std::make_shared<InMemoryPreferencesStore>();
    parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
    parts.xboxCredentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
    m_store = std::make_shared<AppPersistenceStore>(std::move(parts));

    AuthManagerParts authParts;
    const GFNAuthConfiguration configuration = m_authConfiguration;
    const QList<QSslCertificate> trust = m_service->trustStore();
    authParts.makeAPI = [configuration, trust]() -> std::shared_ptr<NVIDIAAuthAPIClient> {
        auto transport = std::make_shared<NetworkAccessHTTPTransport>(trust);
        return std::make_shared<NVIDIAAuthAPI>(configuration, std::move(transport), TimeSource::system());
    };
    authParts.persistence = m_store;
    authParts.time = TimeSource::system();
    authParts.builtInProvider = builtInNVIDIAProvider(configuration);
    m_auth = std::make_unique<AuthManager>(std::move(authParts));

    CloudMatchClient::Dependencies dependencies;
    dependencies.transport = trustedTransport();
    dependencies.time = TimeSource::system();
    dependencies.deviceId = [] { return QStringLiteral("E2E-DEVICE"); };
    dependencies.timezoneOffsetMilliseconds = [] { return qint64(0); };
    dependencies.maximumOutputChannels = [] { return 2; };
    dependencies.configuration.defaultBaseURL = m_service->baseURL();
    dependencies.configuration.serviceDomain = m_service->options().address.toString();
    dependencies.configuration.webClientOrigin = QStringLiteral("https://play.fake.test");
    m_cloudMatch = std::make_unique<CloudMatchClient>(std::move(dependencies));
}

CloudGameHarness::~CloudGameHarness()
{
    if (m_countingFrames)
        m_peerEvents.video->removeSink(&m_frames);
    if (m_peer)
        m_peer->close();
    if (m_signaling)
        m_signaling->disconnect();
    m_auth->cancelAllAuthWork();
    testing::drainEvents(10);
    m_signaling.reset();
    m_cloudMatch.reset();
    m_auth.reset();
    testing::drainEvents(10);
}

std::shared_ptr<HTTPTransport> CloudGameHarness::trustedTransport() const
{
    return std::make_shared<NetworkAccessHTTPTransport>(m_service->trustStore());
}

QString CloudGameHarness::serviceToken() const
{
    return m_auth->session() ? m_auth->session()->tokens.serviceToken() : QString();
}

void CloudGameHarness::signIn()
{
    try {
        testing::runSync(finished(m_auth->startLogin()), m_limits.signIn);
    } catch (...) {
        FAIL() << "sign-in did not finish: " << describe(std::current_exception()).toStdString();
    }
    ASSERT_TRUE(m_auth->session()) << "sign-in ended without a session";
    const AuthSession &session = *m_auth->session();
    EXPECT_EQ(m_service->deviceTokenPolls(), m_service->options().pendingPolls + 1)
        << "the device code was not polled until approved";
    EXPECT_EQ(session.user.userId, QStringLiteral("fake-user-1"));
    EXPECT_EQ(session.user.displayName, QStringLiteral("Fake Player")) << "the user came not from the user-info endpoint";
    EXPECT_EQ(m_service->userInfoRequests(), 1);
    EXPECT_TRUE(session.tokens.clientToken && session.tokens.clientToken->startsWith(QStringLiteral("fake-client-token-")))
        << "no client token was fetched";
    EXPECT_EQ(session.provider.streamingServiceUrl, m_service->baseURL() + QLatin1Char('/'));
    EXPECT_EQ(m_auth->loginPhase(), LoginPhase::idle());
}

void CloudGameHarness::readAccount()
{
    ASSERT_TRUE(m_auth->session()) << "no signed-in account";
    const QString base = m_auth->session()->provider.streamingServiceUrl.chopped(1);
    ServerInfoClient serverInfo(trustedTransport(), m_cloudMatch->configuration(), [] { return QUuid::createUuid(); },
                                [] { return QStringLiteral("E2E-DEVICE"); }, [] { return QDateTime::currentDateTimeUtc(); });
    try {
        const GFNServerInfo info =
            testing::runSync(serverInfo.fetchServerInfo(base, serviceToken(), m_auth->session()->user.userId), m_limits.request);
        EXPECT_EQ(info.vpcId, QStringLiteral("FAKE-LOOP-01"));
        EXPECT_EQ(info.localRegionName, QStringLiteral("Loopback"));
    } catch (...) {
        FAIL() << "server information failed: " << describe(std::current_exception()).toStdString();
    }
    MESConfiguration membershipConfiguration;
    membershipConfiguration.membershipHost = m_service->membershipHost();
    membershipConfiguration.webClientId = QStringLiteral("00000000-0000-4000-8000-00000000e2e0");
    MESClient membership(trustedTransport(), membershipConfiguration, [] { return QStringLiteral("en_US"); });
    try {
        EXPECT_EQ(testing::runSync(membership.fetchServerId(serviceToken(), base), m_limits.request),
                  QStringLiteral("FAKE-LOOP-01"));
        // The membership address is a host name alone, so it is reachable only on port 443.
        if (m_service->httpsPort() == 443) {
            const SubscriptionInfo subscription = testing::runSync(
                membership.fetchSubscription(serviceToken(), QStringLiteral("FAKE-LOOP-01"), m_auth->session()->user.userId),
                m_limits.request);
            EXPECT_EQ(subscription.membershipTier, QStringLiteral("PERFORMANCE"));
            EXPECT_TRUE(subscription.isUnlimited);
        } else {
            std::fprintf(stderr, "port 443 not available: membership subscription not checked\n");
        }
    } catch (...) {
        FAIL() << "membership failed: " << describe(std::current_exception()).toStdString();
    }
}

void CloudGameHarness::createAndWaitForSeat()
{
    ASSERT_TRUE(m_auth->session()) << "no signed-in account to create a session with";
    SessionCreateRequest request;
    request.appId = QStringLiteral("100013311");
    request.token = serviceToken();
    request.streamingBaseUrl = m_auth->session()->provider.streamingServiceUrl;
    SessionInfo info;
    try {
        info = testing::runSync(m_cloudMatch->createSession(request), m_limits.request);
    } catch (...) {
        FAIL() << "session create failed: " << describe(std::current_exception()).toStdString();
    }
    m_queuePositions.append(info.queuePosition);
    m_statuses.append(info.status);
    // The orchestrator polls every 2 s; here the fake moves one step per poll, so the loop is
    // bounded by count alone.
    for (int poll = 0; poll < m_limits.polls && info.status == 1; ++poll) {
        try {
            info = testing::runSync(m_cloudMatch->pollSession(info.sessionId, request.token, info.streamingBaseUrl,
                                                              std::nullopt, info.zone.isEmpty() ? std::nullopt : std::optional(info.zone),
                                                              info.clientId, info.deviceId),
                                    m_limits.request);
        } catch (...) {
            FAIL() << "session poll " << poll + 1 << " failed: " << describe(std::current_exception()).toStdString();
        }
        m_queuePositions.append(info.queuePosition);
        m_statuses.append(info.status);
    }
    ASSERT_EQ(info.status, 2) << "the seat was not ready after " << m_limits.polls << " polls";
    m_session = info;
}

void CloudGameHarness::connectSignalingAndReceiveOffer()
{
    ASSERT_TRUE(m_session) << "no ready session to stream";
    SignalingClientEnvironment environment;
    environment.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
    environment.trustedCertificates = m_service->trustStore();
    environment.webClientOrigin = QStringLiteral("https://play.fake.test");
    m_signaling = std::make_unique<GFNSignalingClient>(m_session->signalingUrl, m_session->sessionId, m_session->serverIp,
                                                       QStringLiteral("1920x1080"), environment);
    m_signaling->setOnEvent([this](const SignalingEvent &event) {
        m_events.push_back(event);
        if (const auto *offer = std::get_if<signaling_event::Offer>(&event))
            m_offer = *offer;
        if (const auto *candidate = std::get_if<signaling_event::RemoteICE>(&event))
            m_remoteCandidates.push_back(*candidate);
    });
    try {
        testing::runSync(m_signaling->connect(), m_limits.request);
    } catch (...) {
        FAIL() << "signaling did not connect: " << describe(std::current_exception()).toStdString();
    }
    const bool offered = rtc::testing::waitUntil([this] { return m_offer.has_value() || !m_service->signaling().peerFailure().isEmpty(); },
                                 m_limits.offer);
    ASSERT_TRUE(m_service->signaling().peerFailure().isEmpty())
        << "the server peer failed: " << m_service->signaling().peerFailure().toStdString();
    ASSERT_TRUE(offered) << "no offer within " << m_limits.offer.count() << " ms";
    EXPECT_EQ(m_service->signaling().registeredPeers(), QStringList{m_signaling->peerName()});
}

void CloudGameHarness::answerWithStandInPeer()
{
    ASSERT_TRUE(m_offer) << "no offer to answer";
    m_decoders = std::make_shared<rtc::testing::RecordingDecoderFactory>();
    m_peerFactory = rtc::makeGstPeerConnectionFactory(m_decoders, {});
    m_peer = m_peerFactory->createPeerConnection(rtc::testing::loopbackConfiguration(), &m_peerEvents);
    m_input = m_peer->createDataChannel("input_channel_v1", {});
    m_input->setObserver(&m_peerEvents);
    rtc::SessionDescription answer;
    try {
        testing::runSync(m_peer->setRemoteDescription({rtc::SdpType::offer, m_offer->sdp.toStdString()}), m_limits.request);
        answer = testing::runSync(m_peer->createAnswer(), m_limits.request);
        testing::runSync(m_peer->setLocalDescription(answer), m_limits.request);
    } catch (...) {
        FAIL() << "the client peer could not answer the offer: " << describe(std::current_exception()).toStdString();
    }
    m_signaling->sendAnswer(QString::fromStdString(answer.sdp), QStringLiteral("v=0\r\n"));
    const bool connected = rtc::testing::waitUntil(
        [this] {
            for (const auto &candidate : std::exchange(m_peerEvents.candidates, {}))
                m_signaling->sendICECandidate(QString::fromStdString(candidate.sdp),
                                              candidate.sdpMid ? std::optional(QString::fromStdString(*candidate.sdpMid)) : std::nullopt,
                                              candidate.sdpMLineIndex);
            for (const auto &candidate : std::exchange(m_remoteCandidates, {}))
                testing::runSync(m_peer->addIceCandidate(
                    {candidate.candidate.toStdString(), std::nullopt, int(candidate.sdpMLineIndex.value_or(0))}));
            return m_peerEvents.ice == rtc::IceConnectionState::connected
                || m_peerEvents.ice == rtc::IceConnectionState::completed;
        },
        m_limits.offer);
    const auto &served = m_service->signaling().answer();
    ASSERT_TRUE(served) << "the signaling server never received the answer";
    EXPECT_EQ(served->nvstSdp, QStringLiteral("v=0\r\n"));
    EXPECT_TRUE(served->applied) << "the server peer refused the answer";
    EXPECT_GT(m_service->signaling().clientCandidates(), 0) << "no client candidate reached the server";
    ASSERT_TRUE(connected) << "ICE did not connect through the signaling server";
}

void CloudGameHarness::receiveVideo()
{
    ASSERT_TRUE(m_peer) << "no peer connection";
    ASSERT_TRUE(rtc::testing::waitUntil([this] { return m_peerEvents.video != nullptr; }, m_limits.request)) << "no video track";
    const std::string codec = m_service->options().videoCodec.toStdString();
    EXPECT_EQ(m_peerEvents.video->codec().name, codec);
    // The server sends 30 frames a second; a second's worth shows the stream flows.
    constexpr int wanted = 30;
    if (codec == "H264") {
        m_peerEvents.video->addSink(&m_frames);
        m_countingFrames = true;
        EXPECT_TRUE(rtc::testing::waitUntil([this] { return m_frames.frames >= wanted; }, m_limits.request))
            << "decoded frames: " << m_frames.frames;
        EXPECT_EQ(m_frames.width, 320);
    } else {
        EXPECT_TRUE(rtc::testing::waitUntil([this] { return m_decoders->units->count >= wanted; }, m_limits.request))
            << codec << " access units: " << m_decoders->units->count;
    }
}

void CloudGameHarness::sendGamepadPackets()
{
    ASSERT_TRUE(m_input) << "no input channel";
    const auto server = m_service->signaling().peer();
    ASSERT_TRUE(server);
    const std::string handshake("\x0e\x02\x03\x00", 4);
    ASSERT_TRUE(rtc::testing::waitUntil([this, &handshake] { return m_peerEvents.received("input_channel_v1", handshake); },
                                        m_limits.request))
        << "no input handshake on input_channel_v1";
    InputEncoder encoder;
    encoder.setProtocolVersion(3);
    const GamepadSnapshot pressed{gamepadButton::a, 0, 0, 0, 0, 0, 0, slotBitmapBits(0)};
    const GamepadSnapshot released{0, 0, 0, 0, 0, 0, 0, slotBitmapBits(0)};
    for (const GamepadSnapshot &snapshot : {pressed, released}) {
        EncodedInputPacket packet;
        encoder.encodeGamepad(snapshot, 0, false, packet);
        m_input->send(std::vector<std::uint8_t>(packet.storage.begin(), packet.storage.begin() + long(packet.count)), true);
    }
    ASSERT_TRUE(rtc::testing::waitUntil([&server] { return server->inputPackets().size() >= 2; }, m_limits.request))
        << "the server received " << server->inputPackets().size() << " input packets";
    const auto packets = server->inputPackets();
    std::vector<GamepadSnapshot> received;
    std::vector<std::optional<std::uint16_t>> sequences;
    for (const auto &bytes : packets) {
        const auto decoded = decodeInputPacket(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
        ASSERT_TRUE(decoded) << "the server could not read an input packet";
        received.push_back(decoded->gamepad);
        sequences.push_back(decoded->sequence);
    }
    // Every packet, in order, under the protocol version the handshake announced.
    EXPECT_EQ(received, (std::vector<GamepadSnapshot>{pressed, released}));
    EXPECT_EQ(sequences, (std::vector<std::optional<std::uint16_t>>{1, 2}));
}

void CloudGameHarness::endSession()
{
    ASSERT_TRUE(m_session) << "no session to end";
    if (m_signaling)
        m_signaling->disconnect();
    if (m_peer)
        m_peer->close();
    try {
        testing::runSync(m_cloudMatch->stopSession(m_session->sessionId, serviceToken(), m_session->streamingBaseUrl,
                                                   std::nullopt, m_session->clientId, m_session->deviceId),
                         m_limits.request);
    } catch (...) {
        FAIL() << "session stop failed: " << describe(std::current_exception()).toStdString();
    }
}

} // namespace veltrana::e2e
