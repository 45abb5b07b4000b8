#include "AppTestHooks.h"
#include "app/AppCommandLine.h"
#include "app/AppComposition.h"
#include "app/AppStartup.h"

#include "VeltranaPhone/core/EventLoopDrain.h"

#include <QElapsedTimer>
#include <QGuiApplication>

// The app as it ships, with the hooks its tests drive it by on the command line.
int main(int argc, char *argv[])
{
    using namespace veltrana;
    prepareApplication();
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    const EventLoopDrainAtExit drainAtExit(std::chrono::seconds(2));

    AppCommandLine commandLine;
    AppTestHooks testHooks;
    testHooks.addOptions(commandLine.parser());
    commandLine.process(app);
    // Before the composition: the virtual pad is there ahead of the app's controller hubs.
    testHooks.prepare(commandLine.parser());

    AppComposition composition;
    composition.load();
    commandLine.install(composition, sinceStart);
    testHooks.install(commandLine.parser(), composition);

    return QGuiApplication::exec();
}
