// The README's run command as a newcomer uses it: `scripts/run` itself starts the local fake
// service and the app on the tests' display, and the test plays through the window with the
// keyboard alone, looking only at the screen's pixels: sign in with the device code (the fake
// approves it), play the first game on home until its picture moves full screen, open the pause
// menu, leave, quit with SIGTERM; then a second run starts cleanly and plays again.

#include "tests/journey/ScreenPlayer.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

using veltrana::journey::rest;
using veltrana::journey::ScreenPlayer;
using veltrana::journey::ScriptRun;
using veltrana::journey::waitUntil;

struct Language
{
    const char *code;
    // From the tab bar into a tab's content: the tab bar is on the leading side.
    unsigned long inward;
};

class Journey : public ::testing::TestWithParam<Language>, protected ScreenPlayer
{
protected:
    void SetUp() override
    {
        if (!available())
            GTEST_SKIP() << "no X server with XTest";
        ASSERT_TRUE(m_home.isValid());
        const QString folder = QStringLiteral(VELTRANA_JOURNEY_OUTPUT_DIR "/") + QString::fromLatin1(GetParam().code);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        setFolder(folder);
    }

    QTemporaryDir m_home;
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

        signInAndPlayTheFirstGame(GetParam().inward, QStringLiteral("1"), QStringLiteral("2-home"), QStringLiteral("3-detail"));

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
        signInAndPlayTheFirstGame(GetParam().inward, QStringLiteral("7"), QStringLiteral("8-home"), QStringLiteral("8-detail"));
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
