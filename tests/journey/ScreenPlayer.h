#pragma once

#include "tests/e2e/X11TestInput.h"
#include "tests/journey/ScriptRun.h"
#include "tests/journey/X11Screen.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace veltrana::journey {

using namespace std::chrono_literals;

// A person at the test display: looks at its pixels, types on its keyboard, and keeps the
// screenshots of each step in `folder`. Only the screen is read, nothing is asked of the app.
class ScreenPlayer
{
public:
    [[nodiscard]] bool available() const { return m_screen.available() && m_input.available(); }
    void setFolder(QString folder) { m_folder = std::move(folder); }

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
    // keyboard (`inward` goes from the tab bar into a tab's content), and Play. Screenshots are
    // named after `home` and `detail`.
    void signInAndPlayTheFirstGame(unsigned long inward, const QString &signInStep, const QString &home, const QString &detail)
    {
        signIn(signInStep);
        settled();
        shot(home);
        press(inward);
        press(XK_Down);
        press(XK_Return);
        settled();
        shot(detail);
        press(XK_Return);
    }


protected:
    X11Screen m_screen;
    e2e::X11TestInput m_input;
    QString m_folder;
};

} // namespace veltrana::journey
