/*
 * Passes the store pages' requests to the games view model, adding the account held here to each
 * call that needs one. The pages see only the StoreActions interface, and the view model's change
 * signal travels back through it, so a page can wait for library work to become possible without
 * knowing the view model.
 */
#include "VeltranaPhone/ui/stores/StoreActions.h"

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/stores/LibraryRefreshRun.h"

namespace veltrana {

// The values are matched by position, not by name. Four flags follow the code, so swapping two of
// them would still compile and give the view model a wrong picture of the store.
games::StoreAccount storeAccount(const StoreConnection &store)
{
    return {store.code, store.isConnected, store.requiresReconnect, store.supportsLinking, store.supportsSync};
}

GamesViewModelStoreActions::GamesViewModelStoreActions(GamesViewModel &viewModel, GamesAccount *account,
                                                       QObject *parent)
    : StoreActions(parent), m_viewModel(viewModel), m_account(account)
{
    connect(&viewModel, &GamesViewModel::canRefreshLibraryChanged, this, &StoreActions::canRefreshLibraryChanged);
}

bool GamesViewModelStoreActions::canRefreshLibrary() const
{
    return m_viewModel.canRefreshLibrary();
}

// The account is held by a QPointer, so data() gives null once the account object is destroyed,
// not a dangling address.
std::optional<games::LibraryAccountContext> GamesViewModelStoreActions::accountContext() const
{
    return m_viewModel.makeLibraryAccountContext(m_account.data());
}

void GamesViewModelStoreActions::connectStore(const StoreConnection &store)
{
    m_viewModel.connectStore(storeAccount(store), m_account.data());
}

void GamesViewModelStoreActions::resyncStore(const QString &storeCode)
{
    m_viewModel.resyncStore(storeCode, m_account.data());
}

void GamesViewModelStoreActions::disconnectStore(const StoreConnection &store)
{
    m_viewModel.disconnectStore(storeAccount(store), m_account.data());
}

void GamesViewModelStoreActions::retryFailedProviderSyncs()
{
    m_viewModel.retryFailedProviderSyncs(m_account.data());
}

void GamesViewModelStoreActions::startLibraryRefresh()
{
    m_viewModel.startLibraryRefresh(m_account.data(), std::nullopt, std::nullopt);
}

void pressRefreshLibrary(StoreActions &actions, const LibraryRefreshRun &run)
{
    // Both a running and a finished run have left idle, so pressing again then starts nothing and
    // the run on show is not replaced.
    if (run.state().stage == FullLibraryRefreshStage::idle)
        actions.startLibraryRefresh();
}

} // namespace veltrana
