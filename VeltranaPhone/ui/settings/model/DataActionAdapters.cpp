/*
 * Forwards each request of the data flows to the object that carries it out, with no state or
 * error handling added, so exceptions reach the caller. The methods that return a task are not
 * coroutines themselves: they hand on the task they were given, and awaiting it does not involve
 * the adapter again.
 */
#include "VeltranaPhone/ui/settings/model/DataActionAdapters.h"

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/storage/AppDataManager.h"

namespace veltrana {

QCoro::Task<> AuthManagerDataActionAccount::signOut()
{
    return m_manager.signOut();
}

void AuthManagerDataActionAccount::setCredentialMutationInProgress(bool inProgress)
{
    m_manager.setCredentialMutationInProgress(inProgress);
}

void AuthManagerDataActionAccount::invalidatePendingWork()
{
    m_manager.invalidatePendingWork();
}

void AuthManagerDataActionAccount::clearLocalSession()
{
    m_manager.clearLocalSession();
}

QCoro::Task<> AuthManagerDataActionAccount::refreshAndReschedule()
{
    return m_manager.refreshAndReschedule();
}

void GamesViewModelDataActionGames::resetForSignOut()
{
    m_viewModel.resetForSignOut();
}

void GamesViewModelDataActionGames::clearCaches()
{
    m_viewModel.clearCaches();
}

void GamesViewModelDataActionGames::prepareForDataReset()
{
    m_viewModel.prepareForDataReset();
}

void GamesViewModelDataActionGames::clearAllState()
{
    m_viewModel.clearAllState();
}

QCoro::Task<> GamesViewModelDataActionGames::loadInitialData()
{
    // The guarded pointer is read at the time of the call; an account destroyed by then is passed
    // as null.
    return m_viewModel.loadInitialData(m_account.data());
}

QCoro::Task<> AppDataStores::clearCaches(CloudGamingProvider provider)
{
    return m_manager.clearCaches(provider);
}

QCoro::Task<ProviderDataReset> AppDataStores::resetProviderData(CloudGamingProvider provider)
{
    return m_store.resetProviderData(provider);
}

} // namespace veltrana
