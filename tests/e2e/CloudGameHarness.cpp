/*
 * Runs a client through a whole cloud session against a fake service the harness owns, one stage
 * per method, and reports through GoogleTest. Data passes between stages in members: signIn()
 * leaves an account in m_auth, createAndWaitForSeat() turns it into m_session, and connectStream()
 * turns that into the m_controller and m_window that the video, audio, statistics and input stages
 * use. Each stage asserts that what it needs from earlier ones exists. A fatal assertion only
 * returns from its own stage, so a caller has to check for failure before starting the next.
 * leave() ends the session, and the destructor cleans up after whichever stage was reached last.
 */
#include "tests/e2e/CloudGameHarness.h"

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/stream/StreamLogLabels.h"
#include "VeltranaPhone/gfn/stream/StreamMediaAdapters.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/media/StreamHealthLogger.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "tests/e2e/InputPacketDecoder.h"
#include "tests/e2e/PlayedAudio.h"
#include "tests/e2e/X11TestInput.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrana::e2e {

namespace {

// Wraps the shared login task as a plain coroutine task that testing::runSync can drive. The
// parameter is taken by value, so the coroutine frame keeps its own handle while it waits.
QCoro::Task<> finished(SharedTask<void> task)
{
    co_await task;
}

using rtc::testing::waitUntil;

// The window shows the stream at most this wide, in the picture's shape: a 1080p stream is
// decoded whole and drawn smaller, which keeps the software renderer of the test display quick.
constexpr int largestWindowWidth = 640;

// The input packets of these kinds the server peer has received after the first `from`, decoded.
std::vector<DecodedInputPacket> packetsSince(const rtc::testing::LoopbackServerPeer &server, std::size_t from,
                                             std::initializer_list<DecodedInputPacket::Kind> kinds)
{
    // `from` is an index into the peer's whole packet record. Callers note inputPackets().size()
    // before they act and pass it here, so earlier traffic is not counted. An index at or past the
    // end gives an empty result.
    std::vector<DecodedInputPacket> found;
    // One copy is walked from start to end, so packets that arrive meanwhile are left for the next
    // call. The waiting loops call this again and again for that reason.
    const auto packets = server.inputPackets();
    for (std::size_t i = from; i < packets.size(); ++i) {
        const auto &bytes = packets[i];
        // A packet that does not decode is skipped without a failure, so a test sees it only as a
        // packet that never came.
        const auto decoded = decodeInputPacket(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
        if (decoded && std::find(kinds.begin(), kinds.end(), decoded->kind) != kinds.end())
            found.push_back(*decoded);
    }
    return found;
}

// Used both to wait for a pad state and to show that no pressed button got through.
std::vector<DecodedInputPacket> gamepadPacketsSince(const rtc::testing::LoopbackServerPeer &server, std::size_t from)
{
    return packetsSince(server, from, {DecodedInputPacket::Kind::gamepad});
}

// A mouse button or wheel packet, as the test writes what it expects.
std::string describeMousePacket(const DecodedInputPacket &packet)
{
    using Kind = DecodedInputPacket::Kind;
    // A button press with button 1 becomes "down 1" and a wheel step of -3 becomes "wheel -3", so
    // a whole sequence can be compared, and printed on failure, as a list of strings.
    switch (packet.kind) {
    case Kind::mouseButtonDown: return "down " + std::to_string(packet.button);
    case Kind::mouseButtonUp: return "up " + std::to_string(packet.button);
    case Kind::mouseWheel: return "wheel " + std::to_string(packet.wheel);
    default: return "other";
    }
}

// How far the server's pointer went in the mouse moves since `from`.
std::pair<int, int> movedSince(const rtc::testing::LoopbackServerPeer &server, std::size_t from)
{
    // Only the sum matters, so the result is the same however the client splits or merges the
    // motion: one move of 80,-40 counts the same as two of 40,-20.
    int dx = 0, dy = 0;
    for (const auto &move : packetsSince(server, from, {DecodedInputPacket::Kind::mouseMove}))
        dx += move.dx, dy += move.dy;
    return {dx, dy};
}

// Ctrl+Alt gives the pointer back: the desktop's mouse again, not the game's, which `moveAfter`
// then shows.
void expectCtrlAltReleases(StreamWindow &window, X11TestInput &input, const rtc::testing::LoopbackServerPeer &server,
                           QPoint moveAfter, std::chrono::milliseconds limit)
{
    // Both keys are down together before either goes up, which makes it a combination and not two
    // separate key strokes.
    input.key(0xffe3 /* Control_L */, true);
    input.key(0xffe9 /* Alt_L */, true);
    input.key(0xffe9, false);
    input.key(0xffe3, false);
    // A fatal failure here leaves only this helper. The callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that their own stage ends too.
    ASSERT_TRUE(waitUntil([&] { return !window.pointerCaptured(); }, limit)) << "Ctrl+Alt kept the pointer";
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the cursor stays hidden";
    // Counted after the release was seen, so moves sent while the pointer was still captured do
    // not fail the check below.
    const std::size_t afterRelease = server.inputPackets().size();
    input.moveBy(moveAfter.x(), moveAfter.y());
    // The absence of a packet cannot be waited for, so a fixed pause gives a wrong one time to
    // arrive before the check.
    rtc::testing::settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(packetsSince(server, afterRelease, {DecodedInputPacket::Kind::mouseMove}).empty())
        << "the released mouse still moves the game";
}

// The height follows from the capped width in whole numbers: 1920 × 1080 gives 640 wide and 640 *
// 1080 / 1920 = 360 high. A picture no wider than the cap keeps its own size. The video width must
// not be zero.
QSize windowSize(const FakeVideoOptions &video)
{
    const int width = std::min(video.width, largestWindowWidth);
    return QSize(width, width * video.height / video.width);
}

// The band's rows as the window shows them.
int shownBandHeight(const FakeVideoOptions &video)
{
    // Multiplies before dividing, so the whole-number division does not lose the scale. A band of
    // 120 rows in a 1080-row picture shown 360 high is 120 * 360 / 1080 = 40 rows.
    return video.markerBandHeight * windowSize(video).height() / video.height;
}

// A patch of 40 by 10 pixels around the middle of the band, away from its edges. In a window of
// 640 × 360 with a shown band of 40 rows it starts at 300,335 and covers rows 335 to 344 of the
// band's 320 to 359. The shown band has to be at least about ten rows high for the patch to stay
// inside it.
QRect bandArea(const FakeVideoOptions &video)
{
    const QSize window = windowSize(video);
    return QRect(window.width() / 2 - 20, window.height() - shownBandHeight(video) / 2 - 5, 40, 10);
}

// Averages each channel on its own, so noise from video coding in single pixels hardly moves the
// result. An empty area gives an invalid colour instead of a division by zero.
QColor averageColour(const QImage &image, QRect area)
{
    long long red = 0, green = 0, blue = 0, count = 0;
    // QRect's bottom() and right() are the last row and column inside the area, so both loops
    // include them: a patch of 40 by 10 reads 400 pixels.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            red += pixel.red(), green += pixel.green(), blue += pixel.blue(), ++count;
        }
    return count ? QColor(int(red / count), int(green / count), int(blue / count)) : QColor();
}

} // namespace

// Builds what lasts through every stage: the fake, the configurations, the account manager and the
// session client. The orchestrator, window, controller and pads stay empty until the stage that
// needs them, and the destructor relies on that to see how far a run got.
CloudGameHarness::CloudGameHarness(FakeGFNServiceOptions options, StageLimits limits)
    : m_service(std::make_unique<FakeGFNService>(std::move(options))), m_limits(limits)
{
    // The only link between the client and the fake: its configuration file.
    const QString settingsPath = m_configFolder.filePath(QStringLiteral("gfn-auth.ini"));
    // The file has to be written before the three configurations below are read from it.
    m_service->writeAuthConfiguration(settingsPath);
    m_authConfiguration = GFNAuthConfiguration::fromSettingsFile(settingsPath);
    m_sessionConfiguration = CloudMatchConfiguration::fromSettingsFile(settingsPath);
    m_membershipConfiguration = MESConfiguration::fromSettingsFile(settingsPath);
    // Set before the first call of trustedTransport() further down, which passes these
    // certificates to every transport it makes. The stream's signaling connection uses the same
    // list.
    m_trust = m_authConfiguration.trustedCertificates();

    // One keychain object serves both credential stores, which differ only in the namespace they
    // are given.
    const auto keychain = std::make_shared<InMemoryKeychain>();
    AppPersistenceStoreParts parts;
    parts.preferences = std::make_shared<InMemoryPreferencesStore>();
    parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
    parts.xboxCredentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
    m_store = std::make_shared<AppPersistenceStore>(std::move(parts));

    AuthManagerParts authParts;
    // Nothing renews in the background here.
    authParts.backgroundScheduler = {[](const QString &) {}, [](const QString &, const QDateTime &) {}};
    // The factory below captures copies and not the harness, so it does not depend on the members'
    // lifetime when the manager calls it.
    const GFNAuthConfiguration configuration = m_authConfiguration;
    const QList<QSslCertificate> trust = m_trust;
    // Each call builds a new API client with a transport of its own, so no connection state is
    // shared between two of them.
    authParts.makeAPI = [configuration, trust]() -> std::shared_ptr<NVIDIAAuthAPIClient> {
        auto transport = std::make_shared<NetworkAccessHTTPTransport>(trust);
        return std::make_shared<NVIDIAAuthAPI>(configuration, std::move(transport), TimeSource::system());
    };
    authParts.persistence = m_store;
    authParts.time = TimeSource::system();
    authParts.builtInProvider = builtInNVIDIAProvider(configuration);
    m_auth = std::make_unique<AuthManager>(std::move(authParts));

    CloudMatchClient::Dependencies dependencies;
    // Both the orchestrator and readAccount() use the client built from these parts, the first to
    // run the session and the second for its configuration.
    dependencies.transport = trustedTransport();
    dependencies.time = TimeSource::system();
    // Device, time zone and channel count are fixed values, so the requests do not depend on the
    // machine the test runs on. readAccount() gives the same device identifier to its own client.
    dependencies.deviceId = [] { return QStringLiteral("E2E-DEVICE"); };
    dependencies.timezoneOffsetMilliseconds = [] { return qint64(0); };
    dependencies.maximumOutputChannels = [] { return 2; };
    dependencies.configuration = m_sessionConfiguration;
    m_cloudMatch = std::make_shared<CloudMatchClient>(std::move(dependencies));
}

// Has to work after a failure in any stage, so everything a stage creates is checked before use.
// Work is stopped first, then queued events run, and only then are the objects destroyed.
CloudGameHarness::~CloudGameHarness()
{
    // The pads go before the controller, whose input sender's hub holds SDL open.
    m_morePads.clear();
    m_pad.reset();
    // Runs even when leave() has already disconnected the controller, because leave() keeps the
    // object.
    if (m_controller)
        m_controller->disconnect();
    if (m_orchestrator)
        m_orchestrator->resetAttempts(false);
    // Needs no check, since the constructor always creates the account manager.
    m_auth->cancelAllAuthWork();
    // Lets events queued by the stops above run while the objects they may refer to still exist.
    testing::drainEvents(10);
    // Users go before what they use: the controller before the window whose surface it was given,
    // and the orchestrator before the harness lets go of the session client it was built on.
    m_controller.reset();
    m_window.reset();
    m_orchestrator.reset();
    m_cloudMatch.reset();
    m_auth.reset();
    // Runs what the destruction itself queued, such as deferred deletions, while the fake service
    // still exists: it is a member and goes only after this body ends.
    testing::drainEvents(10);
}

// Makes a new transport on every call, so each client has its own, all with the certificates from
// the fake's configuration.
std::shared_ptr<HTTPTransport> CloudGameHarness::trustedTransport() const
{
    return std::make_shared<NetworkAccessHTTPTransport>(m_trust);
}

// Read from the current session at each call and not stored, so a caller gets the tokens the
// account manager holds at that moment. Without a session the result is an empty string.
QString CloudGameHarness::serviceToken() const
{
    return m_auth->session() ? m_auth->session()->tokens.serviceToken() : QString();
}

// Starts the login and blocks until its task ends or the sign-in limit passes, then compares what
// the client stored with what the fake handed out and counted. Both sides are needed: the session
// shows the result, the counters show which requests led to it.
void CloudGameHarness::signIn()
{
    try {
        testing::runSync(finished(m_auth->startLogin()), m_limits.signIn);
    } catch (...) {
        FAIL() << "sign-in did not finish: " << errorDescription(std::current_exception()).toStdString();
    }
    // Fatal, because the next line dereferences the session.
    ASSERT_TRUE(m_auth->session()) << "sign-in ended without a session";
    const AuthSession &session = *m_auth->session();
    // The approving poll comes after the pending ones, hence the extra one: with two pending polls
    // configured the fake must have counted three.
    EXPECT_EQ(m_service->deviceTokenPolls(), m_service->options().pendingPolls + 1)
        << "the device code was not polled until approved";
    EXPECT_EQ(session.user.userId, QStringLiteral("fake-user-1"));
    EXPECT_EQ(session.user.displayName, QStringLiteral("Fake Player")) << "the user came not from the user-info endpoint";
    EXPECT_EQ(m_service->userInfoRequests(), 1);
    // The client token is optional, so its presence is tested before its prefix.
    EXPECT_TRUE(session.tokens.clientToken && session.tokens.clientToken->startsWith(QStringLiteral("fake-client-token-")))
        << "no client token was fetched";
    // The provider's address ends in a slash and the fake's base address does not. readAccount()
    // depends on that last slash being there.
    EXPECT_EQ(session.provider.streamingServiceUrl, m_service->baseURL() + QLatin1Char('/'));
    // The finished login must also have put its phase back to idle, not just produced a session.
    EXPECT_EQ(m_auth->loginPhase(), LoginPhase::idle());
}

// Asks the fake for the server information and the membership with the token from signIn(),
// through clients made just for this stage. The server identifier is fetched by two routes, and
// both must give the same one.
void CloudGameHarness::readAccount()
{
    ASSERT_TRUE(m_auth->session()) << "no signed-in account";
    // Removes the last character, the slash that signIn() checked for, because the clients below
    // are given the base address without it.
    const QString base = m_auth->session()->provider.streamingServiceUrl.chopped(1);
    // The request identifier, the device identifier and the clock are passed in as functions. Only
    // the device is fixed here; the other two give a fresh value at each call.
    ServerInfoClient serverInfo(trustedTransport(), m_cloudMatch->configuration(), [] { return QUuid::createUuid(); },
                                [] { return QStringLiteral("E2E-DEVICE"); }, [] { return QDateTime::currentDateTimeUtc(); });
    try {
        const GFNServerInfo info =
            testing::runSync(serverInfo.fetchServerInfo(base, serviceToken(), m_auth->session()->user.userId), m_limits.request);
        // These checks sit inside the try block because the information exists only there. They
        // are not fatal, so the membership requests still run when one of them fails.
        EXPECT_EQ(info.vpcId, QStringLiteral("FAKE-LOOP-01"));
        EXPECT_EQ(info.localRegionName, QStringLiteral("Loopback"));
    } catch (...) {
        FAIL() << "server information failed: " << errorDescription(std::current_exception()).toStdString();
    }
    MESClient membership(trustedTransport(), m_membershipConfiguration, [] { return QStringLiteral("en_US"); });
    try {
        EXPECT_EQ(testing::runSync(membership.fetchServerId(serviceToken(), base), m_limits.request),
                  QStringLiteral("FAKE-LOOP-01"));
        // The membership address is a host name, on whatever port the fake's configuration names.
        const SubscriptionInfo subscription = testing::runSync(
            membership.fetchSubscription(serviceToken(), QStringLiteral("FAKE-LOOP-01"), m_auth->session()->user.userId),
            m_limits.request);
        EXPECT_EQ(subscription.membershipTier, QStringLiteral("PERFORMANCE"));
        EXPECT_TRUE(subscription.isUnlimited);
    } catch (...) {
        FAIL() << "membership failed: " << errorDescription(std::current_exception()).toStdString();
    }
}

// Creates a session, polls it until the seat is ready and keeps the result in m_session. Creation
// and polling have separate time limits, so a failure message tells which of the two was slow.
void CloudGameHarness::createAndWaitForSeat()
{
    ASSERT_TRUE(m_auth->session()) << "no signed-in account to create a session with";
    // Polled briskly: the fake moves one step per poll, and the stages have their own limits.
    m_orchestrator = std::make_unique<SessionOrchestrator>(m_cloudMatch, SessionOrchestrationScheduler::standard(), 0.05);
    m_orchestrator->resetAttempts(true);
    // Read after the reset and handed to both the creation and the polling, which ties the two to
    // one attempt.
    const SessionAttemptToken attempt = m_orchestrator->currentAttempt();
    SessionCreateRequest request;
    request.appId = QStringLiteral("100013311");
    request.token = serviceToken();
    request.streamingBaseUrl = m_auth->session()->provider.streamingServiceUrl;
    // connectStream() builds its settings with the same function, so the session that is asked for
    // and the stream that is opened agree on codec, size and rate.
    request.settings = streamSettings();
    // The polling reports the created session first, then every poll's reply.
    const auto progress = [this](const SessionInfo &info, const std::optional<SessionReadinessState> &) {
        // Kept in members so that the record of queue positions and statuses outlives this stage.
        // The failure message below also uses the number of statuses.
        m_queuePositions.append(info.queuePosition);
        m_statuses.append(info.status);
    };
    // Held by the task too: a creation that outlives its time limit must not write to a gone local.
    const auto creationReported = std::make_shared<bool>(false);
    const auto onCreated = [creationReported](const SessionInfo &, const std::optional<SessionReadinessState> &state) {
        *creationReported = !state;
    };
    SessionInfo created;
    try {
        created = testing::runSync(m_orchestrator->startAttempt(request, attempt, onCreated), m_limits.request);
    } catch (...) {
        FAIL() << "session create failed: " << errorDescription(std::current_exception()).toStdString();
    }
    EXPECT_TRUE(*creationReported) << "the creation was not reported";
    // Without a stop handle leave() could not end the session, so an unowned one fails here and
    // not at the end of the run.
    ASSERT_TRUE(m_orchestrator->ownedStopHandle()) << "the created session is not owned";
    SessionInfo ready;
    try {
        // The seat limit covers the whole wait and not each poll. The token in the request is
        // reused, so all polls run under the one the session was created with.
        ready = testing::runSync(m_orchestrator->pollUntilReady(created, request.token, attempt, 1, std::nullopt, progress),
                                 m_limits.seat);
    } catch (...) {
        FAIL() << "the seat was not ready within " << m_limits.seat.count() << " ms (" << m_statuses.size()
               << " replies): " << errorDescription(std::current_exception()).toStdString();
    }
    ASSERT_EQ(ready.status, 2) << "the orchestrator reported a seat that is not ready";
    // Ownership passes from the session as it was created to the one the polling returned. leave()
    // asks the orchestrator for the matching stop handle.
    m_orchestrator->takeOwnership(ready, request.token);
    // Set last, after every fatal check, so a filled m_session means a ready seat. connectStream()
    // and leave() both test it before they start.
    m_session = ready;
}

// Derives the request from the fake's own options, so the client asks for exactly what the fake
// will send. The later checks on codec and picture rate compare against the same options.
StreamSettings CloudGameHarness::streamSettings() const
{
    StreamSettings settings;
    const QString codec = m_service->options().videoCodec;
    // Any name other than these two falls back to H.264.
    settings.codec = codec == QLatin1String("AV1") ? VideoCodec::av1 : codec == QLatin1String("H265") ? VideoCodec::h265 : VideoCodec::h264;
    const FakeVideoOptions &video = m_service->options().video;
    settings.fps = video.framesPerSecond;
    // The width comes first: a picture of 1920 by 1080 gives "1920x1080".
    settings.resolution = QStringLiteral("%1x%2").arg(video.width).arg(video.height);
    return settings;
}

// Starts from the application's defaults and replaces only what ties the stream to the outside:
// local addresses, name resolution, certificates and web origin.
GFNStreamControllerEnvironment CloudGameHarness::streamEnvironment()
{
    // The application's own services (shared factory and decoders, audio session and device,
    // health and event logs), pointed at the fake and pinned to loopback.
    GFNStreamControllerEnvironment environment = defaultStreamEnvironment();
    environment.localAddresses = {"127.0.0.1"};
    // The fake hands out its address as a literal, so no name needs resolving.
    environment.signaling.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
    environment.signaling.trustedCertificates = m_trust;
    environment.signaling.webClientOrigin = m_sessionConfiguration.webClientOrigin;
    return environment;
}

// Opens the window, attaches it to a new controller and waits until the stream runs. The call to
// connect() returning is not enough: the state reaches streaming only after the signaling
// exchange, so that has its own wait and limit.
void CloudGameHarness::connectStream()
{
    ASSERT_TRUE(m_session) << "no ready session to stream";
    // Comes before the controller is made, because the hub of its input sender holds SDL open.
    test::prepareSDLForTests();

    // A first run on a machine may still be encoding the fake's clip: its own, longer, wait.
    ASSERT_TRUE(waitUntil([this] { return m_service->signaling().videoReady(); }, m_limits.clip))
        << "the fake service's clip was not made within " << m_limits.clip.count() << " ms";
    const QSize window = windowSize(m_service->options().video);
    m_window = std::make_unique<StreamWindow>(window.width(), window.height());
    m_controller = std::make_unique<GFNStreamController>(streamEnvironment());
    // Attached before connecting, so the surface is already there when the video track arrives.
    m_controller->attachVideoView(m_window->surface());
    try {
        testing::runSync(m_controller->connect(*m_session, streamSettings(), std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                         m_limits.request);
    } catch (...) {
        FAIL() << "the stream controller did not connect: " << errorDescription(std::current_exception()).toStdString();
    }
    auto &signaling = m_service->signaling();
    // Ends on failure as well as on success, so a broken connection is reported at once and does
    // not use up the whole limit. `settled` is false only when time ran out, and it just selects
    // the wording of the last message.
    const bool settled = waitUntil(
        [&] {
            return m_controller->state() == StreamState::streaming() || !signaling.peerFailure().isEmpty()
                || m_controller->state().is(StreamState::Case::failed)
                || m_controller->state().is(StreamState::Case::disconnected);
        },
        m_limits.connect);
    // Checked first because a failed server peer explains every failure that would follow it.
    ASSERT_TRUE(signaling.peerFailure().isEmpty()) << "the server peer failed: " << signaling.peerFailure().toStdString();
    // This check and the ones up to the state are not fatal. They follow the handshake in order,
    // registration, offer, then answer, so the log shows how far it got before the last check ends
    // the stage.
    EXPECT_EQ(signaling.registeredPeers().size(), 1) << "the controller never registered with the signaling server";
    EXPECT_GE(signaling.offersSent(), 1) << "the signaling server never offered the stream";
    const auto &answer = signaling.answer();
    // The answer may be missing, so its presence is tested before any of its fields.
    EXPECT_TRUE(answer && answer->applied) << "the server peer got no answer it could apply";
    EXPECT_TRUE(answer && answer->nvstSdp && !answer->nvstSdp->isEmpty()) << "the answer carried no extra session description";
    const StreamState state = m_controller->state();
    ASSERT_TRUE(state == StreamState::streaming())
        << "the stream did not start" << (settled ? ": " : " within " + std::to_string(m_limits.connect.count()) + " ms: ")
        << state.caseName().toStdString() << " " << state.text().toStdString();
}

// Follows the picture from the received track to the window: the right codec, a surface showing
// that track, pictures being uploaded at the server's rate, and finally the pixels on screen.
void CloudGameHarness::receiveVideo()
{
    ASSERT_TRUE(m_controller && m_window) << "no stream";
    // The track can arrive after the state has become streaming, so it is waited for and not just
    // read.
    ASSERT_TRUE(waitUntil([this] { return m_controller->videoTrack() != nullptr; }, m_limits.media))
        << "no video track within " << m_limits.media.count() << " ms";
    EXPECT_EQ(m_controller->videoTrack()->codec().name, m_service->options().videoCodec.toStdString());
    EXPECT_EQ(m_window->shownTrack(), m_controller->videoTrack()) << "the surface shows another track";
    ASSERT_TRUE(m_window->canShowPictures()) << "no display to show the stream on (platform "
                                             << StreamWindow::platformName().toStdString() << ")";
    // Ten pictures and not one, so that decoding is known to go on before the rate is measured.
    ASSERT_TRUE(waitUntil([this] { return m_window->uploadedPictures() >= 10; }, m_limits.media))
        << "decoded pictures did not reach the video surface: " << m_window->uploadedPictures();

    // A steady stretch of the stream at the server's rate (30 pictures a second in the small
    // picture). On a loaded machine the stretch can hold the catch-up after a stall, whose frames
    // are decoded a little closer than they were sent: a few more, still well short of each
    // picture shown twice.
    const FakeVideoOptions &video = m_service->options().video;
    const long long first = m_window->uploadedPictures();
    QElapsedTimer clock;
    clock.start();
    rtc::testing::settle(std::chrono::seconds(2));
    // Divides by the time really spent, since the pause can last longer than asked: 60 pictures in
    // 2000 ms give 60 * 1000 / 2000 = 30 a second.
    m_framesPerSecond = double(m_window->uploadedPictures() - first) * 1000.0 / double(clock.elapsed());
    // At 30 pictures a second the accepted range is 20 to 46, and showing each picture twice would
    // give 60. At 60 the range is 40 to 91.
    EXPECT_GE(m_framesPerSecond, video.framesPerSecond * 2.0 / 3.0) << "pictures arrive too slowly";
    EXPECT_LE(m_framesPerSecond, video.framesPerSecond * 1.5 + 1.0) << "more pictures than the server sends";

    // The band below the ball is solid green on screen; the ball above it moves.
    const int band = shownBandHeight(video);
    // Two grabs 300 ms apart: the second is used for the colour and the pair for the motion.
    const QImage before = m_window->grab();
    rtc::testing::settle(std::chrono::milliseconds(300));
    const QImage after = m_window->grab();
    const QSize window = windowSize(video);
    // The areas below are computed from the expected window size, so a grab of another size would
    // be read in the wrong places.
    ASSERT_EQ(after.size(), window);
    const QColor green = averageColour(after, bandArea(video));
    // Limits and not exact values, because lossy coding, colour conversion and scaling all shift a
    // pure green a little.
    EXPECT_GE(green.green(), 200) << "band colour " << green.name().toStdString();
    EXPECT_LE(green.red(), 60) << "band colour " << green.name().toStdString();
    EXPECT_LE(green.blue(), 60) << "band colour " << green.name().toStdString();
    std::fprintf(stderr, "video: %.1f pictures/s on screen, band colour %s\n", m_framesPerSecond,
                 qPrintable(green.name()));
    // Leaves out the band and eight more rows, where scaling can blend the two. In a window of 640
    // × 360 with a band of 40 rows, the upper 312 rows are compared.
    const QRect ballArea(0, 0, window.width(), window.height() - band - 8);
    // Images are compared by their pixels, so one changed pixel is enough to show that the picture
    // moves.
    EXPECT_NE(before.copy(ballArea), after.copy(ballArea)) << "the picture on screen stands still";
}

// Drops video on the server's side and follows the repair link by link: the client asks for a key
// frame, the server answers, pictures flow again. The checks are not fatal, so a run shows which
// links held.
void CloudGameHarness::recoverFromLostVideo()
{
    auto &signaling = m_service->signaling();
    const auto server = signaling.peer();
    ASSERT_TRUE(server && m_window) << "no stream";
    // Both counters are read before the loss, and only their growth counts. A key frame asked for
    // when the stream started must not pass as a reaction to this loss.
    const int requests = server->keyFrameRequests();
    const int answered = signaling.answeredKeyFrameRequests();
    // More than a picture's worth at any of the fake's sizes, so no retransmission fills the gap
    // before the decoder notices.
    server->dropVideoPackets(40);
    EXPECT_TRUE(waitUntil([&] { return server->keyFrameRequests() > requests; }, m_limits.media))
        << "the client asked for no key frame after lost video";
    EXPECT_TRUE(waitUntil([&] { return signaling.answeredKeyFrameRequests() > answered; }, m_limits.media))
        << "the server answered no key-frame request (" << server->keyFrameRequests() - requests << " came)";
    // Counted after the wait for the answer, so pictures shown before the loss do not help to
    // reach the ten.
    const long long shown = m_window->uploadedPictures();
    EXPECT_TRUE(waitUntil([&] { return m_window->uploadedPictures() >= shown + 10; }, m_limits.media))
        << "no new pictures after the key frame";
}

// Can be called at any time: before connectStream() has made the window the count is 0.
long long CloudGameHarness::shownPictures() const
{
    return m_window ? m_window->uploadedPictures() : 0;
}

// Grabs the window anew at each call. Without a window the result is an invalid colour.
QColor CloudGameHarness::bandColour() const
{
    return m_window ? averageColour(m_window->grab(), bandArea(m_service->options().video)) : QColor();
}

// Records what this process plays at the sound server itself, so the whole way from decoder to
// output is tested and not just the decoded samples.
void CloudGameHarness::receiveAudio()
{
    ASSERT_TRUE(m_controller) << "no stream";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "no sound server (run under scripts/test-services)";
    std::optional<int> sinkInput;
    // The assignment inside the condition keeps the stream's number for the recording below. After
    // this fatal check it is known to hold a value.
    ASSERT_TRUE(waitUntil([&] { return (sinkInput = PlayedAudio::sinkInputOfThisProcess()).has_value(); }, m_limits.media))
        << "no audio stream of this process reached the sound server";
    EXPECT_TRUE(CloudAudioDevice::shared()->isPlaying()) << "the audio device is not playing";
    // The first buffers of a fresh stream can stall: listen until the tone is there or time is up.
    std::vector<double> heard;
    double tone = 0;
    QDeadlineTimer deadline(m_limits.media);
    // Each pass replaces the earlier recording, so the checks below judge only the latest half
    // second. If the tone never comes, the last recording goes on to those checks and they say
    // what was wrong with it.
    while (!deadline.hasExpired()) {
        heard = PlayedAudio::record(*sinkInput, std::chrono::milliseconds(500));
        tone = PlayedAudio::powerAt(heard, 440);
        if (tone > 1e-2)
            break;
    }
    // Printed before the checks, so the measured values are in the log of a failed run too.
    std::fprintf(stderr, "audio: %zu samples heard, 440 Hz power %.4f (1 kHz %.6f), mean square %.4f\n", heard.size(),
                 tone, PlayedAudio::powerAt(heard, 1000), PlayedAudio::meanSquare(heard));
    // Fatal and placed first, because the power figures of a nearly empty recording would mean
    // nothing.
    ASSERT_GE(heard.size(), 12000u) << "the sound server recorded almost nothing of the stream";
    EXPECT_GT(PlayedAudio::meanSquare(heard), 1e-4) << "the stream plays silence";
    EXPECT_GT(tone, 1e-2) << "the server's 440 Hz tone is not in what plays";
    // Compares with a frequency the server does not send, since loud noise would also have power
    // at 440 Hz. With a power of 0.02 at 440 Hz, the one at 1 kHz has to stay under 0.001.
    EXPECT_GT(tone, 20 * PlayedAudio::powerAt(heard, 1000)) << "what plays is not the server's tone";
}

namespace {

// The newest data row of a health log, by column name; empty when there is none yet.
std::map<QString, QString> lastHealthRow(const QString &path)
{
    // Reads the whole file afresh at each call, so the result is the state at that moment. A file
    // that cannot be opened gives the same empty result as one without rows.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList header;
    QStringList row;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // The first line that is not a comment names the columns, and each later one replaces the
        // row before it. The lines "a,b", "1,2" and "3,4" give a = 3 and b = 4. Fields are split
        // at every comma, so a value must not contain one.
        if (header.isEmpty())
            header = line.split(QLatin1Char(','));
        else
            row = line.split(QLatin1Char(','));
    }
    std::map<QString, QString> fields;
    // Stops at the shorter of the two lists. With only a header the row is empty and so is the
    // map; a column missing from a short row is missing from the map, which checkStatistics() then
    // reports by name.
    for (qsizetype i = 0; i < std::min(header.size(), row.size()); ++i)
        fields[header[i]] = row[i];
    return fields;
}

} // namespace

// Waits until the figures are filled in, checks their values and relations, then checks that the
// same figures reached the health log.
void CloudGameHarness::checkStatistics()
{
    ASSERT_TRUE(m_controller) << "no stream";
    // Without the overlay the connection figures refresh on ticks 1, 5, 10, ...: give it a few.
    const auto complete = [this] {
        const StreamStats &s = m_controller->stats();
        return s.rttMs > 0 && s.decodeTimeMs > 0 && s.processingDelayMs > 0 && s.jitterBufferDelayMs > 0
            && s.jitterBufferTargetDelayMs > 0 && !s.decoderImplementation.isEmpty() && s.device.displayRefreshHz > 0;
    };
    // The outcome is kept and asserted only after the figures are printed, so a timeout still
    // shows which of them stayed at zero.
    const bool filled = waitUntil(complete, std::chrono::seconds(12));
    // A copy, so the printed values and the checked ones are the same while the stream goes on
    // updating its own.
    const StreamStats stats = m_controller->stats();
    std::fprintf(stderr,
                 "stats: decoder %s decode %.2f ms processing %.2f ms jitter buffer %.1f/%.1f ms jitter %.1f ms rtt %.1f ms "
                 "display %.1f Hz gap %.1f ms dropped %lld freezes %lld\n",
                 qPrintable(stats.decoderImplementation), stats.decodeTimeMs, stats.processingDelayMs,
                 stats.jitterBufferDelayMs, stats.jitterBufferTargetDelayMs, stats.jitterMs, stats.rttMs,
                 stats.device.displayRefreshHz, stats.device.mainThreadMaxGapMs, (long long)stats.framesDropped,
                 (long long)stats.freezeCount);
    EXPECT_TRUE(filled) << "some statistics stayed at zero";
    EXPECT_FALSE(stats.decoderImplementation.isEmpty());
    EXPECT_GT(stats.decodeTimeMs, 0);
    EXPECT_GT(stats.processingDelayMs, stats.decodeTimeMs) << "processing includes decoding";
    EXPECT_GT(stats.jitterBufferDelayMs, 0);
    EXPECT_GT(stats.jitterBufferTargetDelayMs, 0);
    EXPECT_GT(stats.rttMs, 0) << "no round-trip time with the microphone off";
    EXPECT_LT(stats.rttMs, 200) << "a loopback round trip";
    EXPECT_LT(stats.jitterMs, 100) << "loopback jitter in milliseconds";
    EXPECT_GT(stats.device.displayRefreshHz, 10);
    EXPECT_GT(stats.device.mainThreadMaxGapMs, 0);

    // A row is written per video sample: the next one carries the connection figures just seen.
    rtc::testing::settle(std::chrono::milliseconds(1500));
    const std::optional<QString> log = StreamHealthLogger::shared().currentFilePath();
    ASSERT_TRUE(log) << "no health log open";
    const auto row = lastHealthRow(*log);
    ASSERT_FALSE(row.empty()) << "the health log has no row";
    for (const char *column : {"decode_ms", "processing_ms", "jitter_buffer_ms", "jitter_target_ms", "rtt_ms", "display_hz",
                               "ui_max_gap_ms"}) {
        // Searched for and not indexed, because operator[] would add an empty entry and hide a
        // missing column behind a value of zero.
        const auto found = row.find(QString::fromLatin1(column));
        ASSERT_NE(found, row.end()) << column;
        EXPECT_GT(found->second.toDouble(), 0) << column << " is " << found->second.toStdString();
    }
    EXPECT_EQ(row.at(QStringLiteral("decoder")), stats.decoderImplementation);
}

// Sends one press and one release from a virtual controller through SDL and the input sender, and
// compares them with the packets the server decodes. The pad stays plugged in afterwards, since
// attachAFifthPadWhenTheAppComesBack() counts on it.
void CloudGameHarness::pressButtonOnVirtualPad()
{
    ASSERT_TRUE(m_controller) << "no stream";
    const auto server = m_service->signaling().peer();
    ASSERT_TRUE(server) << "no server peer";
    // Input depends on the handshake, so nothing is pressed before it is done. The protocol
    // version checked next is the one the packets must be wrapped for.
    ASSERT_TRUE(waitUntil([this] { return m_controller->inputReady(); }, m_limits.media)) << "no input handshake";
    EXPECT_EQ(m_controller->protocolVersion(), 3);
    const std::shared_ptr<InputSender> sender = m_controller->inputSender();
    ASSERT_TRUE(sender) << "no input sender";

    // Plugged in while the stream runs: the sender's hub must notice it.
    m_pad = std::make_unique<test::VirtualSDLPad>();
    ASSERT_TRUE(m_pad->attached()) << "no virtual controller: " << SDL_GetError();
    // The lowest axis value is a trigger at rest, while a centred axis would read as half pulled.
    // The snapshots below expect both triggers at zero.
    for (auto axis : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT})
        m_pad->setAxis(axis, -32768);
    ASSERT_TRUE(waitUntil([&] { return !sender->status().controllerSlots.empty(); }, m_limits.media))
        << "the input sender never picked up the virtual controller";

    // Only the buttons differ between the two expected states. Both carry the bits of slot 0, the
    // slot the first pad must have been given.
    const GamepadSnapshot pressed{gamepadButton::a, 0, 0, 0, 0, 0, 0, slotBitmapBits(0)};
    const GamepadSnapshot released{0, 0, 0, 0, 0, 0, 0, slotBitmapBits(0)};
    std::optional<DecodedInputPacket> press;
    // Looks for the first packet with the wanted buttons and hands it out. Only the buttons select
    // it and the full state is compared afterwards, so a wrong stick or trigger shows up as a
    // difference and not as a timeout.
    const auto arrived = [&](const GamepadSnapshot &wanted, std::size_t from, std::optional<DecodedInputPacket> &out) {
        return waitUntil(
            [&] {
                for (const auto &packet : gamepadPacketsSince(*server, from))
                    if (packet.gamepad.buttons == wanted.buttons) {
                        out = packet;
                        return true;
                    }
                return false;
            },
            m_limits.media);
    };
    // Noted before the button goes down, so the press cannot arrive ahead of the starting point.
    std::size_t from = server->inputPackets().size();
    m_pad->setButton(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(arrived(pressed, from, press)) << "the pressed button never reached the server; "
                                                << server->inputPackets().size() - from << " packets since";
    EXPECT_EQ(press->gamepad, pressed) << "the server read another pad state";
    EXPECT_TRUE(press->wrapped) << "not under the protocol version the handshake announced";
    EXPECT_EQ(press->slot, 0);

    std::optional<DecodedInputPacket> release;
    // Moved on to after the press was seen. Packets from before it can also have no buttons set
    // and would otherwise pass for the release.
    from = server->inputPackets().size();
    m_pad->setButton(SDL_CONTROLLER_BUTTON_A, false);
    ASSERT_TRUE(arrived(released, from, release)) << "the released button never reached the server";
    EXPECT_EQ(release->gamepad, released);
    // The sequence number is optional, so the order is checked only when both packets carry one.
    if (press->sequence && release->sequence) {
        EXPECT_GT(*release->sequence, *press->sequence) << "the release overtook the press";
    }
}

// Plays with real X events: a click captures the pointer, long motion, buttons and a wheel burst
// must reach the server exactly, and then both ways of giving the pointer back are tried.
void CloudGameHarness::playWithMouse()
{
    using Kind = DecodedInputPacket::Kind;
    ASSERT_TRUE(m_controller && m_window) << "no stream";
    const auto server = m_service->signaling().peer();
    ASSERT_TRUE(server) << "no server peer";
    ASSERT_TRUE(waitUntil([this] { return m_controller->inputReady(); }, m_limits.media)) << "no input handshake";
    ASSERT_EQ(StreamWindow::platformName(), QStringLiteral("xcb")) << "the mouse test needs the X server";
    X11TestInput x11;
    ASSERT_TRUE(x11.available()) << "no XTest extension on the display";

    QWindow *window = m_window->window();
    // Activation is only a request to the window system, so the focus has to be waited for before
    // any click.
    window->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }, m_limits.media)) << "the stream window never got the focus";
    // The X server moves the pointer in screen coordinates, so the middle of the window is
    // converted to them.
    const QPoint centre = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    x11.moveTo(centre);
    rtc::testing::settle(std::chrono::milliseconds(100));

    // Noted before the first click, because the click that captures the pointer must reach the
    // game as well: it is the "down 1" and "up 1" at the head of the expected list.
    const std::size_t from = server->inputPackets().size();
    x11.button(1, true);
    ASSERT_TRUE(waitUntil([&] { return m_window->pointerCaptured(); }, m_limits.media)) << "a click did not capture the pointer";
    EXPECT_TRUE(QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor)
        << "the cursor still shows over the game";
    x11.button(1, false);

    // Far past the screen's edge (1920 × 1080 here), right and up: the pointer is put back into
    // the window as it strays, so the motion keeps coming.
    constexpr int steps = 60, stepX = 40, stepY = -20;
    // A quarter of the window's shorter side: 90 pixels for 640 × 360. Steps of 40 would be 120
    // from the centre after three of them, so the pointer has to be put back again and again.
    const int margin = std::min(window->width(), window->height()) / 4;
    for (int i = 0; i < steps; ++i) {
        x11.moveBy(stepX, stepY);
        // Waiting after each step makes sure that the next one starts near the centre and cannot
        // run into the screen's edge, where motion would be lost.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QPoint at = x11.pointer() - centre;
                return std::abs(at.x()) <= margin && std::abs(at.y()) <= margin;
            },
            m_limits.media))
            << "step " << i << ": the pointer was not put back, it is at " << x11.pointer().x() << ","
            << x11.pointer().y();
    }
    const auto movedSoFar = [&] { return movedSince(*server, from); };
    // The total must be exact, 60 * 40 = 2400 to the right and 60 * 20 = 1200 up. A lost step
    // would make it smaller, and counting the jump back to the centre as motion would cancel part
    // of it.
    EXPECT_TRUE(waitUntil([&] { return movedSoFar() == std::pair(steps * stepX, steps * stepY); }, m_limits.media))
        << "the server's pointer moved by " << movedSoFar().first << "," << movedSoFar().second << " instead of "
        << steps * stepX << "," << steps * stepY;

    // The middle and right buttons, then the wheel: ten notches up and ten down in one burst,
    // far faster than a millisecond apart.
    for (unsigned int button : {2u, 3u}) {
        x11.button(button, true);
        x11.button(button, false);
    }
    // X has no wheel events in its core protocol: a notch up is a click of button 4 and a notch
    // down a click of button 5.
    for (unsigned int button : {4u, 5u})
        for (int notch = 0; notch < 10; ++notch) {
            x11.button(button, true);
            x11.button(button, false);
        }
    std::vector<std::string> expected{"down 1", "up 1", "down 2", "up 2", "down 3", "up 3"};
    // Each notch must arrive as a packet of its own, so ten notches merged into one larger step
    // would fail.
    expected.insert(expected.end(), 10, "wheel 3");
    expected.insert(expected.end(), 10, "wheel -3");
    // Leaves the mouse moves out, so the comparison is about the order among clicks and wheel
    // steps.
    const auto clicks = [&] {
        return packetsSince(*server, from, {Kind::mouseButtonDown, Kind::mouseButtonUp, Kind::mouseWheel});
    };
    const auto described = [&] {
        std::vector<std::string> seen;
        for (const auto &packet : clicks())
            seen.push_back(describeMousePacket(packet));
        return seen;
    };
    // Waits for the number only and then compares the whole list, so a failure prints everything
    // that came and not just that something was missing.
    EXPECT_TRUE(waitUntil([&] { return described().size() >= expected.size(); }, m_limits.media));
    EXPECT_EQ(described(), expected);
    const auto all = clicks();
    for (const auto &packet : all)
        EXPECT_TRUE(packet.wrapped) << "not under the protocol version the handshake announced";
    std::vector<std::uint64_t> gaps;
    // The six button packets have indexes 0 to 5 and the first wheel step has 6, so the first gap
    // lies between 7 and 6. Twenty steps give 19 gaps.
    for (std::size_t i = 7; i < all.size(); ++i) {
        EXPECT_GE(all[i].headerTimestamp, all[i - 1].headerTimestamp) << "a later wheel step was stamped earlier";
        gaps.push_back(all[i].headerTimestamp - all[i - 1].headerTimestamp);
    }
    // A gap of zero does not count, since two equal stamps cannot be told apart. The difference is
    // unsigned, so a stamp that went backwards wraps to a huge number and does not count either.
    const auto subMillisecond = std::count_if(gaps.begin(), gaps.end(), [](std::uint64_t gap) { return gap > 0 && gap < 1000; });
    std::string gapText;
    for (std::uint64_t gap : gaps)
        gapText += std::to_string(gap) + " ";
    EXPECT_GT(subMillisecond, 0) << "wheel steps sent in a burst are not told apart below a millisecond; gaps in µs: " << gapText;
    std::fprintf(stderr, "mouse: moved %d,%d; wheel burst gaps (µs): %s\n", movedSoFar().first, movedSoFar().second,
                 gapText.c_str());

    ASSERT_NO_FATAL_FAILURE(expectCtrlAltReleases(*m_window, x11, *server, QPoint(30, 0), m_limits.media));

    // The overlay (the pause menu) gives it back too.
    x11.moveTo(centre);
    x11.button(1, true);
    x11.button(1, false);
    ASSERT_TRUE(waitUntil([&] { return m_window->pointerCaptured(); }, m_limits.media)) << "a second click did not capture";
    m_window->setOverlayVisible(true);
    // Checked without a wait: the pointer has to be free by the time setOverlayVisible() returns.
    EXPECT_FALSE(m_window->pointerCaptured()) << "the overlay did not get the pointer";
    m_window->setOverlayVisible(false);
}

// The Wayland counterpart of playWithMouse(). A Wayland client cannot put the pointer back itself,
// so capture depends on the compositor's pointer lock. The mouse is driven on the X server the
// compositor runs on.
void CloudGameHarness::playWithMouseOnWayland()
{
    using Kind = DecodedInputPacket::Kind;
    ASSERT_TRUE(m_controller && m_window) << "no stream";
    const auto server = m_service->signaling().peer();
    ASSERT_TRUE(server) << "no server peer";
    ASSERT_TRUE(waitUntil([this] { return m_controller->inputReady(); }, m_limits.media)) << "no input handshake";
    ASSERT_EQ(StreamWindow::platformName(), QStringLiteral("wayland"));
    X11TestInput mouse;
    ASSERT_TRUE(mouse.available()) << "no XTest on the compositor's X server";
    QWindow *window = m_window->window();
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }, m_limits.media)) << "the stream window never got the focus";

    // The window fills the compositor's output, which starts at the X screen's corner; a move on
    // the way lets the compositor give the window the pointer before the click.
    const QPoint start(window->width() / 3, window->height() / 3);
    mouse.moveTo(start - QPoint(10, 10));
    mouse.moveTo(start);
    rtc::testing::settle(std::chrono::milliseconds(200));
    // Taken after the pause, so the two moves that led the pointer into the window are not part of
    // the sum below.
    const std::size_t from = server->inputPackets().size();
    mouse.button(1, true);
    mouse.button(1, false);
    ASSERT_TRUE(waitUntil([&] { return m_window->pointerCaptured(); }, m_limits.media)) << "a click did not capture the pointer";
    EXPECT_TRUE(m_window->pointerLocked()) << "captured without the compositor's lock";

    // Small steps that stay on the compositor's output: its X window sees them as motion.
    constexpr int steps = 12, stepX = 9, stepY = 5;
    for (int i = 0; i < steps; ++i) {
        mouse.moveBy(stepX, stepY);
        // The pause lets the compositor handle one step before the next one comes.
        rtc::testing::settle(std::chrono::milliseconds(15));
    }
    const auto movedSoFar = [&] { return movedSince(*server, from); };
    // Twelve steps of 9 and 5 must add up to exactly 108 and 60.
    EXPECT_TRUE(waitUntil([&] { return movedSoFar() == std::pair(steps * stepX, steps * stepY); }, m_limits.media))
        << "the server's pointer moved by " << movedSoFar().first << "," << movedSoFar().second << " instead of "
        << steps * stepX << "," << steps * stepY;
    const auto clicks = [&] {
        std::vector<std::string> seen;
        for (const auto &packet : packetsSince(*server, from, {Kind::mouseButtonDown, Kind::mouseButtonUp}))
            seen.push_back(describeMousePacket(packet));
        return seen;
    };
    // Read without a wait of its own, because the moves made after the click have already been
    // waited for.
    EXPECT_EQ(clicks(), (std::vector<std::string>{"down 1", "up 1"})) << "the click that captures reaches the game";
    std::fprintf(stderr, "mouse on Wayland: moved %d,%d\n", movedSoFar().first, movedSoFar().second);

    ASSERT_NO_FATAL_FAILURE(expectCtrlAltReleases(*m_window, mouse, *server, QPoint(-30, -30), m_limits.media));
}

// Fills the four slots, shows that a fifth pad is attached only when the application becomes
// active again, and then checks that the open menu gets the pad's input and the game does not. It
// needs the pad that pressButtonOnVirtualPad() left plugged in.
void CloudGameHarness::attachAFifthPadWhenTheAppComesBack()
{
    ASSERT_TRUE(m_controller && m_window && m_pad) << "no stream with a pad";
    const std::shared_ptr<InputSender> sender = m_controller->inputSender();
    ASSERT_TRUE(sender) << "no input sender";
    ASSERT_EQ(StreamWindow::platformName(), QStringLiteral("xcb")) << "switching applications needs the X server";
    QWindow *window = m_window->window();
    window->requestActivate();
    // The application must start out active, otherwise the later switch away and back would not be
    // the change under test.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, m_limits.media))
        << "the app never became active";
    const auto slots = [&] { return sender->status().controllerSlots; };

    // Three more, which together with m_pad fill all four slots.
    for (int i = 0; i < 3; ++i) {
        m_morePads.push_back(std::make_unique<test::VirtualSDLPad>());
        ASSERT_TRUE(m_morePads.back()->attached()) << "no virtual controller: " << SDL_GetError();
    }
    ASSERT_TRUE(waitUntil([&] { return slots().size() == 4; }, m_limits.media)) << slots().size() << " pads attached";
    m_morePads.push_back(std::make_unique<test::VirtualSDLPad>()); // the fifth
    // Gives the hub time to notice the pad, since a slot that is not given cannot be waited for.
    rtc::testing::settle(std::chrono::milliseconds(200));
    EXPECT_EQ(slots().size(), 4u) << "a fifth pad got a slot";

    // Slot 1 comes free; the fifth pad still waits for the app to become active.
    m_morePads.front()->unplug();
    ASSERT_TRUE(waitUntil([&] { return slots().size() == 3; }, m_limits.media)) << "the unplugged pad is still attached";
    rtc::testing::settle(std::chrono::milliseconds(200));
    EXPECT_EQ(slots().size(), 3u) << "the fifth pad was attached before the app became active";

    X11TestInput x11;
    // Taking the focus away is needed first: the pad is attached on the change to active, and an
    // application that is active already makes no such change.
    x11.focusAnotherWindow();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, m_limits.media))
        << "the app stayed active with another window focused";
    EXPECT_EQ(slots().size(), 3u);
    x11.focusWindow(window->winId());
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, m_limits.media))
        << "the app never came back";
    EXPECT_TRUE(waitUntil([&] { return slots().size() == 4; }, m_limits.media))
        << "the fifth pad was not attached when the app became active: " << slots().size() << " pads";
    auto held = slots();
    // Sorted because the order in the status need not follow the slot numbers. The result shows
    // that the fifth pad took the freed slot 1 and not a new slot 4.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<int>{0, 1, 2, 3}));

    // The menu shown and the input held, the pad drives the menu and the game sees none of it.
    const auto server = m_service->signaling().peer();
    ASSERT_TRUE(server);
    m_controller->setOverlayInputPaused(true);
    m_controller->updateInputPause();
    m_window->setOverlayVisible(true);
    // Shows that the pause has reached the sender before any button is pressed.
    ASSERT_TRUE(waitUntil([&] { return sender->status().isPaused; }, m_limits.media)) << "the overlay did not hold the input";
    rtc::testing::settle(std::chrono::milliseconds(100));
    // Counted after a short pause, so packets still on their way when the input was held are not
    // blamed on the menu.
    const std::size_t from = server->inputPackets().size();
    // Held for a few sampler ticks, as a thumb does: the pad is read once per tick.
    m_pad->setButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    rtc::testing::settle(std::chrono::milliseconds(50));
    m_pad->setButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    rtc::testing::settle(std::chrono::milliseconds(50));
    m_pad->setButton(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(waitUntil([&] { return m_window->overlayKeys().size() >= 2; }, m_limits.media))
        << m_window->overlayKeys().size() << " keys reached the menu";
    // The pad's down direction and its A button must arrive as the keys a menu understands, once
    // each and in this order.
    EXPECT_EQ(m_window->overlayKeys(), (std::vector<int>{Qt::Key_Down, Qt::Key_Return}));
    m_pad->setButton(SDL_CONTROLLER_BUTTON_A, false);
    rtc::testing::settle(std::chrono::milliseconds(100));
    // Packets may still come while the input is held, but none of them may show a pressed button.
    for (const auto &packet : gamepadPacketsSince(*server, from))
        EXPECT_EQ(packet.gamepad.buttons, 0) << "the game saw the menu being used";
    // Puts back what was changed above, so a stage that runs next finds the menu closed and the
    // input released.
    m_window->setOverlayVisible(false);
    m_controller->setOverlayInputPaused(false);
    m_controller->updateInputPause();
}

// Ends the run in order: pads out, stream closed, session stopped. The session outlives the
// stream, so disconnecting alone would not stop it.
void CloudGameHarness::leave()
{
    ASSERT_TRUE(m_session && m_orchestrator) << "no session to leave";
    m_morePads.clear();
    m_pad.reset();
    if (m_controller) {
        m_controller->disconnect();
        // The client's own state must be idle as soon as disconnect() returns, while the server
        // sees the closed connection later and is waited for.
        EXPECT_TRUE(m_controller->state() == StreamState::idle()) << m_controller->state().caseName().toStdString();
        EXPECT_TRUE(waitUntil([this] { return !m_service->signaling().clientConnected(); }, m_limits.request))
            << "the signaling connection stayed open";
    }
    // Asked for only now and not kept from the creation, so it is the handle of the session as
    // taken over when the seat was ready.
    const std::optional<SessionStopHandle> handle = m_orchestrator->ownedStopHandle();
    ASSERT_TRUE(handle) << "the orchestrator owns no session to stop";
    bool stopped = false;
    try {
        stopped = testing::runSync(m_orchestrator->stopOwnedSession(*handle), m_limits.request);
    } catch (...) {
        FAIL() << "session stop failed: " << errorDescription(std::current_exception()).toStdString();
    }
    // A stop that ends without an exception can still return false, so the result is checked on
    // its own.
    EXPECT_TRUE(stopped) << "the orchestrator does not know the session stopped";
}

} // namespace veltrana::e2e
