#include "AppCommandLine.h"
#include "AppComposition.h"
#include "AppStartup.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/ProcessExit.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/platform/QuitSignals.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

namespace {

// The whole app, from the application object to its last drain; nothing of it outlives this.
int run(int &argc, char *argv[])
{
    using namespace veltrana;
    prepareApplication();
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
    AppComposition *composed = nullptr;
    const QuitSignals quitSignals([&composed](int) {
        if (composed)
            composed->closeWindows();
        QCoreApplication::quit();
    });

    AppCommandLine commandLine;
    commandLine.process(app);

    try {
        AppComposition composition;
        composed = &composition;
        composition.load();
        commandLine.install(composition, sinceStart);

        const int status = QGuiApplication::exec();
        // The exit drain below may still deliver a late signal, after the composition has gone.
        composed = nullptr;
        return status;
    } catch (const MissingHookError &error) {
        // A part built without a hook the composition must give it: a wiring slip, said by name
        // in every build rather than left as a control that does nothing.
        composed = nullptr;
        std::fprintf(stderr, "veltrana: %s\n", error.what());
        return 70; // EX_SOFTWARE
    }
}

} // namespace

int main(int argc, char *argv[])
{
    veltrana::endProcess(run(argc, argv));
}
