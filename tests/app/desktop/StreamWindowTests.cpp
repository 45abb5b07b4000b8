// The game's window as a desktop user treats it, through `scripts/run` itself under a real window
// manager (openbox): minimised and brought back, the game goes on; closed by the window manager
// (Alt+F4, a taskbar's close), it leaves the game as the pause menu's Leave Game does. Everything
// is judged from outside the app: the screen's pixels, what its windows draw (X DAMAGE), its
// processor time, and what the local fake service saw of sessions and streams.

#include "tests/journey/ScreenPlayer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using veltrana::journey::colourCount;
using veltrana::journey::processorTime;
using veltrana::journey::rest;
using veltrana::journey::ScreenPlayer;
using veltrana::journey::ScriptRun;
using veltrana::journey::waitUntil;
using veltrana::journey::X11Screen;

// What the fake service logged of sessions ("session: created ...") and of its signaling clients'
// streams ("signaling: streaming to ..."), read from its log in the script's throw-away folder;
// what was last read stays known once the script has ended and removed the folder.
class FakeServiceLog
{
public:
    explicit FakeServiceLog(QString scratchParent) : m_scratchParent(std::move(scratchParent)) {}

    [[nodiscard]] QStringList lines(const QString &prefix) const
    {
        const QStringList runs = QDir(m_scratchParent).entryList({QStringLiteral("veltrana-run.*")}, QDir::Dirs);
        for (const QString &run : runs) {
            QFile log(m_scratchParent + u'/' + run + QStringLiteral("/fake-gfn.log"));
            // The log only grows: a shorter read is the folder going away under it.
            const QStringList read = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n') : QStringList();
            if (read.size() >= m_lastRead.size())
                m_lastRead = read;
        }
        QStringList found;
        for (const QString &line : std::as_const(m_lastRead))
            if (line.startsWith(prefix))
                found.append(line);
        return found;
    }
    [[nodiscard]] int count(const QString &prefix) const { return int(lines(prefix).size()); }
    [[nodiscard]] int sessionsCreated() const { return count(QStringLiteral("session: created ")); }
    [[nodiscard]] int sessionsEnded() const { return count(QStringLiteral("session: ended ")); }
    [[nodiscard]] int streamsStarted() const { return count(QStringLiteral("signaling: streaming to ")); }
    // A client's stream ended by the client (it left) or by the fake for a newer client.
    [[nodiscard]] int clientsLeft() const { return count(QStringLiteral("signaling: signaling client of ")); }
    [[nodiscard]] int clientsDropped() const
    {
        int dropped = 0;
        for (const QString &line : lines(QStringLiteral("signaling: signaling client of ")))
            dropped += line.endsWith(QLatin1String(" dropped")) ? 1 : 0;
        return dropped;
    }
    [[nodiscard]] QString all() const
    {
        return (lines(QStringLiteral("session: ")) + lines(QStringLiteral("signaling: "))).join(u'\n');
    }

private:
    QString m_scratchParent;
    mutable QStringList m_lastRead;
};

// The separate rings of the theme's focus colour (#64d2ff) on the screen: each a cluster of 8×8
// cells holding that colour, at least a control's size.
int focusRings(const QImage &screen)
{
    constexpr int cell = 8;
    const int columns = screen.width() / cell, rows = screen.height() / cell;
    std::vector<char> marked(std::size_t(columns * rows), 0);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            for (int y = row * cell; y < (row + 1) * cell && !marked[std::size_t(row * columns + column)]; ++y) {
                for (int x = column * cell; x < (column + 1) * cell; ++x) {
                    const QRgb p = screen.pixel(x, y);
                    if (std::abs(qRed(p) - 0x64) < 24 && std::abs(qGreen(p) - 0xd2) < 24 && std::abs(qBlue(p) - 0xff) < 24) {
                        marked[std::size_t(row * columns + column)] = 1;
                        break;
                    }
                }
            }
        }
    }
    int rings = 0;
    std::vector<int> stack;
    for (int start = 0; start < columns * rows; ++start) {
        if (marked[std::size_t(start)] != 1)
            continue;
        int left = columns, right = 0, top = rows, bottom = 0;
        stack.assign(1, start);
        marked[std::size_t(start)] = 2;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % columns, y = at / columns;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows)
                        continue;
                    const int next = ny * columns + nx;
                    if (marked[std::size_t(next)] == 1) {
                        marked[std::size_t(next)] = 2;
                        stack.push_back(next);
                    }
                }
            }
        }
        // A ring goes round a control of at least 44 px; a stray pixel of a picture does not.
        if ((right - left + 1) * cell >= 44 && (bottom - top + 1) * cell >= 24)
            ++rings;
    }
    return rings;
}

class StreamWindowUnderAWindowManager : public ::testing::Test, protected ScreenPlayer
{
protected:
    void SetUp() override
    {
        if (!available())
            GTEST_SKIP() << "no X server with XTest";
        ASSERT_TRUE(m_screen.windowManagerRunning()) << "no window manager on the display";
        ASSERT_TRUE(m_home.isValid() && m_scratch.isValid());
        const QString folder = QStringLiteral(VELTRANA_DESKTOP_OUTPUT_DIR);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        setFolder(folder);
        m_folder = folder;
    }

    // The app's full-screen window: the stream's.
    std::optional<X11Screen::ShownWindow> streamWindow(const ScriptRun &run) const
    {
        const QRect whole(QPoint(0, 0), m_screen.size());
        for (const auto &window : m_screen.windowsOf(run.appPid()))
            if (window.geometry == whole)
                return window;
        return std::nullopt;
    }

    // At rest: for five seconds the app's windows draw nothing and its threads together use less
    // than 2 % of a core.
    ::testing::AssertionResult atRest(const ScriptRun &run, const char *when)
    {
        const pid_t pid = run.appPid();
        std::vector<unsigned long> windows;
        for (const auto &window : m_screen.windowsOf(pid))
            windows.push_back(window.id);
        const auto watch = m_screen.watchDrawing(windows);
        const auto before = processorTime(pid);
        // Looked at every half second, so a draw can be told by when it came.
        QStringList drawnAt;
        int draws = 0;
        for (int half = 1; half <= 10; ++half) {
            rest(500ms);
            const int now = watch ? watch->draws() : 0;
            if (now != draws)
                drawnAt.append(QStringLiteral("%1 by %2 ms").arg(now - draws).arg(half * 500));
            draws = now;
        }
        const auto used = processorTime(pid) - before;
        std::printf("%s: %lld ms of processor time in 5 s, %d draws (%s)\n", when, static_cast<long long>(used.count()),
                    draws, qPrintable(drawnAt.join(QStringLiteral(", "))));
        if (used >= 100ms || draws > 0)
            return ::testing::AssertionFailure() << when << ": " << used.count() << " ms of processor time in 5 s and "
                                                 << draws << " draws; not at rest";
        return ::testing::AssertionSuccess();
    }

    void altF4()
    {
        m_input.key(XK_Alt_L, true);
        rest(40ms);
        m_input.key(XK_F4, true);
        rest(40ms);
        m_input.key(XK_F4, false);
        m_input.key(XK_Alt_L, false);
    }

    QTemporaryDir m_home;
    QTemporaryDir m_scratch;
    QString m_folder;
};

TEST_F(StreamWindowUnderAWindowManager, MinimisedItPlaysOnClosedItLeavesTheGameToResume)
{
    ScriptRun run(m_home.path(), QStringLiteral("en"), m_folder + QStringLiteral("/run.log"), m_scratch.path());
    const FakeServiceLog service(m_scratch.path());
    const auto window = appWindow(run, 90s);
    ASSERT_TRUE(window) << run.output().toStdString();
    // The window manager gives a new window the focus once it has framed it; keys typed before
    // that go nowhere.
    m_screen.activate(window->id);
    ASSERT_TRUE(waitUntil([&] { return m_screen.activeWindow() == window->id; }, 10s)) << "the window never became active";
    // The window's frame has colours of its own: the window is ready for keys once what is
    // inside it shows more than its background.
    ASSERT_TRUE(waitUntil([&] { return colourCount(m_screen.grab(), window->geometry) > 2; }, 60s))
        << "the window never showed its sign-in screen";

    signInAndPlayTheFirstGame(XK_Right, QStringLiteral("1"), QStringLiteral("2-home"), QStringLiteral("3-detail"));
    ASSERT_TRUE(streams(run, QStringLiteral("4-streaming"), QStringLiteral("4-no-stream")));
    const auto stream = streamWindow(run);
    ASSERT_TRUE(stream);
    ASSERT_EQ(service.sessionsCreated(), 1) << service.all().toStdString();
    ASSERT_EQ(service.streamsStarted(), 1) << service.all().toStdString();

    // Minimised, as a player glancing at another window does: the game stays connected.
    m_screen.minimise(stream->id);
    EXPECT_TRUE(waitUntil([&] { return !streamWindow(run); }, 5s)) << "the window manager did not minimise the stream";
    {
        const auto watch = m_screen.watchDrawing({stream->id});
        rest(2s);
        EXPECT_EQ(watch ? watch->draws() : 0, 0) << "the minimised stream drew";
    }
    shot(QStringLiteral("5-minimised"));
    m_screen.activate(stream->id);
    EXPECT_TRUE(streams(run, QStringLiteral("6-restored"), QStringLiteral("6-not-restored")));
    EXPECT_EQ(service.sessionsCreated(), 1) << service.all().toStdString();
    EXPECT_EQ(service.streamsStarted(), 1) << "minimising made a new stream\n" << service.all().toStdString();
    EXPECT_EQ(service.clientsLeft(), 0) << service.all().toStdString();

    // Closed by the window manager (Alt+F4 on the focused stream): the game is left, not hidden.
    m_input.focusWindow(stream->id);
    rest(300ms);
    altF4();
    ASSERT_TRUE(waitUntil([&] { return !streamWindow(run); }, 3s)) << "Alt+F4 did not close the stream window";
    EXPECT_TRUE(waitUntil([&] { return service.clientsLeft() == 1; }, 3s))
        << "the stream's connection did not end\n" << service.all().toStdString();
    rest(3s);
    EXPECT_TRUE(atRest(run, "closed by the window manager"));
    EXPECT_EQ(service.sessionsCreated(), 1);
    EXPECT_EQ(service.sessionsEnded(), 0) << "closing the window ended the session\n" << service.all().toStdString();
    const QImage home = settled();
    shot(QStringLiteral("7-home-to-resume"));
    EXPECT_EQ(focusRings(home), 1) << "home after the close shows not exactly one focus ring";

    // The hero resumes the left session: one stream, no new session.
    press(XK_Return);
    ASSERT_TRUE(streams(run, QStringLiteral("8-resumed"), QStringLiteral("8-not-resumed")));
    rest(2s);
    EXPECT_EQ(service.sessionsCreated(), 1) << service.all().toStdString();
    EXPECT_EQ(service.streamsStarted(), 2) << "not exactly one stream after the resume\n" << service.all().toStdString();
    EXPECT_EQ(service.clientsDropped(), 0) << "two streams met at the fake\n" << service.all().toStdString();

    // Closed through the window manager once more, as a taskbar's close does, and resumed again:
    // still one session, one stream at a time.
    const auto resumed = streamWindow(run);
    ASSERT_TRUE(resumed);
    m_screen.askToClose(resumed->id);
    ASSERT_TRUE(waitUntil([&] { return !streamWindow(run); }, 3s)) << "the window manager's close did not close it";
    settled();
    press(XK_Return);
    ASSERT_TRUE(streams(run, QStringLiteral("9-resumed-again"), QStringLiteral("9-not-resumed-again")));
    EXPECT_EQ(service.sessionsCreated(), 1) << service.all().toStdString();
    EXPECT_EQ(service.clientsDropped(), 0) << service.all().toStdString();

    // The pause menu's Leave Game, and the app rests again.
    press(XK_Menu);
    rest(800ms);
    press(XK_Down, 2);
    press(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return !streamWindow(run); }, 5s)) << "Leave Game did not close the stream";
    rest(3s);
    EXPECT_TRUE(atRest(run, "left from the pause menu"));
    shot(QStringLiteral("10-left"));
    EXPECT_EQ(service.sessionsEnded(), 0) << service.all().toStdString();

    // The main window closed through the window manager while a game plays: the stream ends,
    // then the app, and the script with it.
    settled();
    press(XK_Return);
    ASSERT_TRUE(streams(run, QStringLiteral("11-playing-before-quit"), QStringLiteral("11-not-playing-before-quit")));
    const int leftBefore = service.clientsLeft();
    m_screen.askToClose(window->id);
    EXPECT_TRUE(waitUntil([&] { return service.clientsLeft() > leftBefore && !run.running(); }, 15s))
        << "closing the main window left the app or its stream running\n" << service.all().toStdString();
    EXPECT_EQ(service.clientsLeft(), leftBefore + 1) << service.all().toStdString();
    EXPECT_EQ(run.exitCode(), 0);
    expectNoQmlWarnings(run);
    std::printf("fake service:\n%s\n", qPrintable(service.all()));
}

} // namespace
