/*
 * Drives the provider coordinator against an in-memory selection store, from start-up through
 * selection, saving, credential changes and capabilities to the background token refresh. The
 * fixture owns the store and each test builds its coordinator on top, either ready at once or
 * still having to load. Gates in the store hold loads and saves open, so a test can act in between
 * and release them in an order of its choosing. Saves carry rising generation numbers, and these
 * decide which of several overlapping saves counts.
 */
#include "FakeProviderSelectionStore.h"

#include "VeltranaPhone/coordination/BackgroundTokenRefresh.h"
#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/GFNCapabilityAdapter.h"
#include "tests/support/TaskTesting.h"

#include "SignalCounter.h"
#include <gtest/gtest.h>

#include <memory>

namespace veltrana {
namespace {

using testing::FakeProviderSelectionStore;
using testing::runSync;
using testing::Started;
using Phase = CloudGamingProviderStartupPhase;
constexpr auto gfn = CloudGamingProvider::riRodavNow;
constexpr auto xbox = CloudGamingProvider::xboxCloudGaming;

// The store belongs to the fixture, so it outlives the coordinators that tests keep as locals, and
// also any save still suspended when a coordinator goes. Tests that need a fresh store reset its
// contents in place.
class ProviderCoordinatorTest : public ::testing::Test
{
protected:
    // With the defaults the coordinator has no selection and must load it through initialize();
    // passing ready as true skips the load. The callback counts clean-ups in the fixture, so one
    // counter covers each coordinator a test makes.
    std::unique_ptr<CloudGamingProviderCoordinator> make(OptionalCloudGamingProvider initial = std::nullopt,
                                                         bool ready = false,
                                                         std::vector<const CloudGamingCapabilityProviding *> providers = {})
    {
        return std::make_unique<CloudGamingProviderCoordinator>(store, providers, initial, ready,
                                                                [this] { ++memoryWarnings; });
    }

    FakeProviderSelectionStore store;
    int memoryWarnings = 0;
};

TEST_F(ProviderCoordinatorTest, StartupLoadsOnceAndReleasesEveryWaiterInOrder)
{
    store.stored = xbox;
    store.hasStored = true;
    // Set before initialize(), because the store looks for the gate at the moment a load begins.
    store.loadGate.emplace();
    auto coordinator = make();
    testing::SignalCounter phaseChanges(coordinator.get(), &CloudGamingProviderCoordinator::startupPhaseChanged);

    std::vector<int> released;
    // A coroutine lambda reaches its captures through the closure object, so waiter must outlive
    // the three tasks started from it.
    auto waiter = [&](int n) -> QCoro::Task<> {
        co_await coordinator->initialize();
        released.push_back(n);
    };
    Started<void> first(waiter(1));
    Started<void> second(waiter(2));
    Started<void> third(waiter(3));
    EXPECT_EQ(coordinator->startupPhase(), Phase::restoringSelection);
    EXPECT_FALSE(first.isDone() || second.isDone() || third.isDone());

    store.loadGate->setValue();
    // No event loop turn is needed: opening the gate resumes the load and its waiters before
    // setValue() returns.
    EXPECT_TRUE(first.isDone() && second.isDone() && third.isDone());
    // Parked callers go in arrival order as start-up finishes; the loading caller returns last.
    EXPECT_EQ(released, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(coordinator->startupPhase(), Phase::ready);
    EXPECT_EQ(coordinator->selectedProvider(), xbox);
    // One change into restoringSelection and one into ready.
    EXPECT_EQ(phaseChanges.count(), 2);

    runSync(coordinator->initialize());
    // The three waiting callers shared one load, and the call made after start-up asked the store
    // for nothing.
    EXPECT_EQ(store.loadCount, 1);
    EXPECT_EQ(store.hasStoredCount, 1);
}

TEST_F(ProviderCoordinatorTest, StoredChoiceDecidesTheFirstLaunchFlag)
{
    struct Case
    {
        const char *name;
        bool hasStored;
        OptionalCloudGamingProvider stored;
        bool firstLaunch;
    };
    // The middle row is the telling one: an empty selection that was stored is a choice of the
    // chooser, so only hasStored tells it from a first launch.
    const Case cases[] = {
        {"nothing stored", false, std::nullopt, true},
        {"chooser stored", true, std::nullopt, false},
        {"GFN stored", true, gfn, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each row starts from an empty store, so counts and generations do not carry over.
        store = {};
        store.hasStored = testCase.hasStored;
        store.stored = testCase.stored;
        auto coordinator = make();
        EXPECT_FALSE(coordinator->isReadyWithoutStoredSelection()); // not ready yet
        runSync(coordinator->initialize());
        EXPECT_EQ(coordinator->selectedProvider(), testCase.stored);
        EXPECT_EQ(coordinator->hasStoredSelection(), testCase.hasStored);
        EXPECT_EQ(coordinator->isReadyWithoutStoredSelection(), testCase.firstLaunch);
    }
}

TEST_F(ProviderCoordinatorTest, SelectionDuringTheLoadWinsOverTheLoadedValue)
{
    store.stored = xbox;
    store.hasStored = false; // contradicts the selection below; must be dropped too
    store.loadGate.emplace();
    auto coordinator = make();
    Started<void> startup(coordinator->initialize());

    // The load has begun but not been answered, so a selection made now races with it. The gate
    // holds reads only, so this save is written straight away.
    coordinator->selectProvider(gfn);
    store.loadGate->setValue();

    EXPECT_TRUE(startup.isDone());
    EXPECT_EQ(coordinator->startupPhase(), Phase::ready);
    EXPECT_EQ(coordinator->selectedProvider(), gfn);
    EXPECT_TRUE(coordinator->hasStoredSelection());
    EXPECT_EQ(store.stored, gfn);
}

TEST_F(ProviderCoordinatorTest, ReadyAtConstructionNeverTouchesTheStore)
{
    auto coordinator = make(xbox, true);
    runSync(coordinator->initialize());
    EXPECT_EQ(store.loadCount, 0);
    EXPECT_EQ(coordinator->selectedProvider(), xbox);
    // The fake store holds nothing, so this flag can come only from the values given at
    // construction.
    EXPECT_TRUE(coordinator->hasStoredSelection());
}

TEST_F(ProviderCoordinatorTest, SelectingSavesAndCleansUpOnlyWhenLeavingAService)
{
    auto coordinator = make(std::nullopt, true);
    testing::SignalCounter selectionChanges(coordinator.get(), &CloudGamingProviderCoordinator::selectedProviderChanged);

    coordinator->selectProvider(gfn); // from none: no clean-up
    EXPECT_EQ(memoryWarnings, 0);
    EXPECT_EQ(store.stored, gfn);
    EXPECT_EQ(selectionChanges.count(), 1);

    coordinator->selectProvider(gfn); // same, not forced: nothing at all
    EXPECT_EQ(store.saveAttempts.size(), 1u);
    EXPECT_EQ(selectionChanges.count(), 1);

    coordinator->selectProvider(gfn, true); // forced: saved again, no clean-up, no notification
    EXPECT_EQ(store.saveAttempts.size(), 2u);
    // Generation 2, not 3: the ignored repeat before it used up no number.
    EXPECT_EQ(store.saveAttempts.back().second, 2u);
    EXPECT_EQ(memoryWarnings, 0);
    EXPECT_EQ(selectionChanges.count(), 1);

    coordinator->selectProvider(xbox);
    EXPECT_EQ(memoryWarnings, 1);
    coordinator->selectProvider(std::nullopt); // leaving Xbox for the chooser
    EXPECT_EQ(memoryWarnings, 2);
    EXPECT_FALSE(coordinator->selectedProvider().has_value());
    EXPECT_TRUE(store.hasStored);
    EXPECT_FALSE(store.stored.has_value());
    // Four saves were made: GFN, GFN forced, Xbox and none. The forced one did not change the
    // selection, hence three notifications below.
    EXPECT_EQ(store.highestGeneration, 4u);
    EXPECT_EQ(selectionChanges.count(), 3);
}

TEST_F(ProviderCoordinatorTest, OnlyTheNewestSaveLandsWhateverOrderTheyFinishIn)
{
    auto coordinator = make(std::nullopt, true);
    store.holdSaves = true;
    coordinator->selectProvider(gfn);
    coordinator->selectProvider(xbox);
    ASSERT_EQ(store.heldSaves.size(), 2u);

    // Copies of a gate share one result, so setting the copy wakes the save that waits on the
    // original.
    auto first = store.heldSaves[0];
    auto second = store.heldSaves[1];
    second.setValue(); // the newer save lands first
    EXPECT_FALSE(coordinator->isPersistingSelection());
    // This save has generation 1 while the store already stands at 2, so it returns without
    // writing.
    first.setValue(); // the older one arrives late and is ignored
    EXPECT_EQ(store.stored, xbox);

    // The other way round: the cancelled older save must not clear the newer task's handle.
    coordinator->selectProvider(gfn);
    coordinator->selectProvider(std::nullopt);
    ASSERT_EQ(store.heldSaves.size(), 4u);
    // Generation 3 is above the 2 stored so far, so GFN is written for a moment. The coordinator
    // must still report a save in progress, because generation 4 is held.
    store.heldSaves[2].setValue();
    EXPECT_TRUE(coordinator->isPersistingSelection());
    store.heldSaves[3].setValue();
    EXPECT_FALSE(coordinator->isPersistingSelection());
    EXPECT_FALSE(store.stored.has_value());
}

TEST_F(ProviderCoordinatorTest, ASaveOutlivingTheCoordinatorStillWritesSafely)
{
    auto coordinator = make(std::nullopt, true);
    store.holdSaves = true;
    coordinator->selectProvider(xbox);
    // The save is suspended at its gate here. Once resumed it may use the store, which is still
    // alive, but nothing of the coordinator.
    coordinator.reset();
    store.heldSaves.front().setValue();
    EXPECT_EQ(store.stored, xbox);
}

TEST_F(ProviderCoordinatorTest, CredentialMutationsRunOneAtATime)
{
    auto coordinator = make(std::nullopt, true);
    testing::SignalCounter busy(coordinator.get(), &CloudGamingProviderCoordinator::isCredentialMutationInProgressChanged);

    // The ticket returned here is what ends the change later; while it is open, a further begin
    // gets nothing.
    const auto first = coordinator->beginCredentialMutation();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(coordinator->isCredentialMutationInProgress());
    EXPECT_FALSE(coordinator->beginCredentialMutation().has_value());

    coordinator->endCredentialMutation(*first);
    EXPECT_FALSE(coordinator->isCredentialMutationInProgress());
    coordinator->endCredentialMutation(*first); // repeated end: nothing
    // One signal for busy and one for idle. The refused begin and the repeated end sent none.
    EXPECT_EQ(busy.count(), 2);

    const auto second = coordinator->beginCredentialMutation();
    ASSERT_TRUE(second.has_value());
    // Rising generations are what let an old ticket be told from the current one.
    EXPECT_GT(second->generation, first->generation);
    coordinator->endCredentialMutation(*first); // stale ticket leaves the newer change running
    EXPECT_TRUE(coordinator->isCredentialMutationInProgress());
    coordinator->endCredentialMutation(*second);
    EXPECT_FALSE(coordinator->isCredentialMutationInProgress());
}

TEST_F(ProviderCoordinatorTest, DataResetMessageNotifiesOnlyOnChange)
{
    auto coordinator = make(std::nullopt, true);
    testing::SignalCounter changes(coordinator.get(), &CloudGamingProviderCoordinator::dataResetFailureMessageChanged);
    const QString message = QStringLiteral("Unable to remove the secure account credential store.");
    coordinator->setDataResetFailureMessage(message);
    coordinator->setDataResetFailureMessage(message);
    EXPECT_EQ(coordinator->dataResetFailureMessage(), message);
    coordinator->clearDataResetFailureMessage();
    EXPECT_FALSE(coordinator->dataResetFailureMessage().has_value());
    // Setting the message counts once and clearing it once; setting the same text again is silent.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ProviderCoordinatorTest, CapabilitiesComeFromTheAdaptersAndStayUnknownOtherwise)
{
    // Handed over as a plain pointer, so the adapter is declared before the coordinator and
    // destroyed after it.
    const GFNCapabilityAdapter gfnAdapter;
    auto onlyGFN = make(std::nullopt, true, {&gfnAdapter});
    EXPECT_EQ(onlyGFN->capabilities(gfn), gfnAdapter.capabilities());
    EXPECT_EQ(onlyGFN->capabilities(xbox), CloudGamingProviderCapabilities::unknown(xbox));
    EXPECT_TRUE(onlyGFN->capabilities(xbox).session.isUnknown());
    // Both providers are listed although only one has an adapter; the other appears with unknown
    // capabilities.
    EXPECT_EQ(onlyGFN->providerCapabilities().size(), 2u);
}

// The account manager as the background refresh sees it; each step can be held or can change
// the selection behind the refresh's back.
struct FakeAccount final : GFNAccountSessionControl
{
    // What a restore will yield. session itself starts false and takes this value only in
    // restorePersistedSession(), so a caller that skips the restore sees no session.
    bool sessionAfterRestore = true;
    bool session = false;
    std::function<void()> duringRefresh;
    int restores = 0;
    int refreshes = 0;
    int schedules = 0;

    QCoro::Task<> restorePersistedSession() override
    {
        ++restores;
        session = sessionAfterRestore;
        co_return;
    }
    QCoro::Task<> refreshSessionIfNeeded() override
    {
        ++refreshes;
        // Runs before the refresh returns, so whatever it changes is in place when the caller
        // resumes and has to look at the selection again.
        if (duringRefresh)
            duringRefresh();
        co_return;
    }
    void scheduleBackgroundRefresh() override { ++schedules; }
    bool hasSession() const override { return session; }
};

TEST_F(ProviderCoordinatorTest, BackgroundRefreshTouchesOnlyASelectedGFNSession)
{
    struct Case
    {
        const char *name;
        OptionalCloudGamingProvider stored;
        bool sessionAfterRestore;
        bool switchAwayDuringRefresh;
        bool expected;
        int restores;
        int refreshes;
    };
    // The last two columns show how far the refresh got. Without a session it stops after the
    // restore (1, 0). After a switch to Xbox both steps have run (1, 1), yet the result is false
    // because GFN is no longer selected.
    const Case cases[] = {
        {"GFN with session", gfn, true, false, true, 1, 1},
        {"Xbox selected", xbox, true, false, false, 0, 0},
        {"nothing selected", std::nullopt, true, false, false, 0, 0},
        {"no session after restore", gfn, false, false, false, 1, 0},
        {"switched away during refresh", gfn, true, true, false, 1, 1},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        store = {};
        store.stored = testCase.stored;
        store.hasStored = true;
        auto coordinator = make(); // not ready: the refresh must wait for start-up itself
        FakeAccount account;
        account.sessionAfterRestore = testCase.sessionAfterRestore;
        if (testCase.switchAwayDuringRefresh)
            account.duringRefresh = [&] { coordinator->selectProvider(xbox); };

        const bool result = runSync(performBackgroundTokenRefresh(coordinator.get(), &account));
        EXPECT_EQ(result, testCase.expected);
        EXPECT_EQ(account.restores, testCase.restores);
        EXPECT_EQ(account.refreshes, testCase.refreshes);
        // The next refresh is scheduled only after a successful one, so each other row leaves the
        // count at 0.
        EXPECT_EQ(account.schedules, testCase.expected ? 1 : 0);
    }
}

TEST_F(ProviderCoordinatorTest, CancelledBackgroundRefreshStopsBeforeTheAccount)
{
    store.stored = gfn;
    auto coordinator = make();
    FakeAccount account;
    CancellationSource cancellation;
    // Cancelled before the refresh starts. GFN is stored, so the selection alone would have let it
    // reach the account.
    cancellation.cancel();
    EXPECT_FALSE(runSync(performBackgroundTokenRefresh(coordinator.get(), &account, cancellation.token())));
    EXPECT_EQ(account.restores, 0);
}

} // namespace
} // namespace veltrana

namespace veltrana {
namespace {

TEST_F(ProviderCoordinatorTest, WaitersOfADestroyedCoordinatorAreLetGoWithoutTouchingIt)
{
    store.stored = gfn;
    // The gate keeps start-up unfinished, so the refresh below is parked behind the first caller
    // when the coordinator is destroyed.
    store.loadGate.emplace();
    auto coordinator = make();
    Started<void> loading(coordinator->initialize());
    FakeAccount account;
    Started<bool> refresh(performBackgroundTokenRefresh(coordinator.get(), &account));

    coordinator.reset();
    testing::drainEvents();
    ASSERT_TRUE(refresh.isDone());
    // A refresh let go this way reports failure and, as the next check shows, never gets to the
    // account.
    EXPECT_FALSE(refresh.value());
    EXPECT_EQ(account.restores, 0);
    store.loadGate->setValue(); // the load finishing late finds nobody to update
    // The loading task was suspended inside the store, not on the coordinator, so it finishes only
    // when the gate opens.
    EXPECT_TRUE(loading.isDone());
}

} // namespace
} // namespace veltrana
