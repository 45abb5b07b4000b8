#include "app/AppCommandLine.h"
#include "app/AppComposition.h"
#include "app/AppStartup.h"

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"
#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/shell/SettingsScreenServices.h"
#include "VeltranaPhone/ui/shell/StreamPresentation.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"
#include "VeltranaPhone/ui/stream/overlay/TouchControlsFactory.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"
#include "VeltranaPhone/xbox/auth/XboxCloudEnvironment.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"

#include "tests/support/EventWaiting.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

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
        seams.microphonePermission = std::make_shared<FakeMicrophonePermission>();
        seams.activation = std::make_shared<FakeApplicationActivation>();
        seams.makeCaptureHub = [] { return std::make_shared<FakeGameControllerHub>(); };
        seams.makeNavigationHub = [] { return std::make_shared<FakeGameControllerHub>(); };
        seams.urlOpener = browser;
        seams.controllerMotion = motion;
        seams.controllerHaptics = taps;
        seams.screenNativeSize = [] { return std::pair(1920, 1080); };
        seams.hostDevice = [] {
            return xbox::XboxCloudHostDevice{QStringLiteral("Maker"), QStringLiteral("Handheld 7"),
                                             QStringLiteral("Linux"), QStringLiteral("12")};
        };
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
    std::vector<std::shared_ptr<testing::FakeHTTPTransport>> transports;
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

TEST_F(AppWiring, EveryTabViewGetsAStreamPresentationWithTheMemoryPhaseAndTheControllersMotionAndTaps)
{
    const std::unique_ptr<PhoneMainTabState> tabs = installTabs();
    auto *presentation = tabs->findChild<StreamPresentation *>();
    ASSERT_NE(presentation, nullptr) << "the tab view presents no stream";
    const StreamPresentation::Parts &parts = presentation->parts();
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
    EXPECT_EQ(parts.games, tabs->games());
    EXPECT_TRUE(parts.account && parts.auth && parts.providers && parts.sessions && parts.store && parts.claims);
    EXPECT_TRUE(parts.appData);
    EXPECT_EQ(parts.microphonePermission, seams.microphonePermission);
    EXPECT_EQ(parts.activation, seams.activation);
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

TEST(AppSeamsForTheShippedApp, ProductionLeavesNoSeamUnset)
{
    const AppSeams seams = AppSeams::production();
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
