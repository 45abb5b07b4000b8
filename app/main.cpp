#include "DormantXboxAccount.h"

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/GFNCapabilityAdapter.h"
#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/AuthManagerSessionControl.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/InProcessBackgroundScheduler.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/ui/shell/BackgroundRefreshTask.h"
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"
#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"
#include "VeltranaPhone/ui/shell/ShellRoot.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
// The layers over a playing stream and the health-log settings section.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)

namespace {

Q_LOGGING_CATEGORY(lcApp, "com.brenhallow.Veltrana2.App")

// How long one background token refresh may take before it is given up.
constexpr std::chrono::seconds backgroundRefreshTimeLimit{30};

} // namespace

int main(int argc, char* argv[])
{
    using namespace veltrana;
    // QStandardPaths and QSettings derive the config, cache and data folders from these names.
    QGuiApplication::setOrganizationName(QStringLiteral("brenhallow"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("brenhallow.com"));
    QGuiApplication::setApplicationName(QStringLiteral("Veltrana"));

    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);

    // For tests and the cold-start benchmark: once the root shows the named screen and the window
    // has drawn it, write a screenshot (and the time since start) and quit.
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshotScreen(QStringLiteral("screenshot-on"),
                                              QStringLiteral("Root screen to capture (signIn, mainTabs, ...)."),
                                              QStringLiteral("screen"));
    const QCommandLineOption screenshotPath(QStringLiteral("screenshot"), QStringLiteral("PNG file to write."),
                                            QStringLiteral("path"));
    parser.addOptions({screenshotScreen, screenshotPath});
    parser.process(app);
    // The shared URL cache of 50 MiB in memory and 200 MiB on disk is the artwork fetcher's; it
    // trusts the same extra authority as the rest of the service (the local fake's, say).
    ArtworkImageFetcher::Configuration artwork;
    try {
        artwork.trustedCertificates = GFNAuthConfiguration::standard().trustedCertificates();
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "[Startup] service configuration:" << error.what();
    }
    veltrana::configureSharedArtwork(std::move(artwork));

    // The account side, built once for the life of the window.
    AppPersistenceStore &persistence = AppPersistenceStore::shared();
    InProcessBackgroundScheduler backgroundScheduler;
    AuthManagerParts authParts;
    authParts.backgroundScheduler = backgroundScheduler.functions();
    AuthManager authManager(std::move(authParts));

    const GFNCapabilityAdapter gfnCapabilities;
    MemoryLifecycleCoordinator &memory = MemoryLifecycleCoordinator::shared();
    CloudGamingProviderCoordinator providerCoordinator(persistence, {&gfnCapabilities}, std::nullopt, false,
                                                       [&memory] { memory.handleMemoryWarning(); });

    // The background token refresh, filed by the account manager with the in-process scheduler.
    AuthManagerSessionControl sessionControl(authManager);
    backgroundScheduler.setHandler([&providerCoordinator, &sessionControl, &authManager](QString) -> QCoro::Task<> {
        SleepFunction sleep = [](std::chrono::milliseconds delay, CancellationToken token) -> QCoro::Task<> {
            co_await QCoro::sleepFor(delay);
            token.throwIfCancelled();
        };
        QCoro::Task<BackgroundRefreshOutcome> run =
            runBackgroundRefreshTask(QPointer(&providerCoordinator), &sessionControl, QPointer(&authManager),
                                     backgroundRefreshTimeLimit, std::move(sleep));
        const BackgroundRefreshOutcome outcome = co_await std::move(run);
        if (outcome != BackgroundRefreshOutcome::succeeded)
            qCWarning(lcApp) << "[BackgroundRefresh] run ended without renewal:"
                             << (outcome == BackgroundRefreshOutcome::expired ? "expired" : "failed");
    });

    AuthManagerShellAccount gfnAccount(authManager);
    DormantXboxAccount xboxAccount;
    ShellRoot::Parts rootParts;
    rootParts.providerCoordinator = &providerCoordinator;
    rootParts.gfnAccount = &gfnAccount;
    rootParts.xboxAccount = &xboxAccount;
    rootParts.signOutCleanup = [&memory] { memory.handleMemoryWarning(); };
    rootParts.preferredLanguages = QLocale::system().uiLanguages();
    ShellRoot root(std::move(rootParts));

    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &memory,
                     &MemoryLifecycleCoordinator::applyApplicationState);

    // Only a warning from the system empties the Xbox catalog's memory index; the clean-ups that
    // sign-out and service switches ask for leave it alone.
    MemoryPressureMonitor pressure;
    QObject::connect(&pressure, &MemoryPressureMonitor::memoryWarning, &memory, [&memory] {
        QCoro::Task<> purge = xbox::XboxCatalogCache::shared()->dropMemoryIndex();
        static_cast<void>(purge);
        memory.handleMemoryWarning();
    });
    pressure.start();

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("shellRoot"), &root);
    // A QML error would otherwise leave a running process with no window.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
    // Qt 6.4 puts a module's files under qrc:/<URI as path>/ (loadFromModule arrives in 6.5).
    engine.load(QUrl(QStringLiteral("qrc:/Veltrana/App/Main.qml")));
    root.start();

    if (parser.isSet(screenshotScreen) && parser.isSet(screenshotPath)) {
        auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        const QString wanted = parser.value(screenshotScreen);
        const QString path = parser.value(screenshotPath);
        auto capture = [window, wanted, path, &root, &sinceStart] {
            if (!window || root.screenName() != wanted)
                return;
            // After the next frame, so the grab holds the screen and not the one before it.
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path, &sinceStart] {
                const qint64 elapsed = sinceStart.elapsed();
                const bool saved = window->grabWindow().save(path);
                std::printf("first frame of the screen after %lld ms\n", static_cast<long long>(elapsed));
                std::fflush(stdout);
                QCoreApplication::exit(saved ? EXIT_SUCCESS : EXIT_FAILURE);
            }, Qt::SingleShotConnection);
            window->update();
        };
        QObject::connect(&root, &ShellRoot::screenChanged, &root, capture);
        QTimer::singleShot(0, &root, capture);
    }

    const int code = QGuiApplication::exec();
    // The shared persistence store is torn down with the application object, and its serial
    // queue can sit in a secure-store call that waits for the event loop that just ended: leave
    // without the static tear-down. Its writes are atomic file saves, so nothing is half-written.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(code);
}
