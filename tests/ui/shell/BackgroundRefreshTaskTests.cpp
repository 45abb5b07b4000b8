/*
 * Runs the background refresh task to completion against a faked account and a provider
 * coordinator, checking both the reported outcome and whether a follow-up refresh was scheduled.
 * Tests set flags on the account or change the selected provider, then call the fixture's run
 * helper, which blocks until the task returns. GoogleTest builds a new fixture per test, so the
 * schedule count starts at zero but accumulates across runs inside one test.
 */
#include "VeltranaPhone/ui/shell/BackgroundRefreshTask.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "tests/coordination/FakeProviderSelectionStore.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrana {
namespace {

// A GFN account whose renewal can fail or hang.
class FakeSessionControl final : public GFNAccountSessionControl
{
public:
    bool session = true;
    bool renewalThrows = false;
    std::optional<AsyncResult<void>> renewalGate;
    int scheduled = 0;

    QCoro::Task<> restorePersistedSession() override { co_return; }
    QCoro::Task<> refreshSessionIfNeeded() override
    {
        // An empty optional lets the renewal go straight on; an engaged one parks it here until
        // the test sets a value, and only then is the throw flag read.
        if (renewalGate)
            co_await renewalGate->wait();
        if (renewalThrows)
            throw std::runtime_error("renewal failed");
    }
    void scheduleBackgroundRefresh() override { ++scheduled; }
    [[nodiscard]] bool hasSession() const override { return session; }
};

class BackgroundRefreshTaskTest : public ::testing::Test
{
protected:
    BackgroundRefreshTaskTest()
    {
        store.hasStored = true;
        store.stored = CloudGamingProvider::riRodavNow;
        coordinator = std::make_unique<CloudGamingProviderCoordinator>(
            store, std::vector<const CloudGamingCapabilityProviding *>{}, std::nullopt, false, MemoryWarningHandler());
    }

    BackgroundRefreshOutcome run()
    {
        // Real sleeps, short: the time limit only matters for the run that hangs.
        SleepFunction sleep = [](std::chrono::milliseconds delay, CancellationToken token) {
            return systemSleep(delay, std::move(token));
        };
        const BackgroundRefreshOutcome outcome = testing::runSync(runBackgroundRefreshTask(
            QPointer(coordinator.get()), &account, nullptr, std::chrono::milliseconds(50), std::move(sleep)));
        // The time limit's cancelled sleep ends through the event loop.
        testing::drainEvents();
        return outcome;
    }

    // Declared before the coordinator that receives it, so it is destroyed after it.
    testing::FakeProviderSelectionStore store;
    std::unique_ptr<CloudGamingProviderCoordinator> coordinator;
    FakeSessionControl account;
};

TEST_F(BackgroundRefreshTaskTest, ReportsWhatReallyHappened)
{
    EXPECT_EQ(run(), BackgroundRefreshOutcome::succeeded);
    EXPECT_EQ(account.scheduled, 1);

    account.renewalThrows = true;
    EXPECT_EQ(run(), BackgroundRefreshOutcome::failed);
    // Still 1 because the count is cumulative: the first run scheduled once and the failed one
    // added nothing.
    EXPECT_EQ(account.scheduled, 1);
}

TEST_F(BackgroundRefreshTaskTest, NothingToRenewIsASuccess)
{
    account.session = false;
    EXPECT_EQ(run(), BackgroundRefreshOutcome::succeeded);

    account.session = true;
    testing::runSync(coordinator->initialize());
    coordinator->selectProvider(CloudGamingProvider::xboxCloudGaming);
    EXPECT_EQ(run(), BackgroundRefreshOutcome::succeeded);
    EXPECT_EQ(account.scheduled, 0);
}

TEST_F(BackgroundRefreshTaskTest, RunOutOfTimeIsCancelledAndReportedExpired)
{
    // The new gate has no value yet, so the renewal outlasts the 50 ms limit.
    account.renewalGate.emplace();
    EXPECT_EQ(run(), BackgroundRefreshOutcome::expired);
    // The renewal finishing late does not reschedule from a run that was already given up.
    account.renewalGate->setValue();
    // Gives the released renewal a chance to resume; otherwise the zero below could merely mean it
    // had not continued yet.
    testing::drainEvents(5);
    EXPECT_EQ(account.scheduled, 0);
}

} // namespace
} // namespace veltrana
