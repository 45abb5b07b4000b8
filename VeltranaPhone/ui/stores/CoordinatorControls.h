#pragma once

#include "VeltranaPhone/gfn/games/LibraryCoordination.h"
#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"

namespace veltrana {

// The games view model's view of the real refresh coordinator, so the model builder can hand
// the same coordinator to the view model and to the store pages. It must outlive the adapter.
class CoordinatorLibraryRefreshControl final : public games::LibraryRefreshControl
{
public:
    explicit CoordinatorLibraryRefreshControl(LibraryRefreshCoordinator &coordinator) : m_coordinator(coordinator) {}

    [[nodiscard]] bool isRunActive() const override;
    void cancel(bool reset) override { m_coordinator.cancel(reset); }
    void startRefresh(QString userId, std::optional<games::StoreCodes> providerCodes,
                      std::optional<games::StoreCodes> retryProviderCodes, games::TokenResolver resolveToken,
                      games::UserCheck userIsCurrent, games::LibraryImporter importLibrary) override;
    [[nodiscard]] games::StoreCodes failedProviderCodes() const override;
    [[nodiscard]] bool finalStepFailed() const override;

private:
    LibraryRefreshCoordinator &m_coordinator;
};

// The same of the real store connections coordinator; it must outlive the adapter.
class CoordinatorStoreConnectionsControl final : public games::StoreConnectionsControl
{
public:
    explicit CoordinatorStoreConnectionsControl(StoreConnectionsCoordinator &coordinator) : m_coordinator(coordinator) {}
    ~CoordinatorStoreConnectionsControl() override;

    [[nodiscard]] bool isBusy() const override { return m_coordinator.isBusy(); }
    // Follows the coordinator's phase and loading, the two halves of its busy state.
    void observeBusy(std::function<void()> changed) override;
    void cancel(bool reset) override { m_coordinator.cancel(reset); }
    [[nodiscard]] QList<games::StoreAccount> stores() const override;
    // A store the coordinator does not list is not (un)linked.
    void connect(games::StoreAccount store, games::LibraryAccountContext context, Completion onLinked) override;
    void disconnect(games::StoreAccount store, games::LibraryAccountContext context, Completion onUnlinked) override;

private:
    [[nodiscard]] std::optional<StoreConnection> listed(const QString &code) const;

    StoreConnectionsCoordinator &m_coordinator;
    QList<QMetaObject::Connection> m_busyObservers;
};

} // namespace veltrana
