/*
 * Checks the home page model: its content state, the hero, the card rows, pull to refresh and the
 * ending of running cloud sessions. The model is built on first use over a view model with
 * controllable services and a session coordinator; tests change data there and read what the model
 * derives from it. Ending a session goes from a request through a confirmation to a stop, either
 * by the view model or by a held lease's own action. The model then refreshes the session list, or
 * leaves a retry mark on failure.
 */
#include "VeltranaPhone/ui/screens/PhoneHomeModel.h"
#include "tests/ui/screens/ScreensFixture.h"

#include <QAbstractItemModelTester>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// Reads the ids through the model's data role in row order, so comparing the result checks the
// order of the cards too.
QStringList idsIn(const GameCardsModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row, 0).data(GameListModel::IdRole).toString());
    return ids;
}

// Returns an invalid QVariant when no running card has this id. It converts to false or an empty
// string, so a check for "off" or "no label" also passes when the card is absent. The const_cast
// is there because runningGames() is not const, while the const helpers below hand in a const
// model.
QVariant runningRole(const PhoneHomeModel &home, const QString &gameId, int role)
{
    GameCardsModel *running = const_cast<PhoneHomeModel &>(home).runningGames();
    for (int row = 0; row < running->rowCount(); ++row) {
        if (running->index(row, 0).data(GameListModel::IdRole).toString() == gameId)
            return running->index(row, 0).data(role);
    }
    return {};
}

class PhoneHomeModelTest : public ::testing::Test, public ScreensFixture
{
protected:
    // Built on the first call, so a test decides whether data is loaded before or after the model
    // exists. All five rows get a tester that aborts the run on an inconsistent row change.
    PhoneHomeModel &home()
    {
        if (!m_home) {
            m_home = std::make_unique<PhoneHomeModel>();
            m_home->setViewModelObject(&viewModel());
            m_home->setAccountObject(&account);
            m_home->setCoordinatorObject(&coordinator);
            for (GameCardsModel *rows : {m_home->runningGames(), m_home->recentGames(), m_home->favoriteGames(),
                                         m_home->freeToPlayGames(), m_home->genreGames()})
                m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                    rows, QAbstractItemModelTester::FailureReportingMode::Fatal));
        }
        return *m_home;
    }

    // Gamma (app-3) and Beta (app-2) run in the cloud as sessions "s-3" and "s-2".
    void loadWithRunningGames()
    {
        load(homeCatalog(), homeLibrary(), {listedSession("s-3", "app-3"), listedSession("s-2", "app-2")});
    }

    ~PhoneHomeModelTest() override
    {
        // The testers go before the rows they watch, and the model goes before the view model,
        // account and coordinator it was given, which belong to the fixture's base.
        m_testers.clear();
        m_home.reset();
    }

    std::unique_ptr<PhoneHomeModel> m_home;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

TEST_F(PhoneHomeModelTest, ShowsLoadingThenFailureOnlyWhileNoCatalogIsHeld)
{
    // A fresh view model is loading its catalog and holds none.
    EXPECT_EQ(home().content(), PhoneHomeModel::Content::Loading);

    // Every service answers or fails at once, so runSync can carry the load to its end. The
    // failing subscription request does not decide the page's content; the catalog does.
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    catalog->catalog.failAlways(std::make_exception_ptr(Error(QStringLiteral("catalog down"))));
    catalog->library.answerAlways({});
    sessions->replies.answerAlways({});
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    runSync(viewModel().loadInitialData(&account));
    ASSERT_EQ(viewModel().catalogLoadPhase().kind, DatasetLoadPhase::Kind::failed);
    EXPECT_EQ(home().content(), PhoneHomeModel::Content::Failure);
    EXPECT_EQ(home().failureMessage(), viewModel().catalogLoadPhase().message);
    EXPECT_FALSE(home().failureMessage().isEmpty());

    // The retry runs the whole first load again; with a catalog the sections come back.
    catalog->catalog.answerAlways(homeCatalog());
    // Counted before the retry, so the check further down proves that the catalog was asked again.
    const int catalogCalls = catalog->catalog.calls();
    // Returns before the load is done, so the page's state has to be waited for.
    home().retry();
    ASSERT_TRUE(processEventsUntil([&] { return home().content() == PhoneHomeModel::Content::Sections; },
                                   std::chrono::seconds(5)));
    EXPECT_GT(catalog->catalog.calls(), catalogCalls);

    // A later failure with games held shows nowhere on the page.
    catalog->catalog.failAlways(std::make_exception_ptr(Error(QStringLiteral("catalog down again"))));
    runSync(viewModel().loadInitialData(&account));
    ASSERT_FALSE(viewModel().catalogLoadPhase().isLoading());
    // Together with the check above this pins the case down: the load is over and the earlier
    // games are still held, so the failure has games to hide behind.
    ASSERT_FALSE(viewModel().mainGames().isEmpty());
    EXPECT_EQ(home().content(), PhoneHomeModel::Content::Sections);
}

TEST_F(PhoneHomeModelTest, HeroAndRowsFollowSessionsRecentsAndFavourites)
{
    load();
    EXPECT_EQ(home().content(), PhoneHomeModel::Content::Sections);
    // No session, no recent game and no favourite, so there is nothing to choose a hero from.
    EXPECT_FALSE(home().hasHero());
    // Delta is free to play but already in the library.
    EXPECT_EQ(idsIn(*home().freeToPlayGames()), (QStringList{"2"}));
    // Nothing recent and no favourites: the library's Delta is free to play only, so no genre.
    EXPECT_TRUE(home().genreTitle().isEmpty());
    EXPECT_EQ(home().genreGames()->count(), 0);

    QSignalSpy heroChanges(&home(), &PhoneHomeModel::heroChanged);
    viewModel().setFavoriteIds({QStringLiteral("5")});
    // There is no kind for favourites: a hero taken from them is presented as a recent game.
    EXPECT_EQ(home().heroKind(), PhoneHomeModel::HeroKind::Recent);
    EXPECT_EQ(home().heroTitle(), QStringLiteral("Epsilon"));
    EXPECT_EQ(home().heroSubtitle(), QStringLiteral("Jump back in"));
    EXPECT_EQ(home().heroButtonTitle(), QStringLiteral("Play"));
    EXPECT_EQ(home().genreTitle(), QStringLiteral("More Action"));
    // The row leaves out library games but not the favourite itself, so 5 is both the hero and a
    // card here.
    EXPECT_EQ(idsIn(*home().genreGames()), (QStringList{"1", "2", "5"}));
    EXPECT_EQ(idsIn(*home().favoriteGames()), (QStringList{"5"}));
    EXPECT_EQ(home().favoriteGames()->index(0, 0).data(GameCardsModel::FavoriteRole), QVariant(true));

    viewModel().setRecentlyPlayedIds({QStringLiteral("3")});
    // The favourite from above is still set; a recent game ranks before it.
    EXPECT_EQ(home().heroTitle(), QStringLiteral("Gamma"));
    // Adventure once (recent) against Action once (favourite): the key that sorts first wins.
    EXPECT_EQ(home().genreTitle(), QStringLiteral("More Action"));
    // Gamma is now in both lists, so Adventure counts two and Action, whose only favourite was
    // replaced, counts none.
    viewModel().setFavoriteIds({QStringLiteral("3")});
    EXPECT_EQ(home().genreTitle(), QStringLiteral("More Adventure")) << "a recent favourite counts twice";
    // A lower bound only: the hero went from none to Epsilon and then to Gamma, and further
    // signals do no harm.
    EXPECT_GE(heroChanges.count(), 2);

    // The hero hands out the game itself, for the owner's play action.
    EXPECT_EQ(home().heroGame().value<GameInfo>(), viewModel().mainGames().at(2));
}

TEST_F(PhoneHomeModelTest, ARunningGameIsTheHeroUntilTheUserLeftASession)
{
    loadWithRunningGames();
    // Gives the hero a weaker candidate, so that Running has to win against a recent game.
    viewModel().setRecentlyPlayedIds({QStringLiteral("1")});
    // The cards do not follow the session listing, which has s-3 before s-2. The first card, Beta,
    // is also the hero.
    EXPECT_EQ(idsIn(*home().runningGames()), (QStringList{"2", "3"}));
    EXPECT_EQ(home().heroKind(), PhoneHomeModel::HeroKind::Running);
    EXPECT_EQ(home().heroTitle(), QStringLiteral("Beta"));
    EXPECT_EQ(home().heroSubtitle(), QStringLiteral("SESSION ACTIVE"));
    EXPECT_EQ(home().heroButtonTitle(), QStringLiteral("Resume"));
    // Each running card names its listed session.
    EXPECT_EQ(runningRole(home(), "3", PhoneHomeModel::SessionIdRole), QVariant(QStringLiteral("s-3")));
    EXPECT_EQ(runningRole(home(), "2", PhoneHomeModel::EndLabelRole), QVariant(QStringLiteral("End Session")));

    // The session the user left comes first.
    LastSessionRecord record;
    record.sessionId = QStringLiteral("left-1");
    // Ties the record to a game: app-1 leads to Alpha, the title the hero shows further down.
    record.appId = QStringLiteral("app-1");
    record.idpId = QStringLiteral("idp-one");
    // All a resume reconnects with.
    record.serverIp = QStringLiteral("10.0.0.7");
    record.base = QStringLiteral("https://session.example");
    record.clientId = QStringLiteral("client-1");
    record.deviceId = QStringLiteral("device-1");
    record.createdAt = now;
    viewModel().saveLastSession(record);
    // The lease names the same server session as the record and is parked with a time 60 seconds
    // after the fixture's clock.
    CloudServerSessionLease lease;
    lease.id = QUuid::createUuid();
    lease.serverSessionID = QStringLiteral("left-1");
    lease.phase = CloudServerSessionPhase::parked(now.addSecs(60));
    viewModel().refreshResumableSession(lease);
    // Makes sure the view model accepted record and lease, so a wrong hero below is the home
    // model's doing.
    ASSERT_TRUE(viewModel().resumableSession());
    // Both running sessions are still listed, so this shows Resume ranking before Running.
    EXPECT_EQ(home().heroKind(), PhoneHomeModel::HeroKind::Resume);
    EXPECT_EQ(home().heroTitle(), QStringLiteral("Alpha"));
    EXPECT_EQ(home().heroSubtitle(), QStringLiteral("Resume where you left off"));
    EXPECT_EQ(home().heroSession().value<ResumableSession>().session.sessionId, QStringLiteral("left-1"));
}

TEST_F(PhoneHomeModelTest, PullToRefreshAsksForSessionsOnlyAfterTheLibraryReturned)
{
    // Everything but the library is answered at once. The open library request is what holds the
    // load, and later the pull, at a known point.
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    catalog->catalog.answerAlways(homeCatalog());
    sessions->replies.answerAlways({});
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    QCoro::Task<> first = viewModel().loadInitialData(&account);
    ASSERT_TRUE(processEventsUntil([&] { return catalog->library.waiting() == 1; }, std::chrono::seconds(5)));
    catalog->library.reply(homeLibrary());
    ASSERT_TRUE(processEventsUntil([&] { return viewModel().hasCompletedInitialLoad(); }, std::chrono::seconds(5)));

    // The first load has already listed the sessions, so only calls from here on belong to the
    // pull.
    const int sessionCalls = sessions->replies.calls();
    home().refresh();
    EXPECT_TRUE(home().isRefreshing());
    ASSERT_TRUE(processEventsUntil([&] { return catalog->library.waiting() == 1; }, std::chrono::seconds(5)));
    home().refresh(); // a second pull joins the first
    // An absence cannot be waited for, so the event loop gets 20 ms in which a second library
    // request or an early session request would show up.
    processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(catalog->library.waiting(), 1);
    EXPECT_EQ(sessions->replies.calls(), sessionCalls);
    EXPECT_TRUE(home().isRefreshing());

    catalog->library.reply(homeLibrary());
    ASSERT_TRUE(processEventsUntil([&] { return !home().isRefreshing(); }, std::chrono::seconds(5)));
    // Two pulls, but a single session request, and only after the library reply.
    EXPECT_EQ(sessions->replies.calls(), sessionCalls + 1);
}

// ---- Ending a running session ----

class HomeSessionEndTest : public PhoneHomeModelTest
{
protected:
    void SetUp() override
    {
        loadWithRunningGames();
        // Calling home() here also builds the model, which canEnd and label dereference without
        // building it first.
        ASSERT_EQ(home().runningGames()->count(), 2);
    }

    [[nodiscard]] bool canEnd(const char *gameId) const
    {
        return runningRole(*m_home, gameId, PhoneHomeModel::CanEndRole).toBool();
    }
    [[nodiscard]] QString label(const char *gameId) const
    {
        return runningRole(*m_home, gameId, PhoneHomeModel::EndLabelRole).toString();
    }
    // Takes both steps of the dialog. confirmEnd() closes the question at once and leaves the stop
    // running, so callers must still wait for endingSessionId() to become empty. A failed ASSERT
    // returns from this helper only.
    void confirm(const QString &sessionId)
    {
        home().requestEnd(sessionId);
        ASSERT_EQ(home().sessionToEnd(), sessionId);
        home().confirmEnd();
        EXPECT_TRUE(home().sessionToEnd().isEmpty());
    }
};

TEST_F(HomeSessionEndTest, EndingThroughTheViewModelKeepsTheIndicatorUntilTheListIsBack)
{
    confirm(QStringLiteral("s-3"));
    // Set before the event loop has run, so the card shows the progress at the press and not only
    // once the stop request is out.
    EXPECT_EQ(home().endingSessionId(), QStringLiteral("s-3"));
    EXPECT_EQ(runningRole(home(), "3", PhoneHomeModel::EndingRole), QVariant(true));
    EXPECT_EQ(label("3"), QString()) << "a progress indicator, not a text";
    // While one ends, every end button is off; the other keeps its text.
    EXPECT_FALSE(canEnd("3"));
    EXPECT_FALSE(canEnd("2"));
    EXPECT_EQ(label("2"), QStringLiteral("End Session"));
    // Ignored rather than queued: s-2 is not asked about later when the first end is done.
    home().requestEnd(QStringLiteral("s-2"));
    EXPECT_TRUE(home().sessionToEnd().isEmpty()) << "no second confirmation while one ends";

    // The stop is sent from the event loop and then stays open until the test replies, which is
    // what allows the state in between to be checked.
    ASSERT_TRUE(processEventsUntil([&] { return sessions->stopReplies.waiting() == 1; }, std::chrono::seconds(5)));
    ASSERT_EQ(sessions->stops.size(), 1);
    EXPECT_EQ(sessions->stops.first().sessionId, QStringLiteral("s-3"));
    const int listings = sessions->replies.calls();
    sessions->stopReplies.reply(true);
    // The indicator goes off last, after the stop reply and the new listing, so the listing count
    // can be compared right after this wait.
    ASSERT_TRUE(processEventsUntil([&] { return home().endingSessionId().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(sessions->replies.calls(), listings + 1) << "the active sessions were refreshed";
    EXPECT_TRUE(home().failedSessionId().isEmpty());
    // Taken out of the list (the service still lists it for a moment), with its card.
    EXPECT_EQ(idsIn(*home().runningGames()), (QStringList{"2"}));
    EXPECT_TRUE(canEnd("2"));
}

TEST_F(HomeSessionEndTest, AFailedEndShowsRetryAndTheRetryStartsAFreshEnd)
{
    confirm(QStringLiteral("s-3"));
    ASSERT_TRUE(processEventsUntil([&] { return sessions->stopReplies.waiting() == 1; }, std::chrono::seconds(5)));
    sessions->stopReplies.fail(std::make_exception_ptr(Error(QStringLiteral("refused"))));
    ASSERT_TRUE(processEventsUntil([&] { return home().endingSessionId().isEmpty(); }, std::chrono::seconds(5)));
    // A failure clears the ending mark and sets this one instead; the label "Retry" follows from
    // it.
    EXPECT_EQ(home().failedSessionId(), QStringLiteral("s-3"));
    EXPECT_EQ(label("3"), QStringLiteral("Retry"));
    EXPECT_EQ(label("2"), QStringLiteral("End Session"));
    EXPECT_TRUE(canEnd("3"));
    // A failed end removes nothing: both cards stay.
    EXPECT_EQ(idsIn(*home().runningGames()), (QStringList{"2", "3"}));
    // The stop's lease for s-3 is still held (the coordinator tries it again later), so only
    // that session's button works.
    ASSERT_TRUE(coordinator.serverSession());
    EXPECT_FALSE(canEnd("2"));

    // Retrying clears the mark at once.
    confirm(QStringLiteral("s-3"));
    EXPECT_TRUE(home().failedSessionId().isEmpty());
    // The mark moves straight from failed to ending, so the card goes from "Retry" to the progress
    // indicator without its usual text in between.
    EXPECT_EQ(home().endingSessionId(), QStringLiteral("s-3"));

    // The retry ends too, so that its coroutine does not outlive the model it works for.
    ASSERT_TRUE(processEventsUntil([&] { return sessions->stopReplies.waiting() == 1; }, std::chrono::seconds(5)));
    sessions->stopReplies.fail(std::make_exception_ptr(Error(QStringLiteral("refused"))));
    ASSERT_TRUE(processEventsUntil([&] { return home().endingSessionId().isEmpty(); }, std::chrono::seconds(5)));
}

TEST_F(HomeSessionEndTest, AHeldLeaseDecidesWhichButtonWorksAndEndsItsOwnSession)
{
    // Counts runs of the lease's end action. The lambda refers to this local, so the test waits
    // for the end to finish before it returns.
    int ends = 0;
    CloudServerSessionActions actions;
    actions.end = [&ends]() -> QCoro::Task<bool> {
        ++ends;
        co_return true;
    };
    // With a lease held, only the session it names can be ended: s-3 works and s-2 is off,
    // although nothing is ending yet.
    coordinator.reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("s-3"), actions);
    EXPECT_TRUE(canEnd("3"));
    EXPECT_FALSE(canEnd("2"));
    home().requestEnd(QStringLiteral("s-2"));
    EXPECT_TRUE(home().sessionToEnd().isEmpty());

    confirm(QStringLiteral("s-3"));
    ASSERT_TRUE(processEventsUntil([&] { return home().endingSessionId().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(ends, 1) << "the lease's own end action";
    EXPECT_TRUE(sessions->stops.isEmpty()) << "not the view model's stop";
    // An end action that returns true also releases the lease.
    EXPECT_FALSE(coordinator.serverSession());
    EXPECT_EQ(idsIn(*home().runningGames()), (QStringList{"2"}));
}

// The lease carries the same session id as a listed card, but another provider, so matching the id
// alone is not enough to enable a button.
TEST_F(HomeSessionEndTest, ALeaseOfTheOtherServiceDisablesEveryButton)
{
    CloudServerSessionActions actions;
    actions.end = []() -> QCoro::Task<bool> { co_return true; };
    coordinator.reserveServerSession(CloudGamingProvider::xboxCloudGaming, QStringLiteral("s-3"), actions);
    EXPECT_FALSE(canEnd("3"));
    EXPECT_FALSE(canEnd("2"));
}

TEST_F(HomeSessionEndTest, WithoutAnAccountOrAfterASignOutNothingIsMarked)
{
    // A copy to sign in with again below, since the reset drops the account's own value.
    const std::optional<AuthSession> signedIn = account.current;
    account.current.reset();
    home().requestEnd(QStringLiteral("s-3"));
    home().confirmEnd();
    EXPECT_TRUE(home().endingSessionId().isEmpty());
    // Gives a stop that should not exist the time to be sent; checking at once would pass even if
    // one were on its way.
    processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(sessions->stops.isEmpty());

    // Signed out while the stop runs: no "Retry" is left behind and nothing is refreshed.
    account.current = signedIn;
    confirm(QStringLiteral("s-3"));
    ASSERT_TRUE(processEventsUntil([&] { return sessions->stopReplies.waiting() == 1; }, std::chrono::seconds(5)));
    // Signs out while the stop is still open, so its result arrives when there is no account left.
    account.current.reset();
    const int listings = sessions->replies.calls();
    // The same kind of failure leaves a "Retry" mark while signed in. Here the ending mark still
    // has to be cleared, but nothing else may follow.
    sessions->stopReplies.fail(std::make_exception_ptr(Error(QStringLiteral("gone"))));
    ASSERT_TRUE(processEventsUntil([&] { return home().endingSessionId().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(home().failedSessionId().isEmpty());
    EXPECT_EQ(sessions->replies.calls(), listings);
}

TEST_F(HomeSessionEndTest, DismissingTheConfirmationChangesNothing)
{
    home().requestEnd(QStringLiteral("s-2"));
    ASSERT_EQ(home().sessionToEnd(), QStringLiteral("s-2"));
    // Drops the chosen session, so the later confirmEnd() finds none and starts nothing.
    home().dismissEnd();
    EXPECT_TRUE(home().sessionToEnd().isEmpty());
    home().confirmEnd(); // a late press of a closed dialog
    EXPECT_TRUE(home().endingSessionId().isEmpty());
    processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(sessions->stops.isEmpty());
}

} // namespace
