/*
 * Drives the stream screen's real QML view over a fake backend and a clock that the tests set by
 * hand. A test puts a state or values into the fake, lets the view settle, then clicks items or
 * sends keys. Results are read from the items shown, from the model, or from the fake's record of
 * actions, overlays, texts and keys. Time moves when a test assigns the screen's `now`; a tick
 * called by hand or the screen's own timer then makes the view notice.
 */
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/FramesAtRest.h"
#include "tests/support/TaskTesting.h"
#include "tests/ui/stream/screen/FakeStreamScreenBackend.h"
#include "tests/ui/stream/screen/ScreenWindow.h"
#include "tests/support/ThemeColours.h"

#include <QFont>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <QTimeZone>

#include <gtest/gtest.h>

// Statically linked QML modules need these references: without them the linker may drop a plugin,
// and the view's import of that module fails at run time.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

namespace veltrana {
namespace {

using testing::FakeStreamScreenBackend;
using testing::runSync;
using R = ControllerTextEntrySubmissionResult;

// The stream screen on a test clock.
struct Screen : veltrana::testing::ScreenWindow
{
    // The clock given to the screen reads this at each call, so assigning a new value moves the
    // screen's time. The fixed start keeps runs alike.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

    // Opened here rather than in the base, because the clock reads `now`, which does not exist
    // until the base has been built.
    Screen() { open([this] { return now; }); }
};

TEST(StreamScreen, opensItsFirstAttemptAndEndsItWhenItGoes)
{
    Screen screen;
    EXPECT_EQ(screen.backend->actions.value(0), QStringLiteral("begin"));
    EXPECT_EQ(screen.presenter->view().title(), QStringLiteral("Quorvane")) << "a window switcher names the app so";
    screen.presenter->close();
    EXPECT_TRUE(screen.backend->actions.contains(QStringLiteral("disappear")));
}

TEST(StreamScreen, showsTheContentOfEveryStreamState)
{
    Screen screen;
    // One state and what marks it: an item that must be visible and, unless textItem is empty, a
    // text to compare.
    struct Case
    {
        StreamState state;
        QString shownItem;
        QString textItem;
        QString text;
    };
    // The cases run on one screen, so each later one also has to clear away what the state before
    // it showed. The failed case carries JSON, and the panel shows just its statusDescription,
    // INVALID_REQUEST, not the raw text.
    const QList<Case> cases = {
        {StreamState::idle(), "stream.loading.title", "stream.loading.phase", "Connecting to a game server…"},
        {StreamState::connecting(), "stream.loading.spinner", "stream.loading.title", "Loop Racer"},
        {StreamState::streaming(), "stream.video", "", ""},
        {StreamState::reconnecting(2), "stream.panel.cancel", "stream.panel.detail", "Attempt 2 of 3"},
        {StreamState::disconnected("The network went away."), "stream.panel.retry", "stream.panel.detail",
         "The network went away."},
        {StreamState::failed("{\"statusDescription\":\"INVALID_REQUEST\"}"), "stream.panel.retry",
         "stream.panel.detail", "INVALID_REQUEST"},
        {StreamState::sessionEnded(), "stream.panel.exit", "stream.panel.title", "Session Ended"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state.caseName().toStdString());
        screen.backend->set(c.state);
        Screen::settle();
        EXPECT_TRUE(screen.shown(c.shownItem)) << c.shownItem.toStdString();
        if (!c.textItem.isEmpty()) {
            EXPECT_EQ(screen.text(c.textItem), c.text);
        }
        // Idle and connecting share the loading view. Checking both ways for every case catches a
        // view that stays on after its state has passed.
        const bool loading = c.state.is(StreamState::Case::idle) || c.state.is(StreamState::Case::connecting);
        EXPECT_EQ(screen.shown("stream.loading.title") != nullptr, loading);
        EXPECT_EQ(screen.shown("stream.video") != nullptr, c.state.is(StreamState::Case::streaming));
    }
    EXPECT_TRUE(screen.backend->actions.contains(QStringLiteral("attach"))) << "the video surface was not attached";
}

TEST(StreamScreen, panelButtonsRetryAndEnd)
{
    Screen screen;
    screen.backend->set(StreamState::failed("boom"));
    Screen::settle();
    screen.click("stream.panel.retry");
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("restart")), 1);
    // The panel's button depends on the state: a failed stream offers a retry, a reconnecting one
    // a cancel, which ends the session.
    screen.backend->set(StreamState::reconnecting(1));
    Screen::settle();
    screen.click("stream.panel.cancel");
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("end")), 1) << "cancel while reconnecting does not end";
}

TEST(StreamScreen, loadingShowsPhaseProgressAdvertSlotBadgesAndTimedOutRetry)
{
    Screen screen;
    EXPECT_TRUE(screen.shown("stream.loading.spinner"));
    EXPECT_FALSE(screen.shown("stream.loading.progress"));
    // The spinner turns in the theme's accent, plain to see on the dark loading view.
    {
        const QImage shot = screen.presenter->view().grabWindow();
        testing::saveShot(shot, QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"), QStringLiteral("stream-loading"));
        // Read from the view's own engine, so the check follows the theme when its accent changes.
        const QColor accent = testing::themeColour(*screen.presenter->view().engine(), QStringLiteral("accent"));
        EXPECT_GT(testing::shareOf(shot, *screen.shown("stream.loading.spinner"), accent, 40), 0.02);
    }

    screen.backend->phase = LoadingPhase::inQueue(8);
    screen.backend->phaseText = QStringLiteral("In queue · Position 8");
    screen.backend->badges = {GameFeature::rtx, GameFeature::hdr};
    SessionInfo queued;
    queued.adState = SessionAdState{};
    // The advert view takes both parts: the state that asks for adverts and an advert in its list
    // to play.
    queued.adState->isAdsRequired = true;
    queued.adState->message = QStringLiteral("Watch to keep your place");
    SessionAdInfo advert;
    advert.adId = QStringLiteral("ad-7");
    queued.adState->ads.append(advert);
    screen.backend->session = queued;
    screen.backend->update();
    Screen::settle();
    EXPECT_EQ(screen.text("stream.loading.phase"), QStringLiteral("In queue · Position 8"));
    QQuickItem *bar = screen.shown("stream.loading.progress");
    ASSERT_TRUE(bar);
    EXPECT_FALSE(screen.shown("stream.loading.spinner"));
    EXPECT_TRUE(screen.shown("stream.loading.advert"));
    // The advert player's callbacks report on the first advert.
    screen.model().reportAdvertAction(QStringLiteral("start"));
    screen.model().reportAdvertAction(QStringLiteral("finish"), 15000);
    screen.model().reportAdvertAction(QStringLiteral("rewind"));
    // "start" arrives as 1 and "finish" as 4. A call without a time passes -1, and a word the
    // model does not know, such as "rewind", reports nothing.
    EXPECT_EQ(screen.backend->actions.filter(QStringLiteral("ad ")),
              (QStringList{QStringLiteral("ad ad-7 1 -1"), QStringLiteral("ad ad-7 4 15000")}));
    EXPECT_TRUE(screen.shown("stream.loading.badge.RTX"));
    EXPECT_TRUE(screen.shown("stream.loading.badge.HDR"));
    EXPECT_FALSE(screen.shown("stream.loading.retry"));

    // The bar shows the model's progress and only moves forward, on the screen's own ticks.
    double last = bar->property("value").toDouble();
    // The bar stands at queue position 8 when this begins. Position 3 may move it on, position 9
    // is worse than the start and must not pull it back, and preparing comes after the queue. With
    // five ticks of 100 ms, each phase gets half a second.
    for (const auto phase : {LoadingPhase::inQueue(3), LoadingPhase::inQueue(9), LoadingPhase::preparing()}) {
        screen.backend->phase = phase;
        screen.backend->update();
        for (int i = 0; i < 5; ++i) {
            // The clock moves before the tick; a tick at an unchanged time would have no elapsed
            // time to show.
            screen.now = screen.now.addMSecs(100);
            screen.model().progress()->tick();
            Screen::settle();
            const double value = bar->property("value").toDouble();
            EXPECT_GE(value, last);
            last = value;
        }
    }
    // The loop asks just that the bar does not fall, which a bar standing still would also meet.
    // This asks that it has moved.
    EXPECT_GT(last, 0.08);

    // An advert state without adverts shows no player.
    screen.backend->session->adState->ads.clear();
    // The badges set above are still in the backend, so it is the timed-out phase that hides them.
    screen.backend->phase = LoadingPhase::timedOut();
    screen.backend->update();
    Screen::settle();
    EXPECT_FALSE(screen.shown("stream.loading.advert"));
    EXPECT_FALSE(screen.shown("stream.loading.progress"));
    EXPECT_FALSE(screen.shown("stream.loading.badges")) << "badges while timed out";
    // Buttons in a row take their labels' width: none is cut to an empty frame.
    (void)screen.presenter->view().grabWindow();
    for (const char *button : {"stream.loading.retry", "stream.loading.cancel"}) {
        SCOPED_TRACE(button);
        QQuickItem *label = screen.shown(QString::fromLatin1(button) + QStringLiteral(".label"));
        ASSERT_TRUE(label);
        // Two ways for a label to be lost: shortened with an ellipsis, which sets truncated, or
        // squeezed to next to no width, which the next check catches.
        EXPECT_FALSE(label->property("truncated").toBool()) << "width " << label->width();
        EXPECT_GT(label->width(), 20);
    }
    screen.click("stream.loading.retry");
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("restart")), 1);
    screen.click("stream.loading.cancel");
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("end")), 1);
}

TEST(StreamScreen, theMenuOpensWithTheControllerChordAndClosesWithEscape)
{
    Screen screen;
    screen.stream();
    EXPECT_TRUE(screen.presenter->find("stream.video")->hasActiveFocus()) << "keys do not reach the game";
    screen.pressMenu();
    ASSERT_TRUE(screen.shown("stream.pause"));
    EXPECT_EQ(screen.backend->overlays.last(), StreamOverlayState::pauseMenu) << "input not paused for the menu";
    // Focus starts on Resume, so one Down must land on Statistics. A controller has no pointer, so
    // without a focused button the menu could not be used with it.
    EXPECT_TRUE(screen.presenter->find("stream.pause.resume")->hasActiveFocus());
    // A controller's Down arrives as the Down key.
    screen.key(Qt::Key_Down);
    EXPECT_TRUE(screen.presenter->find("stream.pause.statistics")->hasActiveFocus());
    screen.key(Qt::Key_Escape);
    EXPECT_FALSE(screen.shown("stream.pause"));
    EXPECT_EQ(screen.backend->overlays.last(), StreamOverlayState::none);
    EXPECT_TRUE(screen.presenter->find("stream.video")->hasActiveFocus()) << "the game did not get the keys back";
    // The chord again opens it, and once more closes it.
    screen.pressMenu();
    screen.pressMenu();
    EXPECT_FALSE(screen.shown("stream.pause"));
}

TEST(StreamScreen, f11TakesTheWindowOutOfFullScreenAndBackWhileTheGameKeepsTheKeys)
{
    Screen screen;
    screen.stream();
    QQuickView &window = screen.presenter->view();
    // The first F11 goes into full screen and the second comes back to a window, so the test
    // starts outside full screen.
    const QWindow::Visibility opened = window.visibility();
    screen.key(Qt::Key_F11);
    EXPECT_EQ(window.visibility(), QWindow::FullScreen);
    EXPECT_TRUE(screen.presenter->find("stream.video")->hasActiveFocus()) << "the switch took the game's keys";
    screen.key(Qt::Key_F11);
    EXPECT_EQ(window.visibility(), QWindow::Windowed);
    EXPECT_NE(opened, QWindow::Hidden);
    // The pause menu still opens and Escape still closes it.
    screen.pressMenu();
    ASSERT_TRUE(screen.shown("stream.pause"));
    screen.key(Qt::Key_Escape);
    EXPECT_FALSE(screen.shown("stream.pause"));
    // Escape belongs to the menu here and must leave the window mode alone.
    EXPECT_EQ(window.visibility(), QWindow::Windowed);
}

// The pause menu over a stream that sends no picture draws nothing once it has settled: no
// spinner, countdown or focus animation keeps the render loop going behind it.
TEST(StreamScreen, thePausedStreamAtRestDrawsNoFrame)
{
    Screen screen;
    screen.stream();
    screen.pressMenu();
    ASSERT_TRUE(screen.shown("stream.pause"));
    EXPECT_EQ(testing::framesAtRest(screen.presenter->view()), 0);
}

TEST(StreamScreen, pauseThenLeaveParksTheGame)
{
    Screen screen;
    screen.stream();
    screen.pressMenu();
    screen.click("stream.pause.leave");
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("leave")), 1);
    // Leaving parks the session for a return while ending stops it, so a leave that also ended
    // would cost the player the game.
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("end")), 0);
}

TEST(StreamScreen, pauseThenEndAsksFirstAndASecondEndIsIgnored)
{
    Screen screen;
    screen.stream();
    screen.pressMenu();
    screen.click("stream.pause.end-session");
    EXPECT_TRUE(screen.shown("stream.end-alert"));
    // filter() matches "end" anywhere in an action's name, while count() compares the whole
    // string, so this check is the stricter one.
    EXPECT_TRUE(screen.backend->actions.filter(QStringLiteral("end")).isEmpty()) << "ended without confirmation";
    screen.click("stream.end-alert.keep-playing");
    EXPECT_FALSE(screen.shown("stream.end-alert"));
    EXPECT_TRUE(screen.shown("stream.pause")) << "Keep Playing changed more than the alert";

    screen.click("stream.pause.end-session");
    screen.click("stream.end-alert.end-session");
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("end")), 1);
    EXPECT_FALSE(screen.shown("stream.end-alert"));
    EXPECT_FALSE(screen.presenter->find("stream.pause.end-session")->isEnabled()) << "end offered twice";
    // Calls the model directly, past the disabled button: the model itself has to ignore a second
    // end, whoever asks for it.
    screen.model().endSession();
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("end")), 1);
}

// Wraps an answer in a task that runSync can run. The answer is taken by value, so the coroutine's
// frame keeps its own copy while it is suspended.
QCoro::Task<bool> awaited(AsyncResult<bool> answer)
{
    co_return co_await answer;
}

TEST(StreamScreen, theSessionLimitQuestionNamesTheRunningGamesAndEndsThemOnlyOnYes)
{
    Screen screen;
    ActiveSessionInfo running;
    running.sessionId = QStringLiteral("S-9");
    running.appId = QStringLiteral("app-elsewhere");
    // The question returns at once with its answer still open, and the alert is already up. Given
    // just an app id for the running game, the alert shows that id.
    AsyncResult<bool> first = screen.model().askToEndSessions({running});
    EXPECT_TRUE(screen.shown("stream.session-limit-alert"));
    EXPECT_EQ(screen.text("stream.session-limit-alert.games"), QStringLiteral("app-elsewhere"));
    screen.click("stream.session-limit-alert.cancel");
    EXPECT_FALSE(screen.shown("stream.session-limit-alert"));
    // Checked before runSync, which would otherwise be left waiting for an answer that nobody
    // gives any more.
    ASSERT_TRUE(first.isDone());
    EXPECT_FALSE(runSync(awaited(first)));

    AsyncResult<bool> yes = screen.model().askToEndSessions({running});
    screen.click("stream.session-limit-alert.end-session");
    EXPECT_TRUE(runSync(awaited(yes)));

    // A question left open when another comes, or when the screen goes, is a no.
    AsyncResult<bool> superseded = screen.model().askToEndSessions({running});
    // Asking again settles the earlier question with false and takes its place, so there is one
    // alert and one open answer at a time.
    AsyncResult<bool> unanswered = screen.model().askToEndSessions({running});
    EXPECT_FALSE(runSync(awaited(superseded)));
    screen.presenter->close();
    // Closing has to settle the answer itself. Otherwise whoever awaits it would stay suspended
    // after the screen has gone.
    ASSERT_TRUE(unanswered.isDone());
    EXPECT_FALSE(runSync(awaited(unanswered)));
}

TEST(StreamScreen, statisticsCycleIsShownAndSavedEachStep)
{
    Screen screen;
    screen.stream();
    screen.pressMenu();
    EXPECT_EQ(screen.text("stream.pause.statistics"), QStringLiteral("Statistics: Off"));
    screen.click("stream.pause.statistics");
    EXPECT_EQ(screen.text("stream.pause.statistics"), QStringLiteral("Statistics: Compact"));
    EXPECT_TRUE(screen.shown("stream.statistics")) << "no place for the statistics overlay";
    // Two more presses go through Standard and back to Off, which closes the cycle.
    screen.click("stream.pause.statistics");
    screen.click("stream.pause.statistics");
    EXPECT_EQ(screen.text("stream.pause.statistics"), QStringLiteral("Statistics: Off"));
    // Exactly three saves: one for each press, the return to Off included, and none for merely
    // opening the menu.
    EXPECT_EQ(screen.backend->savedModes,
              (QList<StreamStatsMode>{StreamStatsMode::compact, StreamStatsMode::standard, StreamStatsMode::off}));
}

TEST(StreamScreen, pauseMenuButtonsShowTheirSymbolsBeforeTheirLabels)
{
    Screen screen;
    screen.stream();
    screen.pressMenu();
    ASSERT_TRUE(screen.shown("stream.pause"));
    (void)screen.presenter->view().grabWindow(); // layouts place their items when a frame is drawn
    // The icon font draws a whole name such as "play_arrow" as one glyph. The symbol's text is
    // therefore the name, and with another font the player would read the word instead, which is
    // why the family is checked too.
    for (const auto &[button, symbol] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("stream.pause.resume"), QStringLiteral("play_arrow")},
             {QStringLiteral("stream.pause.statistics"), QStringLiteral("bar_chart")},
             {QStringLiteral("stream.pause.leave"), QStringLiteral("home")},
             {QStringLiteral("stream.pause.end-session"), QStringLiteral("cancel")},
         }) {
        SCOPED_TRACE(button.toStdString());
        QQuickItem *glyph = screen.shown(button + QStringLiteral(".symbol"));
        ASSERT_TRUE(glyph);
        EXPECT_EQ(glyph->property("text").toString(), symbol);
        EXPECT_TRUE(glyph->property("font").value<QFont>().family().contains(QStringLiteral("Material")));
        EXPECT_GT(glyph->width(), 0);
    }
    // The label keeps the text alone, as the accessibility name reads it.
    EXPECT_EQ(screen.text("stream.pause.statistics"), QStringLiteral("Statistics: Off"));
}

TEST(StreamScreen, pauseMenuFooterShowsLimitedMinutesOnly)
{
    Screen screen;
    screen.stream();
    screen.backend->membership = SubscriptionInfo{};
    screen.backend->membership->remainingMinutes = 29;
    screen.pressMenu();
    EXPECT_TRUE(screen.shown("stream.pause.remaining-time"));
    // The presenter's footer sits at the bottom of the panel, under End Session.
    (void)screen.presenter->view().grabWindow();
    QQuickItem *footer = screen.shown("stream.pause.remaining-time");
    QQuickItem *end = screen.shown("stream.pause.end-session");
    ASSERT_TRUE(footer && end);
    // The two items may have different parents, so their own y values cannot be compared. Both are
    // mapped to the scene: the footer's top edge against the button's bottom edge.
    EXPECT_GT(footer->mapToScene(QPointF(0, 0)).y(), end->mapToScene(QPointF(0, end->height())).y());
    EXPECT_TRUE(screen.model().remainingTimeIsLow());
    // The 29 minutes stay in place, so an unlimited membership has to win over a number that is
    // still there.
    screen.backend->membership->isUnlimited = true;
    screen.backend->update();
    Screen::settle();
    EXPECT_FALSE(screen.shown("stream.pause.remaining-time"));
}

// A stream whose session ends `seconds` from the screen's now, warned of five minutes ahead.
void streamEndingIn(Screen &screen, int seconds)
{
    screen.stream();
    screen.backend->warningMinutes = 5;
    // The end is a fixed point in time taken from the present `now`. Moving `now` afterwards
    // shortens what is left, so call this before moving the clock.
    screen.backend->countdown = GFNSessionCountdown{screen.now.addSecs(seconds)};
    screen.backend->update();
    Screen::settle();
}

// The pill's clock starts by itself when a countdown comes, rests under the pause menu (a paused
// stream wakes nobody) and, once the menu closes, shows the time left at once.
TEST(StreamScreen, countdownClockRunsOnlyOverTheLivePicture)
{
    Screen screen;
    // Five minutes are 300 s, so 301 s is just outside the warning window.
    streamEndingIn(screen, 301);
    EXPECT_FALSE(screen.shown("stream.session-end-countdown"));
    // Leaves 299 s, inside the window. No tick is called here, so the pill can appear only if the
    // screen's own timer looks at the clock.
    screen.now = screen.now.addSecs(2);
    EXPECT_TRUE(testing::processEventsUntil([&] { return screen.shown("stream.session-end-countdown") != nullptr; },
                                            std::chrono::seconds(3)))
        << "the clock did not tick by itself";
    screen.pressMenu();
    Screen::settle();
    EXPECT_FALSE(screen.shown("stream.session-end-countdown"));
    screen.pressMenu();
    Screen::settle();
    // Time passes with the menu closed: the pill follows it without anyone asking.
    screen.now = screen.backend->countdown->endsAt.addMSecs(-59'200);
    // Polled while the pill may be hidden or not yet built, so a missing pill or one without
    // children reads as an empty text.
    const auto pillSays = [&] {
        QQuickItem *pill = screen.shown(QStringLiteral("stream.session-end-countdown"));
        const QList<QQuickItem *> inside = pill ? pill->childItems() : QList<QQuickItem *>();
        return inside.isEmpty() ? QString() : inside.first()->property("text").toString();
    };
    EXPECT_TRUE(testing::processEventsUntil([&] { return pillSays().contains(QLatin1String("01:00")); },
                                            std::chrono::seconds(3)))
        << qPrintable(pillSays());
}

TEST(StreamScreen, countdownPillShowsInsideTheWarningWindowAndNotUnderAnOverlay)
{
    Screen screen;
    streamEndingIn(screen, 301);
    EXPECT_FALSE(screen.shown("stream.session-end-countdown")) << "shown at 301 s";
    // Leaves exactly 300 s: the edge of the window counts as inside it.
    screen.now = screen.now.addSecs(1);
    screen.model().tickClock();
    Screen::settle();
    EXPECT_TRUE(screen.shown("stream.session-end-countdown"));
    // 59.2 s left read as one minute.
    screen.now = screen.backend->countdown->endsAt.addMSecs(-59'200);
    screen.model().tickClock();
    Screen::settle();
    // Part seconds round up: 59.2 becomes 60 and shows as 01:00, where rounding down would give
    // 00:59.
    EXPECT_EQ(screen.model().countdownText(), QStringLiteral("Session Ends in 01:00"));
    screen.pressMenu();
    EXPECT_FALSE(screen.shown("stream.session-end-countdown")) << "the pill covers the menu";
    screen.pressMenu();
    // Nothing is left at the end itself, so the pill goes rather than stand at zero.
    screen.now = screen.backend->countdown->endsAt;
    screen.model().tickClock();
    Screen::settle();
    EXPECT_FALSE(screen.shown("stream.session-end-countdown")) << "still shown at the end";
    screen.backend->warningMinutes = 0;
    // Ten seconds before the end the pill would normally show, so the empty text comes from the
    // warning time of 0, which turns it off.
    screen.now = screen.now.addSecs(-10);
    screen.model().tickClock();
    EXPECT_TRUE(screen.model().countdownText().isEmpty());
}

TEST(StreamScreen, warningBannerFollowsItsCodeSecondsAndCountdown)
{
    Screen screen;
    screen.stream();
    // A countdown an hour from its end is already enough to hold back the banner for code 3.
    screen.backend->countdown = GFNSessionCountdown{screen.now.addSecs(3600)};
    screen.backend->warning = StreamTimeWarning{3, 30};
    screen.backend->update();
    Screen::settle();
    EXPECT_FALSE(screen.shown("stream.time-warning")) << "the pill already counts these seconds";
    // The same warning without a countdown: nothing else tells the player about the 30 seconds, so
    // the banner must.
    screen.backend->countdown.reset();
    screen.backend->update();
    Screen::settle();
    EXPECT_TRUE(screen.shown("stream.time-warning"));
    EXPECT_EQ(screen.model().warningText(), QStringLiteral("Session ending soon (30s left)"));
    screen.backend->countdown = GFNSessionCountdown{screen.now.addSecs(3600)};
    // Code 2 keeps its banner although the countdown is back, so hiding depends on the code as
    // well as on the countdown.
    screen.backend->warning = StreamTimeWarning{2, 300};
    screen.backend->update();
    Screen::settle();
    EXPECT_TRUE(screen.shown("stream.time-warning")) << "code 2 hides beside the pill";
}

TEST(StreamScreen, textEntryReachesSentOrFailedForEveryOutcome)
{
    struct Case
    {
        std::optional<R> result; // none: answered later, accepted
        QString message;
    };
    const QList<Case> cases = {
        {std::nullopt, QString()},
        {R::unsupportedCharacters, "This text includes characters Quorvane can't send yet. Edit the text and try again."},
        {R::unsupportedKeyboardLayout, "Quorvane can't send text with the selected keyboard layout yet. Choose a supported "
                                       "layout in Settings and try again."},
        {R::tooLong, "This text is too long to send safely. Shorten it and try again."},
        {R::sendFailed, "Quorvane couldn't send the text. Check your connection and try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // A new screen for each case, since typed text, focus and an old message would carry over
        // into the next one.
        Screen screen;
        screen.stream();
        screen.requestTextEntry();
        ASSERT_TRUE(screen.shown("stream.text-entry.field"));
        EXPECT_EQ(screen.backend->overlays.last(), StreamOverlayState::textEntry);
        EXPECT_FALSE(screen.presenter->find("stream.text-entry.send")->isEnabled()) << "an empty text can be sent";
        // Sent as key presses to the window rather than set on the model, so the field must have
        // taken the focus by itself when the panel opened.
        for (const char typed : std::string("gg wp"))
            QTest::keyClick(&screen.presenter->view(), typed);
        Screen::settle();
        ASSERT_EQ(screen.model().textEntry()->text(), QStringLiteral("gg wp")) << "typing did not reach the field";
        // Return moves to Send; sending is a press there.
        screen.key(Qt::Key_Return);
        EXPECT_TRUE(screen.backend->texts.isEmpty()) << "Return sent the text";
        // Set before the press that sends, because a refusal is expected as soon as that key has
        // been handled. Without a result the fake holds the answer until answer() is called.
        screen.backend->immediateResult = c.result;
        screen.key(Qt::Key_Return);
        ASSERT_EQ(screen.backend->texts, QStringList{QStringLiteral("gg wp")});
        if (!c.result) {
            EXPECT_TRUE(screen.shown("stream.text-entry.sending"));
            // While the text is on its way it can be neither changed nor abandoned, so the answer
            // belongs to the text on show.
            EXPECT_FALSE(screen.presenter->find("stream.text-entry.field")->isEnabled());
            EXPECT_FALSE(screen.presenter->find("stream.text-entry.cancel")->isEnabled());
            screen.backend->answer(R::accepted);
            Screen::settle();
            EXPECT_FALSE(screen.shown("stream.text-entry.field")) << "an accepted text left the panel open";
            EXPECT_EQ(screen.backend->overlays.last(), StreamOverlayState::none);
            // The panel has closed, so the checks below, which are for a refused text, have
            // nothing to look at.
            continue;
        }
        EXPECT_FALSE(screen.model().textEntry()->isSending());
        EXPECT_EQ(screen.text("stream.text-entry.message"), c.message);
        // After a refusal the text stays and the focus goes from Send back to the field, so the
        // player can correct it at once.
        EXPECT_TRUE(screen.presenter->find("stream.text-entry.field")->hasActiveFocus());
        EXPECT_EQ(screen.model().textEntry()->text(), QStringLiteral("gg wp"));
        QTest::keyClick(&screen.presenter->view(), Qt::Key_Backspace);
        Screen::settle();
        EXPECT_FALSE(screen.shown("stream.text-entry.message")) << "typing kept the refusal";
    }
}

TEST(StreamScreen, aSubmissionWhileAnEarlierReplayRunsStillGetsAnAnswer)
{
    Screen screen;
    screen.stream();
    screen.requestTextEntry();
    // The first text is accepted and replays; the panel closes, and opens again empty.
    screen.model().textEntry()->setText(QStringLiteral("first"));
    screen.model().textEntry()->send();
    ASSERT_TRUE(screen.backend->held);
    const auto firstReplay = std::move(screen.backend->held);
    // A callback that has been moved from is left in an unspecified state, so it is cleared by
    // hand. This comes before the call, so that the fake counts as free when the answer arrives.
    screen.backend->held = nullptr;
    firstReplay(R::accepted);
    Screen::settle();
    // ... while the stream still replays another text.
    screen.backend->held = [](R) {};
    screen.requestTextEntry();
    EXPECT_TRUE(screen.model().textEntry()->text().isEmpty()) << "the panel kept the last text";
    screen.model().textEntry()->setText(QStringLiteral("second"));
    screen.click("stream.text-entry.send");
    EXPECT_FALSE(screen.model().textEntry()->isSending()) << "the panel stays sending for ever";
    EXPECT_FALSE(screen.model().textEntry()->validationMessage().isEmpty());
}

TEST(StreamScreen, overlayStateMachineAnswersMenuPressesAndTextEntryRequests)
{
    Screen screen;
    // Not streaming: a text-entry request is refused with a cancel.
    screen.requestTextEntry();
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("none"));
    // The counts run on through the whole test: each later number includes the cancels before it.
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("cancelTextEntry")), 1);
    screen.stream();
    screen.requestTextEntry();
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("textEntry"));
    // Another request while open only cancels.
    screen.requestTextEntry();
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("textEntry"));
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("cancelTextEntry")), 2);
    // The menu press over text entry cancels it and opens the menu; resume closes the menu.
    screen.pressMenu();
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("pauseMenu"));
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("cancelTextEntry")), 3);
    // A request under the menu is turned away with a cancel too. That is the fourth, Resume adds
    // none, and the panel's Cancel button below makes five.
    screen.requestTextEntry();
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("pauseMenu"));
    screen.click("stream.pause.resume");
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("none"));
    EXPECT_EQ(screen.backend->overlays.last(), StreamOverlayState::none);
    // Cancel in the panel cancels the controller's entry and closes.
    screen.requestTextEntry();
    screen.click("stream.text-entry.cancel");
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("none"));
    EXPECT_EQ(screen.backend->actions.count(QStringLiteral("cancelTextEntry")), 5);
}

TEST(StreamScreen, theOnScreenKeyboardTypesIntoTheStreamInOrder)
{
    Screen screen;
    screen.stream();
    // The line break is split off the text: "hi" goes out as text and the break as key 40,
    // followed by the backspace as key 42.
    screen.model().typeText(QStringLiteral("hi\n"));
    screen.model().typeBackspace();
    EXPECT_EQ(screen.backend->texts, QStringList{QStringLiteral("hi")});
    EXPECT_TRUE(screen.backend->keys.isEmpty()) << "a key overtook the text";
    // Reports the end of the text's replay, which lets the waiting keys out in the order they were
    // typed.
    screen.backend->pendingTypedText();
    EXPECT_EQ(screen.backend->keys, (QList<int>{40, 42}));
}

TEST(StreamScreen, theHiddenKeyboardTypesWhileUpAndGivesTheKeysBackWhenDismissed)
{
    Screen screen;
    screen.stream();
    QQuickItem *root = screen.presenter->root();
    // Raising the flag has to move the focus to the hidden input, or the key presses below would
    // go to the game.
    root->setProperty("keyboardActive", true);
    Screen::settle();
    ASSERT_TRUE(screen.presenter->find("stream.keyboard")->hasActiveFocus());
    for (const char typed : std::string("ok"))
        QTest::keyClick(&screen.presenter->view(), typed);
    screen.key(Qt::Key_Return);
    screen.key(Qt::Key_Backspace);
    // Each character replays as it comes; the keys wait for the replay before them.
    EXPECT_EQ(screen.backend->texts, QStringList{QStringLiteral("o")});
    // The first completion sends "k", which waits in turn; the second lets keys 40 and 42 go, and
    // nothing is pending after that. The limit of four keeps a fault from looping for ever.
    for (int i = 0; i < 4 && screen.backend->pendingTypedText; ++i) {
        auto done = std::move(screen.backend->pendingTypedText);
        // Cleared before done() runs, because done() may start the next text and store its own
        // callback here. Clearing afterwards would throw that one away.
        screen.backend->pendingTypedText = nullptr;
        done();
    }
    EXPECT_EQ(screen.backend->texts, (QStringList{QStringLiteral("o"), QStringLiteral("k")}));
    EXPECT_EQ(screen.backend->keys, (QList<int>{40, 42}));
    // Text left in the input would mix with the next character typed, and the stream would get it
    // twice.
    EXPECT_TRUE(screen.presenter->find("stream.keyboard")->property("text").toString().isEmpty())
        << "the key input keeps text";
    // Dismissed: the flag clears and the game has the keys again.
    screen.key(Qt::Key_Escape);
    // The view must lower the flag itself. Were it still true, setting it to true again would be
    // no change and the keyboard would not come back.
    EXPECT_FALSE(root->property("keyboardActive").toBool());
    EXPECT_TRUE(screen.presenter->find("stream.video")->hasActiveFocus());
}

} // namespace
} // namespace veltrana
