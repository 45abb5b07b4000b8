#include "AppComposition.h"

#include "AppStartup.h"

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/coordination/GFNCapabilityAdapter.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/AuthManagerSessionControl.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/InProcessBackgroundScheduler.h"
#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/gfn/session/GFNServerInfo.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/stream/StreamMediaAdapters.h"
#include "VeltranaPhone/localization/PreferredLanguages.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/SystemSettingsOpener.h"
#include "VeltranaPhone/platform/audio/AudioSession.h"
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"
#include "VeltranaPhone/platform/haptics/SDLControllerImpactFeedback.h"
#include "VeltranaPhone/platform/motion/SDLMotionSource.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/ui/shell/BackgroundRefreshTask.h"
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"
#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"
#include "VeltranaPhone/ui/shell/SystemMemoryWarnings.h"
#include "VeltranaPhone/ui/navigation/BackGestures.h"
#include "VeltranaPhone/ui/navigation/ControllerHints.h"
#include "VeltranaPhone/ui/navigation/ControllerFocusNavigator.h"
#include "VeltranaPhone/ui/navigation/ControllerNavigationBlocker.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"
#include "VeltranaPhone/ui/signin/PhoneLoginModel.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"
#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"
#include "VeltranaPhone/ui/shell/GamesModelBuilder.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/shell/PhoneMetrics.h"
#include "VeltranaPhone/ui/shell/ServiceDeployment.h"
#include "VeltranaPhone/ui/shell/SettingsScreenServices.h"
#include "VeltranaPhone/ui/shell/ShellRoot.h"
#include "VeltranaPhone/ui/shell/StreamPresentation.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Veltrana_AppPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
// The layers over a playing stream and the health-log settings section.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StreamPlugin)
// The on-screen controller the stream screen shows without a game controller.
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SettingsPlugin)
// The store pages the settings' library rows open.
Q_IMPORT_QML_PLUGIN(Veltrana_StoresPlugin)

namespace veltrana {

namespace {

// Told of a window's close before the window acts on it; lives as the window's child.
class WindowCloseWatch final : public QObject
{
public:
    WindowCloseWatch(QWindow *window, std::function<void()> closing) : QObject(window), m_closing(std::move(closing))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_closing)
            m_closing();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_closing;
};

Q_LOGGING_CATEGORY(lcApp, "com.brenhallow.Veltrana2.App")

// How long one background token refresh may take before it is given up.
constexpr std::chrono::seconds backgroundRefreshTimeLimit{30};

// The session service's server information for the signed-in account, through the shared client.
QCoro::Task<veltrana::GFNServerInfo> fetchServerInfo(QPointer<veltrana::AuthManager> auth, QString base, QString token)
{
    using namespace veltrana;
    const std::optional<AuthSession> session = auth ? auth->session() : std::nullopt;
    const QString scope = session ? accountScopeIdentifier(session->provider.idpId, session->user.userId) : QString();
    QCoro::Task<GFNServerInfo> fetch = SharedServiceClients::serverInfoClient()->fetchServerInfo(base, token, scope);
    co_return co_await std::move(fetch);
}

} // namespace

RequiredHooks AppSeams::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("AppSeams"));
    hooks("makeEphemeralTransport", makeEphemeralTransport)("makeXboxTransport", makeXboxTransport)(
        "microphonePermission", microphonePermission)("activation", activation)("systemSettings", systemSettings)(
        "makeCaptureHub", makeCaptureHub)("makeNavigationHub", makeNavigationHub)("urlOpener", urlOpener)(
        "controllerMotion", controllerMotion)("controllerHaptics", controllerHaptics)(
        "maximumOutputChannels", maximumOutputChannels)("screenNativeSize", screenNativeSize)(
        "screenScale", screenScale)("hostDevice", hostDevice)("displayEnvironment", displayEnvironment)(
        "sessionLeaseTime.now", sessionLeaseTime.now)("sessionLeaseTime.sleep", sessionLeaseTime.sleep)(
        "sessionLeaseTime.uuid", sessionLeaseTime.uuid);
    return hooks;
}

AppSeams AppSeams::production()
{
    AppSeams seams;
    seams.makeEphemeralTransport = [] { return SharedServiceClients::deployment().makeEphemeralTransport(); };
    seams.makeXboxTransport = [] { return xbox::makeXboxEphemeralTransport(); };
    seams.microphonePermission = MicrophonePermission::system();
    seams.activation = ApplicationActivation::system();
    seams.systemSettings = SystemSettingsOpener::desktop();
    seams.makeCaptureHub = [] { return std::make_shared<SDLGameControllerHub>(); };
    seams.makeNavigationHub = [] { return std::make_shared<SDLGameControllerHub>(); };
    seams.urlOpener = std::make_shared<DesktopURLOpener>();
    // While a game plays, the stream's input queue updates SDL's controllers; the motion only
    // reads their sensors, and a tap rumbles a pad the input already holds.
    seams.controllerMotion = makeControllerMotionSource(SDLMotionSource::Updates::byInputQueue);
    seams.controllerHaptics = std::make_shared<SDLControllerImpactFeedback>();
    // The sound server's default output as the audio session reads it at the request.
    seams.maximumOutputChannels = [] { return sharedAudioSession()->maximumOutputNumberOfChannels(); };
    seams.screenNativeSize = [] { return currentScreenNativeSize(); };
    seams.screenScale = [] {
        const QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->devicePixelRatio() : 1.0;
    };
    seams.hostDevice = [] { return xbox::thisHostDevice(); };
    seams.displayEnvironment = [] { return DisplayEnvironment::current(); };
    seams.sessionLeaseTime = TimeSource::systemCountingSuspend();
    return seams;
}

AppComposition::AppComposition(AppSeams seams) : m_seams(std::move(seams))
{
    m_seams.requiredHooks().check();
    // The shared URL cache of 50 MiB in memory and 200 MiB on disk is the artwork fetcher's; it
    // trusts the same extra authority as the rest of the service (the local fake's, say).
    ArtworkImageFetcher::Configuration artwork;
    const GFNAuthConfiguration service = GFNAuthConfiguration::standard();
    // An account is kept for the deployment it signed in to, and offered to no other.
    AppPersistenceStore::setSharedCredentialScope(service.credentialScope());
    try {
        artwork.trustedCertificates = service.trustedCertificates();
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "[Startup] service configuration:" << error.what();
    }
    veltrana::configureSharedArtwork(std::move(artwork));

    // The account side, built once for the life of the window.
    AppPersistenceStore &persistence = AppPersistenceStore::shared();
    m_backgroundScheduler = std::make_unique<InProcessBackgroundScheduler>();
    AuthManagerParts authParts;
    authParts.backgroundScheduler = m_backgroundScheduler->functions();
    m_authManager = std::make_unique<AuthManager>(std::move(authParts));
    AuthManager &authManager = *m_authManager;

    // The Xbox side's one environment, built before anything asks for it; the account manager
    // holds the shared catalog cache, whose snapshots it removes with an account.
    xbox::XboxCloudApplicationServices xboxServices;
    xboxServices.makeEphemeralTransport = m_seams.makeXboxTransport;
    xboxServices.preferences = SharedServiceClients::preferences();
    xboxServices.screenMetrics = [size = m_seams.screenNativeSize, scale = m_seams.screenScale] {
        const auto [width, height] = size();
        return xbox::XboxCloudScreenMetrics{double(width), double(height), scale()};
    };
    xboxServices.hostDevice = m_seams.hostDevice;
    xboxServices.logLocations = FileLocations::standard();
    m_xboxEnvironment = std::make_unique<xbox::XboxCloudEnvironment>(
        xbox::makeXboxCloudApplicationEnvironment(std::move(xboxServices)));
    m_xboxAuthManager = std::make_unique<xbox::XboxAuthManager>(
        xbox::makeXboxAuthManagerParts(*m_xboxEnvironment, &persistence, xbox::XboxCatalogCache::shared()));

    m_gfnCapabilities = std::make_unique<GFNCapabilityAdapter>();
    m_xboxCapabilities = std::make_unique<xbox::XboxCapabilityAdapter>(*m_xboxEnvironment);
    MemoryLifecycleCoordinator &memory = MemoryLifecycleCoordinator::shared();
    m_providerCoordinator = std::make_unique<CloudGamingProviderCoordinator>(
        persistence, std::vector<const CloudGamingCapabilityProviding *>{m_gfnCapabilities.get(), m_xboxCapabilities.get()},
        std::nullopt, false, [&memory] { memory.handleMemoryWarning(); });
    CloudGamingProviderCoordinator &providerCoordinator = *m_providerCoordinator;

    // The background token refresh, filed by the account manager with the in-process scheduler.
    m_sessionControl = std::make_unique<AuthManagerSessionControl>(authManager);
    m_backgroundScheduler->setHandler([&providerCoordinator, sessionControl = m_sessionControl.get(),
                                       &authManager](QString) -> QCoro::Task<> {
        // The time limit's sleep ends with the run: a sleep deaf to its token would linger for
        // the whole limit after every run, and past the application's end.
        SleepFunction sleep = [](std::chrono::milliseconds delay, CancellationToken token) {
            return systemSleep(delay, std::move(token));
        };
        QCoro::Task<BackgroundRefreshOutcome> run =
            runBackgroundRefreshTask(QPointer(&providerCoordinator), sessionControl, QPointer(&authManager),
                                     backgroundRefreshTimeLimit, std::move(sleep));
        const BackgroundRefreshOutcome outcome = co_await std::move(run);
        if (outcome != BackgroundRefreshOutcome::succeeded)
            qCWarning(lcApp) << "[BackgroundRefresh] run ended without renewal:"
                             << (outcome == BackgroundRefreshOutcome::expired ? "expired" : "failed");
    });

    m_gfnAccount = std::make_unique<AuthManagerShellAccount>(authManager);
    m_xboxAccount = std::make_unique<XboxAuthManagerShellAccount>(*m_xboxAuthManager);
    ShellRoot::Parts rootParts;
    rootParts.providerCoordinator = &providerCoordinator;
    rootParts.gfnAccount = m_gfnAccount.get();
    rootParts.xboxAccount = m_xboxAccount.get();
    rootParts.signOutCleanup = [&memory] { memory.handleMemoryWarning(); };
    // The launch language of the texts, so the layout mirrors exactly when they read right to left.
    rootParts.preferredLanguages = systemPreferredLanguages();
    m_root = std::make_unique<ShellRoot>(std::move(rootParts));

    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &memory,
                     &MemoryLifecycleCoordinator::applyApplicationState);

    m_pressure = std::make_unique<MemoryPressureMonitor>();
    connectSystemMemoryWarnings(*m_pressure, memory, xbox::XboxCatalogCache::shared());
    m_pressure->start();

    // One coordinator for every screen (its navigator comes with the first frame, see load()).
    m_controllerNavigation = std::make_unique<UIControllerNavigationCoordinator>();
    UIControllerNavigationCoordinator &controllerNavigation = *m_controllerNavigation;
    m_login = std::make_unique<PhoneLoginModel>(&authManager, m_seams.urlOpener);

    // The main tab view's services; each tab view builds its own games view model from them.
    m_sessionCoordinator = std::make_unique<CloudSessionCoordinator>(m_seams.sessionLeaseTime);
    CloudSessionCoordinator &sessionCoordinator = *m_sessionCoordinator;
    m_gamesAccount = std::make_unique<AuthManagerGamesAccount>(&authManager);
    AuthManagerGamesAccount &gamesAccount = *m_gamesAccount;
    ShellServices::Parts shellParts;
    shellParts.account = &gamesAccount;
    shellParts.sessionCoordinator = &sessionCoordinator;
    shellParts.makeGamesViewModel = [channels = m_seams.maximumOutputChannels] {
        GamesModelParts parts = GamesModelParts::standard();
        parts.maximumOutputChannels = channels;
        return makeGamesViewModel(parts);
    };
    shellParts.streamWillOpen = [&memory] { memory.streamWillOpen(); };
    shellParts.streamDidClose = [&memory] { memory.streamDidClose(); };
    shellParts.defaults = SharedServiceClients::preferences();
    shellParts.screenNativeSize = m_seams.screenNativeSize;
    shellParts.now = [] { return QDateTime::currentDateTimeUtc(); };
    m_shellServices = std::make_unique<ShellServices>(std::move(shellParts));
    ShellServices &shellServices = *m_shellServices;
    m_fullScreen = std::make_unique<FullScreenSetting>(SharedServiceClients::preferences(), m_seams.displayEnvironment());
    // Every tab view presents its games full screen with the stream screen.
    QObject::connect(&shellServices, &ShellServices::tabViewInstalled, &shellServices,
                     [this, &authManager, &gamesAccount, &sessionCoordinator, &controllerNavigation,
                      &providerCoordinator, &persistence, &memory](PhoneMainTabState *tabs) {
                         // Connected before the presentation, so the navigator lets the controller
                         // go before the stream's own controller input starts.
                         auto *blocker = new ControllerNavigationBlocker(tabs);
                         blocker->setCoordinator(&controllerNavigation);
                         blocker->setMode(UIControllerNavigationCoordinator::Mode::streaming);
                         blocker->setActive(tabs->presentsStream());
                         blocker->componentComplete();
                         QObject::connect(tabs, &PhoneMainTabState::gameToPlayChanged, blocker,
                                          [blocker, tabs] { blocker->setActive(tabs->presentsStream()); });
                         const ServiceDeployment &deployment = SharedServiceClients::deployment();
                         StreamPresentation::Parts parts;
                         parts.auth = &authManager;
                         parts.account = &gamesAccount;
                         parts.coordinator = &sessionCoordinator;
                         parts.settingsPath = deployment.settingsPath;
                         parts.makeEphemeralTransport = m_seams.makeEphemeralTransport;
                         parts.maximumOutputChannels = m_seams.maximumOutputChannels;
                         parts.deviceId = [] { return SharedServiceClients::stableDeviceId(); };
                         parts.trustedCertificates = deployment.trustedCertificates;
                         parts.controllerPreferences = SharedServiceClients::preferences();
                         parts.controllerMotion = m_seams.controllerMotion;
                         parts.controllerHaptics = m_seams.controllerHaptics;
                         parts.streamDidStartStreaming = [&memory] { memory.streamDidStartStreaming(); };
                         parts.streamDidStopStreaming = [&memory] { memory.streamDidStopStreaming(); };
                         parts.fetchServerInfo = [auth = QPointer<AuthManager>(&authManager)](QString base, QString token) {
                             return fetchServerInfo(auth, std::move(base), std::move(token));
                         };
                         parts.streamEnvironment = [trust = deployment.trustedCertificates] {
                             GFNStreamControllerEnvironment environment = defaultStreamEnvironment();
                             environment.signaling.trustedCertificates = trust;
                             // A network with only loopback (a private test network) has no
                             // address the media would otherwise gather candidates on.
                             const QString pinned = qEnvironmentVariable("VELTRANA_RTC_LOCAL_ADDRESSES");
                             for (const QString &address : pinned.split(u',', Qt::SkipEmptyParts))
                                 environment.localAddresses.push_back(address.trimmed().toStdString());
                             return environment;
                         };
                         m_streamPresentations.append(new StreamPresentation(tabs, std::move(parts), tabs));

                         SettingsScreenServices::Parts settings;
                         settings.games = tabs->games();
                         settings.account = &gamesAccount;
                         settings.auth = &authManager;
                         settings.providers = &providerCoordinator;
                         settings.sessions = &sessionCoordinator;
                         // The shared manager reaches the Xbox catalog cache on a reset too.
                         settings.appData = SharedServiceClients::appDataManager();
                         settings.store = &persistence;
                         settings.microphonePermission = m_seams.microphonePermission;
                         settings.activation = m_seams.activation;
                         settings.systemSettings = m_seams.systemSettings;
                         settings.makeCaptureHub = m_seams.makeCaptureHub;
                         settings.claims = &ControllerGestureClaim::shared();
                         settings.settingsPath = deployment.settingsPath;
                         settings.fullScreen = m_fullScreen.get();
                         tabs->setSettings(new SettingsScreenServices(std::move(settings), tabs));
                     });


    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine &engine = *m_engine;
    engine.rootContext()->setContextProperty(QStringLiteral("shellRoot"), m_root.get());
    engine.rootContext()->setContextProperty(QStringLiteral("shellServices"), &shellServices);
    engine.rootContext()->setContextProperty(QStringLiteral("loginModel"), m_login.get());
    engine.rootContext()->setContextProperty(QStringLiteral("navigationCoordinator"), &controllerNavigation);
    engine.rootContext()->setContextProperty(QStringLiteral("fullScreenSetting"), m_fullScreen.get());
    // A QML error would otherwise leave a running process with no window.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, qApp,
                     [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
}

AppComposition::~AppComposition()
{
    if (m_libraryLoader)
        m_libraryLoader->wait();
}

void AppComposition::load()
{
    // A first start goes from restoring through the redirect to the sign-in screen. Its
    // providers are asked for as soon as no stored choice is found, before the secure store has
    // answered for the account (which, its replies waiting for the main thread, comes only once
    // the window's content is made), so that the discovery's round trips to the service overlap
    // the window's making; or at the latest at the redirect. An account stored without a choice
    // is rare: its start then asks for the providers once for nothing.
    QObject::connect(m_providerCoordinator.get(), &CloudGamingProviderCoordinator::startupPhaseChanged, m_login.get(),
                     [this] {
                         if (m_providerCoordinator->isReadyWithoutStoredSelection())
                             m_login->prepareProviders();
                     });
    QObject::connect(m_root.get(), &ShellRoot::screenChanged, m_login.get(), [this] {
        if (m_root->screenName() == QLatin1String("redirect"))
            m_login->prepareProviders();
    });
    // Started before the window is made, so that the stored choice is read, the secure store is
    // asked and a first start's discovery is under way while the window's types load.
    m_root->start();
    // Qt 6.4 puts a module's files under qrc:/<URI as path>/ (loadFromModule arrives in 6.5).
    m_engine->load(QUrl(QStringLiteral("qrc:/Veltrana/App/Main.qml")));
    // The main window takes the keys even while no window manager has made it the active one
    // (a handheld's session without one, or a test's bare X server).
    QPointer<QQuickWindow> mainWindow =
        m_engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    // The main window's close closes the app (nothing else of it is left to show): a game playing
    // in the stream's window ends first instead of playing on in a window nobody asked to keep.
    if (mainWindow)
        new WindowCloseWatch(mainWindow, [this] { endStreams(); });

    // Once the window has drawn its first frame (its colour alone): what it shows is made, and
    // then what only a stream or a game controller needs is loaded, on a worker so that the
    // screen goes on building meanwhile, and the controller navigation starts (a few tens of
    // milliseconds late for a pad already attached).
    if (!mainWindow) {
        loadStreamLibraries();
        startControllerNavigation(nullptr);
        return;
    }
    QObject::connect(
        mainWindow, &QQuickWindow::frameSwapped, m_engine.get(),
        [this, mainWindow] {
            if (!mainWindow)
                return;
            if (QObject *content = mainWindow->findChild<QObject *>(QStringLiteral("windowContent")))
                content->setProperty("active", true);
            // The mouse's back button and Alt+Left leave a page as Escape and a controller's B do;
            // the stream's own window keeps them for the game. Watched once the content is made:
            // the window's last filter sees its events first, and what the content installs on it
            // would otherwise take the back button's press before this does.
            new BackGestures(mainWindow);
            m_libraryLoader.reset(QThread::create(&loadStreamLibraries));
            m_libraryLoader->setObjectName(QStringLiteral("Library loader"));
            QObject::connect(m_libraryLoader.get(), &QThread::finished, m_engine.get(),
                             [this, mainWindow] { startControllerNavigation(mainWindow); });
            m_libraryLoader->start(QThread::LowPriority);
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void AppComposition::closeWindows()
{
    const QList<QObject *> roots = m_engine->rootObjects();
    if (auto *mainWindow = roots.isEmpty() ? nullptr : qobject_cast<QWindow *>(roots.first()))
        mainWindow->close();
    endStreams();
    for (QWindow *window : QGuiApplication::topLevelWindows())
        window->close();
}

void AppComposition::endStreams()
{
    for (const QPointer<StreamPresentation> &presentation : std::as_const(m_streamPresentations))
        if (presentation)
            presentation->end();
}

void AppComposition::startControllerNavigation(QQuickWindow *window)
{
    // Turns a game controller into the keys the screens answer, and stays off the controller
    // while a stream or a capture holds it.
    m_focusNavigator = std::make_unique<ControllerFocusNavigator>(
        m_controllerNavigation.get(), &ControllerGestureClaim::shared(), m_seams.makeNavigationHub);
    QObject::connect(m_focusNavigator.get(), &ControllerFocusNavigator::controllerUsed, &ControllerHints::shared(),
                     &ControllerHints::noteControllerUsed);
    m_focusNavigator->setWindowSource([mainWindow = QPointer<QQuickWindow>(window)]() -> QWindow * {
        QWindow *focused = QGuiApplication::focusWindow();
        return focused ? focused : mainWindow.data();
    });
}

} // namespace veltrana
