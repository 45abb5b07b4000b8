/*
 * Drives the store and library actions of a GamesViewModel against fakes for the account, catalog,
 * sessions, membership, refresh coordinator and store connections. The fixture completes a
 * start-up load first, so a test begins with one owned game and no scripted catalog replies. An
 * action leaves a recorded request in a fake, and the test then plays the other side by calling
 * the stored completion or by running the importer that a started run carries. Replies must be
 * scripted before an import is run to its end, or supplied while it is suspended.
 */
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/PersistenceError.h"
#include "tests/gfn/games/GamesTestSupport.h"
#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/support/TaskTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

const QString idp = QStringLiteral("idp-one");

QList<GameInfo> catalogReply()
{
    return {game("1", "Alpha", {variant("1a", "STEAM")}), game("2", "Beta", {variant("2a", "EPIC")})};
}

GameInfo owned(QString id, QString title, QString variantId)
{
    // The variant is always a STEAM one, so owned("2", "beta", "2a") disagrees with the catalog,
    // which lists 2a under EPIC.
    GameInfo g = game(std::move(id), std::move(title), {variant(std::move(variantId), "STEAM", true)});
    g.isInLibrary = true;
    return g;
}

// The values are positional: the second says whether the store is connected, the third whether it
// needs reconnecting, and the last whether it can sync.
games::StoreAccount steam(bool supportsSync = true)
{
    return {QStringLiteral("STEAM"), true, false, true, supportsSync};
}

// The view model after a completed start-up, with a library of one game.
class StoreActionsTest : public ::testing::Test
{
protected:
    StoreActionsTest()
    {
        m_store = memoryStore(std::make_shared<InMemoryPreferencesStore>(), m_cacheFolder.path());
        account.signIn(idp, QStringLiteral("user-1"));
        account.tokens.answerAlways(QStringLiteral("token-1"));

        GamesViewModelServices services;
        services.gamesClient = catalog;
        services.cloudMatchClient = sessions;
        services.membershipClient = membership;
        services.persistence = m_store;
        services.libraryRefreshCoordinator = refresh;
        services.storeConnections = stores;
        services.configuration = {QStringLiteral("built-in"), QStringLiteral("https://default.example")};
        services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
        services.screenMaximumFramesPerSecond = [] { return 60; };
        model = std::make_unique<GamesViewModel>(std::move(services));

        // With no server identifier to be had, the import later asks for the catalog under
        // "GFN-PC". These answers must be in place before runSync drives the load.
        membership->serverIds.answerAlways(std::nullopt);
        catalog->catalog.answerAlways(catalogReply());
        catalog->library.answerAlways({owned("1", "Alpha", "1a")});
        sessions->replies.answerAlways({});
        // The start-up load has to complete even though the subscription request fails, because
        // runSync rethrows what its task throws.
        membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        runSync(model->loadInitialData(&account));
        // Fresh objects drop the standing answers and the call counts of the start-up. From here a
        // request waits until the test replies to it, and the recorded tokens belong to the test
        // alone.
        catalog->catalog = {};
        catalog->library = {};
        catalog->libraryTokens.clear();
    }

    ~StoreActionsTest() override
    {
        // The view model goes while the account and the fakes still exist, and the event loop then
        // runs whatever was left queued.
        model.reset();
        drainEvents();
    }

    // Runs the last started run's importer to its end.
    games::LibraryImportResult import()
    {
        EXPECT_FALSE(refresh->starts.isEmpty());
        // The importer of one run can be called again, which several tests do. A failed import is
        // rethrown from here, and the EXPECT_THROW checks rely on that.
        return runSync(refresh->starts.last().importLibrary());
    }

    // The view model gets this by address, so it is the first member and is destroyed last.
    FakeAccount account;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
    std::shared_ptr<FakeMembership> membership = std::make_shared<FakeMembership>();
    std::shared_ptr<FakeRefreshCoordinator> refresh = std::make_shared<FakeRefreshCoordinator>();
    std::shared_ptr<FakeStoreConnections> stores = std::make_shared<FakeStoreConnections>();
    // Declared before the store that uses its path, so the folder is removed only after the
    // fixture has released the store.
    QTemporaryDir m_cacheFolder;
    std::shared_ptr<AppPersistenceStore> m_store;
    std::unique_ptr<GamesViewModel> model;
};

TEST_F(StoreActionsTest, ActionsStartNothingWhileTheirGatesAreShut)
{
    struct Gate
    {
        const char *name;
        std::function<void()> shut;
        std::function<void()> open;
    };
    // Each gate is shut alone and opened again before the next, so a failure names the one
    // condition that let an action through.
    const std::vector<Gate> gates{
        {"signed out", [&] { account.current.reset(); }, [&] { account.signIn(idp, "user-1"); }},
        {"store flow busy", [&] { stores->busy = true; }, [&] { stores->busy = false; }},
        {"run active", [&] { refresh->active = true; }, [&] { refresh->active = false; }},
        {"ownership update", [&] { model->setUpdatingGameOwnership(true); },
         [&] { model->setUpdatingGameOwnership(false); }},
    };
    // Resync looks its store up in this list. Without the entry it would be refused for being
    // unlisted, and the gates would go untested.
    stores->list = {steam()};
    for (const Gate &gate : gates) {
        gate.shut();
        model->connectStore(steam(), &account);
        model->disconnectStore(steam(), &account);
        model->resyncStore("STEAM", &account);
        model->startLibraryRefresh(&account, std::nullopt, std::nullopt);
        EXPECT_TRUE(stores->links.isEmpty()) << gate.name;
        EXPECT_TRUE(stores->unlinks.isEmpty()) << gate.name;
        EXPECT_TRUE(refresh->starts.isEmpty()) << gate.name;
        gate.open();
    }
    // With the gates open the same call goes through, which shows that it was the gates that held
    // it back. The run has no provider codes at all, unlike the empty set that an import-only run
    // carries.
    const qint64 before = model->loadGeneration();
    model->startLibraryRefresh(&account, std::nullopt, std::nullopt);
    ASSERT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(refresh->starts[0].userId, "user-1");
    EXPECT_FALSE(refresh->starts[0].providerCodes);
    EXPECT_EQ(model->loadGeneration(), before + 1) << "a run makes every running load stale";
    EXPECT_EQ(model->currentAccountScope(), accountScopeIdentifier(idp, "user-1"));
}

TEST_F(StoreActionsTest, ConfirmedLinksAndUnlinksStartTheirRuns)
{
    model->connectStore(steam(), &account);
    ASSERT_EQ(stores->links.size(), 1);
    ASSERT_TRUE(stores->lastContext);
    EXPECT_EQ(stores->lastContext->userId, "user-1");
    EXPECT_TRUE(stores->lastContext->userIsCurrent());
    // The second part of a recorded link is its completion, and calling it stands for the store
    // confirming. Until then no run has started.
    stores->links[0].second(steam());
    ASSERT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(refresh->starts[0].providerCodes, games::StoreCodes{"STEAM"});
    EXPECT_FALSE(refresh->starts[0].retryProviderCodes);

    // A store that cannot sync: the run only imports the library.
    stores->links[0].second(steam(false));
    ASSERT_EQ(refresh->starts.size(), 2);
    // The comparison holds only for a set that is present and empty. An absent one, as a plain
    // refresh sends, would fail here.
    EXPECT_EQ(refresh->starts[1].providerCodes, games::StoreCodes());

    model->disconnectStore(steam(), &account);
    ASSERT_EQ(stores->unlinks.size(), 1);
    stores->unlinks[0].second(steam());
    ASSERT_EQ(refresh->starts.size(), 3);
    // The set is empty although this store can sync: once a store is unlinked, the run only
    // imports the library.
    EXPECT_EQ(refresh->starts[2].providerCodes, games::StoreCodes());

    // The account changed while the link was being confirmed: no run.
    model->connectStore(steam(), &account);
    // The sign-in falls between the request and its completion, so the check has to happen when
    // the completion runs, not when connectStore is called.
    account.signIn("idp-two", "user-2");
    stores->links.last().second(steam());
    EXPECT_EQ(refresh->starts.size(), 3);
}

TEST_F(StoreActionsTest, ResyncAndRetryPickTheirStores)
{
    stores->list = {steam(), {"EPIC", true, true, true, true}, {"GOG", false, false, true, true}};
    for (const char *code : {"EPIC", "GOG", "UNKNOWN"})
        model->resyncStore(code, &account);
    EXPECT_TRUE(refresh->starts.isEmpty()) << "needs reconnecting, not connected, not listed";
    model->resyncStore("STEAM", &account);
    ASSERT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(refresh->starts[0].providerCodes, games::StoreCodes{"STEAM"});

    // A retry takes its stores from the coordinator's failed set and not from the connection list,
    // so EPIC is accepted here although a resync of it was refused above. The codes travel as
    // retryProviderCodes, and providerCodes stays absent.
    refresh->failed = {"EPIC"};
    model->retryFailedProviderSyncs(&account);
    ASSERT_EQ(refresh->starts.size(), 2);
    EXPECT_EQ(refresh->starts[1].retryProviderCodes, games::StoreCodes{"EPIC"});
    EXPECT_FALSE(refresh->starts[1].providerCodes);

    refresh->failed = {};
    // With no failed store, this flag alone is enough to start a retry, which then carries an
    // empty set. Once it is cleared too, the last call starts nothing and the count stays at 3.
    refresh->finalFailed = true;
    model->retryFailedProviderSyncs(&account);
    ASSERT_EQ(refresh->starts.size(), 3);
    EXPECT_EQ(refresh->starts[2].retryProviderCodes, games::StoreCodes());

    refresh->finalFailed = false;
    model->retryFailedProviderSyncs(&account);
    EXPECT_EQ(refresh->starts.size(), 3);
}

TEST_F(StoreActionsTest, ImportMergesStoresAndReportsTheChange)
{
    model->startLibraryRefresh(&account, std::nullopt, std::nullopt);
    catalog->catalog.answerAlways(catalogReply());
    // The library goes from {1} to {2, 7}, so 2 and 7 count as added and 1 as removed. Game 2
    // arrives as "beta" but is shown under the catalog's title "Beta". Game 7 is not in the
    // catalog and is kept all the same.
    catalog->library.answerAlways({owned("2", "beta", "2a"), owned("7", "Seven", "7a")});
    const games::LibraryImportResult result = import();
    EXPECT_EQ(result.finalGameCount, 2);
    EXPECT_EQ(result.addedGameIDs, (std::set<QString>{"2", "7"}));
    EXPECT_EQ(result.removedGameIDs, std::set<QString>{"1"});
    EXPECT_EQ(idsOf(model->libraryGames()), (QStringList{"2", "7"}));
    EXPECT_EQ(model->libraryGames()[0].title, "Beta");
    // The import also updates the ownership marks of the main list: game 2 gains its mark and game
    // 1 loses the one it had.
    EXPECT_TRUE(model->mainGames()[1].isInLibrary);
    EXPECT_FALSE(model->mainGames()[0].isInLibrary);
    EXPECT_EQ(model->libraryLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_FALSE(model->libraryWarning());
    EXPECT_EQ(catalog->catalogVpcIds.last(), QString("GFN-PC")) << "without a known identifier";

    // The import is saved as well, under the scope made from the provider and the user.
    const QJsonArray stored = runSync(m_store->loadLibraryGames(accountScopeIdentifier(idp, "user-1")));
    EXPECT_EQ(stored.size(), 2);
    // Nothing changed: same count, nothing added or removed.
    const games::LibraryImportResult again = import();
    EXPECT_EQ(again.finalGameCount, 2);
    EXPECT_TRUE(again.addedGameIDs.empty());
    EXPECT_TRUE(again.removedGameIDs.empty());
}

TEST_F(StoreActionsTest, ImportRenewsARejectedTokenOnce)
{
    model->startLibraryRefresh(&account, std::nullopt, std::nullopt);
    account.refreshedTokens.answerAlways(QStringLiteral("token-2"));
    Started<games::LibraryImportResult> first(refresh->starts.last().importLibrary());
    // Both requests of the first attempt are already waiting. The refused library makes the
    // importer report token-1 as rejected, and draining the events lets it ask again with token-2.
    // The two replies after that answer the second attempt, so they must not be given earlier.
    catalog->library.fail(std::make_exception_ptr(GamesError::unauthorized()));
    catalog->catalog.reply(catalogReply());
    drainEvents();
    EXPECT_EQ(account.rejected, QStringList{"token-1"});
    catalog->library.reply({owned("1", "Alpha", "1a")});
    catalog->catalog.fail(std::make_exception_ptr(GamesError::unauthorized()));
    // The wait is bounded, so an import that never finishes fails the test instead of hanging it.
    ASSERT_TRUE(processEventsUntil([&] { return first.isDone(); }, std::chrono::seconds(5)));
    EXPECT_EQ(catalog->libraryTokens, (QStringList{"token-1", "token-2"}));
    EXPECT_EQ(account.rejected.size(), 1) << "an unauthorized catalog after the retry is a failed catalog";
    // The library itself arrived, so the phase is loaded and the refused catalog shows only as a
    // warning.
    EXPECT_EQ(model->libraryWarning(), QStringLiteral("Games authentication was rejected."));
    EXPECT_EQ(model->libraryLoadPhase(), DatasetLoadPhase::loaded());

    // A library rejected twice fails the import, and the shown library stays.
    catalog->catalog.answerAlways(catalogReply());
    catalog->library.failAlways(std::make_exception_ptr(GamesError::unauthorized()));
    EXPECT_THROW(import(), GamesError);
    EXPECT_EQ(idsOf(model->libraryGames()), QStringList{"1"});
    EXPECT_EQ(model->libraryWarning(), QStringLiteral("Games authentication was rejected."));
}

TEST_F(StoreActionsTest, StaleImportsApplyNothing)
{
    model->startLibraryRefresh(&account, std::nullopt, std::nullopt);
    const QList<GameInfo> before = model->libraryGames();

    // Another account signs in while the import waits: it applies nothing and gives back the
    // phase it replaced, so the library does not spin until the next start-up.
    Started<games::LibraryImportResult> accountRace(refresh->starts.last().importLibrary());
    // The phase turns to loading as soon as the importer starts, before either reply is there.
    EXPECT_TRUE(model->libraryLoadPhase().isLoading());
    account.signIn("idp-two", "user-2");
    // Both replies are valid and do arrive, so the change of account is the only reason to drop
    // game 9.
    catalog->library.reply({owned("9", "Nine", "9a")});
    catalog->catalog.reply(catalogReply());
    ASSERT_TRUE(processEventsUntil([&] { return accountRace.isDone(); }, std::chrono::seconds(5)));
    EXPECT_THROW(accountRace.rethrow(), CancellationError);
    EXPECT_EQ(model->libraryGames(), before);
    EXPECT_EQ(model->libraryLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_THROW(import(), CancellationError) << "refused at once for another account";

    // The caches are cleared while an import runs: nothing of it is applied afterwards.
    account.signIn(idp, "user-1");
    // The importer of the earlier run is accepted again, since the account it was started for is
    // back.
    Started<games::LibraryImportResult> clearingRace(refresh->starts.last().importLibrary());
    // The account stays the same this time, so the cancellation comes from the clearing alone. The
    // games already shown stay in place.
    model->clearCaches();
    catalog->library.reply({owned("9", "Nine", "9a")});
    catalog->catalog.reply(catalogReply());
    ASSERT_TRUE(processEventsUntil([&] { return clearingRace.isDone(); }, std::chrono::seconds(5)));
    EXPECT_THROW(clearingRace.rethrow(), CancellationError);
    EXPECT_EQ(model->libraryGames(), before);
    EXPECT_FALSE(model->libraryWarning());
}

TEST_F(StoreActionsTest, TheImporterOverrideReplacesTheBuiltInImport)
{
    // The override is read when the importer runs, so a fresh view model carries it.
    GamesViewModelServices services;
    services.gamesClient = catalog;
    services.libraryRefreshCoordinator = refresh;
    services.storeConnections = stores;
    services.persistence = m_store;
    services.libraryRefreshImporterOverride = []() -> QCoro::Task<games::LibraryImportResult> {
        // The faked library is empty, so a count of 42 can only come from the override.
        co_return games::LibraryImportResult{42, {}, {}};
    };
    // The override replaces the import only. The start-up load still asks the fakes and needs
    // these answers.
    sessions->replies.answerAlways({});
    catalog->catalog.answerAlways({});
    catalog->library.answerAlways({});
    services.cloudMatchClient = sessions;
    services.membershipClient = membership;
    GamesViewModel overridden(std::move(services));
    runSync(overridden.loadInitialData(&account));
    overridden.startLibraryRefresh(&account, std::nullopt, std::nullopt);
    EXPECT_EQ(runSync(refresh->starts.last().importLibrary()).finalGameCount, 42);
    EXPECT_EQ(catalog->library.calls(), 1) << "only the start-up load asked for the library";
}

} // namespace
