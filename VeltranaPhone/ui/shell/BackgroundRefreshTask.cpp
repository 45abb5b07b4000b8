/*
 * Races one token refresh against a time limit and reports whichever ends first. refreshBody and
 * deadline run side by side over a shared RunState; the first to call finish fixes the outcome and
 * cancels the token, which stops the other. Signal watches on the account manager set
 * renewalFailed along the way, and refreshBody reads it when it judges the result.
 */
#include "VeltranaPhone/ui/shell/BackgroundRefreshTask.h"

#include "VeltranaPhone/coordination/BackgroundTokenRefresh.h"
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"

#include <memory>

namespace veltrana {

namespace {

struct RunState
{
    AsyncResult<BackgroundRefreshOutcome> outcome;
    CancellationSource cancel;
    bool renewalFailed = false;

    void finish(BackgroundRefreshOutcome value)
    {
        // The first caller wins. The value is set before the cancellation, so a coroutine that
        // wakes because of it finds the outcome already settled.
        if (outcome.isDone())
            return;
        outcome.setValue(value);
        cancel.cancel();
    }
};

QCoro::Task<> refreshBody(std::shared_ptr<RunState> state, QPointer<CloudGamingProviderCoordinator> coordinator,
                          GFNAccountSessionControl *account)
{
    const CancellationToken token = state->cancel.token();
    QCoro::Task<bool> refreshing = performBackgroundTokenRefresh(coordinator, account, token);
    const bool rescheduled = co_await std::move(refreshing);
    // Only finish cancels this token, so a cancelled token means that the outcome has been set.
    if (token.isCancelled())
        co_return;
    if (rescheduled) {
        state->finish(state->renewalFailed ? BackgroundRefreshOutcome::failed : BackgroundRefreshOutcome::succeeded);
        co_return;
    }
    // Not rescheduled: fine when there was nothing to renew, a failure when the account was there.
    const bool gfnSelected = coordinator && coordinator->selectedProvider() == CloudGamingProvider::riRodavNow;
    // With GFN selected and no session left, renewalFailed decides: true means the session was
    // lost in this run and gives failed, false means there was none to renew and gives succeeded.
    // A coordinator that is gone counts as GFN not selected.
    const bool nothingToRenew = !gfnSelected || (!account->hasSession() && !state->renewalFailed);
    state->finish(nothingToRenew ? BackgroundRefreshOutcome::succeeded : BackgroundRefreshOutcome::failed);
}

QCoro::Task<> deadline(std::shared_ptr<RunState> state, std::chrono::milliseconds timeLimit, SleepFunction sleep)
{
    const CancellationToken token = state->cancel.token();
    try {
        QCoro::Task<> sleeping = sleep(timeLimit, token);
        co_await std::move(sleeping);
    } catch (const CancellationError &) {
        co_return;
    }
    state->finish(BackgroundRefreshOutcome::expired);
}

} // namespace

QCoro::Task<BackgroundRefreshOutcome> runBackgroundRefreshTask(QPointer<CloudGamingProviderCoordinator> coordinator,
                                                               GFNAccountSessionControl *account,
                                                               QPointer<AuthManager> failureSource,
                                                               std::chrono::milliseconds timeLimit, SleepFunction sleep)
{
    auto state = std::make_shared<RunState>();
    // The context of the watches below: they end with the run.
    const auto watches = std::make_unique<QObject>();
    if (failureSource) {
        // A session that existed when the run began and is gone after it was lost by the renewal.
        const bool hadSession = failureSource->isSignedIn();
        QObject::connect(failureSource, &AuthManager::tokenRefreshFailed, watches.get(),
                         [state](const QString &) { state->renewalFailed = true; });
        QObject::connect(failureSource, &AuthManager::sessionChanged, watches.get(), [state, hadSession, failureSource] {
            if (hadSession && failureSource && !failureSource->isSignedIn())
                state->renewalFailed = true;
        });
    }
    // QCoro tasks start running at the call, so the watches must be connected before this line or
    // an early failure signal would be missed. Dropping the task objects does not stop the
    // coroutines, which hold the state through their own shared pointers.
    QCoro::Task<> body = refreshBody(state, coordinator, account);
    QCoro::Task<> timer = deadline(state, timeLimit, std::move(sleep));
    static_cast<void>(body);
    static_cast<void>(timer);
    const BackgroundRefreshOutcome outcome = co_await state->outcome.wait();
    co_return outcome;
}

} // namespace veltrana
