/*
 * Runs the coordinator's step for a single store against a scripted service on a virtual clock, so
 * waits of many seconds pass at once and in a fixed order. Each case scripts the answer to a
 * trigger, the deadline, an optional retry time and the duration of a token renewal, then compares
 * the complete result and the number of requests. The second test cancels the step in mid-request.
 * Both need the clock to outlive every task that still sleeps on it.
 */
#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"

#include "tests/gfn/library/LibraryTestSupport.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::ScriptedLibrarySyncClient;
using testing::SchedulerClock;

// One store's trigger on its own: every outcome of the request mapped to a result.
TEST(ProviderSyncStep, OutcomesOfOneTrigger)
{
    // Times are seconds on the scheduler's clock, which starts at 0 in each case. With the default
    // delay of the scripted client, an answer arrives 0.5 seconds after its request.
    struct Case
    {
        const char *name;
        std::function<void(const QString &token)> answer;
        double deadline;
        std::optional<double> retryNotBefore;
        double renewalDelay;
        TriggerResult expected;
        int requests;
    };
    const QString code = QStringLiteral("STEAM");
    // Throws for whatever token it is given, so a renewed token is rejected too. This is how
    // "rejected twice" reaches two requests and then fails instead of renewing again.
    const auto unauthorized = [](const QString &) { throw LibrarySyncError::unauthorized(); };
    // The flag after the phase is true where the service may have taken the request, which
    // includes the one cut off at 0.25. The last value is a time, not a duration: the rate limit
    // arrives at 0.5 and gives 2.5, two seconds later, and the 30.0 of the retry window comes back
    // unchanged. In the renewal case the rejection comes at 0.5 and the new token would come at
    // 10.5, well after the deadline of 3.
    const Case cases[] = {
        {"accepted", [](const QString &) {}, 60, {}, 0, {code, ProviderSyncPhase::syncing(), true, {}, {}}, 1},
        {"maybe accepted", [](const QString &) { throw LibrarySyncError::networkAmbiguous(); }, 60, {}, 0,
         {code, ProviderSyncPhase::syncing(), true, {}, {}}, 1},
        {"relink", [](const QString &) { throw LibrarySyncError::forbidden(); }, 60, {}, 0,
         {code, ProviderSyncPhase::relinkRequired(), false, {}, {}}, 1},
        {"unsupported", [](const QString &) { throw LibrarySyncError::schema(); }, 60, {}, 0,
         {code, ProviderSyncPhase::skipped(), false, {}, {}}, 1},
        {"rate limited without seconds", [](const QString &) { throw LibrarySyncError::rateLimited(std::nullopt); }, 60, {},
         0, {code, ProviderSyncPhase::failed(), false, {}, 2.5}, 1},
        {"server error", [](const QString &) { throw LibrarySyncError::httpStatus(503); }, 60, {}, 0,
         {code, ProviderSyncPhase::failed(), false, {}, {}}, 1},
        {"rejected twice", unauthorized, 60, {}, 0, {code, ProviderSyncPhase::failed(), false, QStringLiteral("fresh"), {}}, 2},
        {"renewal loses to the deadline", unauthorized, 3, {}, 10, {code, ProviderSyncPhase::timedOut(), false, {}, {}}, 1},
        {"deadline already passed", [](const QString &) {}, 0, {}, 0, {code, ProviderSyncPhase::timedOut(), false, {}, {}}, 0},
        {"inside the retry window", [](const QString &) {}, 60, 30.0, 0, {code, ProviderSyncPhase::failed(), false, {}, 30.0}, 0},
        {"the request outlives the deadline", [](const QString &) {}, 0.25, {}, 0,
         {code, ProviderSyncPhase::timedOut(), true, {}, {}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerClock time;
        auto client = std::make_shared<ScriptedLibrarySyncClient>(time.clock);
        client->trigger[code] = c.answer;
        const double renewalDelay = c.renewalDelay;
        TokenResolver renew = [&time, renewalDelay](std::optional<QString>) {
            // Clock and delay are passed as parameters because a coroutine keeps copies of those
            // in its frame. Captures would belong to the temporary lambda, which is gone before
            // the coroutine resumes.
            return [](VirtualClock *clock, double delay) -> QCoro::Task<QString> {
                co_await testing::after(*clock, delay, {});
                co_return QStringLiteral("fresh");
            }(&time.clock, renewalDelay);
        };
        testing::Started<TriggerResult> step(LibraryRefreshCoordinator::syncProvider(
            code, QStringLiteral("first"), c.deadline, c.retryNotBefore, renew, client, time.scheduler(), {}));
        ASSERT_TRUE(time.runUntil([&] { return step.isDone(); }));
        EXPECT_EQ(step.value(), c.expected);
        EXPECT_EQ(client->triggered.size(), c.requests);
        // A renewal that lost to the deadline cannot be cancelled (the resolver takes no token):
        // let it finish on the clock before the clock goes.
        EXPECT_TRUE(time.runUntil([&] { return time.clock.sleeperCount() == 0; }));
    }
}

TEST(ProviderSyncStep, CancellationIsTheOnlyErrorThrown)
{
    SchedulerClock time;
    auto client = std::make_shared<ScriptedLibrarySyncClient>(time.clock);
    // Keeps the request in flight at second 1, when the cancel comes, and well inside the deadline
    // of 60, so neither an answer nor a timeout can end the step first.
    client->triggerDelay[QStringLiteral("STEAM")] = 30;
    CancellationSource cancel;
    TokenResolver renew = [](std::optional<QString>) {
        return []() -> QCoro::Task<QString> { co_return QStringLiteral("x"); }();
    };
    testing::Started<TriggerResult> step(LibraryRefreshCoordinator::syncProvider(
        QStringLiteral("STEAM"), QStringLiteral("t"), 60, std::nullopt, renew, client, time.scheduler(), cancel.token()));
    time.advance(1);
    cancel.cancel();
    // Lets the cancelled waits resume and the step finish; the clock is not moved, so the end
    // cannot come from time passing.
    testing::drainEvents();
    ASSERT_TRUE(step.isDone());
    EXPECT_THROW(step.rethrow(), CancellationError);
    // Neither the request nor a deadline wait may stay behind on the clock after the step has
    // ended.
    EXPECT_EQ(time.clock.sleeperCount(), 0u);
}

} // namespace
} // namespace veltrana
