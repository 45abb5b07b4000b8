#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class QSocketNotifier;
class QTimer;

namespace veltrana {

class PhoneMainTabState;
class ShellRoot;
class ShellServices;

namespace test {
class VirtualSDLPad;
}

// A test's game controller inside the app: a virtual SDL pad, attached before the app's own
// controller hubs start, pressed by commands the test writes to standard input, one a line and
// each run once the one before has finished:
//   wait-screen NAME       the root screen (signIn, mainTabs) shows
//   wait-focus NAME        the item of that objectName holds the keyboard focus
//   press BUTTON [COUNT]   a, b, up, down, left, right, menu or start, pressed and let go
//   hold BUTTON MS         the button held down for MS milliseconds, then let go
//   press-until BUTTON NAME MOST   pressed until the item of that objectName holds the focus
//   shot FILE NAME...      the main window saved to FILE once every named item shows and no
//                          settings page is still sliding
//   shots NAME CHECK...    the main window at 1920×1080 and at 1280×800, saved to
//                          NAME-WxH.png once at each size every named item shows, no page is
//                          still sliding and the focus shows as one ring inside the window; a
//                          check lead=ITEM or trail=ITEM also wants that item's middle on the
//                          leading (trailing) half, the right (left) one in a right-to-left language
//   stream-shots NAME CHECK...   the same for the stream screen's window; a check `focus`
//                          wants its focus on a shown item inside that window
//   wait-stream-focus NAME the item of that objectName (or pattern) holds the stream screen's focus
//   wait-stream-gone NAME  no item of that objectName shows on the stream screen any more
//   wait-shows NAME        an item of that objectName shows
//   wait-gone NAME         no item of that objectName shows any more
//   wait-true NAME PROPERTY   the item of that objectName shows with that property true
//   wait-property NAME PROPERTY VALUE   the item of that objectName, shown or under a page,
//                          has that property with that value as text ("false", "3")
//   click NAME             a mouse click at the middle of the item of that objectName
//   key KEY                a keyboard key (escape, return, up, down, left, right), pressed and let go
//   mouse-back             the mouse's back button, pressed over the middle of the main window
//   wait-streaming FILE    the stream screen streams with frames arriving; its picture to FILE
//   leave                  the stream screen's Leave Game
//   start-signed-out       the sign-in screen, after signing out an account a run before left
//   sign-out               the settings' Sign Out, as its row does
//   wait-tabs              the stream screen has gone and the tabs show again
//   rest LABEL SECONDS MOST   once the main window has drawn nothing for a second, the frames
//                          it draws and the main thread's wake-ups over SECONDS, said; more
//                          than MOST frames fail (-1: any number)
//   unplug-pad             the virtual pad is unplugged (no more presses)
//   quit                   the app ends with success
// After every press, hold, key, click and mouse-back the main window's focus must come to rest
// on one shown ring inside the window. Any failed or overdue step ends the app with failure,
// saying which line it was.
class AppPadDriver final : public QObject
{
    Q_OBJECT

public:
    AppPadDriver(std::unique_ptr<test::VirtualSDLPad> pad, QQmlApplicationEngine &engine, ShellRoot &root,
                 ShellServices &services, QString folder, QObject *parent = nullptr);
    ~AppPadDriver() override;

    // The pad, attached before any of the app's controller hubs starts.
    [[nodiscard]] static std::unique_ptr<test::VirtualSDLPad> attachPad();

private:
    void readInput();
    void next();
    void run(const QString &line);
    void fail(const QString &why);
    void done();
    // Polls `ready` every 50 ms until it holds (then next line) or the step's time is up.
    void waitFor(std::function<bool()> ready);
    void rest(QQuickWindow *window, const QString &label, int seconds, int mostFrames);
    [[nodiscard]] QQuickWindow *mainWindow() const;
    [[nodiscard]] QQuickItem *visibleItem(const QString &name) const;
    // The objectName of the item holding the keyboard focus in the main window.
    [[nodiscard]] QString focusName() const;
    // Why the focus cannot be seen on the main window's tabs (not one ring, on nothing shown,
    // outside the window), or nothing when it can.
    [[nodiscard]] std::optional<QString> focusFault() const;
    // Says where the focus is and ends the step, or fails it when the focus cannot be seen.
    void doneWithFocusSeen();
    // Polls `fault` every 50 ms until it has none (then `then`), or fails with the last fault
    // once the step's time is up.
    void waitUntilSound(std::function<std::optional<QString>()> fault, std::function<void()> then);
    // The window the stream screen shows in, while one is presented.
    [[nodiscard]] QQuickWindow *streamWindow() const;
    // What is wrong with the window's picture by the checks of a `shots` line, or nothing.
    [[nodiscard]] std::optional<QString> shotFault(QQuickWindow *window, const QStringList &checks) const;
    // The pictures of a `shots` line, at each size in turn; the window gets its geometry back after.
    void shootAtSizes(QQuickWindow *window, const QString &name, const QStringList &checks);

    QQmlApplicationEngine &m_engine;
    ShellRoot &m_root;
    QString m_folder;
    QPointer<PhoneMainTabState> m_tabs;
    std::unique_ptr<test::VirtualSDLPad> m_pad;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_buffer;
    QStringList m_lines;
    QString m_current;
    bool m_busy = false;
    QTimer *m_poll = nullptr;
};

} // namespace veltrana
