/*
 * Lets command-line options drive the running app for a test: signing in, playing a game through
 * to its stream and back, steering with a virtual pad, or saving a picture of one screen. The
 * options are added first and read once the parser has run; prepare() attaches the pad that
 * install() then hands to its driver. install() only connects signals and timers, so the work
 * happens later in the event loop, in callbacks that hold references to what the caller passed,
 * which must outlive that loop. Playing and picture runs end by printing a line and setting the
 * process's exit code.
 */
#include "AppTestHooks.h"

#include "AppOverlayTour.h"
#include "AppPadDriver.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/shell/ShellRoot.h"
#include "VeltranaPhone/ui/shell/StreamPresentation.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include <QQuickItem>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace veltrana {

namespace {

// How long a played game may take to stream before the hook gives up.
constexpr int streamDeadlineMs = 90000;
// The step of both polling timers, and also what the stream wait adds to its count at each tick.
constexpr int pollMs = 100;

// Null until the engine has loaded a root object, and also when the first one is not a window.
QQuickWindow *mainWindow(QQmlApplicationEngine &engine)
{
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

// Saves what `window` shows after its next frame, then runs `then`.
void grabAfterNextFrame(QQuickWindow *window, const QString &path, std::function<void(bool)> then)
{
    // With the window as context the callback runs on the window's own thread, even if the render
    // thread emits frameSwapped; grabWindow() may only be called from the GUI thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path, then = std::move(then)] {
        then(window->grabWindow().save(path));
    }, Qt::SingleShotConnection);
    // An idle window draws nothing new, so without this request the signal might not come and
    // `then` would not run.
    window->update();
}

// exit() only asks the event loop to end, so callers still have to return after this. The flush
// gets the line out even when stdout is a buffered pipe.
void finish(bool ok, const char *what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
    QCoreApplication::exit(ok ? EXIT_SUCCESS : EXIT_FAILURE);
}

// The catalog's first game that can be started (one of its variants names an app).
std::optional<GameInfo> firstPlayableGame(const GamesViewModel &games)
{
    const QList<GameInfo> &catalog = games.mainGames();
    const auto found = std::find_if(catalog.begin(), catalog.end(), [](const GameInfo &game) {
        return std::any_of(game.variants.begin(), game.variants.end(),
                           [](const GameVariant &variant) { return variant.appId.has_value(); });
    });
    // A copy, so the game stays valid while the first picture is awaited, even if the catalog
    // changes meanwhile.
    return found == catalog.end() ? std::nullopt : std::optional(*found);
}

// Leaves the streaming game as a user does and waits for the tabs with the game to resume.
void leaveAndReturn(QPointer<PhoneMainTabState> held, StreamScreenPresenter *screen, QQmlApplicationEngine *engine,
                    QString folder)
{
    screen->model().leaveGame();
    auto *back = new QTimer(held);
    QObject::connect(back, &QTimer::timeout, held, [held, back, engine, folder] {
        if (!held || held->presentsStream())
            return;
        // Stopped before the grab, which waits for a frame; another tick in between would start a
        // second grab.
        back->stop();
        grabAfterNextFrame(mainWindow(*engine), folder + QStringLiteral("/3-back-to-tabs.png"), [held](bool ok) {
            // The text tells only whether the game can be resumed; success also needs the picture
            // saved.
            const bool resumable = held && held->games() && held->games()->resumableSession();
            finish(ok && resumable, resumable ? "back on the tabs with the game to resume"
                                              : "back on the tabs without a game to resume");
        });
    });
    back->start(pollMs);
}

// Plays one game from the tab view to its streaming screen and back.
void playFirstGame(PhoneMainTabState *tabs, QQmlApplicationEngine *engine, QString folder)
{
    // Saving an image does not create missing folders, so the folder has to exist before the first
    // grab.
    QDir().mkpath(folder);
    const std::optional<GameInfo> game = tabs->games() ? firstPlayableGame(*tabs->games()) : std::nullopt;
    if (!game) {
        finish(false, "no playable game in the catalog");
        return;
    }
    QQuickWindow *window = mainWindow(*engine);
    grabAfterNextFrame(window, folder + QStringLiteral("/1-tabs.png"), [tabs, engine, folder, game](bool) {
        tabs->play(*game);
        // Looked up straight after play(), so the presentation must by then be a child of the tabs
        // and already have its screen.
        auto *presentation = tabs->findChild<StreamPresentation *>();
        if (!presentation || !presentation->screen()) {
            finish(false, "the stream screen was not presented");
            return;
        }
        QPointer<PhoneMainTabState> held(tabs);
        auto *poll = new QTimer(tabs);
        auto waited = std::make_shared<int>(0);
        auto advertOffered = std::make_shared<bool>(false);
        auto advertSeen = std::make_shared<bool>(false);
        QObject::connect(poll, &QTimer::timeout, tabs,
                         [held, presentation, poll, waited, advertOffered, advertSeen, engine, folder] {
            *waited += pollMs;
            // Read anew at each tick, since the presentation may have dropped its screen; a null
            // one ends the run below.
            StreamScreenPresenter *screen = presentation->screen();
            const QString state = screen ? screen->model().state() : QString();
            // The queue's advert, once its clip plays in the loading view.
            StreamScreenLayers *layers = screen ? screen->model().layers() : nullptr;
            *advertOffered = *advertOffered || (screen && screen->model().showsAdvert());
            const QQuickItem *player = screen ? screen->find(QStringLiteral("queueAdPlayer")) : nullptr;
            // Seen means that the advert reports playing and its player item is visible, both at
            // the same tick. The flag then keeps the picture and the line to one each.
            if (!*advertSeen && layers && layers->hasAdvert() && layers->advert()->isPlaying() && player
                && player->isVisible()) {
                *advertSeen = true;
                const bool saved = screen->view().grabWindow().save(folder + QStringLiteral("/2a-queue-advert.png"));
                std::printf("queue advert %s playing (%s)\n", qPrintable(layers->advert()->adId()),
                            saved ? "saved" : "not saved");
                std::fflush(stdout);
            }
            // Checked before the streaming state, so the deadline wins. The count grows by 100 a
            // tick: tick 900 reaches 90000 and still passes, tick 901 gives 90100 and fails the
            // run.
            if (state == QLatin1String("failed") || *waited > streamDeadlineMs || !screen) {
                poll->stop();
                if (screen)
                    std::printf("stream screen ended at %s: %s\n", qPrintable(state),
                                qPrintable(screen->model().failureText()));
                finish(false, "the game did not stream");
                return;
            }
            if (state != QLatin1String("streaming"))
                return;
            poll->stop();
            // An advert offered at any earlier tick must also have been seen playing; a game that
            // streams without one being offered passes.
            if (*advertOffered && !*advertSeen) {
                finish(false, "the queue's advert did not play");
                return;
            }
            // A few frames of video first, then the picture, the layers over it, and leave the
            // game as a user does.
            QTimer::singleShot(1500, held, [held, screen, engine, folder] {
                const bool saved = screen->view().grabWindow().save(folder + QStringLiteral("/2-streaming.png"));
                std::printf("stream screen streaming (%s)\n", saved ? "saved" : "not saved");
                std::fflush(stdout);
                // The tour's result decides what follows: only a good one goes on to leave the
                // game, which then ends the run from the tabs.
                auto *tour = new AppOverlayTour(screen, folder, [held, screen, engine, folder](bool toured) {
                    if (!toured) {
                        finish(false, "the layers over the stream did not show as they should");
                        return;
                    }
                    leaveAndReturn(held, screen, engine, folder);
                }, held);
                tour->start();
            });
        });
        poll->start(pollMs);
    });
}

} // namespace

AppTestHooks::AppTestHooks() = default;
AppTestHooks::~AppTestHooks() = default;

void AppTestHooks::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({m_screenshotScreen, m_screenshotPath, m_signIn, m_playFolder, m_virtualPad});
}

void AppTestHooks::prepare(const QCommandLineParser &parser)
{
    // The pad waits in m_pad until install() moves it into the driver, so this has to run first.
    if (parser.isSet(m_virtualPad))
        m_pad = AppPadDriver::attachPad();
}

void AppTestHooks::install(const QCommandLineParser &parser, QQmlApplicationEngine &engine, ShellRoot &root,
                           ShellServices &services, AuthManager &auth, const QElapsedTimer &sinceStart)
{
    if (parser.isSet(m_signIn)) {
        auto startWhenShown = [&root, &auth] {
            if (root.screenName() == QLatin1String("signIn") && !auth.isLoginRunning())
                static_cast<void>(auth.startLogin());
        };
        // Connected for later changes, while the zero timer below covers a sign-in screen that is
        // already up. The isLoginRunning() check keeps the two from starting a second login.
        QObject::connect(&root, &ShellRoot::screenChanged, &root, startWhenShown);

        QTimer::singleShot(0, &root, startWhenShown);
    }

    if (parser.isSet(m_virtualPad))
        new AppPadDriver(std::move(m_pad), engine, root, services, parser.value(m_virtualPad), &root);

    if (parser.isSet(m_playFolder)) {
        const QString folder = parser.value(m_playFolder);
        QObject::connect(&services, &ShellServices::tabViewInstalled, &services,
                         [&engine, folder](PhoneMainTabState *tabs) {
                             // Single shot, so a further load of the same tab view does not start
                             // another game.
                             QObject::connect(tabs, &PhoneMainTabState::initialLoadFinished, tabs,
                                              [tabs, &engine, folder] { playFirstGame(tabs, &engine, folder); },
                                              Qt::SingleShotConnection);
                         });
    }

    if (parser.isSet(m_screenshotScreen) && parser.isSet(m_screenshotPath)) {
        // Looked up once, here: the main window must already be loaded, or capture returns each
        // time without a picture.
        QQuickWindow *window = mainWindow(engine);
        const QString wanted = parser.value(m_screenshotScreen);
        const QString path = parser.value(m_screenshotPath);
        // Asked at each change of screen and, on the wanted screen, again until it is whole.
        auto capture = std::make_shared<std::function<void()>>();
        *capture = [window, wanted, path, &root, &sinceStart, again = std::weak_ptr(capture)] {
            if (!window || root.screenName() != wanted)
                return;
            // The sign-in screen is whole once its providers are listed (or their discovery
            // failed): the focus then lands on the first one or on the retry.
            if (wanted == QLatin1String("signIn")) {
                const QQuickItem *focus = window->activeFocusItem();
                const QString name = focus ? focus->objectName() : QString();
                // With no focused item the name is empty, so it matches neither and another try
                // follows in 50 ms. Each try checks the screen's name again, so leaving the
                // sign-in screen ends the retries.
                if (!name.startsWith(QLatin1String("provider.")) && name != QLatin1String("retryDiscovery")) {
                    if (const auto self = again.lock())
                        QTimer::singleShot(50, window, [self] { (*self)(); });
                    return;
                }
            }
            // After the next frame, so the grab holds the screen and not the one before it.
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path, &sinceStart] {
                // Read before the grab, so the time printed leaves out grabbing and saving the
                // picture.
                const qint64 elapsed = sinceStart.elapsed();
                const bool saved = window->grabWindow().save(path);
                std::printf("first frame of the screen after %lld ms\n", static_cast<long long>(elapsed));
                std::fflush(stdout);
                QCoreApplication::exit(saved ? EXIT_SUCCESS : EXIT_FAILURE);
            }, Qt::SingleShotConnection);
            window->update();
        };
        QObject::connect(&root, &ShellRoot::screenChanged, &root, [capture] { (*capture)(); });
        // Covers the wanted screen being shown already, when no change of screen would announce
        // it.
        QTimer::singleShot(0, &root, [capture] { (*capture)(); });
    }
}

} // namespace veltrana
