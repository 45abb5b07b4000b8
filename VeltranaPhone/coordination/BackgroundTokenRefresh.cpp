/*
 * Runs the token refresh as a coroutine: initialize the coordinator, restore the session, refresh
 * it, then schedule the next run. Cancellation and the selected provider are checked again after
 * each await, since both can change while the coroutine is suspended.
 */
#include "VeltranaPhone/coordination/BackgroundTokenRefresh.h"

namespace veltrana {

namespace {

bool gfnSelected(const QPointer<CloudGamingProviderCoordinator> &coordinator)
{
    // The QPointer turns null when the coordinator is destroyed, so that counts as not selected.
    return coordinator && coordinator->selectedProvider() == CloudGamingProvider::riRodavNow;
}

} // namespace

QCoro::Task<bool> performBackgroundTokenRefresh(QPointer<CloudGamingProviderCoordinator> coordinator,
                                                GFNAccountSessionControl *account, CancellationToken token)
{
    if (!coordinator || !account)
        co_return false;
    co_await coordinator->initialize();
    if (token.isCancelled() || !gfnSelected(coordinator))
        co_return false;

    try {
        co_await account->restorePersistedSession();
        if (token.isCancelled() || !gfnSelected(coordinator) || !account->hasSession())
            co_return false;
        co_await account->refreshSessionIfNeeded();
    } catch (...) {
        // The handler reports success whatever happens; a failed step just means no reschedule.
        co_return false;
    }
    // The session is checked again too, as it may have ended during the refresh.
    if (token.isCancelled() || !gfnSelected(coordinator) || !account->hasSession())
        co_return false;
    account->scheduleBackgroundRefresh();
    co_return true;
}

} // namespace veltrana
