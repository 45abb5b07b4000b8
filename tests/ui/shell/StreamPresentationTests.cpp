/*
 * Drives the stream presentation through the main tab state: a play request opens a stream screen
 * with its own session client, and a dismissal, a window close or end() takes it away. The fixture
 * builds the presentation's parts around fake transports and an account on a standing clock, then
 * reads the recorded requests to see what a session was asked for. The tests cover the service
 * address, frame rate, audio format, HDR badge, required hooks and the links from the screen back
 * to the app. Accounts are set up before the parts are made, and pending events are drained after
 * a dismissal.
 */
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/session/GFNServerInfo.h"
#include "VeltranaPhone/gfn/stream/StreamMediaAdapters.h"
#include "VeltranaPhone/ui/shell/PhoneMetrics.h"
#include "VeltranaPhone/ui/shell/StreamPresentation.h"
#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"
#include "VeltranaPhone/ui/stream/overlay/TouchControlsFactory.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/ui/shell/MainTabFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickView>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// Static QML plugins have to be imported by name, or the linker leaves them out and the screen's
// QML imports do not resolve.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)

namespace veltrana {
namespace {

using testing::game;
using testing::processEventsUntil;

// Counts the taps it is asked for.
struct CountedTaps final : ImpactFeedback
{
    int taps = 0;
    void impactOccurred() override { ++taps; }
};

class StreamPresenting : public testing::MainTabFixture
{
protected:
    // Every required hook set: a signed-out account unless a test signed one in, no server
    // information, the controller's parts and the memory phase's hooks doing nothing.
    StreamPresentation::Parts parts()
    {
        StreamPresentation::Parts parts;
        // The parts keep a raw pointer to the account manager. A test that wants a signed-in
        // account must call signIn() first, because a later call would replace the manager the
        // parts point to.
        if (!auth)
            makeAuth(std::nullopt);
        parts.auth = auth.get();
        parts.account = &account;
        parts.coordinator = &coordinator;
        parts.settingsPath = folder.filePath(QStringLiteral("gfn-auth.ini"));
        // Each call makes a new transport and keeps a reference to it here. The tests can
        // therefore count the session clients and read their requests even after a presentation
        // has closed.
        parts.makeEphemeralTransport = [this] {
            auto transport = std::make_shared<testing::FakeHTTPTransport>();
            transports.push_back(transport);
            return transport;
        };
        parts.deviceId = [] { return QStringLiteral("DEVICE-1"); };
        // Reads the field when called, not when the parts are made, so a test can change the
        // channel count in between.
        parts.maximumOutputChannels = [this] { return outputChannels; };
        parts.fetchServerInfo = [](QString, QString) -> QCoro::Task<GFNServerInfo> { co_return GFNServerInfo{}; };
        parts.streamEnvironment = [] { return defaultStreamEnvironment(); };
        parts.controllerPreferences = std::make_shared<InMemoryPreferencesStore>();
        parts.controllerMotion = std::make_shared<FakeMotionSource>();
        parts.controllerHaptics = std::make_shared<CountedTaps>();
        parts.streamDidStartStreaming = [] {};
        parts.streamDidStopStreaming = [] {};
        parts.fullScreen = false;
        parts.windowSize = QSize(640, 360);
        return parts;
    }

    // An account signed in through `provider`, as the app restores one at start: its token
    // valid for an hour on a clock that stands still, so nothing is renewed.
    AuthManager &signIn(const LoginProvider &provider)
    {
        AuthSession session;
        session.provider = provider;
        session.tokens.accessToken = QStringLiteral("access-token");
        session.tokens.refreshToken = QStringLiteral("refresh-token");
        // Counted from the same standing clock the manager uses, so the token stays an hour from
        // expiry however long the test runs.
        session.tokens.expiresAt = authClock.now().addSecs(3600);
        session.user.userId = QStringLiteral("user");
        return makeAuth(session);
    }

    AuthManager &makeAuth(std::optional<AuthSession> session)
    {
        AuthManagerParts authParts;
        // Nothing renews in the background here.
        authParts.backgroundScheduler = {[](const QString &) {}, [](const QString &, const QDateTime &) {}};
        // No session here means a signed-out account.
        authParts.session = std::move(session);
        authParts.makeAPI = []() -> std::shared_ptr<NVIDIAAuthAPIClient> { return nullptr; };
        authParts.persistence = store;
        authParts.time = authClock.timeSource();
        authParts.builtInProvider = LoginProvider{QStringLiteral("built-in-idp"), QStringLiteral("NVIDIA"),
                                                  QStringLiteral("NVIDIA"), QStringLiteral("https://gfn-service.example/"), 0};
        auth = std::make_unique<AuthManager>(std::move(authParts));
        return *auth;
    }

    // The first request that creates a session, from any presentation's session client.
    [[nodiscard]] std::optional<HTTPRequest> sessionCreation() const
    {
        // Goes through the transports in the order they were made and returns the first match. A
        // test that plays several streams has to clear the list to see a later one's request.
        for (const auto &transport : transports)
            for (const auto &sent : transport->sent())
                if (sent.request.method == "POST" && sent.request.url.path().endsWith(QLatin1String("/v2/session")))
                    return sent.request;
        return std::nullopt;
    }

    void TearDown() override
    {
        // Ends the account's pending work first and then drains the loop, so that no coroutine
        // resumes once the fixture's members are gone.
        if (auth)
            auth->cancelAllAuthWork();
        testing::drainEvents();
    }

    std::vector<std::shared_ptr<testing::FakeHTTPTransport>> transports;
    int outputChannels = 2;
    VirtualClock authClock;
    // Declared after the clock whose time source it uses, so it is destroyed first.
    std::unique_ptr<AuthManager> auth;
};

// A partner's identity provider names its own streaming service in discovery, outside the
// configured domain. A member signed in through it starts a stream there, with the frame rate the
// settings' rules allow rather than the one stored.
TEST_F(StreamPresenting, APartnersMemberStartsAtTheDiscoveredServiceWithAnAllowedFrameRate)
{
    // The host differs from that of the built-in provider, so a request to it can only come from
    // the signed-in provider's own address.
    const QString partnerService = QStringLiteral("https://play.partner-cloud.example/");
    signIn(LoginProvider{QStringLiteral("partner-idp"), QStringLiteral("PARTNER"), QStringLiteral("Partner"),
                         partnerService, 1});
    PhoneMainTabState tabs(services.get(), false);
    // 120 fps chosen on a faster screen; this one draws 60, and no membership is loaded.
    StreamSettings stored = tabs.games()->streamSettings();
    stored.fps = 120;
    tabs.games()->setStreamSettings(stored);
    // Storing does not lower the value. The limit to 60 seen further down is therefore applied
    // when the stream starts.
    ASSERT_EQ(tabs.games()->streamSettings().fps, 120);

    StreamPresentation::Parts made = parts();
    made.auth = auth.get();
    // Holds a pointer to the tabs and is declared after them, so it goes first.
    StreamPresentation presentation(&tabs, std::move(made));
    tabs.play(game(QStringLiteral("partner-game"), {QStringLiteral("7")}));
    ASSERT_NE(presentation.screen(), nullptr);
    // The screen is there as soon as play() returns, but the session request is sent later from
    // the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return sessionCreation().has_value(); }, std::chrono::seconds(5)))
        << "no session was asked for";

    const HTTPRequest created = *sessionCreation();
    EXPECT_EQ(created.url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(created.url.host(), QStringLiteral("play.partner-cloud.example")) << "not the service discovery named";
    // The token is that of the signed-in account, so the request was made in the member's name.
    EXPECT_TRUE(created.header("Authorization").endsWith("access-token"));
    const QJsonObject data =
        QJsonDocument::fromJson(created.body).object().value(QStringLiteral("sessionRequestData")).toObject();
    const QJsonObject monitor = data.value(QStringLiteral("clientRequestMonitorSettings")).toArray().at(0).toObject();
    // 120 was stored and 60 is sent, while the next check finds the stored value unchanged.
    EXPECT_EQ(monitor.value(QStringLiteral("framesPerSecond")).toInt(), 60);
    EXPECT_EQ(tabs.games()->streamSettings().fps, 120) << "what the user chose stays stored";

    tabs.streamDidDismiss();
    testing::drainEvents();
}

// "Automatic" asks the service for what the audio output plays: 5.1 from six channels up, stereo
// below; the count is read from the output when the session is asked for.
TEST_F(StreamPresenting, AnAutomaticAudioFormatAsksForTheChannelsTheOutputHas)
{
    signIn(LoginProvider{QStringLiteral("built-in-idp"), QStringLiteral("NVIDIA"), QStringLiteral("NVIDIA"),
                         QStringLiteral("https://gfn-service.example/"), 0});
    // Eight channels ask for the same as six, and one channel for the same as two: the request
    // knows only the modes 2 and 6.
    const struct
    {
        int outputChannels;
        int audioMode;
        qint64 surroundAudioInfo;
    } cases[] = {{1, 2, 0}, {2, 2, 0}, {6, 6, 4128774}, {8, 6, 4128774}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outputChannels);
        // Without this, sessionCreation() would keep finding the first round's request and each
        // later row would be checked against it.
        transports.clear();
        outputChannels = c.outputChannels;
        PhoneMainTabState tabs(services.get(), false);
        StreamSettings settings = tabs.games()->streamSettings();
        settings.audioFormat = AudioFormatPreference::automatic;
        tabs.games()->setStreamSettings(settings);
        StreamPresentation presentation(&tabs, parts());
        tabs.play(game(QStringLiteral("loud-game"), {QStringLiteral("7")}));
        ASSERT_TRUE(processEventsUntil([&] { return sessionCreation().has_value(); }, std::chrono::seconds(5)))
            << "no session was asked for";
        // The request carries the audio choice in three places: audioMode, surroundAudioInfo and
        // an entry in the metadata list.
        const QJsonObject data = QJsonDocument::fromJson(sessionCreation()->body)
                                     .object()
                                     .value(QStringLiteral("sessionRequestData"))
                                     .toObject();
        EXPECT_EQ(data.value(QStringLiteral("audioMode")).toInt(), c.audioMode);
        EXPECT_EQ(data.value(QStringLiteral("surroundAudioInfo")).toInteger(), c.surroundAudioInfo);
        // The metadata entry shares its key with the numeric field but holds the channel count as
        // text. With six channels the field is 4128774 and the entry is "6".
        QString metaChannels;
        for (const QJsonValue &entry : data.value(QStringLiteral("metaData")).toArray())
            if (entry.toObject().value(QStringLiteral("key")).toString() == QLatin1String("surroundAudioInfo"))
                metaChannels = entry.toObject().value(QStringLiteral("value")).toString();
        EXPECT_EQ(metaChannels, QString::number(c.audioMode));
        // Closes this round's stream before the tabs and the presentation go out of scope, so the
        // next row starts with nothing presented.
        tabs.streamDidDismiss();
        testing::drainEvents();
    }
}

// Each required hook of the presentation, left out, stops it from being built, naming the hook.
TEST_F(StreamPresenting, APresentationWithoutARequiredHookIsRefusedByName)
{
    // The complete set is checked first. Each row then clears one hook in a copy of it, so the
    // error has exactly one name to report.
    const StreamPresentation::Parts complete = parts();
    EXPECT_TRUE(complete.requiredHooks().isComplete()) << complete.requiredHooks().missing().join(u' ').toStdString();
    const struct
    {
        const char *hook;
        std::function<void(StreamPresentation::Parts &)> clear;
    } cases[] = {
        {"maximumOutputChannels", [](auto &p) { p.maximumOutputChannels = nullptr; }},
        {"fetchServerInfo", [](auto &p) { p.fetchServerInfo = nullptr; }},
        {"streamEnvironment", [](auto &p) { p.streamEnvironment = nullptr; }},
        {"controllerMotion", [](auto &p) { p.controllerMotion = nullptr; }},
        {"streamDidStopStreaming", [](auto &p) { p.streamDidStopStreaming = nullptr; }},
    };
    PhoneMainTabState tabs(services.get(), false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hook);
        StreamPresentation::Parts missing = complete;
        c.clear(missing);
        // The constructor is expected to throw, so the line after it is reached only when the
        // missing hook went unnoticed.
        try {
            StreamPresentation presentation(&tabs, std::move(missing));
            ADD_FAILURE() << "built without its hook";
        } catch (const MissingHookError &error) {
            // The list holds the qualified name, for example
            // "StreamPresentation::Parts::fetchServerInfo", while the message only has to contain
            // the hook's own name.
            EXPECT_EQ(error.hooks(), QStringList{QStringLiteral("StreamPresentation::Parts::") + QLatin1String(c.hook)});
            EXPECT_NE(std::string(error.what()).find(c.hook), std::string::npos);
        }
    }
}

// Plays two games one after the other and checks what belongs to a single stream: its screen,
// title and transport. It also checks the orientation mask, which is shared by the whole process
// and must return to the phone's default in between.
TEST_F(StreamPresenting, EachRequestGetsAScreenAndASessionClientOfItsOwnAndClosingReturnsToBrowsing)
{
    PhoneMainTabState tabs(services.get(), false);
    StreamPresentation presentation(&tabs, parts());
    EXPECT_EQ(presentation.screen(), nullptr);

    tabs.play(game(QStringLiteral("first"), {QStringLiteral("1")}));
    StreamScreenPresenter *first = presentation.screen();
    ASSERT_NE(first, nullptr);
    // Errors collected while the screen's QML was loading would show here, so a broken import
    // fails with its text.
    EXPECT_TRUE(first->errors().isEmpty()) << first->errors().join(u'\n').toStdString();
    EXPECT_EQ(first->model().property("gameTitle").toString(), QStringLiteral("first"));
    EXPECT_EQ(OrientationMask::current(), OrientationMask::streamLock);
    EXPECT_EQ(transports.size(), 1u);

    // The screen's own dismissal clears the request; the presentation closes.
    tabs.streamDidDismiss();
    // The screen is gone as soon as the dismissal returns, so the pointer taken above must not be
    // used from here on.
    EXPECT_EQ(presentation.screen(), nullptr);
    EXPECT_EQ(OrientationMask::current(), OrientationMask::phoneDefault);
    EXPECT_FALSE(tabs.presentsStream());
    // Lets the first stream's remaining work end before the second one starts.
    testing::drainEvents();

    tabs.play(game(QStringLiteral("second"), {QStringLiteral("2")}));
    ASSERT_NE(presentation.screen(), nullptr);
    // Counts the presentations made so far, not the open ones: one has closed, and the count is
    // still 2.
    EXPECT_EQ(presentation.presentations(), 2);
    EXPECT_EQ(transports.size(), 2u) << "a second stream gets a session client of its own";
    EXPECT_NE(transports[0], transports[1]);
    EXPECT_EQ(presentation.screen()->model().property("gameTitle").toString(), QStringLiteral("second"));
    tabs.streamDidDismiss();
    testing::drainEvents();
}

// A window manager may close the game's window at any time (Alt+F4, the title bar): that is the
// player leaving the game. The window is not just hidden with the stream going on behind it; the
// screen leaves, the presentation ends, and the next play starts the one stream there is.
TEST_F(StreamPresenting, AWindowManagersCloseLeavesTheGameAndTheNextPlayIsTheOnlyStream)
{
    PhoneMainTabState tabs(services.get(), false);
    StreamPresentation presentation(&tabs, parts());
    tabs.play(game(QStringLiteral("first"), {QStringLiteral("1")}));
    // Valid only until the close has been carried out; afterwards the test asks the presentation
    // for its screen.
    StreamScreenPresenter *screen = presentation.screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->view().isVisible());

    // Through the platform window, as the window manager's WM_DELETE_WINDOW arrives.
    EXPECT_FALSE(screen->view().close()) << "the window went before the screen had left";
    // The refused close is counted as a request. The screen then leaves by itself through the
    // event loop, which is why the test waits below.
    EXPECT_EQ(screen->closeRequests(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return presentation.screen() == nullptr; }, std::chrono::seconds(5)))
        << "the close left the stream presented";
    EXPECT_FALSE(tabs.presentsStream());
    EXPECT_EQ(OrientationMask::current(), OrientationMask::phoneDefault);
    testing::drainEvents();

    tabs.play(game(QStringLiteral("second"), {QStringLiteral("2")}));
    ASSERT_NE(presentation.screen(), nullptr);
    // Two plays make two presentations, so the closed one was neither reused nor started again.
    EXPECT_EQ(presentation.presentations(), 2);
    // The app's own close, once the main window has gone, ends what is presented.
    presentation.end();
    // end() takes the screen away at once, without waiting for the event loop, and the drain
    // afterwards must not open another.
    EXPECT_EQ(presentation.screen(), nullptr);
    testing::drainEvents();
    EXPECT_EQ(presentation.presentations(), 2);
}

// The loading screen's HDR badge stands for a stream this machine can decode and show in HDR;
// the presentation's capabilities decide it, and without them this machine's own probe does.
TEST_F(StreamPresenting, TheHDRBadgeFollowsTheMachinesVideoCapabilities)
{
    // The game offers HDR and the membership is Ultimate in all three runs, so only the machine's
    // capabilities can change the badge.
    GameInfo hdrGame = game(QStringLiteral("hdr-game"), {QStringLiteral("1")});
    hdrGame.supportedFeatures = QList<GameFeature>{GameFeature::hdr};
    SubscriptionInfo ultimate;
    ultimate.membershipTier = QStringLiteral("ULTIMATE");
    // The answers have to be in place before appear(), which starts the loading that asks for
    // them.
    catalog->catalog.answerAlways({hdrGame});
    catalog->library.answerAlways({});
    sessions->replies.answerAlways({});
    membership->serverIds.answerAlways(QStringLiteral("VPC"));
    membership->subscriptions.answerAlways(ultimate);
    PhoneMainTabState tabs(services.get(), true);
    tabs.appear();
    // The membership arrives asynchronously. Playing before it is there would test the badge
    // without a subscription.
    ASSERT_TRUE(processEventsUntil([&] { return tabs.games()->subscription().has_value(); }, std::chrono::seconds(5)));

    LocalVideoCapabilities hdrMachine;
    hdrMachine.supportsHardware10BitDecode = true;
    hdrMachine.supportsHDRRendering = hdrMachine.displaySupportsHDR = true;
    QList<ColorModePreference> asked;
    // Builds a presentation with the given capabilities, plays the game and returns the badges.
    // They are read before the dismissal because the model goes away with the screen.
    const auto badgesWith = [&](std::function<LocalVideoCapabilities(ColorModePreference)> capabilities) {
        StreamPresentation::Parts withCapabilities = parts();
        withCapabilities.videoCapabilities = std::move(capabilities);
        StreamPresentation presentation(&tabs, std::move(withCapabilities));
        tabs.play(hdrGame);
        const QStringList badges = presentation.screen() ? presentation.screen()->model().loadingBadges() : QStringList();
        tabs.streamDidDismiss();
        testing::drainEvents();
        return badges;
    };
    EXPECT_EQ(badgesWith([&](ColorModePreference preference) {
                  asked.append(preference);
                  return hdrMachine;
              }),
              QStringList{QStringLiteral("HDR")});
    // Looks for the preference among those asked, so the presentation may ask more than once.
    EXPECT_TRUE(asked.contains(ColorModePreference::preferSDR10));
    EXPECT_EQ(badgesWith([](ColorModePreference) { return LocalVideoCapabilities{}; }), QStringList());
    // No screen here reports HDR, so this machine never earns the badge.
    EXPECT_EQ(badgesWith(nullptr), QStringList());
}

TEST_F(StreamPresenting, TheGamesModelKeepsTheStreamsLastSession)
{
    PhoneMainTabState tabs(services.get(), false);
    GamesViewModelStreamGames games(tabs.games(), &account);
    EXPECT_FALSE(games.lastSession());
    // Every field gets a value of its own, so a field that is lost or swapped on the way makes the
    // comparison of the whole record fail.
    SavedSessionRecord record;
    record.sessionId = QStringLiteral("s-1");
    record.serverIp = QStringLiteral("10.0.0.1");
    record.controlServerIp = QStringLiteral("10.0.0.2");
    record.appId = QStringLiteral("100");
    record.base = QStringLiteral("https://session.example/");
    record.routingZoneUrl = QStringLiteral("https://zone.example/");
    record.clientId = QStringLiteral("client");
    record.deviceId = QStringLiteral("device");
    // A fixed UTC time keeps the record the same on each run and in each time zone.
    record.createdAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    record.sessionStartedAt = record.createdAt.addSecs(30);
    record.idpId = QStringLiteral("idp");
    record.userId = QStringLiteral("user");
    games.saveLastSession(record);
    EXPECT_EQ(games.lastSession(), record);
    games.clearLastSession();
    EXPECT_FALSE(games.lastSession());

    games.markRecentlyPlayed(game(QStringLiteral("played"), {}));
    // The latest game comes first. With an empty list value(0) gives an empty string, so the check
    // fails instead of reading past the end.
    EXPECT_EQ(tabs.games()->recentlyPlayedIds().value(0), QStringLiteral("played"));
}

// Follows the links from the screen back to the app by calling the backend's hooks and the
// session's question directly. No stream has to play for this.
TEST_F(StreamPresenting, TheScreenReachesTheMemoryPhaseTheStatisticsSettingTheSessionQuestionAndTheControllerParts)
{
    PhoneMainTabState tabs(services.get(), false);
    QStringList memory;
    // The test keeps its own references to the motion source and the feedback, so that it can look
    // at them after the presentation has taken the parts.
    auto motion = std::make_shared<FakeMotionSource>();
    auto haptics = std::make_shared<CountedTaps>();
    StreamPresentation::Parts made = parts();
    made.streamDidStartStreaming = [&] { memory << QStringLiteral("start"); };
    made.streamDidStopStreaming = [&] { memory << QStringLiteral("stop"); };
    made.controllerMotion = motion;
    made.controllerHaptics = haptics;
    made.controllerPreferences = std::make_shared<InMemoryPreferencesStore>();
    made.controllerLayoutsDirectory = folder.filePath(QStringLiteral("Layouts"));
    StreamPresentation presentation(&tabs, std::move(made));
    tabs.play(game(QStringLiteral("first"), {QStringLiteral("1")}));
    ASSERT_NE(presentation.screen(), nullptr);
    StreamScreenModel &model = presentation.screen()->model();
    // The model exposes its backend through a base type. The hooks and the session are reached
    // only through the concrete one.
    auto *backend = dynamic_cast<StreamScreenSessionBackend *>(&model.backend());
    ASSERT_NE(backend, nullptr);

    // The memory life cycle hears of play through the backend's hooks.
    ASSERT_TRUE(backend->hooks().streamDidStartStreaming && backend->hooks().streamDidStopStreaming);
    // Called by hand in the order of a real stream; the list then shows that each hook reached its
    // own counterpart.
    backend->hooks().streamDidStartStreaming();
    backend->hooks().streamDidStopStreaming();
    EXPECT_EQ(memory, (QStringList{"start", "stop"}));

    // The statistics level becomes the games model's setting, which the next stream starts with.
    ASSERT_TRUE(backend->hooks().saveStatsMode);
    backend->hooks().saveStatsMode(StreamStatsMode::standard);
    EXPECT_EQ(tabs.games()->streamSettings().statsMode, StreamStatsMode::standard);

    // A session-limit refusal asks on this very screen.
    const auto &confirm = backend->session().parts().confirmEndingSessions;
    ASSERT_TRUE(confirm);
    // The running session has app id "1", which is the id given to the game played above. That is
    // how the prompt can name it as "first".
    ActiveSessionInfo running;
    running.sessionId = QStringLiteral("S-1");
    running.appId = QStringLiteral("1");
    // Starts the question without waiting for it. It stays open until the prompt is answered, so
    // the prompt can be examined in the meantime.
    testing::Started<bool> asked(confirm({running}));
    EXPECT_TRUE(model.showsSessionLimitPrompt());
    EXPECT_EQ(model.sessionLimitGames(), QStringList{QStringLiteral("first")});
    model.answerSessionLimit(true);
    // The answer reaches the waiting coroutine through the event loop, and its value is read only
    // once it is done.
    ASSERT_TRUE(processEventsUntil([&] { return asked.isDone(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(asked.value());

    // The on-screen controller aims with the given motion and taps with the given feedback.
    ASSERT_NE(model.layers(), nullptr);
    // Compares the pointers: the controls must hold the very object passed in, not one they made
    // themselves.
    EXPECT_EQ(model.layers()->touchControls()->parts().haptics, haptics);
    std::unique_ptr<ControllerModel> pad = model.layers()->touchControls()->makeControllerModel();
    ASSERT_NE(pad, nullptr);
    pad->setGyroRunning(true);
    EXPECT_EQ(motion->startCount(), 1);
    // Destroying the pad while its gyro is still running must stop the motion source, which lives
    // on in the test's reference.
    pad.reset();
    EXPECT_FALSE(motion->isActive()) << "the pad's motion outlived it";

    tabs.streamDidDismiss();
    testing::drainEvents();
}

} // namespace
} // namespace veltrana
