// The stream screen with its pause menu open, over a stream that sends no new picture, left alone:
// the frames its window draws, how often the main thread wakes and the process's CPU, once it has
// settled, in the same words as the app's rest tour, so that bench/at-rest.sh reports it beside
// the app's screens. A live game's pictures are drawn as they come; what this measures is the
// cost of the stream screen's own overlays. Figures, not pass/fail. Runs on the display given
// (Xvfb) or offscreen; VELTRANA_REST_SECONDS sets the measure (10 s).
#include "tests/support/FramesAtRest.h"
#include "tests/ui/stream/screen/ScreenWindow.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Veltrana_StreamPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int seconds = qEnvironmentVariableIntValue("VELTRANA_REST_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VELTRANA_REST_SECONDS")
                            : 10;
    veltrana::testing::ScreenWindow screen;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    screen.open([now] { return now; });
    screen.stream();
    screen.pressMenu();
    if (!screen.shown(QStringLiteral("stream.pause"))) {
        std::fprintf(stderr, "the pause menu did not open\n");
        return 1;
    }
    // Settled as the app's rest tour takes a screen to be: a quiet second, at most twenty.
    const veltrana::testing::Rest rest =
        veltrana::testing::restOf(screen.presenter->view(), std::chrono::seconds(seconds), std::chrono::seconds(1),
                                  std::chrono::seconds(20));
    std::printf("pad: at rest on paused-stream: %d frames, %ld main-thread wake-ups, %.1f ms CPU in %d s\n",
                rest.frames, rest.wakeups, double(rest.cpuMicroseconds) / 1000.0, seconds);
    return 0;
}
