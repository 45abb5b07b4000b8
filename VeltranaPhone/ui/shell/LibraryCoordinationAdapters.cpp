/*
 * Lets the games view model drive the two store-account coordinators through the interfaces of the
 * games namespace. Commands pass straight through, while store rows, import results and callbacks
 * are converted between the two sets of types on the way. The adapters keep no state besides the
 * coordinator they own, so each query reads the coordinator's present state.
 */
#include "VeltranaPhone/ui/shell/LibraryCoordinationAdapters.h"

#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"

#include <algorithm>

namespace veltrana {

namespace {

// The braces fill the fields by position. Four of the five are flags, so a changed order in
// games::StoreAccount would still compile and silently swap their meanings.
games::StoreAccount accountOf(const StoreConnection &store)
{
    return {store.code, store.isConnected, store.requiresReconnect, store.supportsLinking, store.supportsSync};
}

// Used for the provider rows and for the final step, so both count failed and timedOut alike as
// failures.
bool endedInFailure(const ProviderSyncPhase &phase)
{
    // A store that must be relinked is not retried: the user has to link it again first.
    return phase.kind == ProviderSyncPhase::Kind::failed || phase.kind == ProviderSyncPhase::Kind::timedOut;
}

// A plain function, not a capturing coroutine lambda: the coordinator may move its copy of the
// importer while a run awaits it.
QCoro::Task<LibraryImportResult> convertedImport(games::LibraryImporter importLibrary)
{
    // importLibrary is a by-value parameter and lives in the coroutine frame until the import
    // ends, whatever happens to the caller's copy.
    QCoro::Task<games::LibraryImportResult> run = importLibrary();
    games::LibraryImportResult result = co_await std::move(run);
    co_return LibraryImportResult{result.finalGameCount, std::move(result.addedGameIDs), std::move(result.removedGameIDs)};
}

} // namespace

LibraryRefreshCoordinatorControl::LibraryRefreshCoordinatorControl(std::unique_ptr<LibraryRefreshCoordinator> coordinator)
    : m_coordinator(std::move(coordinator))
{
}

// Defined here because the header only forward-declares the coordinator, and unique_ptr needs the
// complete type to delete it.
LibraryRefreshCoordinatorControl::~LibraryRefreshCoordinatorControl() = default;

bool LibraryRefreshCoordinatorControl::isRunActive() const
{
    return isActiveRefreshStage(m_coordinator->state().stage);
}

void LibraryRefreshCoordinatorControl::cancel(bool reset)
{
    m_coordinator->cancel(reset);
}

void LibraryRefreshCoordinatorControl::startRefresh(QString userId, std::optional<games::StoreCodes> providerCodes,
                                                    std::optional<games::StoreCodes> retryProviderCodes,
                                                    games::TokenResolver resolveToken, games::UserCheck userIsCurrent,
                                                    games::LibraryImporter importLibrary)
{
    LibraryImporter importer;
    // An empty importer stays empty. Wrapped in the lambda it would look callable to the
    // coordinator and throw only when run. Each call passes a copy on, so the wrapper can be
    // called more than once.
    if (importLibrary)
        importer = [importLibrary = std::move(importLibrary)] { return convertedImport(importLibrary); };
    m_coordinator->startRefresh(std::move(userId), std::move(providerCodes), std::move(retryProviderCodes),
                                std::move(resolveToken), std::move(userIsCurrent), std::move(importer));
}

// Collects the codes of the rows that ended badly. With one row failed, one timed out and one that
// must be relinked, the result holds the first two codes.
games::StoreCodes LibraryRefreshCoordinatorControl::failedProviderCodes() const
{
    games::StoreCodes codes;
    for (const ProviderSyncProgress &row : m_coordinator->state().providers) {
        if (endedInFailure(row.phase))
            codes.insert(row.providerCode);
    }
    return codes;
}

// Looks at finalPhase alone; a provider row that failed does not make this true.
bool LibraryRefreshCoordinatorControl::finalStepFailed() const
{
    return endedInFailure(m_coordinator->state().finalPhase);
}

StoreConnectionsCoordinatorControl::StoreConnectionsCoordinatorControl(
    std::unique_ptr<StoreConnectionsCoordinator> coordinator)
    : m_coordinator(std::move(coordinator))
{
}

StoreConnectionsCoordinatorControl::~StoreConnectionsCoordinatorControl() = default;

bool StoreConnectionsCoordinatorControl::isBusy() const
{
    return m_coordinator->isBusy();
}

void StoreConnectionsCoordinatorControl::cancel(bool reset)
{
    m_coordinator->cancel(reset);
}

QList<games::StoreAccount> StoreConnectionsCoordinatorControl::stores() const
{
    QList<games::StoreAccount> accounts;
    for (const StoreConnection &store : m_coordinator->stores())
        accounts.append(accountOf(store));
    return accounts;
}

namespace {

// Returns a copy, so the result stays valid after the searched list is gone and the caller may
// move out of it.
std::optional<StoreConnection> listed(const QList<StoreConnection> &stores, const QString &code)
{
    const auto found = std::find_if(stores.begin(), stores.end(),
                                    [&code](const StoreConnection &store) { return store.code == code; });
    if (found == stores.end())
        return std::nullopt;
    return *found;
}

// An empty completion gives an empty one back, so the coordinator can still tell that nobody is
// waiting. Otherwise the wrapper converts the coordinator's store to the interface's type before
// it calls on.
StoreConnectionsCoordinator::Completion completionOf(games::StoreConnectionsControl::Completion completion)
{
    if (!completion)
        return {};
    return [completion = std::move(completion)](const StoreConnection &store) { completion(accountOf(store)); };
}

} // namespace

// Only the code of `store` is used. The coordinator needs its own StoreConnection, so that is
// looked up in its current list, and its flags count even when the caller's copy is out of date.
// When the code is not listed, the method returns without calling onLinked.
void StoreConnectionsCoordinatorControl::connect(games::StoreAccount store, games::LibraryAccountContext context,
                                                 Completion onLinked)
{
    std::optional<StoreConnection> connection = listed(m_coordinator->stores(), store.code);
    if (!connection)
        return;
    m_coordinator->connect(std::move(*connection), std::move(context.userId), std::move(context.resolveToken),
                           std::move(context.userIsCurrent), completionOf(std::move(onLinked)));
}

// Uses the same lookup by code as connect, and an unlisted store likewise ends the call without
// onUnlinked being run.
void StoreConnectionsCoordinatorControl::disconnect(games::StoreAccount store, games::LibraryAccountContext context,
                                                    Completion onUnlinked)
{
    std::optional<StoreConnection> connection = listed(m_coordinator->stores(), store.code);
    if (!connection)
        return;
    m_coordinator->disconnect(std::move(*connection), std::move(context.userId), std::move(context.resolveToken),
                              std::move(context.userIsCurrent), completionOf(std::move(onUnlinked)));
}

} // namespace veltrana
