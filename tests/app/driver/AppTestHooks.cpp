/*
 * Drives the running app through scripted end-to-end scenarios chosen by command-line options,
 * saving pictures along the way and ending the process with success or failure. Options are added,
 * a virtual pad is attached if asked for, then install() hooks the scenarios to signals of the
 * shell and the tab view. From there nothing blocks: each step starts a poll, a delay or a frame
 * grab and hands the next step over as a callback. The play scenario runs from the tabs through
 * streaming, the overlay tour, leaving and resuming to the account settings; the other goes
 * through the session-limit question. Both report through finish().
 */
#include "AppTestHooks.h"

#include "AppOverlayTour.h"
#include "app/AppComposition.h"
#include "AppPadDriver.h"
#include "DriverInput.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/settings/screen/SettingsScreenModel.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/shell/SettingsScreenServices.h"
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
#include <memory>

namespace veltrana {

namespace {

// How long a played game may take to stream before the hook gives up.
constexpr int streamDeadlineMs = 90000;
// Serves as both the timer interval and the amount added to the waited time, so deadlines count
// ticks, not clock time: 90000 / 100 gives 900 ticks that may pass, and the 901st exceeds the
// limit.
constexpr int pollMs = 100;

QQuickWindow *mainWindow(QQmlApplicationEngine &engine)
{
    // Null while no QML root is loaded, and also when the first root object is not a window.
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

// Saves what `window` shows after its next frame, then runs `then`.
void grabAfterNextFrame(QQuickWindow *window, const QString &path, std::function<void(bool)> then)
{
    // The window is the connection's context, so `then` does not run if the window goes first.
    // Single-shot keeps later frames from grabbing again and running the next step twice.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path, then = std::move(then)] {
        then(window->grabWindow().save(path));
    }, Qt::SingleShotConnection);
    // An idle window draws nothing by itself. Without this request frameSwapped might not come and
    // the scenario would stall, since no deadline covers this wait.
    window->update();
}

void finish(bool ok, const char *what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
    // exit() only tells the event loop to end and then returns, so code after a call to finish()
    // still runs. That is why failing steps return right after it.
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
    // Hands out a copy, so the result does not depend on the catalog's list staying unchanged. An
    // empty catalog and one without any app id both give nullopt.
    return found == catalog.end() ? std::nullopt : std::optional(*found);
}

// Runs `then` once `done` holds, polling; gives up with `failure` after the stream deadline.
void pollUntil(QObject *context, std::function<bool()> done, std::function<void()> then, const char *failure)
{
    // The context owns the timer: if it is destroyed while waiting, the poll ends without running
    // `then` or reporting a failure.
    auto *poll = new QTimer(context);
    // Shared because the lambda is not mutable: it can change the number behind the pointer but
    // not a captured int.
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, waited, done = std::move(done), then = std::move(then),
                                                       failure] {
        *waited += pollMs;
        // Tested before the deadline, so a condition that comes true on the last tick still
        // counts. The first test comes one interval after the start, not at once.
        if (done()) {
            // Deletion is deferred because this lambda, with `then` inside it, belongs to the
            // timer's connection and is still running. Stopping before `then` keeps the timer from
            // firing again if that step processes events.
            poll->deleteLater();
            poll->stop();
            then();
        } else if (*waited > streamDeadlineMs) {
            poll->stop();
            // `failure` is kept as a bare pointer for the whole wait, so it must outlive the poll;
            // the callers pass string literals.
            finish(false, failure);
        }
    });
    poll->start(pollMs);
}

QQuickItem *findItem(QQmlApplicationEngine &engine, const QString &name)
{
    QQuickWindow *window = mainWindow(engine);
    // Having no window gives the same null as having no such item, so polling callers simply try
    // again on the next tick.
    return window ? findVisibleItem(window->contentItem(), name) : nullptr;
}

// The settings tab scrolled to its account section: the membership's best quality and the time
// it has left.
void showAccountRows(QPointer<PhoneMainTabState> held, QQmlApplicationEngine *engine, QString folder)
{
    QQuickItem *tabView = findItem(*engine, QStringLiteral("mainTabView"));
    if (!tabView || !held) {
        finish(false, "no tab view to open the settings in");
        return;
    }
    // Set by property name, with 3 as the settings tab's index. If the tabs are reordered, the
    // sign-out row does not appear and the poll below runs into its deadline.
    tabView->setProperty("currentIndex", 3);
    pollUntil(held, [engine] {
        QQuickItem *signOut = findItem(*engine, QStringLiteral("settings.sign-out"));
        return signOut && signOut->isVisible();
    }, [held, engine, folder] {
        // Looked up afresh instead of being carried over from the poll. If it is gone by now, the
        // loop below does nothing and the picture is taken unscrolled.
        QQuickItem *signOut = findItem(*engine, QStringLiteral("settings.sign-out"));
        for (QQuickItem *item = signOut; item; item = item->parentItem()) {
            // Matched by class name, which also accepts types derived from it. The walk stops at
            // the nearest such ancestor, so an outer scrolling area is left alone.
            if (item->inherits("QQuickFlickable")) {
                // The furthest scroll offset: content 1500 high in a view 600 high gives 900.
                // Content 400 high would give -200, which the max below turns into 0.
                const double end = item->property("contentHeight").toDouble() - item->height();
                item->setProperty("contentY", std::max(0.0, end));
                break;
            }
        }
        // Any missing link in this chain leaves both texts empty. An empty quality fails the run,
        // while the remaining time is only printed.
        auto *settings = held ? qobject_cast<SettingsScreenServices *>(held->settings()) : nullptr;
        const QString quality = settings && settings->screen() ? settings->screen()->accountMaxStreamQuality() : QString();
        const QString remaining = settings && settings->screen() ? settings->screen()->accountTimeRemaining() : QString();
        std::printf("account rows: max stream quality \"%s\", time remaining \"%s\"\n", qPrintable(quality),
                    qPrintable(remaining));
        std::fflush(stdout);
        grabAfterNextFrame(mainWindow(*engine), folder + QStringLiteral("/5-settings-account.png"), [quality](bool ok) {
            finish(ok && !quality.isEmpty(), quality.isEmpty() ? "the account section shows no stream quality"
                                                               : "the account section shows the membership");
        });
    }, "the settings did not show");
}

// Resumes the left game from the tabs: it streams again with the statistics level chosen before.
void resumeWithTheStatisticsKept(QPointer<PhoneMainTabState> held, QQmlApplicationEngine *engine, QString folder)
{
    auto *presentation = held->findChild<StreamPresentation *>();
    // The code does not wait for the screen: resuming must have presented it by the time this call
    // returns, or the check below fails the run.
    held->resumeLeftSession();
    if (!presentation || !presentation->screen()) {
        finish(false, "the resumed stream was not presented");
        return;
    }
    StreamScreenPresenter *screen = presentation->screen();
    pollUntil(held, [screen] { return screen->model().state() == QLatin1String("streaming"); },
              [held, screen, engine, folder] {
        QTimer::singleShot(1500, held, [held, screen, engine, folder] {
            // Nothing in this function sets the level. It must already be "standard" from before
            // the game was left, so a different choice made there needs the comparison below
            // changed too.
            const QString level = screen->model().statsMode();
            const bool saved = screen->view().grabWindow().save(folder + QStringLiteral("/4-resumed.png"));
            std::printf("resumed streaming with statistics %s (%s)\n", qPrintable(level), saved ? "saved" : "not saved");
            std::fflush(stdout);
            if (level != QLatin1String("standard")) {
                finish(false, "the statistics level chosen in the pause menu was not kept");
                return;
            }
            // The game is left a second time because the account rows are on the tabs, which must
            // be back before the settings can be opened.
            screen->model().leaveGame();
            pollUntil(held, [held] { return held && !held->presentsStream(); },
                      [held, engine, folder] { showAccountRows(held, engine, folder); }, "the resumed game did not close");
        });
    }, "the left game did not stream again");
}

// Leaves the streaming game as a user does and waits for the tabs with the game to resume.
void leaveAndReturn(QPointer<PhoneMainTabState> held, StreamScreenPresenter *screen, QQmlApplicationEngine *engine,
                    QString folder)
{
    screen->model().leaveGame();
    pollUntil(held, [held] { return held && !held->presentsStream(); }, [held, engine, folder] {
        grabAfterNextFrame(mainWindow(*engine), folder + QStringLiteral("/3-back-to-tabs.png"), [held, engine, folder](bool ok) {
            // A null at any step counts as no game to resume. The check guards the next step,
            // which relies on a left session being there.
            const bool resumable = held && held->games() && held->games()->resumableSession();
            std::printf("%s\n", resumable ? "back on the tabs with the game to resume"
                                          : "back on the tabs without a game to resume");
            std::fflush(stdout);
            if (!ok || !resumable) {
                finish(false, "no game to resume");
                return;
            }
            resumeWithTheStatisticsKept(held, engine, folder);
        });
    }, "the left game did not close");
}

// Plays one game from the tab view to its streaming screen and back.
void playFirstGame(PhoneMainTabState *tabs, QQmlApplicationEngine *engine, QString folder)
{
    // Saving an image does not create missing folders, so the folder must exist before the first
    // picture.
    QDir().mkpath(folder);
    const std::optional<GameInfo> game = tabs->games() ? firstPlayableGame(*tabs->games()) : std::nullopt;
    if (!game) {
        finish(false, "no playable game in the catalog");
        return;
    }
    QQuickWindow *window = mainWindow(*engine);
    // The tabs are pictured before play() puts the stream screen up. The result of this save is
    // ignored, so a failed first picture does not stop the run.
    grabAfterNextFrame(window, folder + QStringLiteral("/1-tabs.png"), [tabs, engine, folder, game](bool) {
        tabs->play(*game);
        auto *presentation = tabs->findChild<StreamPresentation *>();
        if (!presentation || !presentation->screen()) {
            finish(false, "the stream screen was not presented");
            return;
        }
        QPointer<PhoneMainTabState> held(tabs);
        // A timer of its own instead of pollUntil(), because this wait also has to watch the
        // advert and stop early on a failed state.
        auto *poll = new QTimer(tabs);
        auto waited = std::make_shared<int>(0);
        // Both flags latch across ticks: an advert may come and go while the game queues, and the
        // verdict is only given once the stream runs.
        auto advertOffered = std::make_shared<bool>(false);
        auto advertSeen = std::make_shared<bool>(false);
        QObject::connect(poll, &QTimer::timeout, tabs,
                         [held, presentation, poll, waited, advertOffered, advertSeen, engine, folder] {
            *waited += pollMs;
            // Fetched again on each tick, since the screen can go away during the wait; a null
            // screen ends the run as a failure below.
            StreamScreenPresenter *screen = presentation->screen();
            const QString state = screen ? screen->model().state() : QString();
            // The queue's advert, once its clip plays in the loading view.
            StreamScreenLayers *layers = screen ? screen->model().layers() : nullptr;
            *advertOffered = *advertOffered || (screen && screen->model().showsAdvert());
            const QQuickItem *player = screen ? screen->find(QStringLiteral("queueAdPlayer")) : nullptr;
            // The clip has to be playing and its player visible in the same tick. The flag set
            // here limits the picture to one per run.
            if (!*advertSeen && layers && layers->hasAdvert() && layers->advert()->isPlaying() && player
                && player->isVisible()) {
                *advertSeen = true;
                const bool saved = screen->view().grabWindow().save(folder + QStringLiteral("/2a-queue-advert.png"));
                std::printf("queue advert %s playing (%s)\n", qPrintable(layers->advert()->adId()),
                            saved ? "saved" : "not saved");
                std::fflush(stdout);
            }
            // Comes before the streaming check, so, unlike in pollUntil(), a stream that starts on
            // the very tick that passes the deadline still fails.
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
            // Stopped before the delay below, otherwise each further tick in the streaming state
            // would schedule another tour.
            poll->stop();
            // An advert offered but not seen playing fails the run. With no advert offered, both
            // flags are false and the run goes on.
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
                // The tour reports through this callback, and the game is left only after it
                // succeeds, so the layers are checked while the stream still runs.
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

// Waits for the stream screen's session-limit question, checks it names `title` and saves it to
// `shot`, then presses the button of that objectName.
void answerTheSessionLimit(QPointer<PhoneMainTabState> held, StreamScreenPresenter *screen, QString shot,
                           QString title, QString button, std::function<void()> then)
{
    pollUntil(held, [screen] {
        // Streaming at this point means no refusal came, so the run fails right away instead of
        // waiting out the deadline.
        if (screen->model().state() == QLatin1String("streaming"))
            finish(false, "the game streamed without the service refusing it");
        return screen->model().showsSessionLimitPrompt();
    }, [held, screen, shot, title, button, then] {
        // The question's buttons fade in with it.
        QTimer::singleShot(500, held, [screen, shot, title, button, then] {
            const bool saved = screen->view().grabWindow().save(shot);
            std::printf("asked to end %s (%s)\n", qPrintable(screen->model().sessionLimitGames().join(u',')),
                        saved ? "saved" : "not saved");
            std::fflush(stdout);
            // The list must hold exactly this one title: an empty list, an extra game or a
            // different name all fail.
            if (screen->model().sessionLimitGames() != QStringList{title}) {
                finish(false, "the question does not name the running game by its title");
                return;
            }
            QQuickItem *press = screen->find(button);
            if (!saved || !press || !press->isVisible()) {
                finish(false, "the question has no such button");
                return;
            }
            clickAtCentre(screen->view(), *press);
            // Runs straight after the click, without waiting for its effect, so each `then` has to
            // poll for the outcome it expects.
            then();
        });
    }, "the service's session limit was not asked about");
}

// Plays the game the service runs for the account elsewhere (another device's session, still
// being set up): the service refuses a second session, the screen asks before ending that one;
// Cancel keeps it and shows the refusal, Retry asks again, and End Session ends it, after which
// the game streams.
void endTheRunningSession(PhoneMainTabState *tabs, QString folder)
{
    QDir().mkpath(folder);
    GamesViewModel *games = tabs->games();
    std::optional<GameInfo> running;
    for (const ActiveSessionInfo &session : games ? games->activeSessions() : QList<ActiveSessionInfo>()) {
        // The test for a session app id matters: two empty ids would compare equal and pick a game
        // that is not running. `!running` keeps the first match when several sessions or variants
        // fit.
        for (const GameInfo &game : games->mainGames())
            for (const GameVariant &variant : game.variants)
                if (session.appId && variant.appId == session.appId && !running)
                    running = game;
    }
    if (!running) {
        finish(false, "the service lists no running game of the catalog");
        return;
    }
    std::printf("playing %s, which the service runs elsewhere\n", qPrintable(running->title));
    std::fflush(stdout);
    tabs->play(*running);
    auto *presentation = tabs->findChild<StreamPresentation *>();
    if (!presentation || !presentation->screen()) {
        finish(false, "the stream screen was not presented");
        return;
    }
    StreamScreenPresenter *screen = presentation->screen();
    QPointer<PhoneMainTabState> held(tabs);
    const QString title = running->title;
    answerTheSessionLimit(held, screen, folder + QStringLiteral("/1-session-limit.png"), title,
                          QStringLiteral("stream.session-limit-alert.cancel"), [held, screen, folder, title] {
        // Here "failed" is the wanted state: after Cancel the refusal is shown in the stream
        // screen with its retry button.
        pollUntil(held, [screen] { return screen->model().state() == QLatin1String("failed"); }, [held, screen, folder, title] {
            QTimer::singleShot(500, held, [held, screen, folder, title] {
                const bool saved = screen->view().grabWindow().save(folder + QStringLiteral("/2-kept-running.png"));
                std::printf("kept the running game: %s (%s)\n", qPrintable(screen->model().failureText()),
                            saved ? "saved" : "not saved");
                std::fflush(stdout);
                QQuickItem *retry = screen->find(QStringLiteral("stream.panel.retry"));
                if (!saved || !retry || !retry->isVisible()) {
                    finish(false, "the refusal is not shown with a retry");
                    return;
                }
                clickAtCentre(screen->view(), *retry);
                // Retry must bring up the same question with the same title; this time the other
                // button is pressed, which ends the session elsewhere.
                answerTheSessionLimit(held, screen, folder + QStringLiteral("/3-session-limit-again.png"), title,
                                      QStringLiteral("stream.session-limit-alert.end-session"), [held, screen, folder] {
                    pollUntil(held, [screen] {
                        // Now "failed" is a real failure and ends the run early, with the screen's
                        // own text in the message. The temporary string lives until finish() has
                        // printed it.
                        if (screen->model().state() == QLatin1String("failed"))
                            finish(false, qPrintable(QStringLiteral("the stream failed: ") + screen->model().failureText()));
                        return screen->model().state() == QLatin1String("streaming");
                    }, [held, screen, folder] {
                        QTimer::singleShot(1500, held, [screen, folder] {
                            const bool shot =
                                screen->view().grabWindow().save(folder + QStringLiteral("/4-streaming-after-limit.png"));
                            // The one successful end of this scenario, and it still depends on the
                            // last picture being saved.
                            finish(shot, "the game streams after its other session ended");
                        });
                    }, "the game did not stream after its other session ended");
                });
            });
        }, "keeping the running game did not show the refusal");
    });
}

} // namespace

AppTestHooks::AppTestHooks() = default;
// Defined here, where VirtualSDLPad.h is included, so the pad's type is complete when m_pad is
// destroyed.
AppTestHooks::~AppTestHooks() = default;

void AppTestHooks::addOptions(QCommandLineParser &parser)
{
    // Must happen before the command line is parsed, because prepare() and install() only read the
    // parser's results.
    parser.addOptions({m_signIn, m_playFolder, m_endRunning, m_virtualPad});
}

void AppTestHooks::prepare(const QCommandLineParser &parser)
{
    // Needs the parsed options and has to run before install(), which passes the pad on. Without
    // the option m_pad stays empty.
    if (parser.isSet(m_virtualPad))
        m_pad = AppPadDriver::attachPad();
}

void AppTestHooks::install(const QCommandLineParser &parser, AppComposition &composition)
{
    // The lambdas below keep references to these objects, so the composition must outlive the
    // signals they are connected to.
    QQmlApplicationEngine &engine = composition.engine();
    ShellRoot &root = composition.root();
    ShellServices &services = composition.shellServices();
    AuthManager &auth = composition.authManager();
    if (parser.isSet(m_signIn)) {
        // Can be called both by the signal and by the queued call below. The two conditions make a
        // repeat harmless: no second login starts while one is running or once another screen
        // shows.
        auto startWhenShown = [&root, &auth] {
            if (root.screenName() == QLatin1String("signIn") && !auth.isLoginRunning())
                static_cast<void>(auth.startLogin());
        };
        QObject::connect(&root, &ShellRoot::screenChanged, &root, startWhenShown);

        // The sign-in screen may already be up, in which case screenChanged would not announce it.
        // The zero delay puts this check into the event loop's next turn.
        QTimer::singleShot(0, &root, startWhenShown);
    }

    // The pad moves into the driver, leaving m_pad empty, so install() can do this only once. The
    // root is the driver's parent and deletes it.
    if (parser.isSet(m_virtualPad))
        new AppPadDriver(std::move(m_pad), engine, root, services, parser.value(m_virtualPad), &root);

    if (parser.isSet(m_endRunning)) {
        const QString folder = parser.value(m_endRunning);
        // Only tab views installed after this connection are noticed, so install() must run before
        // the shell creates one. Each new tab view gets its own connection to the end of its first
        // load.
        QObject::connect(&services, &ShellServices::tabViewInstalled, &services,
                         [folder](PhoneMainTabState *tabs) {
                             QObject::connect(tabs, &PhoneMainTabState::initialLoadFinished, tabs,
                                              [tabs, folder] { endTheRunningSession(tabs, folder); },
                                              Qt::SingleShotConnection);
                         });
    }

    if (parser.isSet(m_playFolder)) {
        const QString folder = parser.value(m_playFolder);
        // Waiting for the initial load matters because the game is picked from the catalog.
        // Single-shot keeps a repeated signal from the same tab view from starting the scenario
        // again.
        QObject::connect(&services, &ShellServices::tabViewInstalled, &services,
                         [&engine, folder](PhoneMainTabState *tabs) {
                             QObject::connect(tabs, &PhoneMainTabState::initialLoadFinished, tabs,
                                              [tabs, &engine, folder] { playFirstGame(tabs, &engine, folder); },
                                              Qt::SingleShotConnection);
                         });
    }
}

} // namespace veltrana
