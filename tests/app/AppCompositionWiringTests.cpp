#include "app/AppCommandLine.h"
#include "app/AppComposition.h"
#include "app/AppStartup.h"

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"
#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/SystemSettingsOpener.h"
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"
#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"
#include "VeltranaPhone/ui/settings/model/MicrophoneSettingsModel.h"
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/shell/SettingsScreenServices.h"
#include "VeltranaPhone/ui/shell/StreamPresentation.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"
#include "VeltranaPhone/ui/stream/overlay/TouchControlsFactory.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/auth/XboxCloudEnvironment.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"

#include "tests/support/EventWaiting.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

struct NoBrowser final : ExternalURLOpener
{
    QList<QUrl> opened;
    void open(const QUrl &url) override { opened.append(url); }
};

struct CountedTaps final : ImpactFeedback
{
    int taps = 0;
    void impactOccurred() override { ++taps; }
};

// The app's own composition, as main builds it, over a home of its own and fakes for the network
// and the platform: nothing leaves the process and no controller, browser or sound server is used.
class AppWiring : public ::testing::Test
{
protected:
    AppWiring()
    {
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, home.filePath(QString::fromLatin1(variable)).toLocal8Bit());
        prepareApplication();
        seams.makeEphemeralTransport = [this] {
            auto transport = std::make_shared<testing::FakeHTTPTransport>();
            transports.push_back(transport);
            return transport;
        };
        seams.makeXboxTransport = [this] {
            ++xboxTransports;
            return std::make_shared<testing::FakeHTTPTransport>();
        };
        seams.microphonePermission = microphone;
        seams.activation = std::make_shared<FakeApplicationActivation>();
        seams.systemSettings = systemSettings;
        seams.makeCaptureHub = [] { return std::make_shared<FakeGameControllerHub>(); };
        seams.makeNavigationHub = [] { return std::make_shared<FakeGameControllerHub>(); };
        seams.urlOpener = browser;
        seams.controllerMotion = motion;
        seams.controllerHaptics = taps;
        seams.maximumOutputChannels = [this] { return outputChannels; };
        seams.screenNativeSize = [] { return std::pair(1920, 1080); };
        seams.screenScale = [this] { return screenScale; };
        seams.hostDevice = [] {
            return xbox::XboxCloudHostDevice{QStringLiteral("Maker"), QStringLiteral("Handheld 7"),
                                             QStringLiteral("Linux"), QStringLiteral("12")};
        };
        seams.displayEnvironment = [] { return DisplayEnvironment{}; };
        seams.sessionLeaseTime = leaseClock.timeSource();
        composition = std::make_unique<AppComposition>(seams);
    }

    ~AppWiring() override
    {
        composition.reset();
        testing::drainEvents();
    }

    // A tab view over the composition's services, as the main window's makes one.
    std::unique_ptr<PhoneMainTabState> installTabs()
    {
        auto tabs = std::make_unique<PhoneMainTabState>(&composition->shellServices(), false);
        return tabs;
    }

    QTemporaryDir home;
    std::shared_ptr<NoBrowser> browser = std::make_shared<NoBrowser>();
    std::shared_ptr<FakeMotionSource> motion = std::make_shared<FakeMotionSource>();
    std::shared_ptr<CountedTaps> taps = std::make_shared<CountedTaps>();
    std::shared_ptr<FakeMicrophonePermission> microphone = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<FakeSystemSettingsOpener> systemSettings = std::make_shared<FakeSystemSettingsOpener>();
    // What the audio output and the screen report when the composition asks.
    int outputChannels = 6;
    double screenScale = 1.0;
    std::vector<std::shared_ptr<testing::FakeHTTPTransport>> transports;
    int xboxTransports = 0;
    // Sleeps on it count a suspend, as the shipped app's lease clock's do.
    VirtualClock leaseClock;
    AppSeams seams;
    std::unique_ptr<AppComposition> composition;
};

GameInfo playable()
{
    GameInfo game;
    game.id = QStringLiteral("100");
    game.title = QStringLiteral("Loop Racer");
    GameVariant variant;
    variant.id = QStringLiteral("100-steam");
    variant.appId = QStringLiteral("app-100");
    game.variants = {variant};
    return game;
}

// The hooks a built part has left unset, for a failure message.
std::string unset(const RequiredHooks &hooks)
{
    return hooks.missing().join(QStringLiteral(", ")).toStdString();
}

// The JSON body of the last session creation the transport was asked to send.
QJsonObject lastSessionRequest(const testing::FakeHTTPTransport &transport)
{
    for (qsizetype index = transport.sent().size() - 1; index >= 0; --index) {
        const HTTPRequest &request = transport.sent().at(index).request;
        if (request.method == QByteArrayLiteral("POST") && request.url.path().endsWith(QStringLiteral("/session")))
            return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("sessionRequestData")).toObject();
    }
    return {};
}

TEST_F(AppWiring, EveryTabViewGetsAStreamPresentationWithTheMemoryPhaseAndTheControllersMotionAndTaps)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *presentation = tabs->findChild<StreamPresentation *>();
    ASSERT_NE(presentation, nullptr) << "the tab view presents no stream";
    const StreamPresentation::Parts &parts = presentation->parts();
    EXPECT_TRUE(parts.requiredHooks().isComplete()) << unset(parts.requiredHooks());
    EXPECT_TRUE(parts.auth && parts.account && parts.coordinator);
    EXPECT_TRUE(parts.makeEphemeralTransport && parts.deviceId && parts.fetchServerInfo && parts.streamEnvironment);
    EXPECT_TRUE(parts.controllerPreferences);
    EXPECT_EQ(parts.controllerMotion, seams.controllerMotion) << "the gyro settings would do nothing";
    EXPECT_EQ(parts.controllerHaptics, seams.controllerHaptics) << "the on-screen controller would not tap";

    // The running game's memory phase reaches the one memory life cycle.
    MemoryLifecycleCoordinator &memory = MemoryLifecycleCoordinator::shared();
    ASSERT_TRUE(parts.streamDidStartStreaming && parts.streamDidStopStreaming);
    composition->shellServices().parts().streamWillOpen();
    parts.streamDidStartStreaming();
    EXPECT_TRUE(memory.isStreaming());
    parts.streamDidStopStreaming();
    EXPECT_FALSE(memory.isStreaming());
    composition->shellServices().parts().streamDidClose();
    EXPECT_FALSE(memory.isStreamOpen());
}

TEST_F(AppWiring, APlayedGamesScreenAsksBeforeEndingSessionsAndKeepsTheStatisticsLevel)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *presentation = tabs->findChild<StreamPresentation *>();
    ASSERT_NE(presentation, nullptr);
    tabs->play(playable());
    ASSERT_NE(presentation->screen(), nullptr);
    EXPECT_EQ(transports.size(), 1u) << "the session client did not take the network seam";
    StreamScreenModel &model = presentation->screen()->model();
    auto *backend = dynamic_cast<StreamScreenSessionBackend *>(&model.backend());
    ASSERT_NE(backend, nullptr);

    const StreamScreenSessionBackend::Hooks &hooks = backend->hooks();
    EXPECT_TRUE(hooks.onLeave);
    EXPECT_TRUE(hooks.streamDidStartStreaming && hooks.streamDidStopStreaming);
    ASSERT_TRUE(hooks.saveStatsMode);
    hooks.saveStatsMode(StreamStatsMode::compact);
    EXPECT_EQ(tabs->games()->streamSettings().statsMode, StreamStatsMode::compact);

    const StreamViewSessionParts &session = backend->session().parts();
    EXPECT_TRUE(session.requiredHooks().isComplete()) << unset(session.requiredHooks());
    EXPECT_TRUE(session.videoCapabilities) << "a session would never ask for 10-bit or show the HDR badge";
    ASSERT_TRUE(session.confirmEndingSessions) << "a session-limit refusal would end sessions unasked";
    ActiveSessionInfo running;
    running.sessionId = QStringLiteral("S-1");
    running.appId = QStringLiteral("app-100");
    testing::Started<bool> asked(session.confirmEndingSessions({running}));
    EXPECT_TRUE(model.showsSessionLimitPrompt());
    model.answerSessionLimit(false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return asked.isDone(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(asked.value());

    // The on-screen controller of the stream is made over the same motion and taps.
    ASSERT_NE(model.layers(), nullptr);
    std::unique_ptr<ControllerModel> pad = model.layers()->touchControls()->makeControllerModel();
    ASSERT_NE(pad, nullptr);
    pad->setGyroRunning(true);
    EXPECT_EQ(motion->startCount(), 1);
    pad.reset();

    tabs->streamDidDismiss();
    testing::drainEvents();
}

// A parked server session goes on costing the user's time on the service: the one coordinator
// the stream screens share ends it at its deadline although the machine slept through it.
// A filter sheet would ask what a choice leaves before applying it: both counts answer from QML on
// the tab view's games, with a choice as a screen would pass it.
TEST_F(AppWiring, TheTabViewsGamesAnswerTheFilterCountsFromQml)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    ASSERT_NE(tabs->games(), nullptr);
    QQmlContext context(composition->engine().rootContext());
    context.setContextProperty(QStringLiteral("games"), tabs->games());
    for (const char *method : {"libraryFilteredCount", "storeFilteredCount"}) {
        SCOPED_TRACE(method);
        QQmlExpression expression(&context, nullptr,
                                  QStringLiteral("games.%1({stores: ['STEAM'], collections: ['favorites']})")
                                      .arg(QString::fromLatin1(method)));
        const QVariant count = expression.evaluate();
        ASSERT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        bool number = false;
        EXPECT_EQ(count.toLongLong(&number), 0) << "the tab view has no games yet";
        EXPECT_TRUE(number) << "not a count: " << count.toString().toStdString();
    }
}

TEST_F(AppWiring, TheStreamScreensCoordinatorEndsAParkedLeaseOnTimeAcrossASuspend)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *presentation = tabs->findChild<StreamPresentation *>();
    ASSERT_NE(presentation, nullptr);
    CloudSessionCoordinator *coordinator = presentation->parts().coordinator;
    ASSERT_NE(coordinator, nullptr);
    EXPECT_EQ(coordinator, composition->shellServices().parts().sessionCoordinator);

    int ends = 0;
    CloudServerSessionActions actions;
    actions.end = [&ends]() -> QCoro::Task<bool> {
        ++ends;
        co_return true;
    };
    const CloudServerSessionLease lease =
        coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("S-1"), actions);
    const QDateTime parkedAt = leaseClock.now();
    coordinator->parkServerSession(lease.id, parkedAt.addSecs(110));
    leaseClock.advance(std::chrono::seconds(10));
    // Asleep across the deadline: the lease ends at the resume, not 290 s after it.
    leaseClock.suspend(std::chrono::seconds(300));
    testing::drainEvents();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(parkedAt.secsTo(leaseClock.now()), 310);
    EXPECT_FALSE(coordinator->serverSession().has_value());
}

TEST_F(AppWiring, TheSettingsTabTakesThePlatformsSeamsAndTheAppsServices)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *settings = qobject_cast<SettingsScreenServices *>(tabs->settings());
    ASSERT_NE(settings, nullptr) << "the settings tab has no models";
    const SettingsScreenServices::Parts &parts = settings->parts();
    EXPECT_TRUE(parts.requiredHooks().isComplete()) << unset(parts.requiredHooks());
    EXPECT_EQ(parts.games, tabs->games());
    EXPECT_TRUE(parts.account && parts.auth && parts.providers && parts.sessions && parts.store && parts.claims);
    EXPECT_TRUE(parts.appData);
    EXPECT_EQ(parts.microphonePermission, seams.microphonePermission);
    EXPECT_EQ(parts.activation, seams.activation);
    EXPECT_EQ(parts.systemSettings, seams.systemSettings);
    ASSERT_TRUE(parts.makeCaptureHub);
    EXPECT_NE(std::dynamic_pointer_cast<FakeGameControllerHub>(parts.makeCaptureHub()), nullptr);
    EXPECT_NE(settings->screen(), nullptr);
}

TEST_F(AppWiring, TheXboxServiceIsToldAboutThisMachine)
{
    const xbox::XboxCloudEnvironment &environment = composition->xboxEnvironment();
    ASSERT_TRUE(environment.service) << "the built-in Xbox profile made no service";
    ASSERT_TRUE(environment.service->makeStreamController);
    const std::shared_ptr<xbox::XboxCloudStreamController> controller =
        environment.service->makeStreamController([](CancellationToken) -> QCoro::Task<QString> { co_return QString(); });
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(controller->dependencies().deviceInformationProvider);
    const xbox::XboxCloudDeviceInformation device = controller->dependencies().deviceInformationProvider();
    EXPECT_EQ(device.make, QStringLiteral("Maker"));
    EXPECT_EQ(device.model, QStringLiteral("Handheld 7"));
    EXPECT_EQ(device.operatingSystemName, QStringLiteral("Linux"));
    EXPECT_EQ(device.displayWidthInPixels, 1920);
}

// Every part the composition builds on the app's path has each hook it requires: a part built
// without one is refused where it is built, so a hook the composition forgets fails here.
TEST_F(AppWiring, EveryPartOnTheAppsPathHasItsRequiredHooks)
{
    EXPECT_TRUE(composition->seams().requiredHooks().isComplete()) << unset(composition->seams().requiredHooks());
    const ShellServices::Parts &shell = composition->shellServices().parts();
    EXPECT_TRUE(shell.requiredHooks().isComplete()) << unset(shell.requiredHooks());

    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *presentation = tabs->findChild<StreamPresentation *>();
    ASSERT_NE(presentation, nullptr);
    EXPECT_TRUE(presentation->parts().requiredHooks().isComplete()) << unset(presentation->parts().requiredHooks());
    auto *settings = qobject_cast<SettingsScreenServices *>(tabs->settings());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->parts().requiredHooks().isComplete()) << unset(settings->parts().requiredHooks());
    EXPECT_NE(settings->storePages(), nullptr) << "the store rows of the settings would do nothing";

    tabs->play(playable());
    ASSERT_NE(presentation->screen(), nullptr) << "a part of the stream screen was refused";
    auto *backend = dynamic_cast<StreamScreenSessionBackend *>(&presentation->screen()->model().backend());
    ASSERT_NE(backend, nullptr);
    const StreamViewSessionParts &session = backend->session().parts();
    EXPECT_TRUE(session.requiredHooks().isComplete()) << unset(session.requiredHooks());
    tabs->streamDidDismiss();
    testing::drainEvents();
}

// A seam left out is a wiring slip the composition refuses at once, naming it.
TEST_F(AppWiring, ACompositionWithoutARequiredSeamIsRefusedByName)
{
    AppSeams broken = seams;
    broken.maximumOutputChannels = nullptr;
    broken.systemSettings = nullptr;
    try {
        AppComposition refused(broken);
        ADD_FAILURE() << "a composition without its audio output and settings opener was built";
    } catch (const MissingHookError &error) {
        EXPECT_EQ(error.hooks(), (QStringList{QStringLiteral("AppSeams::systemSettings"),
                                              QStringLiteral("AppSeams::maximumOutputChannels")}));
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf(QStringLiteral("AppSeams::maximumOutputChannels")), -1);
    }
}

// An "Automatic" audio format asks the session service for as many channels as the audio output
// has, up to 5.1: the session client of a played game reads the audio seam at the
// request.
TEST_F(AppWiring, AnAutomaticAudioFormatAsksForTheChannelsOfTheAudioOutput)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *presentation = tabs->findChild<StreamPresentation *>();
    ASSERT_NE(presentation, nullptr);
    tabs->play(playable());
    ASSERT_NE(presentation->screen(), nullptr);
    ASSERT_EQ(transports.size(), 1u);
    auto *backend = dynamic_cast<StreamScreenSessionBackend *>(&presentation->screen()->model().backend());
    ASSERT_NE(backend, nullptr);
    SessionOrchestrator &orchestrator = *backend->session().parts().orchestrator;

    const struct
    {
        int outputChannels;
        int audioMode;
    } cases[] = {{2, 2}, {6, 6}, {8, 6}, {1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outputChannels);
        outputChannels = c.outputChannels;
        orchestrator.resetAttempts(true);
        SessionCreateRequest request;
        request.appId = QStringLiteral("app-100");
        request.token = QStringLiteral("token");
        ASSERT_EQ(request.settings.audioFormat, AudioFormatPreference::automatic);
        // The fake answers nothing, so the creation fails once it is sent.
        testing::Started<SessionInfo> creation(orchestrator.startAttempt(request, orchestrator.currentAttempt()));
        ASSERT_TRUE(testing::processEventsUntil([&] { return creation.isDone(); }, std::chrono::seconds(5)));
        const QJsonObject sent = lastSessionRequest(*transports.front());
        ASSERT_FALSE(sent.isEmpty()) << "no session was asked for";
        EXPECT_EQ(sent.value(QStringLiteral("audioMode")).toInt(), c.audioMode);
    }
    orchestrator.resetAttempts(false);
    tabs->streamDidDismiss();
    testing::drainEvents();
}

// "Open Settings" opens the desktop's sound settings through the settings seam, and the button is
// offered only where the desktop has such a page.
TEST_F(AppWiring, OpenSettingsOpensTheDesktopsSoundSettingsWhereThereAreAny)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *settings = qobject_cast<SettingsScreenServices *>(tabs->settings());
    ASSERT_NE(settings, nullptr);
    MicrophoneSettingsModel *model = settings->microphone();
    ASSERT_NE(model, nullptr);

    microphone->current = MicrophonePermission::Status::denied;
    model->refreshPermission();
    EXPECT_TRUE(model->canOpenSettings());
    model->openSettings();
    EXPECT_EQ(systemSettings->opens, 1) << "the button did nothing";

    systemSettings->available = false;
    model->refreshPermission();
    EXPECT_FALSE(model->canOpenSettings()) << "a button that can open nothing is shown";
}

// The Xbox side's graphs each get a network session of their own from the Xbox transport seam, a
// new one once the credentials are invalidated, and the screen's real scale.
TEST_F(AppWiring, TheXboxSideHasNetworkSessionsOfItsOwnAndTheScreensScale)
{
    const xbox::XboxCloudEnvironment &environment = composition->xboxEnvironment();
    ASSERT_TRUE(environment.service && environment.credentialLifecycle);
    EXPECT_EQ(xboxTransports, 0) << "the graphs wait for their first use";
    EXPECT_EQ(transports.size(), 0u);
    ASSERT_NE(environment.service->makeCatalogClient(), nullptr);
    const int first = xboxTransports;
    EXPECT_GE(first, 1) << "the Xbox side did not take its transport seam";
    EXPECT_EQ(transports.size(), 0u) << "Xbox traffic went through the GFN session clients' seam";

    testing::runSync(environment.credentialLifecycle->invalidateLocalCredentials());
    ASSERT_NE(environment.service->makeCatalogClient(), nullptr);
    EXPECT_GT(xboxTransports, first) << "the invalidated graph's cookies would stay";

    screenScale = 2.0;
    const std::shared_ptr<xbox::XboxCloudStreamController> controller =
        environment.service->makeStreamController([](CancellationToken) -> QCoro::Task<QString> { co_return QString(); });
    ASSERT_TRUE(controller && controller->dependencies().deviceInformationProvider);
    const xbox::XboxCloudDeviceInformation device = controller->dependencies().deviceInformationProvider();
    EXPECT_EQ(device.displayWidthInPixels, 960);
    EXPECT_EQ(device.displayHeightInPixels, 540);
    EXPECT_DOUBLE_EQ(device.pixelDensity, 2.0);
}

// The shared artwork cache the composition configures keeps its 50 MiB memory layer in front of
// the disk.
TEST_F(AppWiring, TheSharedArtworkCacheHasItsMemoryLayer)
{
    EXPECT_EQ(ArtworkImageFetcher::shared().memoryCacheBytes(), 52'428'800);
    EXPECT_EQ(ArtworkImageFetcher::sharedDiskCacheBytes, 209'715'200);
}

TEST(AppSeamsForTheShippedApp, ProductionLeavesNoSeamUnset)
{
    const AppSeams seams = AppSeams::production();
    EXPECT_TRUE(seams.requiredHooks().isComplete()) << unset(seams.requiredHooks());
    EXPECT_TRUE(seams.makeEphemeralTransport);
    EXPECT_TRUE(seams.microphonePermission);
    EXPECT_TRUE(seams.activation);
    EXPECT_TRUE(seams.makeCaptureHub);
    EXPECT_TRUE(seams.urlOpener);
    EXPECT_TRUE(seams.controllerHaptics);
    EXPECT_TRUE(seams.screenNativeSize);
    ASSERT_TRUE(seams.hostDevice);
    EXPECT_EQ(seams.hostDevice().operatingSystemName, QStringLiteral("Linux"));
    EXPECT_NE(seams.hostDevice().model, QStringLiteral("Apple TV"));
    // SDL's controller support starts here; without it gyro aiming is off, not broken.
    EXPECT_TRUE(seams.controllerMotion);
    // The leases' sleeps run on CLOCK_BOOTTIME: one on CLOCK_MONOTONIC stops while the machine
    // is suspended and would end a parked session as much later as the machine slept.
    using Sleep = QCoro::Task<void> (*)(std::chrono::milliseconds, CancellationToken);
    ASSERT_TRUE(seams.sessionLeaseTime.now && seams.sessionLeaseTime.sleep);
    const Sleep *sleep = seams.sessionLeaseTime.sleep.target<Sleep>();
    ASSERT_NE(sleep, nullptr) << "the lease clock's sleep is not the boot clock's";
    EXPECT_EQ(*sleep, &bootClockSleep);
}


// The shipped command line: its own options and the conventional ones are sound, anything else
// is refused with the reason the hint line gives.
TEST(AppCommandLineOfTheShippedApp, TakesItsOwnAndTheConventionalOptionsAndRefusesTheRest)
{
    const struct
    {
        QStringList arguments;
        bool sound;
    } cases[] = {
        {{}, true},
        {{QStringLiteral("--help")}, true},
        {{QStringLiteral("--help-all")}, true},
        {{QStringLiteral("-v")}, true},
        {{QStringLiteral("--version")}, true},
        {{QStringLiteral("--screenshot-on"), QStringLiteral("signIn"), QStringLiteral("--screenshot"),
          QStringLiteral("/tmp/a.png")},
         true},
        {{QStringLiteral("--screenshot-on"), QStringLiteral("signIn")}, false},
        {{QStringLiteral("--virtual-pad"), QStringLiteral("/tmp")}, false},
        {{QStringLiteral("--sign-in")}, false},
        {{QStringLiteral("stray")}, false},
    };
    for (const auto &c : cases) {
        AppCommandLine commandLine;
        const QStringList arguments = QStringList{QStringLiteral("veltrana")} + c.arguments;
        const std::optional<QString> refusal = commandLine.check(arguments);
        EXPECT_EQ(!refusal.has_value(), c.sound) << qPrintable(arguments.join(u' '));
    }
}

} // namespace
} // namespace veltrana
