/*
 * Forwards the games code's refresh and store-linking calls to the two coordinators, converting
 * accounts, import results and callbacks between the types of both sides. The adapters keep no
 * copy of the refresh state or the store list, so each query reads the coordinator as it is at
 * that moment. The connections adapter's only state of its own is the pair of signal connections
 * behind its busy observer.
 */
#include "VeltranaPhone/ui/stores/CoordinatorControls.h"

#include "VeltranaPhone/ui/stores/StoreActions.h"

namespace veltrana {

namespace {

// The importer is a parameter, so it lives in the coroutine's frame for the whole import.
QCoro::Task<LibraryImportResult> importThrough(games::LibraryImporter importer)
{
    QCoro::Task<games::LibraryImportResult> importing = importer();
    const games::LibraryImportResult result = co_await std::move(importing);
    co_return LibraryImportResult{result.finalGameCount, result.addedGameIDs, result.removedGameIDs};
}

// Only these two kinds count; a phase that needs relinking or was skipped does not.
// LibraryRefreshProgressModel::hasRetryableFailures tests the same pair, so change both together.
bool retryable(const ProviderSyncPhase &phase)
{
    return phase.kind == ProviderSyncPhase::Kind::failed || phase.kind == ProviderSyncPhase::Kind::timedOut;
}

StoreConnectionsCoordinator::Completion completionOf(games::StoreConnectionsControl::Completion completion)
{
    // An empty callback must stay empty: wrapped in the lambda it would look callable, then throw
    // std::bad_function_call when called.
    if (!completion)
        return {};
    return [completion = std::move(completion)](const StoreConnection &store) { completion(storeAccount(store)); };
}

} // namespace

bool CoordinatorLibraryRefreshControl::isRunActive() const
{
    return isActiveRefreshStage(m_coordinator.state().stage);
}

void CoordinatorLibraryRefreshControl::startRefresh(QString userId, std::optional<games::StoreCodes> providerCodes,
                                                    std::optional<games::StoreCodes> retryProviderCodes,
                                                    games::TokenResolver resolveToken, games::UserCheck userIsCurrent,
                                                    games::LibraryImporter importLibrary)
{
    // Stays empty without an importLibrary, for the same reason as in completionOf. Otherwise each
    // call copies importLibrary into a new coroutine, which therefore does not depend on this
    // lambda staying alive.
    LibraryImporter importer;
    if (importLibrary)
        importer = [importLibrary = std::move(importLibrary)] { return importThrough(importLibrary); };
    m_coordinator.startRefresh(std::move(userId), std::move(providerCodes), std::move(retryProviderCodes),
                               std::move(resolveToken), std::move(userIsCurrent), std::move(importer));
}

games::StoreCodes CoordinatorLibraryRefreshControl::failedProviderCodes() const
{
    games::StoreCodes failed;
    // Covers provider rows only; a failure of the last step has no provider code and is reported
    // by finalStepFailed.
    for (const ProviderSyncProgress &row : m_coordinator.state().providers) {
        if (retryable(row.phase))
            failed.insert(row.providerCode);
    }
    return failed;
}

bool CoordinatorLibraryRefreshControl::finalStepFailed() const
{
    return retryable(m_coordinator.state().finalPhase);
}

CoordinatorStoreConnectionsControl::~CoordinatorStoreConnectionsControl()
{
    // The coordinator is the context object of these connections and outlives the adapter, so Qt
    // would not end them when the adapter goes.
    for (const QMetaObject::Connection &observer : std::as_const(m_busyObservers))
        QObject::disconnect(observer);
}

void CoordinatorStoreConnectionsControl::observeBusy(std::function<void()> changed)
{
    // A new observer replaces the previous one; without this, both would be called.
    for (const QMetaObject::Connection &observer : std::as_const(m_busyObservers))
        QObject::disconnect(observer);
    m_busyObservers.clear();
    // Both connections share one function object, so any state the callback keeps is common to the
    // two signals.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    for (auto signal : {&StoreConnectionsCoordinator::phaseChanged, &StoreConnectionsCoordinator::isLoadingChanged})
        m_busyObservers << QObject::connect(&m_coordinator, signal, &m_coordinator, [shared] { (*shared)(); });
}

QList<games::StoreAccount> CoordinatorStoreConnectionsControl::stores() const
{
    QList<games::StoreAccount> accounts;
    for (const StoreConnection &store : m_coordinator.stores())
        accounts << storeAccount(store);
    return accounts;
}

// Finds the coordinator's own record for a games account, matching by store code alone.
std::optional<StoreConnection> CoordinatorStoreConnectionsControl::listed(const QString &code) const
{
    for (const StoreConnection &store : m_coordinator.stores()) {
        if (store.code == code)
            return store;
    }
    return std::nullopt;
}

void CoordinatorStoreConnectionsControl::connect(games::StoreAccount store, games::LibraryAccountContext context,
                                                 Completion onLinked)
{
    // For an unlisted store onLinked is dropped without being called, so a caller must not wait
    // for it.
    if (const auto connection = listed(store.code))
        m_coordinator.connect(*connection, context.userId, std::move(context.resolveToken),
                              std::move(context.userIsCurrent), completionOf(std::move(onLinked)));
}

void CoordinatorStoreConnectionsControl::disconnect(games::StoreAccount store, games::LibraryAccountContext context,
                                                    Completion onUnlinked)
{
    if (const auto connection = listed(store.code))
        m_coordinator.disconnect(*connection, context.userId, std::move(context.resolveToken),
                                 std::move(context.userIsCurrent), completionOf(std::move(onUnlinked)));
}

} // namespace veltrana
