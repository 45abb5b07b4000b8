// The stream screen with its pause menu open, over a stream that sends no new picture, left alone:
// the frames its window draws, how often the main thread wakes and the process's CPU, once it has
// settled, in the same words as the app's rest tour, so that bench/at-rest.sh reports it beside
// the app's screens. A live game's pictures are drawn as they come; what this measures is the
// cost of the stream screen's own overlays. Figures, not pass/fail. Runs on the display given
// (Xvfb) or offscreen; VELTRANA_REST_SECONDS sets the measure (10 s).
#include "tests/support/RestUsage.h"
#include "tests/ui/stream/screen/ScreenWindow.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Veltrana_StreamPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

namespace {

using namespace std::chrono_literals;
using veltrana::testing::processCpuMicroseconds;
using veltrana::testing::threadWakeups;

// Frames are counted once none has come for a second, or after ten seconds of settling.
struct Rest
{
    int frames = 0;
    long wakeups = 0;
    long long cpuMicroseconds = 0;
};

Rest measureRest(QQuickWindow &window, int seconds)
{
    Rest rest;
    bool counting = false;
    long wakeupsBefore = 0;
    long long cpuBefore = 0;
    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(1000);
    QElapsedTimer settling;
    settling.start();
    QTimer measure;
    measure.setSingleShot(true);
    measure.setInterval(seconds * 1000);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (counting)
            ++rest.frames;
        else if (settling.elapsed() < 10'000)
            quiet.start();
    });
    QObject::connect(&quiet, &QTimer::timeout, &loop, [&] {
        counting = true;
        wakeupsBefore = threadWakeups();
        cpuBefore = processCpuMicroseconds();
        measure.start();
    });
    QObject::connect(&measure, &QTimer::timeout, &loop, [&] {
        rest.wakeups = threadWakeups() - wakeupsBefore;
        rest.cpuMicroseconds = processCpuMicroseconds() - cpuBefore;
        loop.quit();
    });
    quiet.start();
    loop.exec();
    return rest;
}

} // namespace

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
    const Rest rest = measureRest(screen.presenter->view(), seconds);
    std::printf("pad: at rest on paused-stream: %d frames, %ld main-thread wake-ups, %.1f ms CPU in %d s\n",
                rest.frames, rest.wakeups, double(rest.cpuMicroseconds) / 1000.0, seconds);
    return 0;
}
