/*
 * Plays one session through the stream screen in a real window, with a fake service as the server
 * and the session, stream and screen objects wired together by hand. State flows from the fake
 * through the session and its backend into the screen's model, whose strings the test polls; keys
 * and clicks go the other way, through the window. Several parts reach each other by raw pointer
 * or reference, so the order of the local declarations matters. Each stage starts from the state
 * the stage before it left.
 */
#include "tests/e2e/CloudGameHarness.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionAdapters.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include <QDir>
#include <QQuickWindow>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <algorithm>

// A statically linked QML module is only usable when its plugin is referenced from the binary,
// which these macros do. They stand outside the namespace because they declare symbols at global
// scope.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)


namespace veltrana::e2e {
namespace {

using rtc::testing::waitUntil;

// The games view model's share, in memory.
class ScreenGames final : public StreamGamesModel
{
public:
    // Empty until a session is saved. Only the next three methods touch it; clearResumableSession
    // leaves it as it is.
    std::optional<SavedSessionRecord> record;
    [[nodiscard]] std::optional<SavedSessionRecord> lastSession() const override { return record; }
    void saveLastSession(SavedSessionRecord value) override { record = value; }
    void clearLastSession() override { record.reset(); }
    void clearResumableSession() override {}
    void markSessionStopped(QString) override {}
    void markSessionStoppedForAccount(QString, QString, QString) override {}
    void markRecentlyPlayed(GameInfo) override {}
    [[nodiscard]] std::optional<SubscriptionInfo> subscription() const override
    {
        SubscriptionInfo membership;
        membership.membershipTier = QStringLiteral("PERFORMANCE");
        // The pause menu is later expected to show this as "1h 35m remaining": 95 = 60 + 35.
        membership.remainingMinutes = 95;
        return membership;
    }
    // These tasks finish without suspending, so nothing that awaits them is held up. The game
    // comes back unchanged, while the refreshed subscription is a default one and not the
    // membership above.
    QCoro::Task<std::optional<GameInfo>> fetchVariantStatus(GameInfo game) override { co_return game; }
    QCoro::Task<SubscriptionInfo> refreshSubscription() override { co_return SubscriptionInfo{}; }
    QCoro::Task<> refreshActiveSessions() override { co_return; }
};

QString screenshotFolder()
{
    // A variable that is set but empty counts as unset, since only emptiness is tested. A folder
    // that could not be made shows up later as failed saves.
    const QString fromEnvironment = qEnvironmentVariable("VELTRANA_SCREENSHOT_DIR");
    const QString folder = fromEnvironment.isEmpty() ? QStringLiteral(VELTRANA_E2E_SCREENSHOT_DIR) : fromEnvironment;
    QDir().mkpath(folder);
    return folder;
}

// Pixels of the test pattern's solid green band: the decoded video is on screen.
int greenBandPixels(const QImage &image)
{
    // Looks at every second pixel both ways, so the count is about a quarter of the band's area:
    // 200 counted pixels stand for some 800 on screen. The limits leave room for colours shifted
    // by video coding, so (20, 230, 15) still counts. A null image has no rows and gives 0.
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() >= 200 && c.red() <= 60 && c.blue() <= 60)
                ++count;
        }
    }
    return count;
}

// Play a game through the stream screen itself, in a real window on the test display: the queue,
// the loading steps, the video, the pause menu opened with the keyboard chord, and the end the
// server announces. Each step is checked for its key element and saved as a screenshot.
TEST(CloudGameScreen, showsQueueLoadingVideoPauseMenuAndTheEnd)
{
    if (StreamWindow::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the video needs a real window on the test display";
    FakeGFNServiceOptions options;
    options.pendingPolls = 2;
    options.pollIntervalSeconds = 0;
    options.roads.queueAdverts = true;
    CloudGameHarness game(options);
    // A fatal assertion inside a helper returns only from that helper; the wrapper is what stops
    // this test as well.
    ASSERT_NO_FATAL_FAILURE(game.signIn());
    test::prepareSDLForTests();

    // The controller and the coordinator are handed on as raw pointers, so they are declared
    // before the screen and destroyed after it.
    GFNStreamController controller(game.streamEnvironment());
    CloudSessionCoordinator coordinator(TimeSource::system());
    // An aliasing pointer with an empty owner: it points at the harness's client but deletes
    // nothing when the last copy goes. The harness therefore has to outlive every copy.
    const std::shared_ptr<CloudMatchClient> client(std::shared_ptr<void>(), &game.cloudMatch());
    const CloudMatchConfiguration configuration = game.cloudMatch().configuration();
    // Written through a reference by onDismiss, so it too must outlive the screen.
    bool dismissed = false;

    StreamViewSessionParts parts;
    parts.game.id = QStringLiteral("loop-racer");
    parts.game.title = QStringLiteral("Loop Racer");
    GameVariant variant;
    variant.id = QStringLiteral("100013311");
    variant.appId = variant.id;
    parts.game.variants.append(variant);
    parts.game.playType = GamePlayType::readyToPlay;
    parts.game.supportedFeatures = QList<GameFeature>{GameFeature::rtx};
    parts.settings.codec = VideoCodec::h264;
    parts.settings.fps = 30;
    parts.account = std::make_shared<AuthManagerStreamAccount>(&game.auth());
    parts.games = std::make_shared<ScreenGames>();
    parts.coordinator = &coordinator;
    parts.service = std::make_shared<CloudMatchStreamSessionService>(client);
    parts.stream = std::make_shared<GFNStreamConnection>(&controller);
    // Polls slow enough for the queue to be seen on screen.
    parts.orchestrator = std::make_shared<SessionOrchestrator>(client, SessionOrchestrationScheduler::standard(), 0.4);
    parts.defaultSessionBaseURL = game.service().baseURL() + QLatin1Char('/');
    parts.serviceIdpId = QStringLiteral("fake-nvidia-idp");
    parts.adReportTransport = std::make_shared<NetworkAccessHTTPTransport>(game.service().trustStore());
    parts.sessionServerPort = configuration.sessionServerPort;
    // The configuration is captured by value, so the callback does not depend on the local
    // variable.
    parts.requestHeaders = [configuration](QString token, QString clientId, QString deviceId) {
        return cloudmatch::requestHeaders(configuration, token, clientId, deviceId, true);
    };
    // No regions to route a persistent-storage game by, this machine's own video capabilities, no
    // session ended unasked.
    parts.fetchServerInfo = [](QString, QString) -> QCoro::Task<GFNServerInfo> { co_return GFNServerInfo{}; };
    parts.videoCapabilities = [](ColorModePreference) { return LocalVideoCapabilities{}; };
    parts.confirmEndingSessions = [](QList<ActiveSessionInfo>) -> QCoro::Task<bool> { co_return false; };
    parts.onDismiss = [&] { dismissed = true; };

    // Ownership is nested by moves: the screen takes the model, the model the backend, the backend
    // the session. Both local pointers are empty afterwards, so later steps go through
    // screen.model(). The backend and the stream connection in parts get the same controller and
    // so act on one stream.
    auto backend = std::make_unique<StreamScreenSessionBackend>(std::make_unique<StreamViewSession>(parts), &controller);
    auto model = std::make_unique<StreamScreenModel>(std::move(backend));
    StreamScreenPresenter screen(std::move(model), StreamScreenPresenter::Options{false, QSize(960, 540)});
    // Read before the screen is opened, so that errors are reported with their own text and not as
    // a missing item later on.
    ASSERT_TRUE(screen.errors().isEmpty()) << screen.errors().join(u'\n').toStdString();
    const QString folder = screenshotFolder();
    // A failed save is recorded without ending the test. ASSERT could not be used here in any
    // case, as it needs a function that returns void.
    const auto snap = [&](const QString &name) {
        const QImage image = screen.view().grabWindow();
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name)) << name.toStdString();
        return image;
    };
    // A missing item counts as not shown, so the helper can also check for absence. isVisible() is
    // false as well when a parent item is hidden.
    const auto shown = [&](const QString &name) {
        QQuickItem *item = screen.find(name);
        return item && item->isVisible();
    };

    ASSERT_TRUE(screen.open());
    // Opening only asks for the window; the display server exposes it later, and grabs and input
    // need it exposed.
    ASSERT_TRUE(waitUntil([&] { return screen.view().isExposed(); }, std::chrono::seconds(5)));

    // Queue.
    ASSERT_TRUE(waitUntil([&] { return screen.model().loadingPhase() == QLatin1String("inQueue"); },
                          std::chrono::seconds(15)))
        << "never queued: " << screen.model().loadingPhaseText().toStdString();
    // The queued session carries an advert: its slot shows while the queue lasts.
    EXPECT_TRUE(waitUntil([&] { return screen.model().showsAdvert() || screen.model().loadingPhase() != QLatin1String("inQueue"); },
                          std::chrono::seconds(10)));
    // The wait above also ends when the queue does, so this check tells an advert from a queue
    // that passed without one.
    EXPECT_TRUE(screen.model().showsAdvert()) << "no advert slot while queued";
    testing::drainEvents(5);
    snap(QStringLiteral("1-queue.png"));
    EXPECT_TRUE(screen.model().loadingPhaseText().startsWith(QLatin1String("In queue")))
        << screen.model().loadingPhaseText().toStdString();
    EXPECT_TRUE(shown(QStringLiteral("stream.loading.progress")));
    EXPECT_TRUE(shown(QStringLiteral("stream.loading.title")));
    EXPECT_TRUE(shown(QStringLiteral("stream.loading.badge.RTX")));

    // Loading past the queue.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Either sign will do: a later phase, or a state other than idle. A fast session may
            // start streaming between two looks, and its loading phases would then never be seen.
            const QString phase = screen.model().loadingPhase();
            return (phase != QLatin1String("inQueue") && phase != QLatin1String("finding"))
                || screen.model().state() != QLatin1String("idle");
        },
        std::chrono::seconds(20)));
    testing::drainEvents(3);
    snap(QStringLiteral("2-loading.png"));
    // Streaming may already have begun by now, and then the loading title is rightly gone.
    EXPECT_TRUE(shown(QStringLiteral("stream.loading.title")) || screen.model().state() == QLatin1String("streaming"));
    // Taken while loading but checked only after streaming is confirmed, so a failed session is
    // reported first, with its failure text.
    const double progressSeen = screen.model().progress()->progress();

    // Streaming, with the video on screen.
    ASSERT_TRUE(waitUntil([&] { return screen.model().state() == QLatin1String("streaming")
                                    || screen.model().state() == QLatin1String("failed"); },
                          std::chrono::seconds(30)));
    // The wait also accepts "failed", which ends it at once instead of after 30 seconds; this line
    // then tells the two outcomes apart.
    ASSERT_EQ(screen.model().state(), QStringLiteral("streaming")) << screen.model().failureText().toStdString();
    EXPECT_GT(progressSeen, 0.0);
    int green = 0;
    QImage streaming;
    // The state can change before the first picture is drawn, so each look grabs the window
    // afresh. The last image and count are kept outside the lambda for the saved file and the
    // failure message.
    EXPECT_TRUE(waitUntil(
        [&] {
            streaming = screen.view().grabWindow();
            green = greenBandPixels(streaming);
            return green > 200;
        },
        std::chrono::seconds(15)))
        << "the video's band is not on screen (" << green << " pixels)";
    streaming.save(folder + QStringLiteral("/3-streaming.png"));
    // Fatal, because the next line dereferences the item.
    ASSERT_TRUE(screen.find(QStringLiteral("stream.video")));
    EXPECT_TRUE(screen.find(QStringLiteral("stream.video"))->hasActiveFocus()) << "the game does not get the keys";

    // The pause menu, opened with the keyboard's Menu key on the video.
    QTest::keyClick(&screen.view(), Qt::Key_Menu);
    EXPECT_TRUE(waitUntil([&] { return screen.model().overlay() == QLatin1String("pauseMenu"); }, std::chrono::seconds(5)));
    // The menu slides in from the leading edge.
    EXPECT_TRUE(waitUntil([&] { return screen.find(QStringLiteral("stream.pause"))->x() == 0; }, std::chrono::seconds(2)));
    testing::drainEvents(5);
    snap(QStringLiteral("4-pause-menu.png"));
    EXPECT_TRUE(shown(QStringLiteral("stream.pause.resume")));
    EXPECT_TRUE(shown(QStringLiteral("stream.pause.end-session")));
    EXPECT_EQ(screen.model().remainingTimeText(), QStringLiteral("1h 35m remaining"));
    EXPECT_TRUE(controller.overlayInputPaused()) << "the game still gets input under the menu";
    QTest::keyClick(&screen.view(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return screen.model().overlay() == QLatin1String("none"); }, std::chrono::seconds(5)));
    // Closing the menu must lift the pause again, or the game would stay without input.
    EXPECT_FALSE(controller.overlayInputPaused());

    // The server ends the session.
    game.service().signaling().peer()->sendOnControlChannel("{\"exitMessage\":{\"reason\":\"done\"}}");
    ASSERT_TRUE(waitUntil([&] { return screen.model().state() == QLatin1String("sessionEnded"); }, std::chrono::seconds(10)));
    testing::drainEvents(5);
    snap(QStringLiteral("5-ended.png"));
    EXPECT_TRUE(shown(QStringLiteral("stream.panel.exit")));
    EXPECT_FALSE(shown(QStringLiteral("stream.video")));

    // Exit ends the session on the server and closes the screen.
    QQuickItem *exit = screen.find(QStringLiteral("stream.panel.exit"));
    ASSERT_TRUE(exit);
    // mouseClick takes window coordinates. In a 100 by 40 button the centre is (50, 20) in its own
    // space, and mapToScene adds the offsets of its parents.
    const QPointF centre = exit->mapToScene(QPointF(exit->width() / 2, exit->height() / 2));
    QTest::mouseClick(&screen.view(), Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(waitUntil([&] { return dismissed; }, std::chrono::seconds(5)));
    // Waited for apart from the dismissal, because the request to the server may finish after the
    // screen has closed. Deleted sessions keep their entry with a flag set.
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(game.service().sessions().begin(), game.service().sessions().end(),
                               [](const auto &entry) { return entry.second.deleted; });
        },
        std::chrono::seconds(20)))
        << "the ended session was not deleted";
}

} // namespace
} // namespace veltrana::e2e
