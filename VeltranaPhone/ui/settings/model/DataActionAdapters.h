/*
 * Lets the data flows work through the abstract ports without knowing the classes behind them. The
 * adapters own nothing: they keep references, and one guarded pointer, to objects made elsewhere,
 * and their methods pass calls straight on.
 */
#pragma once

#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/ui/settings/model/DataActionPorts.h"

#include <QPointer>

namespace veltrana {

// Declarations are enough for the references kept below; the calls through them are in the .cpp,
// which includes what it needs.
class AppDataManager;
class AppPersistenceStore;
class AuthManager;
class GamesViewModel;

// The data flows over the real account manager, games view model and stores; each must outlive
// its adapter.
class AuthManagerDataActionAccount final : public DataActionAccount
{
public:
    explicit AuthManagerDataActionAccount(AuthManager &manager) : m_manager(manager) {}
    QCoro::Task<> signOut() override;
    void setCredentialMutationInProgress(bool inProgress) override;
    void invalidatePendingWork() override;
    void clearLocalSession() override;
    QCoro::Task<> refreshAndReschedule() override;

private:
    AuthManager &m_manager;
};

class GamesViewModelDataActionGames final : public DataActionGames
{
public:
    GamesViewModelDataActionGames(GamesViewModel &viewModel, GamesAccount *account)
        : m_viewModel(viewModel), m_account(account)
    {
    }
    void resetForSignOut() override;
    void clearCaches() override;
    void prepareForDataReset() override;
    void clearAllState() override;
    QCoro::Task<> loadInitialData() override;

private:
    GamesViewModel &m_viewModel;
    // Unlike the view model, the account may be destroyed before the adapter: the pointer then
    // becomes null instead of dangling.
    QPointer<GamesAccount> m_account;
};

// Splits one port over two objects: cache clearing goes to the data manager, the provider reset to
// the persistence store.
class AppDataStores final : public DataActionStores
{
public:
    AppDataStores(AppDataManager &manager, AppPersistenceStore &store) : m_manager(manager), m_store(store) {}
    QCoro::Task<> clearCaches(CloudGamingProvider provider) override;
    QCoro::Task<ProviderDataReset> resetProviderData(CloudGamingProvider provider) override;

private:
    AppDataManager &m_manager;
    AppPersistenceStore &m_store;
};

} // namespace veltrana
