#include "app/AppComposition.h"
#include "app/AppStartup.h"

#include "VeltranaPhone/platform/PreferencesStore.h"
#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"
#include "VeltranaPhone/ui/shell/ServiceDeployment.h"

#include "tests/support/EventWaiting.h"
#include "tests/support/TaskTesting.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::processEventsUntil;

// The shipped main window on the test services' X server, which runs no window manager: a
// full-screen request is a state of the window that nobody else acts on.
class MainWindowOnDisplay : public ::testing::Test
{
protected:
    MainWindowOnDisplay()
    {
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, home.filePath(QString::fromLatin1(variable)).toLocal8Bit());
        prepareApplication();
        // Whatever an earlier case of this process chose.
        SharedServiceClients::preferences()->remove(fullScreenKey);
    }
    ~MainWindowOnDisplay() override
    {
        composition.reset();
        testing::drainEvents();
    }

    QQuickWindow *start(QSize screen, bool gameSession = false)
    {
        AppSeams seams = AppSeams::production();
        seams.makeNavigationHub = [] { return std::make_shared<FakeGameControllerHub>(); };
        seams.displayEnvironment = [screen, gameSession] {
            DisplayEnvironment environment;
            environment.primaryScreen = screen;
            environment.gamescopeDisplay = gameSession;
            return environment;
        };
        composition = std::make_unique<AppComposition>(seams);
        composition->load();
        const QList<QObject *> roots = composition->engine().rootObjects();
        auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
        if (!window)
            return nullptr;
        (void)processEventsUntil([window] { return window->isExposed(); }, std::chrono::seconds(5));
        return window;
    }

    // The keys go to the window the X server focuses; another test's window may hold it a while.
    static bool focus(QQuickWindow *window)
    {
        return processEventsUntil(
            [window] {
                if (QGuiApplication::focusWindow() == window)
                    return true;
                window->requestActivate();
                return false;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(100));
    }

    static void waitFor(QQuickWindow *window, QWindow::Visibility visibility)
    {
        (void)processEventsUntil([&] { return window->visibility() == visibility; }, std::chrono::seconds(2));
    }

    void expectFullScreenStart(QSize screen, bool gameSession)
    {
        QQuickWindow *window = start(screen, gameSession);
        ASSERT_TRUE(window);
        waitFor(window, QWindow::FullScreen);
        EXPECT_EQ(window->visibility(), QWindow::FullScreen);
        EXPECT_EQ(window->geometry(), window->screen()->geometry());
        ASSERT_TRUE(focus(window));
        QTest::keyClick(window, Qt::Key_F11);
        waitFor(window, QWindow::Windowed);
        EXPECT_EQ(window->visibility(), QWindow::Windowed);
        EXPECT_EQ(window->size(), QSize(1280, 720)) << "the window did not shrink back to its own size";
    }

    QTemporaryDir home;
    std::unique_ptr<AppComposition> composition;
};

TEST_F(MainWindowOnDisplay, F11SwitchesBetweenFullScreenAndTheWindowAndTheChoiceLasts)
{
    QQuickWindow *window = start({1920, 1080});
    ASSERT_TRUE(window) << "the main window did not load";
    EXPECT_EQ(window->visibility(), QWindow::Windowed) << "a desktop-sized screen starts windowed";
    EXPECT_EQ(window->size(), QSize(1280, 720));
    ASSERT_TRUE(focus(window)) << "the X server gave the window no focus";

    QTest::keyClick(window, Qt::Key_F11);
    waitFor(window, QWindow::FullScreen);
    EXPECT_EQ(window->visibility(), QWindow::FullScreen);
    EXPECT_TRUE(composition->fullScreen().fullScreen());
    // Nobody else resizes it here: the window took the screen's size itself.
    EXPECT_EQ(window->geometry(), window->screen()->geometry());

    QTest::keyClick(window, Qt::Key_F11);
    waitFor(window, QWindow::Windowed);
    EXPECT_EQ(window->visibility(), QWindow::Windowed);
    EXPECT_EQ(window->size(), QSize(1280, 720)) << "the window did not return to its size";
    EXPECT_FALSE(composition->fullScreen().fullScreen());

    // The settings' row changes the same setting, and the window follows it.
    composition->fullScreen().setFullScreen(true);
    waitFor(window, QWindow::FullScreen);
    EXPECT_EQ(window->visibility(), QWindow::FullScreen);

    // The choice is in the app's preferences for the next start, on any screen.
    DisplayEnvironment desktop;
    desktop.primaryScreen = QSize(1920, 1080);
    EXPECT_TRUE(FullScreenSetting(SharedServiceClients::preferences(), desktop).fullScreen());
}

// Started where it should fill the screen, the window does so at the screen's size, and F11 still
// takes it out.
TEST_F(MainWindowOnDisplay, AHandheldsScreenStartsFullScreenAtTheScreensSize)
{
    ASSERT_NO_FATAL_FAILURE(expectFullScreenStart({1280, 800}, false));
}

TEST_F(MainWindowOnDisplay, AGameSessionStartsFullScreenOnAnyScreen)
{
    ASSERT_NO_FATAL_FAILURE(expectFullScreenStart({1920, 1080}, true));
}

} // namespace
} // namespace veltrana
