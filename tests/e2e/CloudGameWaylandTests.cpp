#include "tests/e2e/CloudGameHarness.h"
#include "tests/e2e/FakeStreamVideo.h"
#include "tests/e2e/StreamWindow.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/WestonSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

using namespace std::chrono_literals;

// Set in the copy of this binary that runs on the compositor.
constexpr char onWayland[] = "VELTRANA_E2E_ON_WAYLAND";

// The application object, and so its platform, is made before any test: on Qt's Wayland
// platform, under a compositor this test starts, the test runs again in a copy of this binary.
// The answer is that copy's.
void runOnWayland()
{
    // The output as large as the stream's window (the picture's size, this small), which so fills
    // it from the X screen's corner.
    const FakeVideoOptions video;
    testing::WestonSession weston(true, QSize(video.width, video.height));
    if (!weston.skipped.isEmpty())
        GTEST_SKIP() << qPrintable(weston.skipped);
    ASSERT_TRUE(weston.failed.isEmpty()) << qPrintable(weston.failed);
    QProcessEnvironment environment = weston.clientEnvironment();
    environment.insert(QString::fromLatin1(onWayland), QStringLiteral("1"));
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    testing::OutputReadingProcess copy;
    ASSERT_TRUE(copy.start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                                       QString::fromLatin1(test->name()))},
                           environment));
    const std::optional<int> status = copy.waitForExit(50s);
    const QString said = copy.transcript();
    if (said.contains(QLatin1String("Could not find the Qt platform plugin \"wayland\"")))
        GTEST_SKIP() << "Qt's Wayland platform is not installed (scripts/install-deps)";
    EXPECT_EQ(status, 0) << "on Wayland:\n" << qPrintable(said);
    EXPECT_TRUE(said.contains(QLatin1String("[  PASSED  ] 1 test"))) << "on Wayland:\n" << qPrintable(said);
    for (const QString &line : said.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("mouse on Wayland")) || line.contains(QLatin1String("[PointerLock]")))
            std::fprintf(stderr, "%s\n", qPrintable(line));
}

TEST(CloudGameOnWayland, aClickLocksThePointerAndTheMouseMovesTheGame)
{
    if (StreamWindow::platformName() != QLatin1String("wayland")) {
        ASSERT_FALSE(qEnvironmentVariableIsSet(onWayland)) << "asked for Wayland, got " << qPrintable(StreamWindow::platformName());
        runOnWayland();
        return;
    }
    FakeGFNServiceOptions options;
    options.pollIntervalSeconds = 0;
    CloudGameHarness game(options);
    ASSERT_NO_FATAL_FAILURE(game.signIn());
    ASSERT_NO_FATAL_FAILURE(game.readAccount());
    ASSERT_NO_FATAL_FAILURE(game.createAndWaitForSeat());
    ASSERT_NO_FATAL_FAILURE(game.connectStream());
    // Pictures on screen; their rate and colours are the X11 game test's business (a software
    // compositor on a loaded machine draws them slower).
    StreamWindow &window = *game.streamWindow();
    ASSERT_TRUE(window.canShowPictures()) << "the stream window was not shown on Wayland";
    ASSERT_TRUE(rtc::testing::waitUntil([&] { return window.uploadedPictures() >= 10; }, game.limits().media))
        << "decoded pictures did not reach the video surface: " << window.uploadedPictures();
    // For a person to look at: the stream as the compositor was given it.
    QDir().mkpath(QStringLiteral(VELTRANA_E2E_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().save(QStringLiteral(VELTRANA_E2E_SCREENSHOT_DIR "/stream-on-wayland.png")));
    ASSERT_NO_FATAL_FAILURE(game.playWithMouseOnWayland());
    ASSERT_NO_FATAL_FAILURE(game.leave());
}

} // namespace
} // namespace veltrana::e2e
