// Frames drawn and main-thread wake-ups per second of the home, library, store and detail
// screens left alone over the games view model's fakes, ten seconds each once settled, with the
// controller navigator listening and no controller attached. Figures, not pass/fail. Runs on
// the display given (Xvfb) or offscreen.
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/ui/navigation/ControllerFocusNavigator.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "tests/support/FramesAtRest.h"
#include "tests/ui/screens/ScreenWindow.h"
#include "tests/ui/screens/ScreensFixture.h"

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

#include <sys/resource.h>

// References the statically linked QML modules so that the linker keeps them. The macro belongs at
// global scope, as it declares a function of the global namespace.
Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)

namespace {

using namespace veltrana;
using namespace veltrana::testing;
using namespace std::chrono_literals;

// Counts the calling thread's voluntary context switches: the times it gave up the processor to
// wait. Being preempted is not counted. The total runs from the thread's start, so callers
// subtract two readings; a failed call reads as 0.
long threadWakeups()
{
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

// These snippets are the contents of an item, without imports or a root of their own. The names on
// the right of each binding, such as gamesViewModel, must match the keys of the context map in
// main.
constexpr auto homeScreen = R"(
    anchors.fill: parent
    PhoneHomeView { anchors.fill: parent; viewModel: gamesViewModel; account: gamesAccount; actions: gameActions })";
constexpr auto libraryScreen = R"(
    anchors.fill: parent
    PhoneLibraryView { anchors.fill: parent; viewModel: gamesViewModel; account: gamesAccount; actions: gameActions })";
constexpr auto storeScreen = R"(
    anchors.fill: parent
    PhoneStoreView { anchors.fill: parent; viewModel: gamesViewModel; account: gamesAccount; actions: gameActions })";
constexpr auto detailScreen = R"(
    anchors.fill: parent
    PhoneGameDetailView { anchors.fill: parent; viewModel: gamesViewModel; game: detailGame })";

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QGuiApplication is constructed, so the fallback has to be set
    // before that. Either variable, if not empty, wins over it.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Unset or non-numeric text reads as 0, so these, zero and negative values all give 10
    // seconds.
    const auto span = std::chrono::seconds(qEnvironmentVariableIntValue("VELTRANA_REST_SECONDS") > 0
                                               ? qEnvironmentVariableIntValue("VELTRANA_REST_SECONDS")
                                               : 10);
    UIControllerNavigationCoordinator coordinator;
    ControllerGestureClaim claim;
    // Holds pointers to the two objects above, which are declared first so that they outlive it.
    ControllerFocusNavigator navigator(&coordinator, &claim);
    ScreensFixture screens;
    screens.load();
    RecordingActions actions;
    // The first three entries are bare pointers to objects of main, which outlive each window made
    // in the loop; the game is held by value.
    const QVariantMap context{{"gamesViewModel", QVariant::fromValue<QObject *>(&screens.viewModel())},
                              {"gamesAccount", QVariant::fromValue<QObject *>(&screens.account)},
                              {"gameActions", QVariant::fromValue<QObject *>(&actions)},
                              {"detailGame", QVariant::fromValue(homeCatalog().at(0))}};
    std::printf("navigator listening %s, pumping %s\n", navigator.isListening() ? "yes" : "no",
                navigator.isPumping() ? "yes" : "no");
    const std::pair<const char *, const char *> screenList[] = {
        {"home", homeScreen}, {"library", libraryScreen}, {"store", storeScreen}, {"detail", detailScreen}};
    for (const auto &[name, screen] : screenList) {
        // Made anew for each screen and destroyed at the end of the pass, so one screen's window
        // adds nothing to the next one's figures.
        ScreenWindow window(QString::fromUtf8(screen), context, {1280, 800});
        (void)framesAtRest(window.view(), 0ms);
        // Read only after the first framesAtRest call, which keeps the wake-ups of loading the
        // screen out of the difference.
        const long before = threadWakeups();
        const int frames = framesAtRest(window.view(), span, 0ms);
        const long wakeups = threadWakeups() - before;
        // A double, so that the division keeps fractions: 5 frames in 10 seconds print as 0.5, not
        // 0.
        const double seconds = double(span.count());
        std::printf("%-10s %6.1f frames/s  %6.1f main-thread wake-ups/s\n", name, frames / seconds, double(wakeups) / seconds);
        // Shows each line as soon as its screen is done, even when the output goes to a pipe and
        // would be buffered.
        std::fflush(stdout);
    }
    return 0;
}
