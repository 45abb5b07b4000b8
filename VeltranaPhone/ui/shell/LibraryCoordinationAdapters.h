#pragma once

#include "VeltranaPhone/gfn/games/LibraryCoordination.h"

#include <memory>

namespace veltrana {

class LibraryRefreshCoordinator;
class StoreConnectionsCoordinator;

// The games view model's view of the two store-account coordinators. Each adapter owns its
// coordinator, so the model that holds the adapter keeps the coordinator alive.
class LibraryRefreshCoordinatorControl final : public games::LibraryRefreshControl
{
public:
    explicit LibraryRefreshCoordinatorControl(std::unique_ptr<LibraryRefreshCoordinator> coordinator);
    ~LibraryRefreshCoordinatorControl() override;

    [[nodiscard]] bool isRunActive() const override;
    void cancel(bool reset) override;
    void startRefresh(QString userId, std::optional<games::StoreCodes> providerCodes,
                      std::optional<games::StoreCodes> retryProviderCodes, games::TokenResolver resolveToken,
                      games::UserCheck userIsCurrent, games::LibraryImporter importLibrary) override;
    [[nodiscard]] games::StoreCodes failedProviderCodes() const override;
    [[nodiscard]] bool finalStepFailed() const override;

    [[nodiscard]] LibraryRefreshCoordinator &coordinator() const { return *m_coordinator; }

private:
    std::unique_ptr<LibraryRefreshCoordinator> m_coordinator;
};

class StoreConnectionsCoordinatorControl final : public games::StoreConnectionsControl
{
public:
    explicit StoreConnectionsCoordinatorControl(std::unique_ptr<StoreConnectionsCoordinator> coordinator);
    ~StoreConnectionsCoordinatorControl() override;

    [[nodiscard]] bool isBusy() const override;
    void cancel(bool reset) override;
    [[nodiscard]] QList<games::StoreAccount> stores() const override;
    // A store the coordinator has not listed cannot be (un)linked: the call is ignored, as the
    // coordinator ignores a store that does not support it.
    void connect(games::StoreAccount store, games::LibraryAccountContext context, Completion onLinked) override;
    void disconnect(games::StoreAccount store, games::LibraryAccountContext context, Completion onUnlinked) override;

    [[nodiscard]] StoreConnectionsCoordinator &coordinator() const { return *m_coordinator; }

private:
    std::unique_ptr<StoreConnectionsCoordinator> m_coordinator;
};

} // namespace veltrana
