/*
 * Plays a script of one-line commands from standard input against the running app: it presses a
 * virtual pad, keys and mouse buttons, waits for screens, focus and items, and saves pictures.
 * readInput() queues whole lines, next() starts one when none is running, and run() turns it into
 * an action or a polled wait. A command ends in done(), which lets the next line start, or in
 * fail(), which exits with a failure code. The waits share the one m_poll timer, so no two may be
 * pending together. A command in two stages puts its second stage at the head of the queue.
 */
#include "AppPadDriver.h"
#include "DriverInput.h"

#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/settings/model/SettingsDataActions.h"
#include "VeltranaPhone/ui/shell/SettingsScreenServices.h"
#include "VeltranaPhone/ui/shell/ShellRoot.h"
#include "VeltranaPhone/ui/shell/StreamPresentation.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenModel.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/support/RestUsage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <unistd.h>

namespace veltrana {

namespace {

using testing::processCpuMicroseconds;
using testing::threadWakeups;

// Long enough for the app's page loads and the fake's device-code approval; the test's own
// timeout bounds the whole run.
constexpr qint64 stepDeadlineMs = 45000;
constexpr int pollMs = 50;
// A press is held this long and followed by the gap below, so one takes 340 ms and a run of twenty
// 6.8 s.
constexpr int holdMs = 120;
constexpr int gapMs = 220;
// Frames the stream screen must draw in its first two seconds of streaming.
constexpr int minimumStreamFrames = 10;

// How long the focus may take to come to rest on screen after a press.
constexpr qint64 focusSettlingMs = 1500;

// The sizes every screen is looked at in: a monitor's, and a 7-inch handheld's.
constexpr QSize shotSizes[] = {{1920, 1080}, {1280, 800}};
// How long a screen must stay as the checks want it before its picture is taken: a grid laying
// out its new columns or a list scrolling to its focus is done by then.
constexpr qint64 shotSteadyMs = 400;

// A rest is measured once no frame has come for this long, or after the longest settling.
constexpr int quietMs = 1000;
// Frames after this no longer put the measurement off, so it starts at most a quiet second later:
// with the last restart at 19.9 s, at 20.9 s.
constexpr qint64 longestSettlingMs = 20000;

// Flushed line by line, as standard output into a pipe is otherwise held back in blocks and a
// reader would fall behind the run.
void say(const QString &text)
{
    std::printf("pad: %s\n", qPrintable(text));
    std::fflush(stdout);
}

// An unknown name gives nullopt, which the callers turn into a failed command.
std::optional<SDL_GameControllerButton> buttonNamed(const QString &name)
{
    // The script's "menu" is the pad's Back button, while Start goes by its own name.
    static const std::map<QString, SDL_GameControllerButton> buttons = {
        {QStringLiteral("a"), SDL_CONTROLLER_BUTTON_A},         {QStringLiteral("b"), SDL_CONTROLLER_BUTTON_B},
        {QStringLiteral("up"), SDL_CONTROLLER_BUTTON_DPAD_UP},  {QStringLiteral("down"), SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {QStringLiteral("left"), SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {QStringLiteral("right"), SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
        {QStringLiteral("menu"), SDL_CONTROLLER_BUTTON_BACK},   {QStringLiteral("start"), SDL_CONTROLLER_BUTTON_START},
        {QStringLiteral("lb"), SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {QStringLiteral("rb"), SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    };
    const auto found = buttons.find(name);
    return found == buttons.end() ? std::nullopt : std::optional(found->second);
}

// Names are matched as written, in lower case; modifiers are taken off by the caller first.
std::optional<Qt::Key> keyNamed(const QString &name)
{
    static const std::map<QString, Qt::Key> keys = {
        {QStringLiteral("escape"), Qt::Key_Escape}, {QStringLiteral("return"), Qt::Key_Return},
        {QStringLiteral("up"), Qt::Key_Up},         {QStringLiteral("down"), Qt::Key_Down},
        {QStringLiteral("left"), Qt::Key_Left},     {QStringLiteral("right"), Qt::Key_Right},
    };
    const auto found = keys.find(name);
    return found == keys.end() ? std::nullopt : std::optional(found->second);
}

// A page still sliding in would be caught half-way in a screenshot.
bool stackIsMoving(QQuickItem *item)
{
    // In Qt Quick a hidden parent hides its children as well, so the whole branch can be skipped.
    if (!item || !item->isVisible())
        return false;
    // The class is matched by name, so Qt's private StackView header isn't needed. "busy" is true
    // while a transition runs.
    if (item->inherits("QQuickStackView") && item->property("busy").toBool())
        return true;
    const QList<QQuickItem *> children = item->childItems();
    // The function is its own predicate here: it goes down the tree and stops at the first stack
    // that moves.
    return std::any_of(children.begin(), children.end(), stackIsMoving);
}

// Where along the item its content is drawn: a text as wide as its column shows its words at
// one end of it, the end its alignment (mirrored or not) puts them.
double inkMiddle(const QQuickItem &item)
{
    const QVariant alignment = item.property("effectiveHorizontalAlignment");
    const QVariant inkWidth = item.property("contentWidth");
    // An item without these text properties is taken to fill its whole width.
    if (!alignment.isValid() || !inkWidth.isValid())
        return item.width() / 2;
    // Text can be wider than its item, so the ink is capped at the item's width and the middle
    // stays inside it.
    const double ink = std::min(inkWidth.toDouble(), item.width());
    switch (alignment.toInt()) {
    case Qt::AlignLeft:
        return ink / 2;
    case Qt::AlignRight:
        // A right-aligned text of 100 in an item of 400 has its middle at 350; left-aligned it
        // would be at 50, and centred at 200.
        return item.width() - ink / 2;
    default:
        return item.width() / 2;
    }
}

} // namespace

// Starts SDL's joystick side and makes the pad. The variable and the hints must come before
// SDL_InitSubSystem(), which picks its joystick drivers by them. Null means SDL didn't start; a
// pad that is returned may still have failed to attach, so callers test attached() too.
std::unique_ptr<test::VirtualSDLPad> AppPadDriver::attachPad()
{
    // Only the pad: no real devices of the machine the test runs on.
    qputenv("SDL_JOYSTICK_DISABLE_UDEV", "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    // The app's windows belong to Qt, so SDL sees none of its own in focus and would otherwise
    // drop the pad's events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
        return nullptr;
    return std::make_unique<test::VirtualSDLPad>();
}

// Without an attached pad the driver only reports the failure and never listens to its input.
// Otherwise it stays idle until the first line arrives.
AppPadDriver::AppPadDriver(std::unique_ptr<test::VirtualSDLPad> pad, QQmlApplicationEngine &engine, ShellRoot &root,
                           ShellServices &services, QString folder, QObject *parent)
    : QObject(parent), m_engine(engine), m_root(root), m_folder(std::move(folder)), m_pad(std::move(pad))
{
    QDir().mkpath(m_folder);
    if (!m_pad || !m_pad->attached()) {
        // Posted instead of called, because exit() does nothing before the event loop runs, and
        // the driver may be built ahead of it.
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("no virtual pad: ") + QString::fromUtf8(SDL_GetError())); });
        return;
    }
    // m_tabs is set from this signal alone, so commands that need the tabs test it for null first.
    connect(&services, &ShellServices::tabViewInstalled, this, [this](PhoneMainTabState *tabs) { m_tabs = tabs; });
    m_poll = new QTimer(this);
    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_input, &QSocketNotifier::activated, this, &AppPadDriver::readInput);
}

AppPadDriver::~AppPadDriver() = default;

// Takes what has arrived, up to 512 bytes, and queues each complete line. A line cut off by the
// end of a chunk stays in m_buffer until its newline comes, so the last line of a script needs one
// too. Blank lines and those starting with # are dropped.
void AppPadDriver::readInput()
{
    char chunk[512];
    const ssize_t read = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (read <= 0) {
        // A closed input stays readable for ever and would fire the notifier without end. Lines
        // already queued still run.
        m_input->setEnabled(false);
        return;
    }
    m_buffer.append(chunk, read);
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        // Decoded once the line is whole, so a character whose bytes fall into two chunks isn't
        // broken.
        const QString line = QString::fromUtf8(m_buffer.left(end)).trimmed();
        m_buffer.remove(0, end + 1);
        if (!line.isEmpty() && !line.startsWith(u'#'))
            m_lines.append(line);
    }
    // Does nothing while a command is running; its done() will come back for the new lines.
    next();
}

// Commands run strictly one after another: m_busy is set here and cleared in done() alone. Every
// path through run() must therefore end in done(), fail() or an exit, or the script stands still.
void AppPadDriver::next()
{
    if (m_busy || m_lines.isEmpty())
        return;
    m_busy = true;
    m_current = m_lines.takeFirst();
    say(m_current);
    run(m_current);
}

void AppPadDriver::done()
{
    m_busy = false;
    // Posted, so that the callback which ended this command returns before the next one rewires
    // the poll timer, and a row of instant commands doesn't nest.
    QTimer::singleShot(0, this, &AppPadDriver::next);
}

// Leaves m_busy set, so no later line starts while the event loop winds down.
void AppPadDriver::fail(const QString &why)
{
    // The timer doesn't exist yet when the constructor failed for want of a pad.
    if (m_poll)
        m_poll->stop();
    say(QStringLiteral("FAILED at \"%1\": %2").arg(m_current, why));
    QCoreApplication::exit(EXIT_FAILURE);
}

// Returns at once; the condition is first tried 50 ms later and then on each tick, and success
// completes the command. Code after a call to this runs before the condition does, which the
// two-stage commands rely on.
void AppPadDriver::waitFor(std::function<bool()> ready)
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Drops the condition of the wait before, which would otherwise be tried again beside the new
    // one.
    m_poll->disconnect();
    connect(m_poll, &QTimer::timeout, this, [this, ready = std::move(ready), started] {
        if (ready()) {
            m_poll->stop();
            done();
        } else if (started->elapsed() > stepDeadlineMs) {
            // The focus and the screen go into the message, as they usually tell where the script
            // was stuck.
            fail(QStringLiteral("timed out (focus on \"%1\", screen %2)").arg(focusName(), m_root.screenName()));
        }
    });
    m_poll->start(pollMs);
}

// Measures what the app does when left alone: it waits for a quiet second, then counts frames,
// main-thread wake-ups and CPU time over the given seconds. Too many frames fail the command; the
// other two figures are only reported.
void AppPadDriver::rest(QQuickWindow *window, const QString &label, int seconds, int mostFrames)
{
    // The connections and timers hang on this object, so deleting it ends the measurement with all
    // its callbacks.
    auto *meter = new QObject(this);
    auto *quiet = new QTimer(meter);
    quiet->setSingleShot(true);
    quiet->setInterval(quietMs);
    auto settling = std::make_shared<QElapsedTimer>();
    settling->start();
    auto frames = std::make_shared<int>(0);
    auto counting = std::make_shared<bool>(false);
    // Each frame while settling starts the quiet second again; what never settles is measured
    // after the longest settling all the same.
    connect(window, &QQuickWindow::frameSwapped, meter, [quiet, settling, frames, counting] {
        if (*counting)
            ++*frames;
        else if (settling->elapsed() < longestSettlingMs)
            quiet->start();
    });
    connect(quiet, &QTimer::timeout, meter, [this, meter, label, seconds, mostFrames, frames, counting] {
        *counting = true;
        // Both counters run for the whole process life, so the cost of the rest is the difference
        // from these readings.
        const long wakeupsBefore = threadWakeups();
        const long long cpuBefore = processCpuMicroseconds();
        QTimer::singleShot(seconds * 1000, meter, [this, meter, label, seconds, mostFrames, frames, wakeupsBefore, cpuBefore] {
            const long wakeups = threadWakeups() - wakeupsBefore;
            const long long cpu = processCpuMicroseconds() - cpuBefore;
            // The markers are filled by number and not by place: CPU time is the fifth argument
            // although it stands before the seconds. 12345 microseconds print as 12.3 ms.
            say(QStringLiteral("at rest on %1: %2 frames, %3 main-thread wake-ups, %5 ms CPU in %4 s")
                    .arg(label)
                    .arg(*frames)
                    .arg(wakeups)
                    .arg(seconds)
                    .arg(double(cpu) / 1000.0, 0, 'f', 1));
            meter->deleteLater();
            // A negative limit means no limit, while 0 allows not a single frame.
            if (mostFrames >= 0 && *frames > mostFrames)
                fail(QStringLiteral("%1 drew %2 frames at rest").arg(label).arg(*frames));
            else
                done();
        });
    });
    // Started by hand, as a window that is already still sends no frame to start it.
    quiet->start();
}

// The engine's first root object, or null while nothing is loaded or if that object isn't a
// window.
QQuickWindow *AppPadDriver::mainWindow() const
{
    return m_engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
}

// Empty when there is no window or no focused item, so a wait for a name simply goes on.
QString AppPadDriver::focusName() const
{
    QQuickWindow *window = mainWindow();
    QQuickItem *focus = window ? window->activeFocusItem() : nullptr;
    if (!focus)
        return QString();
    // An unnamed item by its type, so a log of the tour says where the focus went.
    return focus->objectName().isEmpty() ? QString::fromLatin1(focus->metaObject()->className()) : focus->objectName();
}

namespace {

// Adds the visible rings below an item, itself included, to the list. Hidden branches are skipped
// whole.
void collectRings(QQuickItem *item, QList<QQuickItem *> &rings)
{
    if (!item->isVisible())
        return;
    // A type written in QML gets a generated suffix on its class name, so the start of the name is
    // compared.
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("FocusRing")))
        rings.append(item);
    for (QQuickItem *child : item->childItems())
        collectRings(child, rings);
}

} // namespace

// Says what is wrong with the focus in the main window, or nullopt when it is sound or not to be
// judged. Checked in turn: that something has it, that the item shows, that its centre lies in the
// window, and that exactly one ring is drawn.
std::optional<QString> AppPadDriver::focusFault() const
{
    QQuickWindow *window = mainWindow();
    // The main window takes the keys with no window manager to make it the focused one; another
    // window with the focus (the stream's) is not judged here.
    QWindow *focused = QGuiApplication::focusWindow();
    if (!window || m_root.screenName() != QLatin1String("mainTabs") || (focused && focused != window))
        return std::nullopt;
    QQuickItem *focus = window->activeFocusItem();
    // Qt Quick gives the focus to the window's content item when no other item has it, so that
    // counts as none.
    if (!focus || focus == window->contentItem())
        return QStringLiteral("nothing has the focus");
    if (!focus->isVisible())
        return QStringLiteral("the focus is on \"%1\", which is not shown").arg(focusName());
    const QPointF centre = focus->mapToScene(QPointF(focus->width() / 2, focus->height() / 2));
    // The centre decides, so an item partly cut off still passes: in a window 1280 wide, one 200
    // wide at x 1100 has its centre at 1200 and is fine, at x 1200 it is at 1300 and fails.
    if (!QRectF(0, 0, window->width(), window->height()).contains(centre))
        return QStringLiteral("the focus on \"%1\" lies outside the window (centre at %2, %3 of %4×%5)")
            .arg(focusName())
            .arg(centre.x())
            .arg(centre.y())
            .arg(window->width())
            .arg(window->height());
    // A text field shows its cursor; everything else its one ring.
    if (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"))
        return std::nullopt;
    QList<QQuickItem *> rings;
    collectRings(window->contentItem(), rings);
    // None means the player can't see where the focus is; two or more, that an old ring stayed
    // behind.
    if (rings.size() != 1)
        return QStringLiteral("%1 focus rings show with the focus on \"%2\"").arg(rings.size()).arg(focusName());
    return std::nullopt;
}

// Ends a command that may have moved the focus. The focus is logged as it stands now, then checked
// every 50 ms; the first sound result completes the command, and a fault that outlasts 1500 ms
// fails it with its own words.
void AppPadDriver::doneWithFocusSeen()
{
    say(QStringLiteral("focus on \"%1\"").arg(focusName()));
    // A page still sliding in, or a list still scrolling to the focus, is judged once it stops.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_poll->disconnect();
    connect(m_poll, &QTimer::timeout, this, [this, started] {
        const std::optional<QString> fault = focusFault();
        if (!fault) {
            m_poll->stop();
            done();
        } else if (started->elapsed() > focusSettlingMs) {
            m_poll->stop();
            fail(*fault);
        }
    });
    m_poll->start(pollMs);
}

// Searches the main window alone; items of the stream's window are looked up through
// streamWindow().
QQuickItem *AppPadDriver::visibleItem(const QString &name) const
{
    QQuickWindow *window = mainWindow();
    return window ? findVisibleItem(window->contentItem(), name) : nullptr;
}

// Goes from the tabs to the presentation to its screen, any of which may be missing before a
// stream starts; null then.
QQuickWindow *AppPadDriver::streamWindow() const
{
    auto *presentation = m_tabs ? m_tabs->findChild<StreamPresentation *>() : nullptr;
    StreamScreenPresenter *screen = presentation ? presentation->screen() : nullptr;
    return screen ? &screen->view() : nullptr;
}

// Like waitFor(), but the check gives its reason for waiting, which ends up in the timeout
// message, and success calls `then` instead of done(). Completing the command is therefore left to
// `then`.
void AppPadDriver::waitUntilSound(std::function<std::optional<QString>()> fault, std::function<void()> then)
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_poll->disconnect();
    connect(m_poll, &QTimer::timeout, this, [this, fault = std::move(fault), then = std::move(then), started] {
        const std::optional<QString> found = fault();
        if (!found) {
            m_poll->stop();
            then();
        } else if (started->elapsed() > stepDeadlineMs) {
            fail(QStringLiteral("timed out: ") + *found);
        }
    });
    m_poll->start(pollMs);
}

// Checks a window against a list of words: "focus" wants a focused item inside the window, a bare
// name wants that item shown, and "lead=" or "trail=" before a name also wants it on that half.
// Returns the first thing amiss, or nullopt when the picture can be taken.
std::optional<QString> AppPadDriver::shotFault(QQuickWindow *window, const QStringList &checks) const
{
    QQuickItem *content = window->contentItem();
    const QRectF inside(0, 0, window->width(), window->height());
    const bool mirrored = m_root.isRightToLeft();
    for (const QString &check : checks) {
        if (check == QLatin1String("focus")) {
            QQuickItem *focus = window->activeFocusItem();
            if (!focus || focus == content || !focus->isVisible())
                return QStringLiteral("no shown item has the focus");
            const QPointF centre = focus->mapToScene(QPointF(focus->width() / 2, focus->height() / 2));
            if (!inside.contains(centre))
                return QStringLiteral("the focus on \"%1\" lies outside the window").arg(focus->objectName());
            continue;
        }
        const bool leading = check.startsWith(QLatin1String("lead="));
        const bool trailing = check.startsWith(QLatin1String("trail="));
        // Cuts after the equals sign: "lead=title" gives "title".
        const QString name = leading || trailing ? check.mid(check.indexOf(u'=') + 1) : check;
        QQuickItem *item = findVisibleItem(content, name);
        if (!item || item->width() <= 0 || item->height() <= 0)
            return QStringLiteral("\"%1\" does not show").arg(name);
        if (!leading && !trailing)
            continue;
        // The middle of the drawn words is used, as a text item spanning the window would have its
        // own middle near the centre whichever side its words are on.
        const double middle = item->mapToScene(QPointF(inkMiddle(*item), item->height() / 2)).x();
        // Left of the middle is the leading half in a left-to-right language.
        const bool onLeft = middle < window->width() / 2.0;
        // The bracket says whether the item belongs on the left. Left to right, a leading item
        // gives true != false, so left; mirrored, it gives true != true, so right. Trailing items
        // come out the other way round.
        if (onLeft != (leading != mirrored))
            return QStringLiteral("\"%1\" is on the %2 half of the window, not the %3 one")
                .arg(name, onLeft ? QStringLiteral("left") : QStringLiteral("right"),
                     leading ? QStringLiteral("leading") : QStringLiteral("trailing"));
    }
    if (stackIsMoving(content))
        return QStringLiteral("a page is still sliding");
    // focusFault() looks at the main window, so it has nothing to say about a picture of the
    // stream's.
    if (window == mainWindow())
        return focusFault();
    return std::nullopt;
}

// Takes one picture for each of shotSizes and then gives the window its old geometry back. Each
// size is a round of its own: resize, wait until the checks have held for a while, save the next
// drawn frame, go on to the next size.
void AppPadDriver::shootAtSizes(QQuickWindow *window, const QString &name, const QStringList &checks)
{
    const QRect before = window->geometry();
    auto index = std::make_shared<std::size_t>(0);
    auto shootNext = std::make_shared<std::function<void()>>();
    // Holds itself weakly, as the presses do; the pending waits hold it.
    *shootNext = [this, window = QPointer<QQuickWindow>(window), name, checks, before, index,
                  self = std::weak_ptr(shootNext)] {
        // The strong reference taken here is passed on to the waiting callbacks, which keeps the
        // function alive between two sizes.
        const std::shared_ptr<std::function<void()>> shootNext = self.lock();
        // The window may be closed during a wait, so the guarded pointer is tested on each round.
        if (!window) {
            fail(QStringLiteral("the window went away"));
            return;
        }
        if (*index == std::size(shotSizes)) {
            window->setGeometry(before);
            done();
            return;
        }
        const QSize size = shotSizes[*index];
        window->setGeometry(QRect(QPoint(0, 0), size));
        // Starts out invalid, which means that no sound moment has been seen at this size yet.
        auto steadySince = std::make_shared<QElapsedTimer>();
        auto lastFault = std::make_shared<QString>();
        waitUntilSound(
            [this, window, size, checks, steadySince, lastFault]() -> std::optional<QString> {
                std::optional<QString> fault;
                if (!window)
                    fault = QStringLiteral("the window went away");
                else if (window->size() != size)
                    fault = QStringLiteral("the window is %1×%2").arg(window->width()).arg(window->height());
                else
                    fault = shotFault(window, checks);
                // Each new reason to wait is said once, so a log shows how the screen came about.
                if (fault && *fault != *lastFault) {
                    *lastFault = *fault;
                    say(QStringLiteral("waiting: ") + *fault);
                }
                if (fault) {
                    // A fault starts the steady time over, so the 400 ms must pass without a
                    // single bad check.
                    steadySince->invalidate();
                    return fault;
                }
                if (!steadySince->isValid())
                    steadySince->start();
                // "settling" keeps the wait going like a fault does, but it is made after the
                // logging above and so isn't printed there.
                return steadySince->elapsed() < shotSteadyMs ? std::optional(QStringLiteral("settling")) : std::nullopt;
            },
            [this, window, name, size, index, shootNext] {
                const QString file = QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height());
                // Waits for one more finished frame before grabbing, and the single-shot
                // connection keeps later frames from saving again.
                connect(window, &QQuickWindow::frameSwapped, this, [this, window, file, index, shootNext] {
                    if (!window->grabWindow().save(m_folder + u'/' + file)) {
                        fail(QStringLiteral("could not save ") + file);
                        return;
                    }
                    say(QStringLiteral("picture %1").arg(file));
                    ++*index;
                    (*shootNext)();
                }, Qt::SingleShotConnection);
                // A still window draws nothing by itself, so the awaited frame has to be asked
                // for.
                window->update();
            });
    };
    (*shootNext)();
}

// Starts one command and returns, mostly before it is finished; timers and signals carry it on.
// The word count is part of each match, so a known command with too few or too many words falls
// through to the unknown one.
void AppPadDriver::run(const QString &line)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const QString command = words.first();
    // Covers "press" and "press-until", which use the pad without testing it again.
    if (command.startsWith(QLatin1String("press")) && !m_pad) {
        fail(QStringLiteral("the pad is unplugged"));
        return;
    }
    if (command == QLatin1String("wait-screen") && words.size() == 2) {
        waitFor([this, name = words[1]] { return m_root.screenName() == name; });
    } else if (command == QLatin1String("wait-focus") && words.size() == 2) {
        // The name, or a pattern for a family of them ("gameCard-.*").
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(words[1]));
        waitFor([this, pattern] { return pattern.match(focusName()).hasMatch(); });
    } else if (command == QLatin1String("press") && (words.size() == 2 || words.size() == 3)) {
        const std::optional<SDL_GameControllerButton> button = buttonNamed(words[1]);
        // A word that isn't a number becomes 0 and is refused by the range check below.
        const int count = words.size() == 3 ? words[2].toInt() : 1;
        if (!button || count < 1 || count > 20) {
            fail(QStringLiteral("no such button or count"));
            return;
        }
        auto left = std::make_shared<int>(count);
        auto pressOnce = std::make_shared<std::function<void()>>();
        // The step holds itself weakly, or it would keep itself alive after the last press; the
        // pending timers hold it while the presses go on.
        *pressOnce = [this, button, left, self = std::weak_ptr(pressOnce)] {
            const std::shared_ptr<std::function<void()>> pressOnce = self.lock();
            m_pad->setButton(*button, true);
            QTimer::singleShot(holdMs, this, [this, button, left, pressOnce] {
                m_pad->setButton(*button, false);
                QTimer::singleShot(gapMs, this, [this, left, pressOnce] {
                    // Counts down after the button is up: with a count of 3, two more presses
                    // follow the first, and the focus is judged once, after the last.
                    if (--*left > 0)
                        (*pressOnce)();
                    else
                        doneWithFocusSeen();
                });
            });
        };
        (*pressOnce)();
    } else if (command == QLatin1String("hold") && words.size() == 3) {
        // One long press of a chosen length, up to ten seconds, where "press" makes short taps.
        const std::optional<SDL_GameControllerButton> button = buttonNamed(words[1]);
        const int ms = words[2].toInt();
        if (!button || ms < 1 || ms > 10000) {
            fail(QStringLiteral("no such button or time"));
            return;
        }
        m_pad->setButton(*button, true);
        QTimer::singleShot(ms, this, [this, button] {
            if (!m_pad) {
                fail(QStringLiteral("the pad is unplugged"));
                return;
            }
            m_pad->setButton(*button, false);
            QTimer::singleShot(gapMs, this, [this] { doneWithFocusSeen(); });
        });
    } else if ((command == QLatin1String("shots") || command == QLatin1String("stream-shots")) && words.size() >= 2) {
        const bool stream = command == QLatin1String("stream-shots");
        const QString name = words[1];
        const QStringList checks = words.mid(2);
        // The stream screen's window may still be on its way.
        waitFor([this, stream] { return stream ? streamWindow() != nullptr : mainWindow() != nullptr; });
        // Queued ahead of the rest of the script. The wait has only been set up so far, so this
        // line is in place before done() asks for the next one.
        m_lines.prepend(QStringLiteral("shoot-at-sizes %1 %2 %3")
                            .arg(stream ? QStringLiteral("stream") : QStringLiteral("main"), name, checks.join(u' ')));
    } else if (command == QLatin1String("shoot-at-sizes") && words.size() >= 3) {
        // Looked up again, as the wait before this command kept no pointer to the window.
        QQuickWindow *window = words[1] == QLatin1String("stream") ? streamWindow() : mainWindow();
        if (!window) {
            fail(QStringLiteral("no such window"));
            return;
        }
        shootAtSizes(window, words[2], words.mid(3));
    } else if (command == QLatin1String("wait-stream-focus") && words.size() == 2) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(words[1]));
        waitFor([this, pattern] {
            QQuickWindow *window = streamWindow();
            QQuickItem *focus = window ? window->activeFocusItem() : nullptr;
            // Matches the object name alone; unlike focusName(), an unnamed item isn't matched by
            // its type.
            return focus && focus->isVisible() && pattern.match(focus->objectName()).hasMatch();
        });
    } else if (command == QLatin1String("wait-stream-gone") && words.size() == 2) {
        waitFor([this, name = words[1]] {
            QQuickWindow *window = streamWindow();
            // The window must be there for an item to count as gone from it; without a stream
            // window the wait goes on.
            return window && !findVisibleItem(window->contentItem(), name);
        });
    } else if (command == QLatin1String("press-until") && words.size() == 4) {
        const std::optional<SDL_GameControllerButton> button = buttonNamed(words[1]);
        const int most = words[3].toInt();
        if (!button || most < 1 || most > 60) {
            fail(QStringLiteral("no such button or count"));
            return;
        }
        auto left = std::make_shared<int>(most);
        auto pressOnce = std::make_shared<std::function<void()>>();
        *pressOnce = [this, button, left, self = std::weak_ptr(pressOnce), name = words[2]] {
            const std::shared_ptr<std::function<void()>> pressOnce = self.lock();
            // Tested before each press, so no button is pressed if the focus is already there.
            if (focusName() == name) {
                done();
                return;
            }
            // With a limit of 3 the focus is tested four times, before each press and once after
            // the third, and then the command fails.
            if ((*left)-- == 0) {
                fail(QStringLiteral("focus never reached it (on \"%1\")").arg(focusName()));
                return;
            }
            m_pad->setButton(*button, true);
            QTimer::singleShot(holdMs, this, [this, button, pressOnce] {
                m_pad->setButton(*button, false);
                QTimer::singleShot(gapMs, this, [pressOnce] { (*pressOnce)(); });
            });
        };
        (*pressOnce)();
    } else if (command == QLatin1String("shot") && words.size() >= 2) {
        const QString file = words[1];
        const QStringList names = words.mid(2);
        // Waits until the named items show and no page is sliding. Without names, the sliding
        // alone is waited for.
        waitFor([this, names] {
            QQuickWindow *window = mainWindow();
            return std::all_of(names.begin(), names.end(), [this](const QString &name) { return visibleItem(name); })
                && !(window && stackIsMoving(window->contentItem()));
        });
        // The check above runs first; the picture follows once the checks held.
        m_lines.prepend(QStringLiteral("grab ") + file);
    } else if (command == QLatin1String("wait-shows") && words.size() == 2) {
        waitFor([this, name = words[1]] { return visibleItem(name) != nullptr; });
    } else if (command == QLatin1String("wait-gone") && words.size() == 2) {
        waitFor([this, name = words[1]] { return visibleItem(name) == nullptr; });
    } else if (command == QLatin1String("wait-true") && words.size() == 3) {
        waitFor([this, name = words[1], property = words[2].toUtf8()] {
            QQuickItem *item = visibleItem(name);
            // A property the item doesn't have reads as false, so a misspelt name ends in a
            // timeout.
            return item && item->property(property.constData()).toBool();
        });
    } else if (command == QLatin1String("wait-property") && words.size() == 4) {
        // Of an item that may lie under a page: "wait-property libraryRefreshButton enabledRow false".
        waitFor([this, name = words[1], property = words[2].toUtf8(), value = words[3]] {
            QQuickWindow *window = mainWindow();
            QQuickItem *item = window ? findAnyItem(window->contentItem(), name) : nullptr;
            // Compared as text, so a boolean is written "true" or "false" in the script.
            return item && item->property(property.constData()).toString() == value;
        });
    } else if (command == QLatin1String("wait-text") && words.size() >= 3) {
        // The rest of the line is the pattern, spaces and all.
        const QRegularExpression pattern(words.mid(2).join(u' '));
        if (!pattern.isValid()) {
            fail(QStringLiteral("not a pattern: ") + pattern.errorString());
            return;
        }
        // The pattern may match anywhere in the text, while the focus waits must match the whole
        // name.
        waitFor([this, name = words[1], pattern] {
            QQuickItem *item = visibleItem(name);
            return item && pattern.match(item->property("text").toString()).hasMatch();
        });
    } else if (command == QLatin1String("click") && words.size() == 2) {
        QQuickWindow *window = mainWindow();
        QQuickItem *item = visibleItem(words[1]);
        // Nothing is waited for here, so a script puts "wait-shows" before a click on an item that
        // is still to come.
        if (!window || !item) {
            fail(QStringLiteral("nothing of that name shows"));
            return;
        }
        clickAtCentre(*window, *item);
        // The app gets the usual gap to react before the focus is logged and judged.
        QTimer::singleShot(gapMs, this, [this] { doneWithFocusSeen(); });
    } else if (command == QLatin1String("key") && words.size() == 2) {
        QQuickWindow *window = mainWindow();
        // A key, or Alt with it ("alt+left").
        QString name = words[1];
        // The "alt+" is four characters long, so "alt+left" leaves "left" to look up.
        const Qt::KeyboardModifiers modifiers = name.startsWith(QLatin1String("alt+")) ? Qt::AltModifier : Qt::NoModifier;
        if (modifiers != Qt::NoModifier)
            name = name.mid(4);
        const std::optional<Qt::Key> key = keyNamed(name);
        if (!window || !key) {
            fail(QStringLiteral("no such key"));
            return;
        }
        // Sent straight to the main window, whichever window has the system's focus.
        QKeyEvent press(QEvent::KeyPress, *key, modifiers);
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, *key, modifiers);
        QCoreApplication::sendEvent(window, &release);
        QTimer::singleShot(gapMs, this, [this] { doneWithFocusSeen(); });
    } else if (command == QLatin1String("mouse-back") && words.size() == 1) {
        // The mouse's back button, pressed over the middle of the window.
        QQuickWindow *window = mainWindow();
        if (!window) {
            fail(QStringLiteral("no main window"));
            return;
        }
        const QPointF at(window->width() / 2.0, window->height() / 2.0);
        const QPointF global = window->mapToGlobal(at);
        // The second button argument is what is held after the event: the back button on the
        // press, none on the release.
        QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::BackButton, Qt::BackButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::BackButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
        QTimer::singleShot(gapMs, this, [this] { doneWithFocusSeen(); });
    } else if (command == QLatin1String("grab") && words.size() == 2) {
        QQuickWindow *window = mainWindow();
        const QString path = m_folder + u'/' + words[1];
        // Connected before the update is asked for, so the frame it brings can't be missed.
        connect(window, &QQuickWindow::frameSwapped, this, [this, window, path] {
            if (!window->grabWindow().save(path))
                fail(QStringLiteral("could not save ") + path);
            else
                done();
        }, Qt::SingleShotConnection);
        window->update();
    } else if (command == QLatin1String("wait-streaming") && words.size() == 2) {
        const QString path = m_folder + u'/' + words[1];
        waitFor([this] {
            auto *presentation = m_tabs ? m_tabs->findChild<StreamPresentation *>() : nullptr;
            StreamScreenPresenter *screen = presentation ? presentation->screen() : nullptr;
            // A failed stream won't start streaming any more, so its own message is reported at
            // once instead of a timeout after 45 seconds.
            if (screen && screen->model().state() == QLatin1String("failed")) {
                fail(QStringLiteral("the stream failed: ") + screen->model().failureText());
                return false;
            }
            return screen && screen->model().state() == QLatin1String("streaming");
        });
        // The second stage gets the full path, so it must not put the folder before it again.
        m_lines.prepend(QStringLiteral("count-frames ") + path);
    } else if (command == QLatin1String("count-frames") && words.size() == 2) {
        auto *presentation = m_tabs ? m_tabs->findChild<StreamPresentation *>() : nullptr;
        StreamScreenPresenter *screen = presentation ? presentation->screen() : nullptr;
        if (!screen) {
            fail(QStringLiteral("no stream screen"));
            return;
        }
        QQuickView *view = &screen->view();
        auto frames = std::make_shared<int>(0);
        // Owns the frame connection: deleting it ends the counting before the number is read.
        auto *counting = new QObject(this);
        connect(view, &QQuickWindow::frameSwapped, counting, [frames] { ++*frames; });
        QTimer::singleShot(2000, this, [this, counting, frames, view, path = words[1]] {
            delete counting;
            say(QStringLiteral("stream frames in 2 s: %1").arg(*frames));
            // Ten frames in two seconds are five a second: enough to tell a moving picture from a
            // stuck one, not a measure of smoothness.
            if (*frames < minimumStreamFrames) {
                fail(QStringLiteral("too few frames"));
                return;
            }
            if (!view->grabWindow().save(path))
                fail(QStringLiteral("could not save ") + path);
            else
                done();
        });
    } else if (command == QLatin1String("rest") && words.size() == 4) {
        QQuickWindow *window = mainWindow();
        if (!window) {
            fail(QStringLiteral("no main window"));
            return;
        }
        rest(window, words[1], words[2].toInt(), words[3].toInt());
    } else if (command == QLatin1String("unplug-pad")) {
        // From here on the press commands fail, while keys and clicks still work.
        m_pad.reset();
        done();
    } else if (command == QLatin1String("leave")) {
        auto *presentation = m_tabs ? m_tabs->findChild<StreamPresentation *>() : nullptr;
        if (!presentation || !presentation->screen()) {
            fail(QStringLiteral("no stream screen"));
            return;
        }
        // Completes without waiting for the stream to close; "wait-tabs" waits for the tabs to be
        // back.
        presentation->screen()->model().leaveGame();
        done();
    } else if (command == QLatin1String("start-signed-out")) {
        // Another run in the same keyring may have left its account signed in.
        waitFor([this] {
            const QString screen = m_root.screenName();
            if (screen == QLatin1String("mainTabs") && m_tabs && m_tabs->settings()) {
                auto *settings = qobject_cast<SettingsScreenServices *>(m_tabs->settings());
                // This runs on every tick, so a sign-out that is under way must not be started a
                // second time.
                if (settings && !settings->dataActions()->isPerformingDataAction()) {
                    say(QStringLiteral("signed in at start: signing out"));
                    settings->dataActions()->performSignOut();
                }
            }
            return screen == QLatin1String("signIn");
        });
    } else if (command == QLatin1String("sign-out")) {
        auto *settings = m_tabs ? qobject_cast<SettingsScreenServices *>(m_tabs->settings()) : nullptr;
        if (!settings) {
            fail(QStringLiteral("no settings"));
            return;
        }
        // Only starts the sign-out; a script waits for the sign-in screen with "wait-screen".
        settings->dataActions()->performSignOut();
        done();
    } else if (command == QLatin1String("wait-tabs")) {
        // Both are needed: no stream is being presented, and the tab view itself shows again.
        waitFor([this] { return m_tabs && !m_tabs->presentsStream() && visibleItem(QStringLiteral("mainTabView")); });
    } else if (command == QLatin1String("quit")) {
        // No done() here, so lines after "quit" are not started.
        QCoreApplication::exit(EXIT_SUCCESS);
    } else {
        fail(QStringLiteral("unknown command"));
    }
}

} // namespace veltrana
