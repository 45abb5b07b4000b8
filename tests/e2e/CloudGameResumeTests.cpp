#include "tests/e2e/CloudGameHarness.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionAdapters.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>


namespace veltrana::e2e {
namespace {

using rtc::testing::waitUntil;

// The games view model's share, kept in memory: the last-session record and what was marked.
class RememberingGames final : public StreamGamesModel
{
public:
    std::optional<SavedSessionRecord> record;
    QStringList stopped;
    QStringList stoppedForAccount;
    int recentlyPlayed = 0;

    [[nodiscard]] std::optional<SavedSessionRecord> lastSession() const override { return record; }
    void saveLastSession(SavedSessionRecord value) override { record = value; }
    void clearLastSession() override { record.reset(); }
    void clearResumableSession() override {}
    void markSessionStopped(QString sessionId) override { stopped.append(sessionId); }
    void markSessionStoppedForAccount(QString sessionId, QString, QString) override { stoppedForAccount.append(sessionId); }
    void markRecentlyPlayed(GameInfo) override { ++recentlyPlayed; }
    [[nodiscard]] std::optional<SubscriptionInfo> subscription() const override { return std::nullopt; }
    QCoro::Task<std::optional<GameInfo>> fetchVariantStatus(GameInfo game) override { co_return game; }
    QCoro::Task<SubscriptionInfo> refreshSubscription() override { co_return SubscriptionInfo{}; }
    QCoro::Task<> refreshActiveSessions() override { co_return; }
};

// The resumable session as the games view model builds it from the saved record.
SessionInfo resumableFrom(const SavedSessionRecord &record)
{
    SessionInfo session;
    session.sessionId = record.sessionId;
    session.serverIp = record.serverIp;
    session.controlServerIp = record.controlServerIp;
    session.streamingBaseUrl = record.base;
    session.zone = record.routingZoneUrl.value_or(QString());
    session.clientId = record.clientId.value_or(QString());
    session.deviceId = record.deviceId.value_or(QString());
    return session;
}

GameInfo loopRacer()
{
    GameInfo game;
    game.id = QStringLiteral("loop-racer");
    game.title = QStringLiteral("Loop Racer");
    GameVariant variant;
    variant.id = QStringLiteral("100013311");
    variant.appId = QStringLiteral("100013311");
    game.variants.append(variant);
    game.playType = GamePlayType::readyToPlay;
    return game;
}

// Play, leave (the session stays parked for 110 s), come back: the stream screen's own roads,
// headless, against the fake service. The same server session streams again and no second one
// is created.
TEST(CloudGameResume, leavesAGameParkedAndResumesTheSameSession)
{
    FakeGFNServiceOptions options;
    options.pendingPolls = 2;
    options.pollIntervalSeconds = 0;
    options.roads.queueAdverts = true;
    CloudGameHarness game(options);
    ASSERT_NO_FATAL_FAILURE(game.signIn());
    test::prepareSDLForTests();

    StreamWindow window(320, 240);
    GFNStreamController controller(game.streamEnvironment());
    controller.attachVideoView(window.surface());
    CloudSessionCoordinator coordinator(TimeSource::system());
    // Not owned here: the harness keeps the client.
    const std::shared_ptr<CloudMatchClient> client(std::shared_ptr<void>(), &game.cloudMatch());
    const auto games = std::make_shared<RememberingGames>();
    const CloudMatchConfiguration configuration = game.cloudMatch().configuration();

    StreamViewSessionParts parts;
    parts.game = loopRacer();
    parts.settings.codec = VideoCodec::h264;
    parts.settings.fps = 30;
    parts.account = std::make_shared<AuthManagerStreamAccount>(&game.auth());
    parts.games = games;
    parts.coordinator = &coordinator;
    parts.service = std::make_shared<CloudMatchStreamSessionService>(client);
    parts.stream = std::make_shared<GFNStreamConnection>(&controller);
    parts.defaultSessionBaseURL = game.service().baseURL() + QLatin1Char('/');
    parts.serviceIdpId = QStringLiteral("fake-nvidia-idp");
    parts.adReportTransport = std::make_shared<NetworkAccessHTTPTransport>(game.service().trustStore());
    parts.sessionServerPort = configuration.sessionServerPort;
    parts.requestHeaders = [configuration](QString token, QString clientId, QString deviceId) {
        return cloudmatch::requestHeaders(configuration, token, clientId, deviceId, true);
    };
    // No regions to route a persistent-storage game by, this machine's own video capabilities, no
    // session ended unasked.
    parts.fetchServerInfo = [](QString, QString) -> QCoro::Task<GFNServerInfo> { co_return GFNServerInfo{}; };
    parts.videoCapabilities = [](ColorModePreference) { return LocalVideoCapabilities{}; };
    parts.confirmEndingSessions = [](QList<ActiveSessionInfo>) -> QCoro::Task<bool> { co_return false; };
    parts.onDismiss = [] {};
    const auto screenFor = [&](std::optional<SessionInfo> direct) {
        // Each stream screen comes with an orchestrator of its own, polling briskly here.
        parts.orchestrator = std::make_shared<SessionOrchestrator>(client, SessionOrchestrationScheduler::standard(), 0.05);
        parts.directSession = std::move(direct);
        return std::make_unique<StreamViewSession>(parts);
    };
    const auto streams = [&] {
        return waitUntil(
            [&] {
                return controller.state() == StreamState::streaming() || controller.state().is(StreamState::Case::failed);
            },
            std::chrono::seconds(30));
    };

    // Play.
    auto first = screenFor(std::nullopt);
    first->begin();
    ASSERT_TRUE(streams()) << "no stream: " << first->loadingPhaseText().toStdString();
    ASSERT_EQ(controller.state(), StreamState::streaming()) << controller.state().text().toStdString();
    ASSERT_TRUE(first->createdSession());
    const QString sessionId = first->createdSession()->sessionId;
    EXPECT_EQ(game.service().sessions().size(), 1u);
    ASSERT_TRUE(games->record);
    EXPECT_EQ(games->record->sessionId, sessionId);

    // The queued session carried an advert; the screen reports its start once.
    ASSERT_TRUE(first->createdSession());
    const QString adId = QStringLiteral("ad-") + sessionId;
    first->reportAdAction(adId, AdAction::start);
    first->reportAdAction(adId, AdAction::start);
    EXPECT_TRUE(waitUntil([&] { return !game.service().roads().adReports().isEmpty(); }, std::chrono::seconds(5)));
    testing::drainEvents(5);
    ASSERT_EQ(game.service().roads().adReports().size(), 1);
    EXPECT_EQ(game.service().roads().adReports().first().adId, adId);
    EXPECT_EQ(game.service().roads().adReports().first().adAction, 1);

    // Leave: the stream goes, the session stays parked on the lease for 110 s.
    const auto lease = coordinator.serverSession();
    ASSERT_TRUE(lease);
    controller.disconnect();
    coordinator.parkServerSession(lease->id, QDateTime::currentDateTimeUtc().addSecs(110));
    parts.orchestrator->releaseOwnership();
    first->handleDisappear();
    first.reset();
    ASSERT_TRUE(coordinator.serverSession() && coordinator.serverSession()->phase.isParked());

    // Come back to it.
    auto second = screenFor(resumableFrom(*games->record));
    second->begin();
    ASSERT_TRUE(streams()) << "no stream on resume: " << second->loadingPhaseText().toStdString();
    ASSERT_EQ(controller.state(), StreamState::streaming()) << controller.state().text().toStdString();
    ASSERT_TRUE(controller.sessionInfo());
    EXPECT_EQ(controller.sessionInfo()->sessionId, sessionId) << "another session streams";
    EXPECT_EQ(game.service().sessions().size(), 1u) << "a new session was created";
    EXPECT_FALSE(game.service().sessions().at(sessionId).deleted) << "the resumed session was deleted";
    ASSERT_TRUE(coordinator.serverSession());
    EXPECT_EQ(coordinator.serverSession()->id, lease->id) << "the parked lease was not adopted";
    EXPECT_TRUE(coordinator.serverSession()->phase.isActive());

    // End: the screen closes at once, the session ends behind it.
    second->endSession();
    const auto cleanup = *second->backgroundCleanup();
    second.reset();
    EXPECT_TRUE(waitUntil([&] { return cleanup.isDone(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(game.service().sessions().at(sessionId).deleted);
    // Once by the lease's end action for the account, once by the clean-up behind the screen.
    EXPECT_EQ(games->stoppedForAccount, QStringList{sessionId});
    EXPECT_EQ(games->stopped, QStringList{sessionId});
}

} // namespace
} // namespace veltrana::e2e
