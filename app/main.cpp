#include "AppComposition.h"
#include "AppTestHooks.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/platform/QuitSignals.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

int main(int argc, char* argv[])
{
    using namespace veltrana;
    // QStandardPaths and QSettings derive the config, cache and data folders from these names.
    QGuiApplication::setOrganizationName(QStringLiteral("brenhallow"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("brenhallow.com"));
    QGuiApplication::setApplicationName(QStringLiteral("Veltrana"));

#if defined(__SANITIZE_ADDRESS__)
    // As in the GUI test main: Mesa's software GL driver would be unloaded when the display
    // closes, before the leak check at exit, and what it keeps would then come from an unknown
    // module that scripts/sanitizers/lsan.supp cannot name.
    (void)dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    // The objects below, and then the shared ones of the application scope (clients, artwork,
    // persistence), cancel their waiting work as they go (a renewal due in hours, a request or a
    // picture in flight); the cancelled coroutines end once the loop delivers their resumption,
    // which this does after the last of them and while the application object still lives.
    // Bounded, so a busy loop cannot hold up the exit.
    const EventLoopDrainAtExit drainAtExit(std::chrono::seconds(2));
    // The end of a desktop session, a terminal's Ctrl-C or a service manager's stop closes the app
    // as its window's close button does: a running stream is ended with the server, and the
    // settings and caches are written.
    const QuitSignals quitSignals([](int) {
        for (QWindow *window : QGuiApplication::topLevelWindows())
            window->close();
        QCoreApplication::quit();
    });

    QCommandLineParser parser;
    parser.addHelpOption();
    AppTestHooks testHooks;
    testHooks.addOptions(parser);
    parser.process(app);
    testHooks.prepare(parser);

    AppComposition composition;
    composition.load();

    testHooks.install(parser, composition.engine(), composition.root(), composition.shellServices(),
                      composition.authManager(), sinceStart);

    return QGuiApplication::exec();
}
