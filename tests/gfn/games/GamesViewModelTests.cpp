/*
 * Drives the real games view model against gated fakes and checks what it publishes, stores and
 * asks for. The fixture signs an account in, builds the model on first use and offers completeLoad
 * for a finished start; a test then swaps in empty gates, starts a task, waits for its request,
 * changes something and answers. Many cases turn on that middle step: an account switch, a cache
 * clear or a cancel must keep the late answer from being applied. Stored bytes are read from the
 * in-memory preferences and compared with the model's own state, since writes run later than the
 * change they follow.
 */
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"
#include "VeltranaPhone/storage/PersistenceError.h"
#include "tests/gfn/games/GamesTestSupport.h"
#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/support/TaskTesting.h"
#include "VeltranaPhone/coordination/CloudServerSessionLease.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/model/InstallToPlay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// The fixture signs in with this provider, which is not the built-in one, so by default the
// account counts as a partner's. Membership refresh and ownership updates are refused for it;
// their tests sign in with builtInIdp instead.
const QString idp = QStringLiteral("idp-one");
const QString builtInIdp = QStringLiteral("built-in-idp");

QJsonArray encoded(const QList<GameInfo> &games)
{
    QJsonArray array;
    for (const GameInfo &g : games)
        array.append(g.toJson());
    return array;
}

// Nothing here is owned or in the library, so ownership seen later must come from the library
// reply or an update. The app ids link sessions to games: a session with app-2 belongs to game 2.
// Game 1 has two variants, for the tests about stores.
QList<GameInfo> catalogReply()
{
    return {game("1", "Alpha", {variant("1a", "STEAM", false, std::nullopt, QString("app-1")),
                                variant("1b", "EPIC", false, std::nullopt, QString("app-1e"))},
                 {"Action"}),
            game("2", "Beta", {variant("2a", "STEAM", false, std::nullopt, QString("app-2"))}),
            game("3", "Gamma", {variant("3a", "GOG", false, std::nullopt, QString("app-3"))})};
}

// Overlaps the catalog in game 1 and adds game 9, which the catalog lacks. The overlapping record
// has another title, no genres and no app ids, so a merged record shows which side each field came
// from.
QList<GameInfo> libraryReply()
{
    GameInfo owned = game("1", "alpha (library)", {variant("1a", "STEAM", true), variant("1b", "EPIC", false)});
    owned.isInLibrary = true;
    GameInfo onlyInLibrary = game("9", "Omega", {variant("9a", "STEAM", true)});
    onlyInLibrary.isInLibrary = true;
    return {owned, onlyInLibrary};
}

class GamesViewModelTest : public ::testing::Test
{
protected:
    // Tokens are answered at once by default, since few tests are about the token wait. Those that
    // are replace account.tokens with an empty Gates.
    GamesViewModelTest()
    {
        m_store = memoryStore(m_preferences, m_cacheFolder.path());
        account.signIn(idp, QStringLiteral("user-1"));
        account.tokens.answerAlways(QStringLiteral("token-1"));
    }

    // The body runs before the members are destroyed, so the model goes first and its leftover
    // work finishes while the account and the fakes still exist. Tasks hold a plain pointer to the
    // account, so leaving queued work beyond this point could touch a dead object.
    ~GamesViewModelTest() override
    {
        m_model.reset();
        drainEvents();
    }

    // The model is built on first use, so preferences and caches a test writes before the first
    // call are there when it starts. It takes its own shared pointers to the fakes: pointing
    // catalog at a new object has no effect until m_model is reset, while assigning to
    // catalog->library changes the fake in use.
    GamesViewModel &model()
    {
        if (!m_model) {
            GamesViewModelServices services;
            services.gamesClient = catalog;
            services.cloudMatchClient = sessions;
            services.membershipClient = membership;
            services.persistence = m_store;
            services.libraryRefreshCoordinator = refresh;
            services.storeConnections = stores;
            services.configuration = {builtInIdp, QStringLiteral("https://default.example")};
            services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
            // The rate and the clock are read through the fixture at each call, so a test moves
            // time by assigning to now without rebuilding the model.
            services.screenMaximumFramesPerSecond = [this] { return screenRate; };
            services.now = [this] { return now; };
            m_model = std::make_unique<GamesViewModel>(std::move(services));
        }
        return *m_model;
    }

    // Matches the account signed in by the fixture's constructor. Tests under builtInIdp have
    // another scope and must work it out themselves.
    [[nodiscard]] QString scope() const { return accountScopeIdentifier(idp, QStringLiteral("user-1")); }

    void cacheLibrary(const QList<GameInfo> &games)
    {
        runSync(m_store->saveLibraryGames(encoded(games), scope()));
    }
    void cacheCatalog(const QList<GameInfo> &games)
    {
        // The catalog is stored under a locale and a network identifier. That identifier is saved
        // for the account as well, because a starting load has to know it to find this entry.
        runSync(m_store->saveCatalogGames(encoded(games), QStringLiteral("en_US"), QStringLiteral("vpc-cached")));
        m_store->saveScopedValue(QStringLiteral("vpc-cached"), preferencekeys::vpcId, scope());
    }

    // Runs the event loop until the condition holds, failing the test after a bounded wait.
    void waitFor(const std::function<bool()> &condition, const char *what)
    {
        // A failed assertion leaves this helper, not the test that called it, so the test body
        // runs on after a timeout and later expectations may fail as a result.
        ASSERT_TRUE(processEventsUntil(condition, std::chrono::seconds(5))) << what;
    }

    Started<void> startLoad() { return Started<void>(model().loadInitialData(&account)); }

    // Runs a whole load with standing answers. The membership request fails, which shows that a
    // load completes without it and leaves the model with no membership. The answers stay in force
    // afterwards: a test that wants to hold a later request must first replace that gate, and one
    // that needs a membership must set its own answer.
    void completeLoad()
    {
        membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
        catalog->catalog.answerAlways(catalogReply());
        catalog->library.answerAlways(libraryReply());
        sessions->replies.answerAlways({});
        membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        runSync(model().loadInitialData(&account));
        ASSERT_TRUE(model().hasCompletedInitialLoad());
    }

    FakeAccount account;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
    std::shared_ptr<FakeMembership> membership = std::make_shared<FakeMembership>();
    std::shared_ptr<FakeRefreshCoordinator> refresh = std::make_shared<FakeRefreshCoordinator>();
    std::shared_ptr<FakeStoreConnections> stores = std::make_shared<FakeStoreConnections>();
    qint64 screenRate = 60;
    // Time stands still unless a test moves it, so limits such as 60 seconds can be hit exactly.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

    // The order of these members matters. The constructor body needs the preferences and the
    // folder ready to build the store, and destruction runs backwards, so the store goes before
    // the folder it writes into.
    std::shared_ptr<InMemoryPreferencesStore> m_preferences = std::make_shared<InMemoryPreferencesStore>();
    QTemporaryDir m_cacheFolder;
    std::shared_ptr<AppPersistenceStore> m_store;
    std::unique_ptr<GamesViewModel> m_model;
};

TEST_F(GamesViewModelTest, FreshModelWaitsForItsFirstLoad)
{
    GamesViewModel &vm = model();
    EXPECT_EQ(vm.catalogLoadPhase(), DatasetLoadPhase::loading());
    EXPECT_EQ(vm.libraryLoadPhase(), DatasetLoadPhase::loading());
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::idle());
    EXPECT_EQ(vm.storeFilterOptions(), GameFilterOptions());
    EXPECT_FALSE(vm.canRefreshLibrary());

    // Beginning a load makes the earlier ticket stale, which is how a superseded load learns that
    // its results are no longer wanted.
    const auto first = vm.beginLoad();
    EXPECT_TRUE(vm.isCurrentLoad(first));
    const auto second = vm.beginLoad();
    EXPECT_FALSE(vm.isCurrentLoad(first));
    EXPECT_TRUE(vm.isCurrentLoad(second));
    vm.prepareForDataReset();
    // This ticket is built from the present counters and is still refused. While a data reset is
    // pending no load counts as current, so comparing generations alone would not be enough.
    EXPECT_FALSE(vm.isCurrentLoad({vm.cacheGeneration(), vm.loadGeneration()}));
}

TEST_F(GamesViewModelTest, StartUpShowsTheCachedSnapshotBeforeAnyReply)
{
    // The caches are filled before model() is first called, as a previous run would have left
    // them.
    cacheLibrary(libraryReply());
    cacheCatalog(catalogReply());
    m_store->save(QJsonArray{"2"}, preferencekeys::favoriteIds);

    Started<void> load = startLoad();
    // No gate has been answered yet, so what the model shows from here to the first reply can only
    // come from the stored lists.
    waitFor([&] { return catalog->catalog.waiting() == 1 && catalog->library.waiting() == 1; }, "four loads start");

    GamesViewModel &vm = model();
    EXPECT_EQ(idsOf(vm.libraryGames()), (QStringList{"1", "9"}));
    EXPECT_EQ(idsOf(vm.mainGames()), (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(vm.mainGames().at(0).isInLibrary) << "the cached catalog is merged with the cached library";
    EXPECT_EQ(vm.favoriteIds(), QSet<QString>{"2"});
    EXPECT_EQ(idsOf(vm.favoriteGames()), QStringList{"2"});
    // A cached list on screen does not count as loaded; the phase stays at loading until the
    // request itself has answered.
    EXPECT_EQ(vm.catalogLoadPhase(), DatasetLoadPhase::loading());
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::loading());
    // The cached network identifier serves at once while a lookup refreshes it.
    EXPECT_EQ(catalog->catalogVpcIds, QList<std::optional<QString>>{QString("vpc-cached")});
    EXPECT_EQ(membership->serverIds.calls(), 1);

    catalog->catalog.reply(catalogReply());
    catalog->library.reply(libraryReply());
    sessions->replies.reply({});
    membership->subscriptions.fail(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    // The lookup is answered last, after the catalog was already asked for with vpc-cached. The
    // load still adopts the new identifier, so later requests are not tied to the cached one.
    membership->serverIds.reply(QStringLiteral("vpc-new"));
    waitFor([&] { return load.isDone(); }, "load ends");
    EXPECT_TRUE(vm.hasCompletedInitialLoad());
    EXPECT_EQ(vm.currentVpcId(), QStringLiteral("vpc-new"));
}

TEST_F(GamesViewModelTest, CatalogAndLibraryMergeTheSameWhicheverLandsFirst)
{
    struct Outcome
    {
        QList<GameInfo> main;
        QList<GameInfo> library;
    };
    std::vector<Outcome> outcomes;
    for (const bool catalogFirst : {true, false}) {
        // The old model must go before the catalog is replaced, because a model keeps the fakes it
        // was built with. The persistence store is shared by both rounds, so the second may begin
        // from lists the first one stored; the outcomes must match all the same.
        m_model.reset();
        catalog = std::make_shared<FakeCatalog>();
        membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
        sessions->replies.answerAlways({});
        membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        Started<void> load = startLoad();
        waitFor([&] { return catalog->catalog.waiting() == 1 && catalog->library.waiting() == 1; }, "requests");
        if (catalogFirst) {
            catalog->catalog.reply(catalogReply());
            // Lets the first reply be applied before the second is given. Without this both could
            // be ready together and the two rounds would no longer test different orders.
            drainEvents();
            catalog->library.reply(libraryReply());
        } else {
            catalog->library.reply(libraryReply());
            drainEvents();
            catalog->catalog.reply(catalogReply());
        }
        waitFor([&] { return load.isDone(); }, "load ends");
        outcomes.push_back({model().mainGames(), model().libraryGames()});
    }
    EXPECT_EQ(outcomes[0].main, outcomes[1].main);
    EXPECT_EQ(outcomes[0].library, outcomes[1].library);

    const QList<GameInfo> &main = outcomes[0].main;
    ASSERT_EQ(main.size(), 3);
    EXPECT_TRUE(main[0].isInLibrary);
    // Ownership is taken per variant from the library reply: 1a is owned there and 1b is not,
    // although both belong to a game in the library.
    EXPECT_TRUE(main[0].variants[0].isOwned);
    EXPECT_FALSE(main[0].variants[1].isOwned);
    EXPECT_FALSE(main[1].isInLibrary);
    const QList<GameInfo> &library = outcomes[0].library;
    ASSERT_EQ(library.size(), 2);
    EXPECT_EQ(library[0].title, "Alpha") << "library games take the catalog's title";
    EXPECT_EQ(library[0].genres, QStringList{"Action"});
    EXPECT_EQ(library[1].title, "Omega") << "a game the catalog lacks stays as the service sent it";
}

TEST_F(GamesViewModelTest, ConcurrentLoadsShareOneLookupAndOneSessionRequest)
{
    catalog->catalog.answerAlways(catalogReply());
    catalog->library.answerAlways(libraryReply());
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    // The lookup has no standing answer, so the first load is held there and the second is certain
    // to overlap it.
    Started<void> first = startLoad();
    waitFor([&] { return membership->serverIds.waiting() == 1; }, "lookup starts");
    Started<void> second = startLoad();
    // An answered token lets the second load go straight on to the lookup.
    waitFor([&] { return account.tokens.calls() == 2; }, "second load reaches the lookup");
    EXPECT_EQ(membership->serverIds.calls(), 1) << "the second load joins the lookup";
    membership->serverIds.reply(QStringLiteral("vpc-1"));
    // Accepts one or more, so that a duplicate request would not make the wait time out; the exact
    // count is checked after the events have drained and fails with a clearer message.
    waitFor([&] { return sessions->replies.waiting() >= 1; }, "session request starts");
    drainEvents();
    EXPECT_EQ(sessions->replies.calls(), 1) << "the second load joins the session listing";

    ActiveSessionInfo running;
    running.sessionId = "s-1";
    // app-2 is the app id of variant 2a in the catalog reply, which is how the session leads to
    // game 2.
    running.appId = "app-2";
    sessions->replies.reply({running});
    waitFor([&] { return first.isDone() && second.isDone(); }, "both loads end");
    GamesViewModel &vm = model();
    EXPECT_EQ(vm.activeSessions().size(), 1);
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(idsOf(vm.activeSessionGames()), QStringList{"2"});
    EXPECT_TRUE(vm.hasCompletedInitialLoad());
}

TEST_F(GamesViewModelTest, AccountChangeOrDataResetMidLoadDropsLateResults)
{
    // Both interruptions make the running load stale, but differ in what follows. An account
    // change brings a new load that must end with its own data; a pending reset brings none and
    // leaves the model empty and unfinished.
    enum class Interruption { accountChange, dataReset };
    for (const Interruption interruption : {Interruption::accountChange, Interruption::dataReset}) {
        m_model.reset();
        catalog = std::make_shared<FakeCatalog>();
        refresh->resets = 0;
        account.signIn(idp, QStringLiteral("user-1"));
        membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
        sessions->replies.answerAlways({});
        membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        Started<void> stale = startLoad();
        waitFor([&] { return catalog->catalog.waiting() == 1; }, "first load requests");

        std::optional<Started<void>> fresh;
        if (interruption == Interruption::accountChange) {
            account.signIn(QStringLiteral("idp-two"), QStringLiteral("user-2"));
            // Taken just before the switch, because the first load of the new model may have reset
            // the coordinator already.
            const int resetsBefore = refresh->resets;
            fresh.emplace(startLoad());
            waitFor([&] { return catalog->catalog.waiting() == 2; }, "second load requests");
            EXPECT_EQ(refresh->resets, resetsBefore + 1) << "a new account resets the refresh work";
        } else {
            model().prepareForDataReset();
        }
        // Replies go to the oldest gate, and the stale load asked first. After an account change
        // the fresh load's two requests are still waiting behind these and are answered further
        // down.
        catalog->catalog.reply(catalogReply());
        catalog->library.reply(libraryReply());
        waitFor([&] { return stale.isDone(); }, "stale load ends");
        // The stale load ended with good data for user-1, so an empty list proves the data was
        // dropped, not that it failed to arrive.
        EXPECT_TRUE(model().mainGames().isEmpty());
        EXPECT_TRUE(model().libraryGames().isEmpty());
        if (interruption == Interruption::dataReset) {
            EXPECT_FALSE(model().persistenceEnabled());
            EXPECT_FALSE(model().hasCompletedInitialLoad());
        } else {
            EXPECT_EQ(model().currentAccountScope(), accountScopeIdentifier("idp-two", "user-2"));
            catalog->catalog.reply({game("x", "Other account")});
            catalog->library.reply({});
            waitFor([&] { return fresh->isDone(); }, "fresh load ends");
            EXPECT_EQ(idsOf(model().mainGames()), QStringList{"x"});
        }
    }
}

TEST_F(GamesViewModelTest, FailuresNeverEmptyAShownListAndNameTheError)
{
    // Only the library is cached, which separates the two outcomes. Its request fails with a list
    // on screen, so the phase ends as loaded and the failure appears as a warning; the catalog has
    // nothing to show and ends as failed.
    cacheLibrary(libraryReply());
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    sessions->replies.failAlways(std::make_exception_ptr(Error(QStringLiteral("boom"))));
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    // The two errors differ on purpose. An unauthorized answer leads to a token renewal, while
    // fetchFailed does not, so exactly one rejected token is recorded below.
    catalog->catalog.failAlways(std::make_exception_ptr(GamesError::unauthorized()));
    catalog->library.failAlways(std::make_exception_ptr(GamesError::fetchFailed(QStringLiteral("down"))));
    // The login service is out of reach: the renewal fails and the rejection stands.
    account.refreshedTokens.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    runSync(model().loadInitialData(&account));

    GamesViewModel &vm = model();
    EXPECT_EQ(vm.catalogLoadPhase(), DatasetLoadPhase::failed("Games authentication was rejected."));
    EXPECT_EQ(vm.libraryLoadPhase(), DatasetLoadPhase::loaded());
    ASSERT_TRUE(vm.libraryWarning());
    EXPECT_FALSE(vm.libraryWarning()->isEmpty());
    EXPECT_EQ(idsOf(vm.libraryGames()), (QStringList{"1", "9"}));
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::failed("Session status unavailable"));
    EXPECT_EQ(account.rejected, QStringList{"token-1"}) << "only the rejected catalog asks for a new token";
    EXPECT_EQ(catalog->catalog.calls(), 1) << "no second request without a new token";
    EXPECT_TRUE(vm.canRefreshLibrary()) << "a failed catalog does not block library work";
}

// A token the service refuses is renewed once, and both lists load with the new one: Try Again
// would otherwise send the refused token for ever.
TEST_F(GamesViewModelTest, ARejectedTokenIsRenewedOnceAndTheListsLoadWithTheNewOne)
{
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    sessions->replies.answerAlways({});
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    Started<void> load = startLoad();
    waitFor([&] { return catalog->catalog.waiting() == 1 && catalog->library.waiting() == 1; }, "both lists asked");
    // fail() takes each gate out of the queue, so when one request is waiting again on each side
    // further down, it must be the second attempt.
    catalog->catalog.fail(std::make_exception_ptr(GamesError::unauthorized()));
    catalog->library.fail(std::make_exception_ptr(GamesError::unauthorized()));
    // Catalog and library meet the rejection separately and each asks for a renewal, so two
    // renewals wait here and both need an answer.
    waitFor([&] { return account.refreshedTokens.waiting() == 2; }, "both ask for a new token");
    account.refreshedTokens.reply(QStringLiteral("token-2"));
    account.refreshedTokens.reply(QStringLiteral("token-2"));
    waitFor([&] { return catalog->catalog.waiting() == 1 && catalog->library.waiting() == 1; }, "asked again");
    catalog->catalog.reply(catalogReply());
    catalog->library.reply(libraryReply());
    waitFor([&] { return load.isDone(); }, "load ends");

    GamesViewModel &vm = model();
    // Both renewals hand back the token that was refused, not the one that replaced it. The
    // library's own tokens then show one attempt with each.
    EXPECT_EQ(account.rejected, (QStringList{"token-1", "token-1"}));
    EXPECT_EQ(catalog->libraryTokens, (QStringList{"token-1", "token-2"}));
    EXPECT_EQ(vm.catalogLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(vm.libraryLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(idsOf(vm.libraryGames()), (QStringList{"1", "9"}));
}

TEST_F(GamesViewModelTest, SignedOutLoadFailsBothListsButCompletes)
{
    // Without a session the account throws before a gate is opened, so the load needs no answers
    // and cannot hang. It still counts as completed, which is what separates "failed" from "still
    // starting".
    account.current.reset();
    runSync(model().loadInitialData(&account));
    GamesViewModel &vm = model();
    EXPECT_EQ(vm.catalogLoadPhase().kind, DatasetLoadPhase::Kind::failed);
    EXPECT_EQ(vm.libraryLoadPhase().kind, DatasetLoadPhase::Kind::failed);
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::failed("Session status unavailable"));
    EXPECT_TRUE(vm.hasCompletedInitialLoad());
    EXPECT_FALSE(vm.currentAccountScope());
    EXPECT_EQ(catalog->catalog.calls(), 0);
}

TEST_F(GamesViewModelTest, RestoreKeepsOnlyTheAccountsLastSessionAndClampsTheFrameRate)
{
    // Written as raw JSON, so that a record with no userId at all can be stored as well as one
    // belonging to someone else.
    const auto record = [](std::optional<QString> user) {
        QJsonObject json{{"sessionId", "s"}, {"serverIp", "ip"}, {"appId", "a"}, {"base", "b"},
                         {"createdAt", 10.0},  {"idpId", idp}};
        if (user)
            json.insert("userId", *user);
        return json;
    };
    StreamSettings settings;
    // The setting is saved before the model exists, so it is picked up as stored state. The screen
    // allows 60, so the model uses 60, while the stored bytes keep 120: the limit applies to the
    // value in use, not to the user's choice.
    settings.fps = 120;
    m_store->save(settings.toJson(), preferencekeys::streamSettings);
    completeLoad();
    EXPECT_EQ(model().streamSettings().fps, 60) << "a 120 fps setting on a 60 Hz screen";
    EXPECT_TRUE(m_preferences->bytes(preferencekeys::streamSettings)->contains("120")) << "not rewritten";

    struct Case
    {
        std::optional<QString> user;
        bool kept;
    };
    for (const Case &c : {Case{QStringLiteral("user-1"), true}, Case{QStringLiteral("someone"), false}, Case{std::nullopt, false}}) {
        m_store->saveLastSession(record(c.user));
        // The answers set by completeLoad still stand, so each reload finishes without further
        // replies.
        runSync(model().loadInitialData(&account));
        EXPECT_EQ(model().lastSession().has_value(), c.kept);
        // A record that does not belong to the account is dropped from the preferences too, not
        // just hidden. A record without a user cannot be matched to anyone and is treated the same
        // way.
        EXPECT_EQ(m_preferences->bytes(preferencekeys::lastSession).has_value(), c.kept);
    }
}

TEST_F(GamesViewModelTest, SavesRunLaterAndOnlyWhileTheCachesStand)
{
    completeLoad();
    LastSessionRecord record;
    record.sessionId = "s-9";
    record.serverIp = "ip";
    record.appId = "app-2";
    record.base = "b";
    record.createdAt = now;
    record.idpId = idp;
    record.userId = "user-1";

    QSignalSpy changes(&model(), &GamesViewModel::lastSessionChanged);
    model().saveLastSession(record);
    // The save has changed the model at once, but its write is still queued. Clearing the caches
    // in between makes that write void, while the record in memory stays. No events may run
    // between the two calls, or the write would land first.
    model().clearCaches();
    drainEvents();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(model().lastSession());
    EXPECT_FALSE(m_preferences->bytes(preferencekeys::lastSession)) << "asked for before the caches were cleared";

    // The same record asked for after the clear is stored, which shows that clearing cancels
    // earlier writes and does not turn saving off.
    model().saveLastSession(record);
    drainEvents();
    const auto stored = m_preferences->bytes(preferencekeys::lastSession);
    ASSERT_TRUE(stored);
    EXPECT_EQ(QJsonDocument::fromJson(*stored).object(), record.toJson());
}

TEST_F(GamesViewModelTest, ForegroundRefreshReloadsTheLibraryThenListsSessions)
{
    completeLoad();
    GamesViewModel &vm = model();
    // Empty gates drop the standing answers of completeLoad, so the next requests wait. They also
    // restart the call counts, which is why one library call in total is expected at the end of
    // this test.
    catalog->library = {};
    sessions->replies = {};

    vm.refreshOnForeground(&account);
    EXPECT_TRUE(vm.hasForegroundRefresh());
    // The generation would move if the second call started another refresh; an unchanged value
    // shows it was ignored while the first was running.
    const auto generation = vm.foregroundLibraryRefreshGeneration();
    vm.refreshOnForeground(&account);
    EXPECT_EQ(vm.foregroundLibraryRefreshGeneration(), generation) << "one at a time";
    waitFor([&] { return catalog->library.waiting() == 1; }, "reload asks for the library");
    EXPECT_EQ(vm.libraryLoadPhase(), DatasetLoadPhase::loading());
    EXPECT_FALSE(vm.canRefreshLibrary());
    // The sessions are asked for only after this reply. Game 5 is not in the catalog, and the
    // reply replaces the old library as a whole, so games 1 and 9 disappear.
    catalog->library.reply({game("5", "New")});
    waitFor([&] { return sessions->replies.waiting() == 1; }, "then the sessions");
    sessions->replies.reply({});
    waitFor([&] { return !vm.hasForegroundRefresh(); }, "refresh ends");
    EXPECT_EQ(idsOf(vm.libraryGames()), QStringList{"5"});
    EXPECT_EQ(vm.libraryLoadPhase(), DatasetLoadPhase::loaded());

    // Busy store flows skip the reload but still list the sessions.
    stores->busy = true;
    // The flag was set without calling its observer, so the refresh has to ask isBusy() itself
    // when it starts. The library count stays at the one call from before.
    vm.refreshOnForeground(&account);
    waitFor([&] { return sessions->replies.waiting() == 1; }, "sessions without reload");
    EXPECT_EQ(catalog->library.calls(), 1);
    sessions->replies.reply({});
    waitFor([&] { return !vm.hasForegroundRefresh(); }, "refresh ends");
}

TEST_F(GamesViewModelTest, CancelledReloadGivesBackTheReplacedPhase)
{
    completeLoad();
    GamesViewModel &vm = model();
    catalog->library = {};
    sessions->replies = {};
    vm.refreshOnForeground(&account);
    waitFor([&] { return catalog->library.waiting() == 1; }, "reload waits");
    // The library gate is never answered. Cancelling alone must end the wait and put the phase
    // back from loading to loaded; otherwise the library would look busy for good and its refresh
    // gate would stay closed.
    vm.cancelForegroundRefresh();
    EXPECT_FALSE(vm.hasForegroundRefresh());
    waitFor([&] { return vm.libraryLoadPhase() == DatasetLoadPhase::loaded(); }, "phase restored");
    EXPECT_EQ(idsOf(vm.libraryGames()).size(), 2) << "the shown library stays";
    EXPECT_EQ(sessions->replies.calls(), 0) << "a cancelled refresh lists no sessions";
    EXPECT_TRUE(vm.canRefreshLibrary());

    vm.refreshOnForeground(&account);
    EXPECT_TRUE(vm.hasForegroundRefresh()) << "a new refresh can start at once";
    // Cancelled again so that this second refresh is not left waiting at a gate when the fixture
    // is taken down.
    vm.cancelForegroundRefresh();
}

TEST_F(GamesViewModelTest, ActiveSessionListingFailsOnlyWhenCurrent)
{
    completeLoad();
    GamesViewModel &vm = model();
    // A listing without a session fails at once, before a request is sent. This also leaves a
    // failed phase, which the successful listing below has to replace.
    account.current.reset();
    runSync(vm.refreshActiveSessions(&account));
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::failed("Session status unavailable"));

    account.signIn(idp, QStringLiteral("user-1"));
    sessions->replies = {};
    ActiveSessionInfo running;
    running.sessionId = "s-1";
    running.appId = "app-3";
    Started<void> listing(vm.refreshActiveSessions(&account));
    waitFor([&] { return sessions->replies.waiting() == 1; }, "listing");
    // The stop is marked while the listing is under way, and the reply still names the session.
    // Stopped sessions therefore have to be filtered when the reply lands, not when the request is
    // made.
    vm.markSessionStopped(QStringLiteral("s-1"));
    sessions->replies.reply({running});
    waitFor([&] { return listing.isDone(); }, "listing ends");
    EXPECT_TRUE(vm.activeSessions().isEmpty()) << "a session stopped a moment ago stays hidden";
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::loaded());
}

TEST_F(GamesViewModelTest, ACancelledListingPutsBackThePhaseItReplaced)
{
    completeLoad();
    GamesViewModel &vm = model();
    ASSERT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::loaded());
    sessions->replies = {};
    CancellationSource caller;
    Started<void> listing(vm.refreshActiveSessions(&account, caller.token()));
    waitFor([&] { return sessions->replies.waiting() == 1; }, "listing");
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::loading());
    // Cancelling does not take the gate out of the queue, so the late reply below still finds it.
    // The listing must give back the loaded phase it replaced instead of ending as failed, and
    // must ignore the session in the reply.
    caller.cancel();
    ActiveSessionInfo running;
    running.sessionId = "late";
    sessions->replies.reply({running});
    waitFor([&] { return listing.isDone(); }, "listing ends");
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_TRUE(vm.activeSessions().isEmpty()) << "a cancelled caller applies no result";
}

TEST_F(GamesViewModelTest, HomeListsFollowSessionsFavouritesAndRecents)
{
    completeLoad();
    GamesViewModel &vm = model();
    // "missing" and "gone" match no game. Such ids stay in the id lists, so they can take effect
    // again if the game returns, but the game lists leave them out.
    vm.setFavoriteIds({"3", "missing"});
    vm.markRecentlyPlayed("2");
    vm.markRecentlyPlayed("gone");
    vm.markRecentlyPlayed("3");
    // The newest comes first: playing 2, gone, 3 gives 3, gone, 2.
    EXPECT_EQ(vm.recentlyPlayedIds(), (QStringList{"3", "gone", "2"}));
    EXPECT_EQ(idsOf(vm.favoriteGames()), QStringList{"3"});
    EXPECT_EQ(idsOf(vm.recentlyPlayedGames()), (QStringList{"3", "2"}));

    // app-3 belongs to game 3, which is both a favourite and the latest recent. Once it runs it
    // moves out of the recents into the session list, but stays among the favourites.
    sessions->replies.answerAlways({[] {
        ActiveSessionInfo s;
        s.sessionId = "s";
        s.appId = "app-3";
        return s;
    }()});
    runSync(vm.refreshActiveSessions(&account));
    EXPECT_EQ(idsOf(vm.activeSessionGames()), QStringList{"3"});
    EXPECT_EQ(idsOf(vm.recentlyPlayedGames()), QStringList{"2"}) << "a running game is not listed twice";
    // The home screen's models follow without being asked.
    EXPECT_EQ(idsOf(vm.activeSessionGamesModel()->games()), QStringList{"3"});
    EXPECT_EQ(idsOf(vm.recentlyPlayedGamesModel()->games()), QStringList{"2"});
    EXPECT_EQ(idsOf(vm.favoriteGamesModel()->games()), QStringList{"3"});
}

// Keystrokes over a large catalog return before its pass is done; the screen's list, its grid
// model and the base count end on the last keystroke's games.
TEST_F(GamesViewModelTest, SearchingALargeCatalogFiltersOnAWorkerAndTheLastKeystrokeWins)
{
    // Two titles in three start with Alpha and one with Beta: 0 is "Beta 0", 1 is "Alpha 1". Three
    // thousand games are enough here for filtering to leave the calling thread, unlike the
    // three-game catalog of the other search test, whose result is there at once.
    QList<GameInfo> large;
    for (int i = 0; i < 3000; ++i)
        large.append(game(QString::number(i), (i % 3 ? QStringLiteral("Alpha ") : QStringLiteral("Beta ")) + QString::number(i)));
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    catalog->catalog.answerAlways(large);
    catalog->library.answerAlways({});
    sessions->replies.answerAlways({});
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    runSync(model().loadInitialData(&account));
    GamesViewModel &vm = model();
    // Even the unfiltered list may arrive after the load has ended, so it has to be awaited before
    // the size can serve as the starting point.
    waitFor([&] { return vm.filteredStoreGames().size() == 3000; }, "the whole catalog");

    for (const char *typed : {"b", "be", "beta 1"})
        vm.setStoreSearchText(QString::fromLatin1(typed));
    // Checked without running events, so the list still shown is the one from before the first
    // keystroke.
    EXPECT_EQ(vm.filteredStoreGames().size(), 3000) << "the keystrokes did not wait for the filter";
    // The expected games come from the same filter function, called directly with the model's own
    // order, favourites and recents, so list and expectation agree in sequence as well as in
    // content.
    const QList<GameInfo> expected = filteredGames(vm.mainGames(), false, {}, QStringLiteral("beta 1"),
                                                   vm.storeSortOrder(), vm.favoriteIds(), vm.recentlyPlayedIds());
    // Guards the wait below: if the search matched the whole catalog, the old list would satisfy
    // it at once and nothing would be proved.
    ASSERT_LT(expected.size(), 3000);
    waitFor([&] { return vm.filteredStoreGames() == expected; }, "the last keystroke's games");
    EXPECT_EQ(idsOf(vm.filteredStoreGamesModel()->games()), idsOf(expected));
    EXPECT_EQ(vm.storeFilterBaseCount(), expected.size());
}

TEST_F(GamesViewModelTest, SearchRecomputesTheFilteredListsAndNotifiesOnlyOnChange)
{
    completeLoad();
    GamesViewModel &vm = model();
    QSignalSpy filtered(&vm, &GamesViewModel::filteredStoreGamesChanged);
    QSignalSpy base(&vm, &GamesViewModel::storeFilterBaseCountChanged);
    // Leading blanks and letter case are ignored, so "  BET" finds Beta, game 2, and nothing else.
    // Giving the same text again must not signal, which leaves both spies at one.
    vm.setStoreSearchText(QStringLiteral("  BET"));
    EXPECT_EQ(idsOf(vm.filteredStoreGames()), QStringList{"2"});
    EXPECT_EQ(vm.storeFilterBaseCount(), 1);
    EXPECT_EQ(vm.filteredStoreGamesModel()->count(), 1);
    vm.setStoreSearchText(QStringLiteral("  BET"));
    EXPECT_EQ(filtered.count(), 1);
    EXPECT_EQ(base.count(), 1);

    // The library screen counts only owned variants.
    vm.toggleLibraryFilter("stores", "EPIC_GAMES_STORE");
    EXPECT_TRUE(vm.filteredLibraryGames().isEmpty());
    // Toggling the same option again takes it out, so the next line filters by STEAM alone.
    vm.toggleLibraryFilter("stores", "EPIC_GAMES_STORE");
    vm.toggleLibraryFilter("stores", "STEAM");
    EXPECT_EQ(idsOf(vm.filteredLibraryGames()), (QStringList{"1", "9"}));
    // What another choice would leave is asked without applying it, under each side's search.
    GameFilterState epic;
    epic.stores = {QStringLiteral("EPIC_GAMES_STORE")};
    EXPECT_EQ(vm.libraryFilteredCount(epic), 0);
    EXPECT_EQ(vm.libraryFilteredCount(GameFilterState{}), vm.libraryFilterBaseCount());
    EXPECT_EQ(vm.storeFilteredCount(GameFilterState{}), 1) << "the store's search text still applies";
    // A screen hands the state over as each facet's chosen option ids, through the meta-object as
    // QML calls it.
    const auto countFor = [&vm](const char *method, const QVariantMap &chosen) {
        // Starts at a value no count can have, so a call that never filled it in cannot pass for a
        // real zero.
        qint64 count = -1;
        EXPECT_TRUE(QMetaObject::invokeMethod(&vm, method, Q_RETURN_ARG(qint64, count), Q_ARG(QVariantMap, chosen)));
        return count;
    };
    // Each case asks for a count without applying the choice. STEAM gives 2, for games 1 and 9,
    // which are owned there. In the case that names STEAM twice, toggling id by id would switch it
    // off again and give 0; the ids form a set, so it stays chosen. An unknown facet is ignored
    // instead of matching nothing.
    const struct
    {
        const char *what;
        QVariantMap chosen;
        qint64 count;
    } chosenCases[] = {
        {"no choice", {}, vm.libraryFilterBaseCount()},
        {"a store none is owned in", {{"stores", QStringList{"EPIC_GAMES_STORE"}}}, 0},
        {"a store", {{"stores", QStringList{"STEAM"}}}, 2},
        {"a store named twice stays chosen", {{"stores", QStringList{"STEAM", "EPIC_GAMES_STORE", "STEAM"}}}, 2},
        {"one id without a list", {{"stores", QStringLiteral("STEAM")}}, 2},
        {"an unknown facet chooses nothing", {{"colours", QStringList{"STEAM"}}}, vm.libraryFilterBaseCount()},
    };
    for (const auto &c : chosenCases)
        EXPECT_EQ(countFor("libraryFilteredCount", c.chosen), c.count) << c.what;
    EXPECT_EQ(countFor("storeFilteredCount", {}), 1) << "the store's search text still applies";
    // The filter in force is still STEAM, and the store's list has not signalled again: asking for
    // counts left both screens alone.
    EXPECT_EQ(idsOf(vm.filteredLibraryGames()), (QStringList{"1", "9"}));
    EXPECT_EQ(filtered.count(), 1);
    // The filter sheet's rows show the choice.
    const auto &rows = vm.libraryFilterOptionsModel()->rows();
    const auto steamRow = std::find_if(rows.begin(), rows.end(), [](const FilterOptionsModel::Row &row) {
        return row.facet == "stores" && row.option.id == "STEAM";
    });
    ASSERT_NE(steamRow, rows.end());
    EXPECT_TRUE(steamRow->selected);
    EXPECT_EQ(steamRow->option.count, 2);
}

TEST_F(GamesViewModelTest, MembershipLimitsTheStreamOptions)
{
    SubscriptionInfo ultimate;
    ultimate.membershipTier = "ULTIMATE";
    // The width, height and frame rate entries repeat 1920x1080 at two rates. The resolutions
    // offered list it once, and the rates are gathered over the entries.
    ultimate.entitledResolutions = {{1920, 1080, 60}, {1920, 1080, 120}, {2560, 1440, 120}};
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    catalog->catalog.answerAlways({});
    catalog->library.answerAlways({});
    sessions->replies.answerAlways({});
    membership->subscriptions.answerAlways(ultimate);
    // Raised from the fixture's 60, because with a slower screen the 120 rate could be cut off and
    // hide what the membership allows.
    screenRate = 120;
    runSync(model().loadInitialData(&account));
    // Attached after the first load, so two signals mean one for each of the two reloads, although
    // the membership is the same each time. The game lists behave differently and signal only on a
    // change.
    QSignalSpy membershipChanges(&model(), &GamesViewModel::subscriptionChanged);
    runSync(model().loadInitialData(&account));
    runSync(model().loadInitialData(&account));
    EXPECT_EQ(membershipChanges.count(), 2) << "the membership notifies on every write";

    GamesViewModel &vm = model();
    EXPECT_EQ(vm.availableResolutions(), (QStringList{"1920x1080", "2560x1440"}));
    EXPECT_EQ(vm.availableFrameRates(), (QList<qint64>{60, 120}));
    SubscriptionInfo performance;
    performance.membershipTier = "PERFORMANCE";
    performance.entitledResolutions = {{1280, 720, 60}};
    membership->subscriptions.answerAlways(performance);
    // On-demand refresh is for built-in accounts only, so the account has to change provider
    // before the call.
    account.signIn(builtInIdp, QStringLiteral("user-1"));
    EXPECT_EQ(runSync(vm.refreshSubscription(&account)).membershipTier, "PERFORMANCE");
    EXPECT_EQ(vm.streamSettings().resolution, "1280x720") << "settings follow a smaller membership";
    account.current.reset();
    EXPECT_THROW(runSync(vm.refreshSubscription(&account)), AuthError);
    account.signIn(idp, QStringLiteral("user-1"));

    // The stored membership comes back on the next launch, for the same account only.
    const auto stored = m_preferences->bytes(preferencekeys::subscription);
    ASSERT_TRUE(stored);
    // The stored membership carries the scope of the account whose load wrote it. The refresh made
    // under the built-in provider has not overwritten it.
    EXPECT_EQ(QJsonDocument::fromJson(*stored).object().value("accountScope").toString(), scope());
}

SubscriptionInfo membershipOf(const char *tier)
{
    SubscriptionInfo info;
    info.membershipTier = tier;
    return info;
}

// Install-to-play asks for the membership on demand, for the service's own accounts only.
class MembershipRefreshTest : public GamesViewModelTest
{
protected:
    // Runs after the base constructor and replaces its partner account with a built-in one, which
    // these refreshes require.
    MembershipRefreshTest() { account.signIn(builtInIdp, QStringLiteral("user-1")); }

    // Covers the three kinds of request a membership refresh makes. Requests that were answered at
    // once count too, so an unchanged sum means that nothing was asked.
    [[nodiscard]] int requestsSent() const
    {
        return account.tokens.calls() + membership->serverIds.calls() + membership->subscriptions.calls();
    }
};

TEST_F(MembershipRefreshTest, RefusalsSendNoRequestAndNameTheReason)
{
    struct Case
    {
        const char *name;
        std::function<void(GamesViewModel &, FakeAccount &)> arrange;
        std::optional<GFNInstallToPlayError::Kind> installError; // else AuthError
        const char *text;
    };
    const QList<Case> cases = {
        {"a data reset is pending", [](GamesViewModel &vm, FakeAccount &) { vm.prepareForDataReset(); },
         GFNInstallToPlayError::Kind::statusFailed, "Could not refresh Install-to-Play status. Try again."},
        {"a partner provider's account", [](GamesViewModel &, FakeAccount &a) { a.signIn(idp, "user-1"); },
         GFNInstallToPlayError::Kind::unavailable,
         "Install-to-Play is not available for this account or game. Check your NVIDIA account."},
        {"nobody signed in", [](GamesViewModel &, FakeAccount &a) { a.current.reset(); }, std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_model.reset();
        // Each case starts from a new model and a good account before its own change is made. A
        // model prepared for a data reset goes on refusing, so reusing it would make the later
        // cases pass for the wrong reason.
        account.signIn(builtInIdp, QStringLiteral("user-1"));
        c.arrange(model(), account);
        const int before = requestsSent();
        try {
            runSync(model().refreshSubscription(&account));
            ADD_FAILURE() << "refresh succeeded";
        } catch (const GFNInstallToPlayError &error) {
            // Both handlers check that their kind of error was the one expected: the first needs
            // installError to be set, the second needs it to be empty.
            ASSERT_TRUE(c.installError);
            EXPECT_EQ(error.kind(), *c.installError);
            EXPECT_EQ(error.errorDescription(), c.text);
        } catch (const AuthError &error) {
            EXPECT_FALSE(c.installError);
            EXPECT_EQ(error.kind(), AuthError::Kind::noSession);
        }
        EXPECT_EQ(requestsSent(), before);
        EXPECT_FALSE(model().subscription());
    }
}

TEST_F(MembershipRefreshTest, AnUnknownDataCentreIsLookedUpAndAKnownOneIsUsed)
{
    account.signIn(builtInIdp, QStringLiteral("user-1"), QStringLiteral("https://zone.example/"));
    // An empty optional as a standing answer: the lookup succeeds but knows no data centre. No
    // load has run yet, so the model has no identifier of its own and has to ask.
    membership->serverIds.answerAlways(std::nullopt);
    membership->subscriptions.answerAlways(membershipOf("PERFORMANCE"));
    QSignalSpy published(&model(), &GamesViewModel::subscriptionChanged);
    EXPECT_EQ(runSync(model().refreshSubscription(&account)).membershipTier, "PERFORMANCE");
    EXPECT_EQ(membership->serverIdBases, QStringList{"https://zone.example"});
    EXPECT_EQ(membership->subscriptionVpcIds, QStringList{""}) << "an absent id leaves the default to the request";
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(model().subscription()->membershipTier, "PERFORMANCE");
    EXPECT_FALSE(m_preferences->bytes(preferencekeys::subscription)) << "the stored membership is the load's";

    // The load supplies vpc-1 and stores it in the model. It also makes membership requests fail
    // again, so the answer has to be set anew before the next refresh.
    completeLoad();
    ASSERT_EQ(model().currentVpcId(), "vpc-1");
    const int lookups = membership->serverIds.calls();
    membership->subscriptions.answerAlways(membershipOf("ULTIMATE"));
    EXPECT_EQ(runSync(model().refreshSubscription(&account)).membershipTier, "ULTIMATE");
    // With an identifier known, the refresh goes straight to the membership request; the number of
    // lookups stays as it was.
    EXPECT_EQ(membership->serverIds.calls(), lookups);
    EXPECT_EQ(membership->subscriptionVpcIds.last(), "vpc-1");
}

TEST_F(MembershipRefreshTest, AChangeDuringAnyWaitCancelsWithoutPublishing)
{
    // The refresh suspends at three points in this order: token, data centre lookup, membership.
    // Each case moves it to one of them, makes a change there and then answers normally, so the
    // check after that wait is what has to stop it.
    enum class Wait { token, serverId, membership };
    struct Case
    {
        const char *name;
        Wait wait;
        std::function<void(GamesViewModel &, FakeAccount &, CancellationSource &)> change;
    };
    const auto otherUser = [](GamesViewModel &, FakeAccount &a, CancellationSource &) { a.signIn(builtInIdp, "user-2"); };
    const auto otherProvider = [](GamesViewModel &, FakeAccount &a, CancellationSource &) { a.signIn(idp, "user-1"); };
    const auto signOut = [](GamesViewModel &, FakeAccount &a, CancellationSource &) { a.current.reset(); };
    const auto clearCaches = [](GamesViewModel &vm, FakeAccount &, CancellationSource &) { vm.clearCaches(); };
    const auto cancel = [](GamesViewModel &, FakeAccount &, CancellationSource &c) { c.cancel(); };
    const QList<Case> cases = {
        {"another user, token wait", Wait::token, otherUser},
        {"caches cleared, token wait", Wait::token, clearCaches},
        {"cancelled, token wait", Wait::token, cancel},
        {"signed out, lookup wait", Wait::serverId, signOut},
        {"another provider, membership wait", Wait::membership, otherProvider},
        {"caches cleared, membership wait", Wait::membership, clearCaches},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_model.reset();
        account.signIn(builtInIdp, QStringLiteral("user-1"));
        // Empty gates remove the standing token answer and whatever earlier cases left queued, and
        // bring the call counts back to zero for the check at the end.
        account.tokens = Gates<QString>{};
        membership->serverIds = Gates<std::optional<QString>>{};
        membership->subscriptions = Gates<SubscriptionInfo>{};
        CancellationSource source;
        Started<SubscriptionInfo> refresh(model().refreshSubscription(&account, source.token()));
        // Gives the refresh time to reach the token wait, the first place where it can be
        // interrupted.
        drainEvents();
        // Cases about a later wait answer the steps before it and wait until the next request has
        // been sent, so the change falls exactly inside the chosen wait.
        if (c.wait != Wait::token) {
            account.tokens.reply(QStringLiteral("token-1"));
            waitFor([&] { return membership->serverIds.waiting() == 1; }, "lookup sent");
        }
        if (c.wait == Wait::membership) {
            membership->serverIds.reply(QStringLiteral("vpc-9"));
            waitFor([&] { return membership->subscriptions.waiting() == 1; }, "membership request sent");
        }
        c.change(model(), account, source);
        drainEvents();
        // A cancelled wait may already have ended; the others are answered as if all were well.
        if (c.wait == Wait::token && account.tokens.waiting() == 1)
            account.tokens.reply(QStringLiteral("token-1"));
        if (c.wait == Wait::serverId)
            membership->serverIds.reply(QStringLiteral("vpc-9"));
        if (c.wait == Wait::membership)
            membership->subscriptions.reply(membershipOf("ULTIMATE"));
        waitFor([&] { return refresh.isDone(); }, "refresh ends");
        // The result is the same cancellation for a switched account, a sign-out, cleared caches
        // and a cancelled caller, although the answers given were good ones. A caller can
        // therefore treat them alike and show no error.
        EXPECT_THROW(refresh.rethrow(), CancellationError);
        EXPECT_FALSE(model().subscription()) << "nothing is published";
        if (c.wait == Wait::token) {
            // A change noticed after the token must stop the refresh there, before a request is
            // made with a token that may belong to someone else.
            EXPECT_EQ(membership->serverIds.calls() + membership->subscriptions.calls(), 0) << "nothing more is asked";
        }
    }
}

TEST_F(MembershipRefreshTest, RequestFailuresReachTheCallerAndKeepTheOldMembership)
{
    account.tokens.answerAlways(QStringLiteral("token-1"));
    membership->serverIds.answerAlways(QStringLiteral("vpc-9"));
    membership->subscriptions.answerAlways(membershipOf("PERFORMANCE"));
    runSync(model().refreshSubscription(&account));

    // Each of the two requests fails in turn, and the caller receives the original error with its
    // text. The first refresh left a membership in place, so the last line can show that neither
    // failure cleared it.
    membership->serverIds.failAlways(std::make_exception_ptr(Error(QStringLiteral("lookup down"))));
    try {
        runSync(model().refreshSubscription(&account));
        ADD_FAILURE() << "refresh succeeded";
    } catch (const Error &error) {
        EXPECT_EQ(error.text(), "lookup down");
    }
    // The lookup has to work again, or the refresh would stop there and never reach the failing
    // membership request.
    membership->serverIds.answerAlways(QStringLiteral("vpc-9"));
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("membership down"))));
    try {
        runSync(model().refreshSubscription(&account));
        ADD_FAILURE() << "refresh succeeded";
    } catch (const Error &error) {
        EXPECT_EQ(error.text(), "membership down");
    }
    EXPECT_EQ(model().subscription()->membershipTier, "PERFORMANCE");
}

TEST_F(GamesViewModelTest, AnIdenticalReloadNotifiesNothingButKeepsTheDerivedStateFresh)
{
    completeLoad();
    GamesViewModel &vm = model();
    // Attached after the first load. The reload brings equal lists, and equal content sends no
    // signal, so views are not rebuilt for nothing.
    QSignalSpy main(&vm, &GamesViewModel::mainGamesChanged);
    QSignalSpy library(&vm, &GamesViewModel::libraryGamesChanged);
    QSignalSpy facets(&vm, &GamesViewModel::storeFilterOptionsChanged);
    QSignalSpy refreshable(&vm, &GamesViewModel::canRefreshLibraryChanged);
    runSync(vm.loadInitialData(&account));
    EXPECT_EQ(main.count(), 0);
    EXPECT_EQ(library.count(), 0);
    EXPECT_EQ(facets.count(), 0);
    // The gate closed while the lists loaded and opened again.
    EXPECT_EQ(refreshable.count(), 2);
    EXPECT_TRUE(vm.canRefreshLibrary());

    // The favourites' follow-up rebuilds the facets of both screens.
    vm.setFavoriteIds({"1"});
    // Game 1 is in the catalog and in the library, so one favourite counts once on each side.
    EXPECT_EQ(vm.storeFilterOptions().favoriteCount, 1);
    EXPECT_EQ(vm.libraryFilterOptions().favoriteCount, 1);

    // Leaving the service's mode drops the account scope and the session listing.
    runSync(vm.deactivateProviderMode());
    EXPECT_FALSE(vm.currentAccountScope());
    EXPECT_EQ(vm.activeSessionsLoadPhase(), DatasetLoadPhase::idle());
    EXPECT_FALSE(vm.mainGames().isEmpty()) << "sign-out keeps the lists until the next account loads";
}

TEST_F(GamesViewModelTest, AStoreLinkClosesTheLibraryGateAndSaysSo)
{
    completeLoad();
    GamesViewModel &vm = model();
    ASSERT_TRUE(vm.canRefreshLibrary());
    // The fake reports each setBusy call, even a repeated one, so the counts below show that the
    // view model compares the result before it signals.
    QSignalSpy refreshable(&vm, &GamesViewModel::canRefreshLibraryChanged);
    stores->setBusy(true); // a link starts
    EXPECT_FALSE(vm.canRefreshLibrary());
    EXPECT_EQ(refreshable.count(), 1);
    stores->setBusy(true); // its next phase: still busy, nothing new to say
    EXPECT_EQ(refreshable.count(), 1);
    stores->setBusy(false);
    EXPECT_TRUE(vm.canRefreshLibrary());
    EXPECT_EQ(refreshable.count(), 2);
}

TEST_F(GamesViewModelTest, AParkedLeaseOffersTheLastSessionForResumeUntilItIsStopped)
{
    completeLoad();
    GamesViewModel &vm = model();
    LastSessionRecord record;
    record.sessionId = "s-7";
    record.serverIp = "10.0.0.7";
    // app-2 leads to game 2 in the loaded catalog. A record needs such a game, because the offer
    // carries the game along with the session.
    record.appId = "app-2";
    record.base = "https://session.example";
    record.controlServerIp = "10.9.9.9";
    record.clientId = "client-7";
    record.deviceId = "device-7";
    record.createdAt = now;
    record.idpId = idp;
    record.userId = "user-1";
    vm.saveLastSession(record);

    // Builds a lease that is parked until the given time; the cases vary the session id and that
    // time around now.
    const auto lease = [&](QString id, QDateTime expiresAt) {
        CloudServerSessionLease held;
        held.serverSessionID = std::move(id);
        held.phase = CloudServerSessionPhase::parked(std::move(expiresAt));
        return held;
    };
    struct Case
    {
        const char *name;
        std::optional<CloudServerSessionLease> lease;
        bool offered;
    };
    // An offer needs a parked lease of the same service, for the recorded session, that ends later
    // than now. "Parked until now" shows that the end itself is too late. The first case makes an
    // offer, so the second also proves that an offer is withdrawn when the lease stops fitting.
    const std::vector<Case> cases{
        {"parked for the record", lease("s-7", now.addSecs(30)), true},
        {"expired", lease("s-7", now.addSecs(-1)), false},
        {"another session", lease("s-8", now.addSecs(30)), false},
        {"parked until now", lease("s-7", now), false},
        {"another session", lease("s-8", now.addSecs(30)), false},
        {"active", CloudServerSessionLease{{}, CloudGamingProvider::riRodavNow, "s-7", CloudServerSessionPhase::active()}, false},
        {"the other service's", CloudServerSessionLease{{}, CloudGamingProvider::xboxCloudGaming, "s-7",
                                                        CloudServerSessionPhase::parked(now.addSecs(30))}, false},
        {"no lease", std::nullopt, false},
    };
    for (const Case &c : cases) {
        vm.refreshResumableSession(c.lease);
        EXPECT_EQ(vm.resumableSession().has_value(), c.offered) << c.name;
    }

    // A record the resume could not reconnect with offers nothing, however well the lease fits.
    const std::vector<std::pair<const char *, std::function<void(LastSessionRecord &)>>> incomplete{
        {"no app", [](LastSessionRecord &r) { r.appId.clear(); }},
        {"no server", [](LastSessionRecord &r) { r.serverIp.clear(); }},
        {"no base", [](LastSessionRecord &r) { r.base.clear(); }},
        {"empty client", [](LastSessionRecord &r) { r.clientId = QString(); }},
        {"no device", [](LastSessionRecord &r) { r.deviceId.reset(); }},
    };
    for (const auto &[name, spoil] : incomplete) {
        // Each case spoils a fresh copy in one field, so a refusal can be traced to that field and
        // the good record is still there to be saved again afterwards.
        LastSessionRecord spoilt = record;
        spoil(spoilt);
        vm.saveLastSession(spoilt);
        vm.refreshResumableSession(lease("s-7", now.addSecs(30)));
        EXPECT_FALSE(vm.resumableSession()) << name;
    }
    vm.saveLastSession(record);

    vm.refreshResumableSession(lease("s-7", now.addSecs(30)));
    ASSERT_TRUE(vm.resumableSession());
    EXPECT_EQ(vm.resumableSession()->game.id, "2");
    const SessionInfo &offered = vm.resumableSession()->session;
    EXPECT_EQ(offered.status, 2);
    EXPECT_EQ(offered.serverIp, "10.0.0.7");
    EXPECT_EQ(offered.clientId, "client-7");
    EXPECT_EQ(offered.deviceId, "device-7");
    EXPECT_FALSE(offered.controlServerIp);
    // The time of leaving is worked out backwards from the end of the lease, taking 110 seconds as
    // its full length: an end 30 seconds ahead means the user left 80 seconds ago.
    EXPECT_EQ(vm.resumableSession()->leftAt, now.addSecs(30 - 110));

    // A stop reported for another account changes nothing; stopping it forgets both, and the
    // listing hides it for a minute.
    vm.markSessionStoppedForAccount("s-7", idp, "someone-else");
    EXPECT_TRUE(vm.resumableSession());
    // The session id, provider and user must all fit. The call above had the right id and provider
    // but another user, and left the offer alone.
    vm.markSessionStoppedForAccount("s-7", idp, "user-1");
    EXPECT_FALSE(vm.resumableSession());
    EXPECT_FALSE(vm.lastSession());
    ActiveSessionInfo stopped;
    stopped.sessionId = "s-7";
    EXPECT_TRUE(vm.filterRecentlyStopped({stopped}).isEmpty());
    // The stop was marked at the old now, so 61 seconds later the mark has run out and the same
    // entry passes the filter again.
    now = now.addSecs(61);
    EXPECT_EQ(vm.filterRecentlyStopped({stopped}).size(), 1);
}

// The server address is the same for each session, so a different address in a recorded stop must
// have come from the control server.
ActiveSessionInfo listedSession(QString id, std::optional<QString> control = std::nullopt)
{
    ActiveSessionInfo session;
    session.sessionId = std::move(id);
    session.serverIp = QStringLiteral("10.0.0.1");
    session.controlServerIp = std::move(control);
    return session;
}

class SessionStopTest : public GamesViewModelTest
{
protected:
    // The load itself lists no sessions; the second request fetches the given ones. Its answer
    // stays in force, so later refreshes go on naming a session even after it was stopped, as a
    // slow service would.
    void listSessions(QList<ActiveSessionInfo> listed)
    {
        completeLoad();
        sessions->replies.answerAlways(std::move(listed));
        runSync(model().refreshActiveSessions(&account));
    }
    QStringList listedIds() const
    {
        QStringList ids;
        for (const ActiveSessionInfo &s : m_model->activeSessions())
            ids.append(s.sessionId);
        return ids;
    }
    // Holds at most the lease the tests look at through serverSession(). The view model is handed
    // this object with each stop and does not own it.
    CloudSessionCoordinator coordinator{TimeSource::system()};
};

TEST_F(SessionStopTest, AStopEndsTheSessionThroughTheLeaseAndHidesItForExactlyAMinute)
{
    listSessions({listedSession("s-1", QString("10.9.9.9")), listedSession("s-2")});
    sessions->stopReplies.answerAlways(true);

    EXPECT_TRUE(runSync(model().stopActiveSession(listedSession("s-1"), &account, &coordinator)));
    ASSERT_EQ(sessions->stops.size(), 1);
    EXPECT_EQ(sessions->stops[0].sessionId, "s-1");
    EXPECT_EQ(sessions->stops[0].base, "https://session.example") << "one trailing slash removed";
    EXPECT_EQ(sessions->stops[0].serverIp, "10.9.9.9") << "the control server comes before the server";
    EXPECT_EQ(listedIds(), QStringList{"s-2"});
    EXPECT_FALSE(coordinator.serverSession()) << "the lease is released once its end succeeded";

    // The service may still list it for a while; the listing hides it until 60 s have passed.
    const QDateTime stoppedAt = now;
    // At 59.9 seconds the session is still hidden and at 60 it is back: the hiding period excludes
    // its own end. The reply names both sessions each time, so the difference comes from the clock
    // alone.
    now = stoppedAt.addMSecs(59'900);
    runSync(model().refreshActiveSessions(&account));
    EXPECT_EQ(listedIds(), QStringList{"s-2"});
    now = stoppedAt.addSecs(60);
    runSync(model().refreshActiveSessions(&account));
    EXPECT_EQ(listedIds(), (QStringList{"s-1", "s-2"}));
}

TEST_F(SessionStopTest, RefusedStopsSendNothingAndChangeNothing)
{
    // The session is listed and the delete would succeed at once, so each refusal below has to
    // come from the check that the case is about.
    listSessions({listedSession("s-1")});
    sessions->stopReplies.answerAlways(true);

    EXPECT_FALSE(runSync(model().stopActiveSession(listedSession(""), &account, &coordinator))) << "empty id";
    EXPECT_FALSE(runSync(model().stopActiveSession(listedSession("s-unknown"), &account, &coordinator)))
        << "not listed";

    const CloudServerSessionLease other =
        coordinator.reserveServerSession(CloudGamingProvider::riRodavNow, "s-other", {{}, [] {
                                             return []() -> QCoro::Task<bool> { co_return true; }();
                                         }});
    EXPECT_FALSE(runSync(model().stopActiveSession(listedSession("s-1"), &account, &coordinator)))
        << "a lease for another session blocks the stop";
    // The foreign lease is given back, so the next refusal can only be due to the account.
    coordinator.releaseServerSession(other.id);

    account.signIn(idp, "user-2");
    EXPECT_FALSE(runSync(model().stopActiveSession(listedSession("s-1"), &account, &coordinator)))
        << "another account than the loaded one";
    EXPECT_TRUE(sessions->stops.isEmpty());
    // The list is compared at the end as well: a refused stop must not hide the session as if it
    // had ended.
    EXPECT_EQ(listedIds(), QStringList{"s-1"});
}

TEST_F(SessionStopTest, TheStreamScreensOwnLeaseIsEndedByItsOwnAction)
{
    listSessions({listedSession("s-1")});
    int ownEnds = 0;
    // A lease for the same session does not block the stop, unlike one for another session. The
    // stop runs the end action already registered with it instead of sending a delete, so whoever
    // holds the session can close it in its own way.
    coordinator.reserveServerSession(CloudGamingProvider::riRodavNow, "s-1", {{}, [&ownEnds] {
                                         // Counted in the outer function, before the coroutine is
                                         // made. The inner lambda captures nothing, so the task it
                                         // returns does not depend on a closure that is gone by
                                         // the time the task runs.
                                         ++ownEnds;
                                         return []() -> QCoro::Task<bool> { co_return true; }();
                                     }});
    EXPECT_TRUE(runSync(model().stopActiveSession(listedSession("s-1"), &account, &coordinator)));
    EXPECT_EQ(ownEnds, 1);
    EXPECT_TRUE(sessions->stops.isEmpty()) << "no delete of its own";
    EXPECT_TRUE(listedIds().isEmpty());
}

TEST_F(SessionStopTest, SigningOutDuringTheTokenWaitFailsButDuringTheDeleteSucceedsWithoutLocalChanges)
{
    listSessions({listedSession("s-1")});
    // Removes the standing token answer so that the first stop is held before its delete is sent.
    account.tokens = Gates<QString>{};
    Started<bool> early(model().stopActiveSession(listedSession("s-1"), &account, &coordinator));
    drainEvents();
    // Kept so that exactly the same session can be restored for the second half.
    const std::optional<AuthSession> signedIn = account.current;
    account.current.reset();
    account.tokens.reply("token-2");
    waitFor([&] { return early.isDone(); }, "stop ends");
    // Signed out before the delete was sent: the token that arrives is not used and the stop
    // reports failure.
    EXPECT_FALSE(early.value());
    EXPECT_TRUE(sessions->stops.isEmpty());

    account.current = signedIn;
    account.tokens.answerAlways("token-3");
    Started<bool> late(model().stopActiveSession(listedSession("s-1"), &account, &coordinator));
    waitFor([&] { return sessions->stops.size() == 1; }, "delete sent");
    EXPECT_EQ(sessions->stops[0].token, "token-3");
    // Now the delete is already on its way. The result speaks for the server, which did end the
    // session, so it is true; the list belongs to the account that was loaded, so it is left as it
    // was.
    account.current.reset();
    sessions->stopReplies.reply(true);
    waitFor([&] { return late.isDone(); }, "stop ends");
    EXPECT_TRUE(late.value()) << "the service ended it";
    EXPECT_EQ(listedIds(), QStringList{"s-1"}) << "the account changed, so nothing local is touched";
}

TEST_F(SessionStopTest, AnEndActionWhoseLeaseWasReplacedSendsNothing)
{
    listSessions({listedSession("s-1")});
    sessions->stopReplies.answerAlways(true);
    account.tokens = Gates<QString>{};
    Started<bool> stop(model().stopActiveSession(listedSession("s-1"), &account, &coordinator));
    // A stop asks for a token twice: once to check the credentials before a lease is reserved, and
    // again inside the end action, once the lease is held.
    waitFor([&] { return account.tokens.waiting() == 1; }, "credential check");
    account.tokens.reply(QStringLiteral("token-1"));
    // Waiting for a token is not enough by itself, since that was already true one step earlier.
    // The lease shows that the second request is the one waiting.
    waitFor([&] { return account.tokens.waiting() == 1 && coordinator.serverSession(); }, "end action's token");

    // The stream screen takes the session over while the end action waits for its token.
    const QUuid stopLease = coordinator.serverSession()->id;
    coordinator.releaseServerSession(stopLease);
    // The new lease names the same provider and session, so they cannot tell the two holders
    // apart. The end action has to compare lease ids to notice that its own lease is gone.
    const CloudServerSessionLease screenLease =
        coordinator.reserveServerSession(CloudGamingProvider::riRodavNow, "s-1", {{}, [] {
                                             return []() -> QCoro::Task<bool> { co_return true; }();
                                         }});
    account.tokens.reply(QStringLiteral("token-2"));
    waitFor([&] { return stop.isDone(); }, "stop ends");

    EXPECT_FALSE(stop.value());
    EXPECT_TRUE(sessions->stops.isEmpty()) << "no delete for a lease that is no longer ours";
    EXPECT_EQ(listedIds(), QStringList{"s-1"});
    ASSERT_TRUE(coordinator.serverSession());
    EXPECT_EQ(coordinator.serverSession()->id, screenLease.id) << "the new holder keeps its lease";
}

TEST_F(SessionStopTest, StopMarksAreIgnoredForOtherAccountsAndDuringAReset)
{
    listSessions({listedSession("s-1")});
    model().markSessionStoppedForAccount("s-1", idp, "user-2");
    EXPECT_EQ(listedIds(), QStringList{"s-1"});
    // With a reset pending, even a mark for the right account changes nothing: the state is about
    // to be cleared as a whole.
    model().prepareForDataReset();
    model().markSessionStoppedForAccount("s-1", idp, "user-1");
    EXPECT_EQ(listedIds(), QStringList{"s-1"});
}

TEST_F(GamesViewModelTest, RecentsKeepTheTenNewestAndPersistThem)
{
    completeLoad();
    GamesViewModel &vm = model();
    // Eleven games, 0 to 10, are one more than the list holds, so 0 drops out and 10 is in front.
    // Playing 5 again moves it forward without a second entry, and the length stays at ten.
    for (int i = 0; i < 11; ++i)
        vm.markRecentlyPlayed(QString::number(i));
    vm.markRecentlyPlayed("5");
    EXPECT_EQ(vm.recentlyPlayedIds(), (QStringList{"5", "10", "9", "8", "7", "6", "4", "3", "2", "1"}));
    drainEvents();
    const auto stored = m_preferences->bytes(preferencekeys::recentlyPlayed);
    ASSERT_TRUE(stored);
    EXPECT_EQ(QJsonDocument::fromJson(*stored).array(), QJsonArray::fromStringList(vm.recentlyPlayedIds()));

    // From here on the model still changes in memory, but the stored list keeps 5 at its head.
    vm.prepareForDataReset();
    vm.markRecentlyPlayed("new");
    drainEvents();
    EXPECT_EQ(vm.recentlyPlayedIds().first(), "new");
    EXPECT_EQ(QJsonDocument::fromJson(*m_preferences->bytes(preferencekeys::recentlyPlayed)).array().first(), "5")
        << "nothing is stored while persistence is off";
}

TEST_F(GamesViewModelTest, PreferenceWritesFollowTheCacheGeneration)
{
    completeLoad();
    GamesViewModel &vm = model();
    vm.toggleFavorite("1");
    vm.setPreferredStore("1", "1b");
    // The favourite and the store choice are both set in memory, with their writes still queued.
    // The clear voids both writes and keeps both values, so the memory and the stored state differ
    // until the next change.
    vm.clearCaches();
    drainEvents();
    EXPECT_EQ(vm.favoriteIds(), QSet<QString>{"1"});
    EXPECT_FALSE(m_preferences->contains(preferencekeys::favoriteIds)) << "asked for before the clear";
    EXPECT_FALSE(m_preferences->contains(preferencekeys::preferredStores));

    // Game 1 is still a favourite in memory, so toggling it takes it out, and the write holds just
    // game 2.
    vm.toggleFavorite("2");
    vm.toggleFavorite("1");
    vm.setPreferredStore("1", "1a");
    // A game has one stored choice, and the later call replaces the earlier one.
    vm.setPreferredStore("1", "1b");
    vm.setPreferredStore("2", "2a");
    drainEvents();
    EXPECT_EQ(QJsonDocument::fromJson(*m_preferences->bytes(preferencekeys::favoriteIds)).array(), QJsonArray{"2"});
    EXPECT_EQ(QJsonDocument::fromJson(*m_preferences->bytes(preferencekeys::preferredStores)).object(),
              (QJsonObject{{"1", "1b"}, {"2", "2a"}}));
}

TEST_F(GamesViewModelTest, PreferredVariantMovesTheChosenOneToTheFront)
{
    // No load is needed: the choice depends on the ids given and not on the lists the model holds.
    GamesViewModel &vm = model();
    const GameInfo three = game("g", "G", {variant("a", "STEAM"), variant("b", "EPIC"), variant("c", "GOG")});
    EXPECT_EQ(vm.preferredStoreId(three), "a") << "the first variant without a choice";
    EXPECT_FALSE(vm.preferredStoreId(game("empty", "E")));
    vm.setPreferredStore("g", "c");
    QStringList order;
    for (const GameVariant &v : vm.preferredVariant(three).variants)
        order.append(v.id);
    // The chosen variant is moved and the others keep their order: a, b, c becomes c, a, b.
    EXPECT_EQ(order, (QStringList{"c", "a", "b"}));
    vm.setPreferredStore("g", "gone");
    // A choice that matches no variant changes nothing in the game, yet the stored id is still
    // reported. Callers must not assume that the id names a variant of the game.
    EXPECT_EQ(vm.preferredVariant(three), three);
    EXPECT_EQ(vm.preferredStoreId(three), "gone") << "the stored id as it is";
}

TEST_F(GamesViewModelTest, ClearAllStateEmptiesExactlyTheLoadedStateAndStoresNothing)
{
    completeLoad();
    GamesViewModel &vm = model();
    vm.toggleFavorite("1");
    vm.markRecentlyPlayed("2");
    StreamSettings settings = vm.streamSettings();
    settings.resolution = "1280x720";
    vm.setStreamSettings(settings);
    // The writes for these changes land first, so that what is removed below was really stored.
    drainEvents();
    const qint64 cacheGeneration = vm.cacheGeneration();
    const qint64 loadGeneration = vm.loadGeneration();

    // Comes before clearAllState and does two things for it: it raises both counters, which makes
    // running work stale, and it turns persistence off. Without that, clearing could write the
    // emptied values over the user's data.
    vm.prepareForDataReset();
    EXPECT_EQ(vm.cacheGeneration(), cacheGeneration + 1);
    EXPECT_EQ(vm.loadGeneration(), loadGeneration + 1);
    EXPECT_FALSE(vm.persistenceEnabled());
    // The key is removed by hand, so if clearing the model wrote its empty favourites back, the
    // key would reappear and the last check would fail.
    m_preferences->remove(preferencekeys::favoriteIds);
    vm.clearAllState();
    drainEvents();
    EXPECT_EQ(vm.cacheGeneration(), cacheGeneration + 1) << "no counter moves";
    EXPECT_TRUE(vm.mainGames().isEmpty());
    EXPECT_TRUE(vm.libraryGames().isEmpty());
    EXPECT_TRUE(vm.favoriteIds().isEmpty());
    EXPECT_TRUE(vm.recentlyPlayedIds().isEmpty());
    // The resolution changed above is gone. The defaults are compared in normalized form, the form
    // in which the model holds its settings.
    EXPECT_EQ(vm.streamSettings(), StreamSettings().normalized());
    EXPECT_EQ(vm.catalogLoadPhase(), DatasetLoadPhase::idle());
    EXPECT_EQ(vm.libraryLoadPhase(), DatasetLoadPhase::idle());
    EXPECT_FALSE(vm.currentAccountScope());
    EXPECT_FALSE(vm.hasCompletedInitialLoad());
    EXPECT_FALSE(m_preferences->contains(preferencekeys::favoriteIds)) << "the defaults are not written back";
}

TEST_F(GamesViewModelTest, SignOutKeepsTheDataButForgetsTheAccount)
{
    completeLoad();
    GamesViewModel &vm = model();
    vm.toggleFavorite("1");
    const qint64 cacheGeneration = vm.cacheGeneration();
    // The favourite's write is still queued at this point. Signing out does not raise the cache
    // generation, so the write stays valid, in contrast to clearing the caches.
    vm.resetForSignOut();
    drainEvents();
    EXPECT_FALSE(vm.currentAccountScope());
    EXPECT_EQ(vm.cacheGeneration(), cacheGeneration);
    EXPECT_FALSE(vm.mainGames().isEmpty());
    EXPECT_TRUE(m_preferences->contains(preferencekeys::favoriteIds)) << "a pending write still lands";
}

TEST_F(GamesViewModelTest, LibraryContextNeverHandsOneUsersTokenToAnother)
{
    completeLoad();
    // The context is bound to the user signed in now and outlives later changes of session. Its
    // callbacks compare that user with the one signed in at the time they are called.
    std::optional<games::LibraryAccountContext> context = model().makeLibraryAccountContext(&account);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->userId, "user-1");
    EXPECT_EQ(runSync(context->resolveToken(std::nullopt)), "token-1");

    account.signIn(idp, "user-1");
    EXPECT_TRUE(context->userIsCurrent()) << "the same user in a new session";

    const int requestsBefore = account.tokens.calls();
    // The user id is the same under another provider, and the context still refuses: both parts
    // make up the identity.
    account.signIn(QStringLiteral("idp-two"), "user-1");
    EXPECT_FALSE(context->userIsCurrent());
    EXPECT_THROW(runSync(context->resolveToken(std::nullopt)), CancellationError);
    EXPECT_EQ(account.tokens.calls(), requestsBefore) << "no token asked for the other account";

    // A switch while the token is being renewed drops the token too.
    account.signIn(idp, "user-1");
    account.refreshedTokens = Gates<QString>{};
    // The renewal is asked for as user-1 and then held at the gate. When the token arrives the
    // account belongs to user-2, so it must be thrown away; the check before the request is not
    // enough.
    Started<QString> renewal(context->resolveToken(QStringLiteral("rejected")));
    drainEvents();
    account.signIn(idp, "user-2");
    account.refreshedTokens.reply("user-2-token");
    waitFor([&] { return renewal.isDone(); }, "renewal ends");
    EXPECT_THROW(renewal.rethrow(), CancellationError);

    account.current.reset();
    // Nobody signed in is reported as a missing session, while a different user is reported as a
    // cancellation.
    EXPECT_THROW(runSync(context->resolveToken(std::nullopt)), AuthError);
    EXPECT_FALSE(model().makeLibraryAccountContext(&account));
}

TEST_F(GamesViewModelTest, FreshStatusKeepsTheCallersDescriptionAndTakesTheServicesVariants)
{
    // The held and fresh records disagree in nearly each field, so the result shows which side
    // wins. The list of variants, their order, ownership and status follow the service; title,
    // artwork, store and app id of a known variant stay as the caller had them.
    GameInfo held = game("1", "Alpha", {variant("keep", "STEAM", false, std::nullopt, QString("app-held")),
                                        variant("dropped", "EPIC")});
    held.isInLibrary = true;
    held.boxArtUrl = "held-art";
    GameVariant freshKeep = variant("keep", "XBOX", true, std::nullopt, QString("app-fresh"));
    freshKeep.libraryStatus = "MANUAL";
    freshKeep.isInstalled = true;
    GameVariant added = variant("added", "GOG", true);
    added.storeUrl = "store-url";
    GameInfo fresh = game("1", "alpha (service)", {added, freshKeep});
    fresh.isInLibrary = false;
    fresh.boxArtUrl = "fresh-art";
    fresh.playType = GamePlayType::installToPlay;

    const GameInfo merged = GamesViewModel::mergingVariantStatus(held, fresh);
    EXPECT_EQ(merged.title, "Alpha");
    EXPECT_EQ(merged.boxArtUrl, "held-art");
    EXPECT_FALSE(merged.isInLibrary);
    EXPECT_EQ(merged.playType, GamePlayType::installToPlay);
    // "dropped" is missing from the fresh record and goes away; "added" is new and comes first, as
    // in the fresh list.
    ASSERT_EQ(merged.variants.size(), 2);
    EXPECT_EQ(merged.variants[0], added) << "a new variant comes with every fresh field";
    EXPECT_EQ(merged.variants[1].appStore, "STEAM");
    EXPECT_EQ(merged.variants[1].appId, "app-held");
    EXPECT_TRUE(merged.variants[1].isOwned);
    EXPECT_EQ(merged.variants[1].libraryStatus, "MANUAL");
    EXPECT_EQ(merged.variants[1].isInstalled, true);
}

TEST_F(GamesViewModelTest, StatusRefreshAsksNothingWhileAResetIsPending)
{
    completeLoad();
    model().prepareForDataReset();
    const int before = account.tokens.calls();
    // An empty result is returned before a token is asked for, so a pending reset causes no
    // traffic.
    EXPECT_FALSE(runSync(model().fetchVariantStatus(catalogReply().first(), &account)));
    EXPECT_EQ(account.tokens.calls(), before);
}

class OwnershipTest : public GamesViewModelTest
{
protected:
    OwnershipTest()
    {
        // Updates are limited to built-in accounts. Renewals are answered at once, so a test can
        // script a rejection without having to drive the renewal too.
        account.signIn(builtInIdp, QStringLiteral("user-1"));
        account.refreshedTokens.answerAlways(QStringLiteral("token-2"));
    }
    // Returns a copy of the game as the model lists it now, so calling it again after an update
    // shows whether the catalog list has followed.
    GameInfo catalogGame(const QString &id)
    {
        for (const GameInfo &g : model().mainGames())
            if (g.id == id)
                return g;
        ADD_FAILURE() << "no catalog game " << id.toStdString();
        return {};
    }
    QStringList cachedLibraryIds()
    {
        QStringList ids;
        // Reads the stored library back under the built-in account's scope. The fixture's scope()
        // names the partner account and would find another entry.
        const QJsonArray cached =
            runSync(m_store->loadLibraryGames(accountScopeIdentifier(builtInIdp, QStringLiteral("user-1"))));
        for (const QJsonValue &value : cached)
            ids.append(value.toObject().value("id").toString());
        return ids;
    }
};

TEST_F(OwnershipTest, AMarkRetriesOnceAfterARejectedTokenAndUpdatesListsAndCache)
{
    completeLoad();
    GameInfo fresh = game("2", "Beta (service)", {variant("2a", "STEAM", true)});
    fresh.isInLibrary = true;
    catalog->appData = fresh;
    // The mutation's answer has to name the game that was meant, here id 2. Left unset, the fake
    // would answer with the variant id 2a.
    catalog->changedAppId = "2";
    // One scripted rejection: the first attempt fails with token-1, the renewal gives token-2, and
    // the second attempt succeeds.
    catalog->ownershipFailures.push_back(std::make_exception_ptr(GamesError::unauthorized()));

    const GameInfo result = runSync(model().setVariantOwnership(catalogGame("2"), "2a", true, &account));
    EXPECT_EQ(result.title, "Beta") << "the caller's description stays";
    EXPECT_EQ(catalog->ownershipTokens, (QStringList{"token-1", "token-2"}));
    EXPECT_EQ(account.rejected, QStringList{"token-1"});
    EXPECT_EQ(idsOf(model().libraryGames()), (QStringList{"1", "9", "2"})) << "appended at the end";
    EXPECT_TRUE(catalogGame("2").variants.first().isOwned) << "the catalog list follows";
    EXPECT_EQ(cachedLibraryIds(), (QStringList{"1", "9", "2"}));
    EXPECT_FALSE(model().isUpdatingGameOwnership());
    EXPECT_TRUE(model().canUpdateOwnership());

    // Leaving the library removes it; a second rejection in a row is reported as it is.
    fresh.isInLibrary = false;
    fresh.variants.first().isOwned = false;
    catalog->appData = fresh;
    GameInfo marked = catalogGame("2");
    // An ownership that was marked by hand can be taken back. Without this status the request is
    // refused, as the next test shows for the same variant.
    marked.variants.first().libraryStatus = "manual";
    runSync(model().setVariantOwnership(marked, "2a", false, &account));
    EXPECT_EQ(idsOf(model().libraryGames()), (QStringList{"1", "9"}));
    EXPECT_EQ(cachedLibraryIds(), (QStringList{"1", "9"}));

    // Two rejections in a row: the first leads to the renewal and the second goes to the caller,
    // so a service that keeps refusing cannot cause endless attempts.
    catalog->ownershipFailures = {std::make_exception_ptr(GamesError::unauthorized()),
                                  std::make_exception_ptr(GamesError::unauthorized())};
    try {
        runSync(model().setVariantOwnership(catalogGame("2"), "2a", true, &account));
        ADD_FAILURE() << "expected the rejection";
    } catch (const GamesError &error) {
        EXPECT_EQ(error.kind(), GamesError::Kind::unauthorized);
    }
    EXPECT_FALSE(model().isUpdatingGameOwnership());
}

TEST_F(OwnershipTest, RefusedOrUnconfirmedUpdatesFailWithTheOwnershipError)
{
    completeLoad();
    GameInfo fresh = game("2", "Beta", {variant("2a", "STEAM", false)});
    catalog->appData = fresh;
    // Runs an update that must fail and checks the kind of error. It also checks that the updating
    // flag is down again, since a flag left up after a failure would block later updates.
    const auto failsWithOwnershipError = [&](const char *what, QString variantId, bool owned) {
        try {
            runSync(model().setVariantOwnership(catalogGame("2"), variantId, owned, &account));
            ADD_FAILURE() << what << ": no error";
        } catch (const GamesError &error) {
            EXPECT_EQ(error.kind(), GamesError::Kind::fetchFailed) << what;
        }
        EXPECT_FALSE(model().isUpdatingGameOwnership()) << what;
    };

    // The first two requests are refused on what the model knows already: the game has no such
    // variant, and 2a was not marked by hand.
    failsWithOwnershipError("unknown variant", "nope", true);
    failsWithOwnershipError("store ownership cannot be taken back", "2a", false);
    EXPECT_TRUE(catalog->ownershipTokens.isEmpty()) << "no mutation for a refused request";

    catalog->changedAppId = "another-app";
    failsWithOwnershipError("the mutation changed another app", "2a", true);
    EXPECT_EQ(catalog->appDataCalls, 0) << "no status refresh after a wrong app";

    // The mutation now names the right game, but the fresh record says that 2a is not owned. The
    // update counts as failed although the request went through, because success is judged by what
    // the service reports afterwards.
    catalog->changedAppId = "2";
    failsWithOwnershipError("the service still reports it unowned", "2a", true);
    EXPECT_EQ(cachedLibraryIds(), (QStringList{"1", "9"})) << "the refreshed state is still written";
}

TEST_F(OwnershipTest, OnlyTheServicesOwnAccountsMayUpdate)
{
    // Undoes the built-in sign-in of this fixture before the model loads, so the whole load
    // belongs to a partner account.
    account.signIn(idp, QStringLiteral("user-1"));
    completeLoad();
    EXPECT_THROW(runSync(model().setVariantOwnership(catalogGame("2"), "2a", true, &account)), GamesError);
    EXPECT_TRUE(catalog->ownershipTokens.isEmpty());
}

TEST_F(OwnershipTest, AResetOfTheStoredGFNDataMidUpdateEndsItAsStaleAndWritesNothing)
{
    completeLoad();
    GameInfo fresh = game("2", "Beta", {variant("2a", "STEAM", true)});
    fresh.isInLibrary = true;
    catalog->appData = fresh;
    catalog->changedAppId = "2";
    // Holds the update at its first token, after it has begun and before it has asked the service
    // to change something.
    account.tokens = Gates<QString>{};

    Started<GameInfo> update(model().setVariantOwnership(catalogGame("2"), "2a", true, &account));
    waitFor([&] { return account.tokens.waiting() == 1; }, "token asked");
    // The store's GFN data goes while the view model still holds its own generation.
    (void)runSync(m_store->resetProviderData(CloudGamingProvider::riRodavNow));
    // The standing answer is set before the reply, so that a token request made as soon as this
    // one is answered does not wait. The reply then settles the one request already in the queue.
    account.tokens.answerAlways(QStringLiteral("token-1"));
    account.tokens.reply(QStringLiteral("token-1"));
    waitFor([&] { return update.isDone(); }, "update ends");

    try {
        update.rethrow();
        ADD_FAILURE() << "update succeeded";
    } catch (const PersistenceError &error) {
        EXPECT_EQ(error.kind(), PersistenceError::Kind::staleOwnershipCacheGeneration);
    }
    EXPECT_EQ(catalog->ownershipTokens, QStringList{"token-1"}) << "the service was asked";
    EXPECT_EQ(cachedLibraryIds(), (QStringList{"1", "9"})) << "the library file keeps what the load wrote";
    EXPECT_EQ(idsOf(model().libraryGames()), (QStringList{"1", "9"})) << "nothing published";
    // The service accepted the change, but neither the library nor the catalog shows it. The store
    // refused the write as outdated, and the lists follow the store.
    EXPECT_FALSE(catalogGame("2").variants.first().isOwned);
    EXPECT_FALSE(model().isUpdatingGameOwnership());
}

} // namespace
