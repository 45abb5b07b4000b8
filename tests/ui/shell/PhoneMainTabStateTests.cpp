/*
 * Checks how the main tab state presents games, resumes sessions and reacts to the application's
 * state. A play or resume sets gameToPlay with at most one of two sessions, a listed one in
 * sessionToResume or a left one in directSessionToResume, and streamDidDismiss clears all three.
 * Tests that need games or running sessions go through loadWith first; the others make the state
 * with remote loading off. The fixture's events, fake call counts and store cancels show what
 * reached the services.
 */
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"
#include "VeltranaPhone/ui/shell/PhoneDefaults.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"

#include "tests/ui/shell/MainTabFixture.h"
#include "tests/support/TaskTesting.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::drainEvents;
using testing::runSync;
using testing::game;
using testing::listed;

class MainTabState : public testing::MainTabFixture
{
};

// Sessions are searched in the service's order and the first one that matches any variant wins.
// For variants 200 and 100 the result is s100, because it is listed before s200a. An absent app id
// must not match the session that has none either, so the third case finds nothing.
TEST_F(MainTabState, PlayTakesOverTheFirstListedSessionOfAnyVariant)
{
    const auto state = makeState();
    ASSERT_NO_FATAL_FAILURE(loadWith(*state, {},
                                     {listed(QStringLiteral("no-app"), std::nullopt), listed(QStringLiteral("s100"), QStringLiteral("100")),
                                      listed(QStringLiteral("s200a"), QStringLiteral("200")),
                                      listed(QStringLiteral("s200b"), QStringLiteral("200"))}));
    ASSERT_EQ(state->games()->activeSessions().size(), 4);

    struct Case
    {
        const char *name;
        GameInfo game;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"the second variant matches; the first of two matching sessions", game(QStringLiteral("g"), {std::nullopt, QStringLiteral("200")}), QStringLiteral("s200a")},
        {"sessions are walked first, variants second", game(QStringLiteral("g"), {QStringLiteral("200"), QStringLiteral("100")}), QStringLiteral("s100")},
        {"no variant has an app id", game(QStringLiteral("g"), {std::nullopt, std::nullopt}), std::nullopt},
        {"no listed session of the game", game(QStringLiteral("g"), {QStringLiteral("300")}), std::nullopt},
        {"a game without variants", game(QStringLiteral("g"), {}), std::nullopt},
    };
    for (const Case &c : cases) {
        // Ends the previous case's stream so that each play starts with nothing presented; on the
        // first turn there is nothing to close. The spy comes after it, so the dismissal is not
        // counted.
        state->streamDidDismiss();
        QSignalSpy presented(state.get(), &PhoneMainTabState::gameToPlayChanged);
        state->play(c.game);
        EXPECT_EQ(presented.count(), 1) << c.name;
        ASSERT_TRUE(state->gameToPlay()) << c.name;
        EXPECT_EQ(state->gameToPlay()->variants, c.game.variants) << c.name;
        EXPECT_EQ(state->sessionToResume() ? std::optional(state->sessionToResume()->sessionId) : std::nullopt, c.expected)
            << c.name;
        // A session found in the list must not also appear as a direct one.
        EXPECT_FALSE(state->directSessionToResume()) << c.name;
    }
}

// The two kinds of session exclude each other: each play or resume sets its own kind and clears
// the other, so an old session cannot leak into the next stream.
TEST_F(MainTabState, ResumeAndCloseLeaveCleanStateAndRefreshTheSessionsOnce)
{
    const auto state = makeState();
    ASSERT_NO_FATAL_FAILURE(loadWith(*state, {game(QStringLiteral("g"), {QStringLiteral("100")})},
                                     {listed(QStringLiteral("s100"), QStringLiteral("100"))}));
    const GameInfo played = state->games()->mainGames().first();
    // Drops whatever the load reported, so the counts below belong to play and resume alone.
    events.clear();

    // A card's play takes the listed session; a hero resume after it replaces it by the left one.
    state->play(played);
    ASSERT_TRUE(state->sessionToResume());
    SessionInfo left;
    left.sessionId = QStringLiteral("left-1");
    state->resume(ResumableSession{played, left, QDateTime()});
    EXPECT_FALSE(state->sessionToResume());
    ASSERT_TRUE(state->directSessionToResume());
    EXPECT_EQ(state->directSessionToResume()->sessionId, QStringLiteral("left-1"));
    // The resume announces the stream again although one is already presented; there is no close
    // in between.
    EXPECT_EQ(events, (QStringList{QStringLiteral("willOpen"), QStringLiteral("willOpen")}));

    // A card play after a resume clears the direct session.
    state->play(played);
    EXPECT_FALSE(state->directSessionToResume());
    ASSERT_TRUE(state->sessionToResume());

    // The first load has already asked for the list, so the refresh is counted from here.
    const int listsBefore = sessions->replies.calls();
    state->streamDidDismiss();
    EXPECT_FALSE(state->gameToPlay());
    EXPECT_FALSE(state->sessionToResume());
    EXPECT_FALSE(state->directSessionToResume());
    EXPECT_EQ(events.last(), QStringLiteral("didClose"));
    EXPECT_TRUE(testing::processEventsUntil([&] { return sessions->replies.calls() > listsBefore; }, std::chrono::seconds(2)));
    // Gives a surplus second refresh the chance to arrive, since the wait above ends at the first
    // one.
    drainEvents();
    EXPECT_EQ(sessions->replies.calls(), listsBefore + 1) << "closing refreshes the running sessions once";

    // Closing when nothing is presented changes nothing.
    events.clear();
    state->streamDidDismiss();
    EXPECT_TRUE(events.isEmpty());
}

// playFromDetail only stores the game in pendingPlay and closes the sheet; detailDidDismiss then
// starts it. The two steps keep the stream from being presented over a sheet that is still on
// screen.
TEST_F(MainTabState, DetailSheetPlayStartsOnlyOnceTheSheetHasGone)
{
    const auto state = makeState(false);
    const GameInfo card = game(QStringLiteral("g"), {QStringLiteral("100")});

    state->showDetail(card);
    EXPECT_TRUE(state->showsDetail());
    state->playFromDetail(card);
    EXPECT_FALSE(state->showsDetail()) << "the sheet closes";
    ASSERT_TRUE(state->pendingPlay());
    EXPECT_FALSE(state->gameToPlay()) << "nothing is presented while the sheet is still shown";
    // Stands for the view's report that the sheet has gone; until then the play stays pending.
    state->detailDidDismiss();
    EXPECT_FALSE(state->pendingPlay());
    ASSERT_TRUE(state->gameToPlay());
    EXPECT_EQ(state->gameToPlay()->id, QStringLiteral("g"));
    state->streamDidDismiss();

    // Closing the sheet without its Play starts nothing.
    state->showDetail(card);
    state->closeDetail();
    // With no pending play, the same report must not start the game that was merely shown.
    state->detailDidDismiss();
    EXPECT_FALSE(state->gameToPlay());
    EXPECT_FALSE(state->pendingPlay());
}

// Hiding the app cancels store linking at once, while coming back refreshes the library only for
// Active and only with no stream presented. The refresh counter therefore stays put through
// Hidden, Inactive and the Active during play, and rises by one after the stream is closed.
TEST_F(MainTabState, ApplicationStatesStopStoreWorkAndRefreshOnlyWithoutAStream)
{
    const auto state = makeState();
    ASSERT_NO_FATAL_FAILURE(loadWith(*state, {game(QStringLiteral("g"), {QStringLiteral("100")})}, {}));
    const std::uint64_t refreshes = state->games()->foregroundLibraryRefreshGeneration();
    // Cancels made during the load would otherwise spoil the exact list compared below.
    stores->cancels.clear();

    state->applyApplicationState(Qt::ApplicationHidden);
    EXPECT_EQ(stores->cancels, QList<bool>{false}) << "linking stops; the listed stores stay";
    state->applyApplicationState(Qt::ApplicationInactive);
    EXPECT_EQ(state->games()->foregroundLibraryRefreshGeneration(), refreshes);

    state->play(state->games()->mainGames().first());
    state->applyApplicationState(Qt::ApplicationActive);
    EXPECT_EQ(state->games()->foregroundLibraryRefreshGeneration(), refreshes) << "nothing reloads under a stream";

    state->streamDidDismiss();
    // Lets the work started by closing the stream run out before the app is reported active.
    drainEvents();
    state->applyApplicationState(Qt::ApplicationActive);
    EXPECT_EQ(state->games()->foregroundLibraryRefreshGeneration(), refreshes + 1);
    state->disappear();
    EXPECT_FALSE(state->games()->hasForegroundRefresh()) << "leaving the screen ends the foreground refresh";
}

// The first load still reports that it has finished, so a view waiting for the signal is not
// stuck, yet neither the catalog nor the session list is asked.
TEST_F(MainTabState, WithoutRemoteDataNothingLoadsYetStoreWorkStillStops)
{
    const auto state = makeState(false);
    QSignalSpy finished(state.get(), &PhoneMainTabState::initialLoadFinished);
    state->appear();
    ASSERT_TRUE(testing::processEventsUntil([&] { return finished.count() > 0; }, std::chrono::seconds(2)));
    state->applyApplicationState(Qt::ApplicationActive);
    // Leaves time for a request that should not happen, so the zero counts below mean something.
    drainEvents();
    EXPECT_EQ(catalog->catalog.calls(), 0);
    EXPECT_EQ(sessions->replies.calls(), 0);
    EXPECT_EQ(state->games()->foregroundLibraryRefreshGeneration(), 0u);
    state->applyApplicationState(Qt::ApplicationSuspended);
    EXPECT_EQ(stores->cancels, QList<bool>{false});
}

// Follows one model through three duties of the state: keeping it when the services are taken
// away, saving changed settings, and applying the resolution default as soon as a membership
// arrives.
TEST_F(MainTabState, KeepsItsFirstModelPersistsSettingsAndTriesTheResolutionDefault)
{
    const auto state = makeState(false);
    GamesViewModel *first = state->games();
    ASSERT_NE(first, nullptr);
    // Neither losing the services nor a later componentComplete may replace the model, because the
    // views already hold on to it.
    state->setServices(nullptr);
    state->componentComplete();
    EXPECT_EQ(state->games(), first);
    EXPECT_EQ(builds, 1);

    // Settings changed anywhere below the view are saved.
    StreamSettings settings = first->streamSettings();
    settings.fps = 30;
    first->setStreamSettings(settings);
    // Waits for the bytes, since the save need not be done when setStreamSettings returns.
    EXPECT_TRUE(testing::processEventsUntil([&] { return preferences->bytes(preferencekeys::streamSettings).has_value(); },
                                            std::chrono::seconds(2)));
    const std::optional<QByteArray> saved = preferences->bytes(preferencekeys::streamSettings);
    ASSERT_TRUE(saved);
    EXPECT_EQ(StreamSettings::fromJson(QJsonDocument::fromJson(*saved).object()).fps, 30);

    // No membership at first display: the default waits. Its arrival offers resolutions.
    EXPECT_FALSE(defaults->text(phoneResolutionDefaultAppliedKey));
    SubscriptionInfo membershipInfo;
    for (const auto &[width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{2560, 1440}})
        membershipInfo.entitledResolutions.append(EntitledResolution{width, height, 60});
    this->membership->subscriptions.answerAlways(membershipInfo);
    this->membership->serverIds.answerAlways(QStringLiteral("VPC"));
    runSync(first->refreshSubscription(&account), std::chrono::seconds(5));
    // On the fixture's 2556 by 1179 screen 2560x1440 is too large, which leaves 1920x1080 as the
    // biggest of the three that fits. The refresh alone triggers this; the test does not call the
    // default itself.
    EXPECT_EQ(first->streamSettings().resolution, QStringLiteral("1920x1080"));
    EXPECT_EQ(defaults->text(phoneResolutionDefaultAppliedKey), QStringLiteral("true"));
}

// The third setWidth repeats 1000 and must not signal, so three calls give two changes. The second
// half checks that leaving a stream stores its session with the time from the fixture's fixed
// clock and signals once.
TEST_F(MainTabState, MetricsFollowTheWidthAndLeavingKeepsTheSession)
{
    const auto state = makeState(false);
    EXPECT_EQ(state->metrics(), (PhoneMetrics{108, 104, 220})) << "before the first measurement";
    QSignalSpy changes(state.get(), &PhoneMainTabState::metricsChanged);
    state->setWidth(400);
    EXPECT_EQ(state->metrics(), (PhoneMetrics{96, 96, 180}));
    state->setWidth(1000);
    EXPECT_EQ(state->metrics(), (PhoneMetrics{150, 150, 320}));
    state->setWidth(1000);
    EXPECT_EQ(changes.count(), 2);

    QSignalSpy resumable(state->games(), &GamesViewModel::resumableSessionChanged);
    SessionInfo session;
    session.sessionId = QStringLiteral("kept");
    state->streamDidLeave(game(QStringLiteral("g"), {}), session);
    ASSERT_TRUE(state->games()->resumableSession());
    EXPECT_EQ(state->games()->resumableSession()->session.sessionId, QStringLiteral("kept"));
    EXPECT_EQ(state->games()->resumableSession()->leftAt, QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(resumable.count(), 1);
}

// Actions carry only an id and look the game up among the loaded ones, so the load has to come
// first. An unknown or empty id finds nothing and leaves the state as it was.
TEST_F(MainTabState, GameActionsFindGamesByIdAndIgnoreUnknownOnes)
{
    const auto state = makeState();
    ASSERT_NO_FATAL_FAILURE(loadWith(*state, {game(QStringLiteral("known"), {QStringLiteral("1")})}, {}));
    state->actions()->showDetail(QStringLiteral("unknown"));
    state->actions()->play(QString());
    EXPECT_FALSE(state->showsDetail());
    EXPECT_FALSE(state->gameToPlay());
    state->actions()->showDetail(QStringLiteral("known"));
    EXPECT_EQ(state->selectedGameId(), QStringLiteral("known"));
    state->closeDetail();
    state->actions()->play(QStringLiteral("known"));
    EXPECT_EQ(state->gameToPlayId(), QStringLiteral("known"));
}

} // namespace
} // namespace veltrana
