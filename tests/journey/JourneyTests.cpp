// The README's run command as a newcomer uses it: `scripts/run` itself starts the local fake
// service and the app on the tests' display, and the test plays through the window with the
// keyboard alone, looking only at the screen's pixels: sign in with the device code (the fake
// approves it), play the first game on home until its picture moves full screen, open the pause
// menu, leave, quit with SIGTERM; then a second run starts cleanly and plays again.

#include "tests/e2e/X11TestInput.h"
#include "tests/journey/X11Screen.h"
#include "tests/support/EventWaiting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

using veltrana::e2e::X11TestInput;
using veltrana::journey::X11Screen;

struct Language
{
    const char *code;
    // From the tab bar into a tab's content: the tab bar is on the leading side.
    unsigned long inward;
};

void rest(std::chrono::milliseconds time)
{
    veltrana::testing::processEventsFor(time);
}

// Each look at the screen is a grab: look every `poll`, not at every event.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = 200ms)
{
    return veltrana::testing::processEventsUntil(done, timeout, poll);
}

// The share of sampled pixels (every 8th in each direction) that differ by more than `threshold`
// in any channel between two pictures of the same area.
double changedShare(const QImage &a, const QImage &b, const QRect &area, int threshold = 24)
{
    int changed = 0, sampled = 0;
    for (int y = area.top(); y <= area.bottom(); y += 8) {
        for (int x = area.left(); x <= area.right(); x += 8) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            ++sampled;
            if (std::abs(qRed(p) - qRed(q)) > threshold || std::abs(qGreen(p) - qGreen(q)) > threshold
                || std::abs(qBlue(p) - qBlue(q)) > threshold)
                ++changed;
        }
    }
    return sampled ? double(changed) / sampled : 0;
}

// How many distinct colours (quantised to 4 bits a channel) the area shows: a still interface
// on the dark theme has few, a test picture many.
int colourCount(const QImage &image, const QRect &area)
{
    std::vector<bool> seen(4096);
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 6) {
        for (int x = area.left(); x <= area.right(); x += 6) {
            const QRgb p = image.pixel(x, y);
            const int key = (qRed(p) >> 4) << 8 | (qGreen(p) >> 4) << 4 | (qBlue(p) >> 4);
            if (!seen[std::size_t(key)]) {
                seen[std::size_t(key)] = true;
                ++count;
            }
        }
    }
    return count;
}

// One `scripts/run`, its output in a file the test reads as it grows.
class ScriptRun
{
public:
    ScriptRun(const QString &home, const QString &language, const QString &logPath) : m_logPath(logPath)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTRANA_SKIP_INSTALL"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VELTRANA_BUILD_DIR"), QStringLiteral(VELTRANA_BUILD_DIR));
        // A newcomer's home: no service configuration, so the script starts the local fake.
        environment.insert(QStringLiteral("HOME"), home);
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.insert(QStringLiteral("VELTRANA_LANGUAGE"), language);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logPath);
        m_process.start(QStringLiteral("bash"), {QStringLiteral(VELTRANA_SOURCE_DIR "/scripts/run")});
    }

    ~ScriptRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(10000)) {
                if (const pid_t app = appPid())
                    ::kill(app, SIGKILL);
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    [[nodiscard]] QString output() const
    {
        QFile file(m_logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }

    // The app the script started: its child named "veltrana".
    [[nodiscard]] pid_t appPid() const
    {
        const QString script = QString::number(m_process.processId());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const int pid = entry.toInt(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(stat.readAll());
            const qsizetype close = text.lastIndexOf(u')');
            const QString name = text.mid(text.indexOf(u'(') + 1, close - text.indexOf(u'(') - 1);
            const QStringList fields = text.mid(close + 2).split(u' ');
            if (name == QLatin1String("veltrana") && fields.value(1) == script)
                return pid_t(pid);
        }
        return 0;
    }

    // SIGTERM to the script, as a session's end or a service manager sends it; how long the
    // script took to end with the app and the fake.
    std::optional<std::chrono::milliseconds> terminate(std::chrono::milliseconds limit)
    {
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(int(limit.count())))
            return std::nullopt;
        return std::chrono::milliseconds(timer.elapsed());
    }

    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }

private:
    QString m_logPath;
    QProcess m_process;
};

class Journey : public ::testing::TestWithParam<Language>
{
protected:
    void SetUp() override
    {
        if (!m_screen.available() || !m_input.available())
            GTEST_SKIP() << "no X server with XTest";
        ASSERT_TRUE(m_home.isValid());
        m_folder = QStringLiteral(VELTRANA_JOURNEY_OUTPUT_DIR "/") + QString::fromLatin1(GetParam().code);
        QDir(m_folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }

    void shot(const QString &name)
    {
        const QImage picture = m_screen.grab();
        picture.save(m_folder + u'/' + name + QStringLiteral(".png"));
    }

    void press(unsigned long keysym, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            m_input.key(keysym, true);
            rest(40ms);
            m_input.key(keysym, false);
            rest(350ms);
        }
    }

    // The app's main window once it shows, or nothing.
    std::optional<X11Screen::ShownWindow> appWindow(const ScriptRun &run, std::chrono::milliseconds timeout)
    {
        std::optional<X11Screen::ShownWindow> found;
        waitUntil(
            [&] {
                const pid_t pid = run.appPid();
                if (!pid)
                    return false;
                const auto windows = m_screen.windowsOf(pid);
                if (windows.empty())
                    return false;
                found = windows.front();
                return true;
            },
            timeout);
        return found;
    }

    // Waits until the screen shows something and has stopped changing for a moment: an interface
    // that has settled. A window just mapped is black until its first frame, which on a loaded
    // machine can take seconds; a key pressed then is lost.
    QImage settled(std::chrono::milliseconds timeout = 30s)
    {
        QImage last = m_screen.grab();
        const QRect whole(QPoint(0, 0), last.size());
        waitUntil(
            [&] {
                const QImage now = m_screen.grab();
                // More colours than the root's black and a window's background: the app's window
                // draws its colour alone before it makes its screens, and that is no screen yet.
                const bool still = changedShare(last, now, whole, 8) < 0.001 && colourCount(now, whole) > 2;
                last = now;
                return still;
            },
            timeout, 400ms);
        return last;
    }

    // Until a full-screen window of the app shows a picture that keeps moving: the stream. The
    // screens before it change too (the queue's steps, their cross-fades), but only now and
    // then; a game's picture changes in nearly every one of several grabs in a row (a loaded
    // machine may draw a frame late now and then).
    bool waitForMovingStream(const ScriptRun &run, std::chrono::milliseconds timeout, double *moved = nullptr)
    {
        const QSize whole = m_screen.size();
        // The middle of the picture, clear of the overlays at its edges.
        const QRect middle(whole.width() / 4, whole.height() / 4, whole.width() / 2, whole.height() / 2);
        constexpr int grabsInARow = 8;
        constexpr int stillGrabsAllowed = 2;
        return waitUntil(
            [&] {
                bool fullScreen = false;
                for (const auto &window : m_screen.windowsOf(run.appPid()))
                    fullScreen = fullScreen || window.geometry == QRect(QPoint(0, 0), whole);
                if (!fullScreen)
                    return false;
                QImage last = m_screen.grab();
                int still = 0;
                for (int i = 0; i < grabsInARow; ++i) {
                    rest(150ms);
                    const QImage now = m_screen.grab();
                    const double share = changedShare(last, now, middle);
                    if (moved)
                        *moved = share;
                    if (colourCount(now, middle) < 2)
                        return false;
                    if (share <= 0.002 && ++still > stillGrabsAllowed)
                        return false;
                    last = now;
                }
                return true;
            },
            timeout, 300ms);
    }

    // The stream within two minutes, its screenshot named `streaming`, or what the screen showed
    // instead named `missing`.
    ::testing::AssertionResult streams(const ScriptRun &run, const QString &streaming, const QString &missing)
    {
        double moved = 0;
        if (waitForMovingStream(run, 120s, &moved)) {
            shot(streaming);
            return ::testing::AssertionSuccess();
        }
        shot(missing);
        return ::testing::AssertionFailure() << "no moving picture full screen (last change " << moved << ")\n"
                                             << run.output().toStdString();
    }

    void expectNoQmlWarnings(const ScriptRun &run)
    {
        static const QRegularExpression warning(QStringLiteral(R"((\.qml:\d+|TypeError|ReferenceError|Binding loop))"));
        QStringList found;
        for (const QString &line : run.output().split(u'\n'))
            if (warning.match(line).hasMatch())
                found.append(line);
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    }

    // Sign-in by device code: the provider button has the focus; the fake approves the code on
    // its own after a few polls and the tabs come.
    void signIn(const QString &step)
    {
        settled();
        shot(step + QStringLiteral("-sign-in"));
        press(XK_Return);
        const QImage code = settled();
        shot(step + QStringLiteral("-device-code"));
        // Home replaces the code once the fake has approved it (after a few polls, a few seconds).
        const QRect whole(QPoint(0, 0), code.size());
        EXPECT_TRUE(waitUntil([&] { return changedShare(code, m_screen.grab(), whole) > 0.05; }, 60s))
            << "the device code was never approved";
    }

    // From the sign-in screen to the first game on home playing: its detail opened with the
    // keyboard, and Play. Screenshots are named after `home` and `detail`.
    void signInAndPlayTheFirstGame(const QString &signInStep, const QString &home, const QString &detail)
    {
        signIn(signInStep);
        settled();
        shot(home);
        press(GetParam().inward);
        press(XK_Down);
        press(XK_Return);
        settled();
        shot(detail);
        press(XK_Return);
    }

    X11Screen m_screen;
    X11TestInput m_input;
    QTemporaryDir m_home;
    QString m_folder;
};

TEST_P(Journey, SignsInPlaysLeavesQuitsAndPlaysAgainAfterASecondStart)
{
    const QString code = QString::fromLatin1(GetParam().code);

    {
        ScriptRun run(m_home.path(), code, m_folder + QStringLiteral("/run-1.log"));
        ASSERT_TRUE(waitUntil([&] { return run.output().contains(u'\n'); }, 60s)) << "the script said nothing";
        EXPECT_TRUE(run.output().section(u'\n', 0, 0).contains(QLatin1String("local fake GFN service on 127.0.0.1")))
            << run.output().toStdString();
        const auto window = appWindow(run, 90s);
        ASSERT_TRUE(window) << run.output().toStdString();
        m_input.focusWindow(window->id);

        signInAndPlayTheFirstGame(QStringLiteral("1"), QStringLiteral("2-home"), QStringLiteral("3-detail"));

        ASSERT_TRUE(streams(run, QStringLiteral("4-streaming"), QStringLiteral("4-no-stream")));

        press(XK_Menu);
        rest(800ms);
        shot(QStringLiteral("5-pause-menu"));
        // Resume, statistics, then leave.
        press(XK_Down, 2);
        press(XK_Return);
        rest(2s);
        settled();
        shot(QStringLiteral("6-left"));

        const auto took = run.terminate(10s);
        ASSERT_TRUE(took) << "scripts/run did not end after SIGTERM";
        // The app's own close is bounded by its exit drain (2 s); the script then stops the fake.
        EXPECT_LT(*took, 8000ms) << "closing took " << took->count() << " ms";
        std::printf("scripts/run ended %lld ms after SIGTERM\n", static_cast<long long>(took->count()));
        expectNoQmlWarnings(run);
    }

    {
        ScriptRun run(m_home.path(), code, m_folder + QStringLiteral("/run-2.log"));
        const auto window = appWindow(run, 90s);
        ASSERT_TRUE(window) << run.output().toStdString();
        m_input.focusWindow(window->id);
        // The first run's account belonged to a fake that is gone: a clean sign-in again.
        signInAndPlayTheFirstGame(QStringLiteral("7"), QStringLiteral("8-home"), QStringLiteral("8-detail"));
        ASSERT_TRUE(streams(run, QStringLiteral("9-streaming-again"), QStringLiteral("9-no-stream")));
        const auto took = run.terminate(10s);
        ASSERT_TRUE(took);
        expectNoQmlWarnings(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Journey,
                         ::testing::Values(Language{"en", XK_Right}, Language{"ar", XK_Left}),
                         [](const ::testing::TestParamInfo<Language> &info) { return std::string(info.param.code); });

} // namespace
