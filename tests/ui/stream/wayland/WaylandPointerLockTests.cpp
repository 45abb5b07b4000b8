#include "tests/e2e/X11TestInput.h"
#include "tests/support/WestonSession.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>

// X's names last: its macros must not meet Qt's headers.
#include <X11/keysym.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

QRegularExpression line(const QString &pattern)
{
    return QRegularExpression(pattern);
}

// The probe window on a compositor of the test's own, through Qt's Wayland platform, saying the
// protocol as it is spoken: the requests made and the compositor's answers.
struct CompositorFixture
{
    explicit CompositorFixture(bool withMouse) : weston(withMouse)
    {
        skipped = weston.skipped;
        failed = weston.failed;
        if (!skipped.isEmpty() || !failed.isEmpty())
            return;
        environment = weston.clientEnvironment();
        QProcessEnvironment probeEnvironment = environment;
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
    ~CompositorFixture() { probe.stop(); }
    // The probe fills weston's output. The click waits for the pointer to be over the probe, or
    // it would land before the window.
    void click(e2e::X11TestInput &mouse)
    {
        mouse.moveTo(QPoint(300, 200));
        mouse.moveTo(QPoint(320, 240));
        (void)probe.waitFor(line(QStringLiteral(R"(wl_pointer@\d+\.enter\()")), 5s);
        mouse.button(1, true);
        mouse.button(1, false);
    }
    // What the probe and Qt said, without the protocol's lines: a failure's message stays short
    // enough to be read whole where a test's output is cut.
    QString saidByProbe()
    {
        QStringList own;
        for (const QString &said : probe.transcript().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!said.startsWith(QLatin1Char('[')))
                own << said;
        return own.join(QLatin1Char('\n'));
    }
    // Kept for a person to read, beside the other tests' output.
    void keepTranscript(const QString &name)
    {
        QDir().mkpath(QStringLiteral(VELTRANA_POINTER_LOCK_OUTPUT_DIR));
        QFile file(QStringLiteral(VELTRANA_POINTER_LOCK_OUTPUT_DIR "/") + name + QStringLiteral(".log"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(probe.transcript().toUtf8());
    }

    testing::WestonSession weston;
    QProcessEnvironment environment;
    testing::OutputReadingProcess probe;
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
    qputenv("DISPLAY", f.weston.display().toLocal8Bit());
    e2e::X11TestInput mouse;
    ASSERT_TRUE(mouse.available()) << "no XTest on the test's X server";

    f.click(mouse);
    ASSERT_TRUE(f.probe.waitFor(line(QStringLiteral("^engaged locked=1$")), 10s)) << qPrintable(f.saidByProbe());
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
    qputenv("DISPLAY", f.weston.display().toLocal8Bit());
    e2e::X11TestInput mouse;
    ASSERT_TRUE(mouse.available());
    f.click(mouse);
    ASSERT_TRUE(f.probe.waitFor(line(QStringLiteral("^engaged locked=1$")), 10s)) << qPrintable(f.saidByProbe());

    // A second window: the kiosk shell gives it the screen, the pointer and the keyboard.
    testing::OutputReadingProcess other;
    ASSERT_TRUE(other.start(QStringLiteral(VELTRANA_POINTER_LOCK_PROBE), {}, f.environment));
    ASSERT_TRUE(other.waitFor(line(QStringLiteral("^shown ")), 15s));
    EXPECT_TRUE(f.probe.waitFor(line(QStringLiteral("^released$")), 5s)) << qPrintable(f.saidByProbe());
    f.keepTranscript(QStringLiteral("taken-away"));
}

TEST(WaylandPointerLock, ACompositorWithoutAPointerLeavesTheCaptureFollowing)
{
    // Headless weston offers both protocols but has no seat: the capture must not ask for a
    // pointer it cannot have (a protocol error would end the app's connection).
    CompositorFixture f(false);
    VELTRANA_COMPOSITOR_READY(f);
    ASSERT_TRUE(f.probe.waitFor(line(QStringLiteral("^engaged locked=0$")), 10s)) << qPrintable(f.saidByProbe());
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
