#include "tests/e2e/X11TestInput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

// X's names last: its macros must not meet Qt's headers.
#include <X11/keysym.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

// A process the test starts, whose output (stdout and stderr in the order written) it reads line by
// line. Stopped when the test ends, whatever happened.
class Child
{
public:
    Child() { m_process.setProcessChannelMode(QProcess::MergedChannels); }
    ~Child() { stop(); }

    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        return m_process.waitForStarted(5000);
    }
    // The first line after those already taken that matches; the lines before it are taken too.
    std::optional<QString> waitFor(const QRegularExpression &pattern, std::chrono::milliseconds limit)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            readLines();
            while (m_taken < m_lines.size())
                if (const QString &line = m_lines[m_taken++]; pattern.match(line).hasMatch())
                    return line;
            if (clock.elapsed() >= limit.count() || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            m_process.waitForReadyRead(50);
        }
    }
    // Every line matching, from those written within `settle` of the last call's end.
    QStringList collect(const QRegularExpression &pattern, std::chrono::milliseconds settle)
    {
        QThread::msleep(settle.count());
        readLines();
        QStringList found;
        for (; m_taken < m_lines.size(); ++m_taken)
            if (pattern.match(m_lines[m_taken]).hasMatch())
                found << m_lines[m_taken];
        return found;
    }
    [[nodiscard]] QString transcript()
    {
        readLines();
        return m_lines.join(QLatin1Char('\n'));
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

private:
    void readLines()
    {
        m_partial += m_process.readAll();
        for (qsizetype end; (end = m_partial.indexOf('\n')) >= 0; m_partial.remove(0, end + 1))
            m_lines << QString::fromUtf8(m_partial.left(end));
    }

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    qsizetype m_taken = 0;
};

QRegularExpression line(const QString &pattern)
{
    return QRegularExpression(pattern);
}

// weston on an X server of the test's own (the input comes from X's test extension, as from a
// real mouse), and the probe window on it through Qt's Wayland platform. Skips, through
// `skipped`, where a piece is missing.
struct CompositorFixture
{
    explicit CompositorFixture(bool withMouse)
    {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (weston.isEmpty() || (withMouse && xvfb.isEmpty())) {
            skipped = QStringLiteral("weston or Xvfb is not installed (scripts/install-deps)");
            return;
        }
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QStringList westonArguments = {QStringLiteral("--socket=probe"), QStringLiteral("--shell=kiosk-shell.so"),
                                       QStringLiteral("--no-config"), QStringLiteral("--idle-time=0")};
        if (withMouse) {
            if (!x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")},
                         environment)) {
                failed = QStringLiteral("Xvfb did not start");
                return;
            }
            const std::optional<QString> number = x.waitFor(line(QStringLiteral("^\\d+$")), 10s);
            if (!number) {
                failed = QStringLiteral("Xvfb gave no display: ") + x.transcript();
                return;
            }
            display = QLatin1Char(':') + *number;
            environment.insert(QStringLiteral("DISPLAY"), display);
            westonArguments << QStringLiteral("--backend=x11-backend.so") << QStringLiteral("--use-pixman")
                            << QStringLiteral("--width=640") << QStringLiteral("--height=480");
        } else {
            environment.remove(QStringLiteral("DISPLAY"));
            westonArguments << QStringLiteral("--backend=headless-backend.so");
        }
        if (!compositor.start(weston, westonArguments, environment)) {
            failed = QStringLiteral("weston did not start");
            return;
        }
        // Its socket is there once it takes clients.
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(runtime.filePath(QStringLiteral("probe"))) && clock.elapsed() < 10000)
            (void)compositor.waitFor(line(QStringLiteral("^$^")), 50ms);
        if (!QFileInfo::exists(runtime.filePath(QStringLiteral("probe")))) {
            failed = QStringLiteral("weston made no socket: ") + compositor.transcript();
            return;
        }
        QProcessEnvironment probeEnvironment = environment;
        probeEnvironment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("probe"));
        probeEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        probeEnvironment.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        // The protocol as it is spoken: the requests made and the compositor's answers.
        probeEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        if (!probe.start(QStringLiteral(VELTRANA_POINTER_LOCK_PROBE),
                         withMouse ? QStringList{} : QStringList{QStringLiteral("--engage-when-shown")},
                         probeEnvironment)) {
            failed = QStringLiteral("the probe did not start");
            return;
        }
        if (!probe.waitFor(line(QStringLiteral("^shown ")), 15s)) {
            const QString said = probe.transcript();
            if (said.contains(QLatin1String("Could not find the Qt platform plugin \"wayland\"")))
                skipped = QStringLiteral("Qt's Wayland platform is not installed (scripts/install-deps)");
            else
                failed = QStringLiteral("the probe window was not shown: ") + said;
        }
    }
    ~CompositorFixture()
    {
        probe.stop();
        compositor.stop();
        x.stop();
    }
    // weston's output is a 640 × 480 window at the X screen's corner; the probe fills it. The
    // click waits for the pointer to be over the probe, or it would land before the window.
    void click(e2e::X11TestInput &mouse)
    {
        mouse.moveTo(QPoint(300, 200));
        mouse.moveTo(QPoint(320, 240));
        (void)probe.waitFor(line(QStringLiteral(R"(wl_pointer@\d+\.enter\()")), 5s);
        mouse.button(1, true);
        mouse.button(1, false);
    }
    // Kept for a person to read, beside the other tests' output.
    void keepTranscript(const QString &name)
    {
        QDir().mkpath(QStringLiteral(VELTRANA_POINTER_LOCK_OUTPUT_DIR));
        QFile file(QStringLiteral(VELTRANA_POINTER_LOCK_OUTPUT_DIR "/") + name + QStringLiteral(".log"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(probe.transcript().toUtf8());
    }

    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString display;
    Child x;
    Child compositor;
    Child probe;
    QString skipped;
    QString failed;
};

#define VELTRANA_COMPOSITOR_READY(f)                                                                                  \
    if (!(f).skipped.isEmpty())                                                                                       \
        GTEST_SKIP() << qPrintable((f).skipped);                                                                      \
    ASSERT_TRUE((f).failed.isEmpty()) << qPrintable((f).failed)

TEST(WaylandPointerLock, AClickLocksThePointerTheMouseMovesTheGameAndCtrlAltLetsGo)
{
    CompositorFixture f(true);
    VELTRANA_COMPOSITOR_READY(f);
    qputenv("DISPLAY", f.display.toLocal8Bit());
    e2e::X11TestInput mouse;
    ASSERT_TRUE(mouse.available()) << "no XTest on the test's X server";

    f.click(mouse);
    ASSERT_TRUE(f.probe.waitFor(line(QStringLiteral("^engaged locked=1$")), 10s)) << qPrintable(f.probe.transcript());
    EXPECT_TRUE(f.probe.waitFor(line(QStringLiteral(R"(zwp_locked_pointer_v1@\d+\.locked\(\))")), 5s))
        << "the compositor did not say the pointer is locked";

    const QPoint steps[] = {{7, 3}, {7, 3}, {-20, -10}, {1, 0}};
    for (QPoint step : steps)
        mouse.moveBy(step.x(), step.y());
    QStringList moves;
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (const auto moved = f.probe.waitFor(line(QStringLiteral("^moved ")), 5s))
            moves << *moved;
    EXPECT_EQ(moves, (QStringList{QStringLiteral("moved 7 3"), QStringLiteral("moved 7 3"),
                                  QStringLiteral("moved -20 -10"), QStringLiteral("moved 1 0")}))
        << "the mouse's own motion, step by step";

    mouse.key(XK_Control_L, true);
    mouse.key(XK_Alt_L, true);
    mouse.key(XK_Alt_L, false);
    mouse.key(XK_Control_L, false);
    EXPECT_TRUE(f.probe.waitFor(line(QStringLiteral("^released$")), 5s)) << "Ctrl+Alt kept the pointer";
    EXPECT_TRUE(f.probe.transcript().contains(QRegularExpression(R"(-> zwp_locked_pointer_v1@\d+\.destroy\(\))")))
        << "the lock was not given back to the compositor";
    mouse.moveBy(5, 5);
    EXPECT_EQ(f.probe.collect(line(QStringLiteral("^moved ")), 300ms), QStringList{})
        << "released, the mouse is the desktop's again";
    f.keepTranscript(QStringLiteral("locked-pointer"));
}

TEST(WaylandPointerLock, AnotherWindowTakingThePointerEndsTheCapture)
{
    CompositorFixture f(true);
    VELTRANA_COMPOSITOR_READY(f);
    qputenv("DISPLAY", f.display.toLocal8Bit());
    e2e::X11TestInput mouse;
    ASSERT_TRUE(mouse.available());
    f.click(mouse);
    ASSERT_TRUE(f.probe.waitFor(line(QStringLiteral("^engaged locked=1$")), 10s)) << qPrintable(f.probe.transcript());

    // A second window: the kiosk shell gives it the screen, the pointer and the keyboard.
    Child other;
    QProcessEnvironment environment = f.environment;
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("probe"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    ASSERT_TRUE(other.start(QStringLiteral(VELTRANA_POINTER_LOCK_PROBE), {}, environment));
    ASSERT_TRUE(other.waitFor(line(QStringLiteral("^shown ")), 15s));
    EXPECT_TRUE(f.probe.waitFor(line(QStringLiteral("^released$")), 5s)) << qPrintable(f.probe.transcript());
    f.keepTranscript(QStringLiteral("taken-away"));
}

TEST(WaylandPointerLock, ACompositorWithoutAPointerLeavesTheCaptureFollowing)
{
    // Headless weston offers both protocols but has no seat: the capture must not ask for a
    // pointer it cannot have (a protocol error would end the app's connection).
    CompositorFixture f(false);
    VELTRANA_COMPOSITOR_READY(f);
    ASSERT_TRUE(f.probe.waitFor(line(QStringLiteral("^engaged locked=0$")), 10s)) << qPrintable(f.probe.transcript());
    const QString said = f.probe.transcript();
    EXPECT_TRUE(said.contains(QLatin1String("zwp_pointer_constraints_v1\", 1, new id"))) << "the globals were bound";
    EXPECT_TRUE(said.contains(QLatin1String("the pointer is followed over the window only")));
    EXPECT_FALSE(said.contains(QLatin1String("lock_pointer(")));
    EXPECT_FALSE(said.contains(QLatin1String("error"))) << qPrintable(said);
    // Still alive and on its connection.
    EXPECT_FALSE(f.probe.waitFor(line(QStringLiteral("protocol error|Broken pipe|The Wayland connection")), 300ms));
    f.keepTranscript(QStringLiteral("no-pointer"));
}

} // namespace
} // namespace veltrana
