#pragma once

#include "VeltranaPhone/gfn/library/GFNLibrarySyncClient.h"
#include "VeltranaPhone/gfn/library/GFNStoreConnectionClient.h"
#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"

#include <memory>
#include <optional>

namespace veltrana {

// The store-account objects as the app builds them: one library-sync client and one
// store-connection client over the app's transport (the first is also the second's store list),
// and, for the games view model, a refresh coordinator (polls 2 s growing to 5 s, 60 s provider
// deadline, 5 s settling) and a store connections coordinator (30 s confirmation), both on the
// process's scheduler that counts a suspend.
struct StoreAccountServices
{
    std::shared_ptr<GFNLibrarySyncClient> librarySync;
    std::shared_ptr<GFNStoreConnectionClient> storeConnections;

    // `settingsPath` names the client configuration ([LibrarySync], [StoreLinking]); without
    // one the built-in contracts apply.
    [[nodiscard]] static StoreAccountServices make(std::shared_ptr<HTTPTransport> transport,
                                                   const std::optional<QString> &settingsPath = std::nullopt);

    [[nodiscard]] std::unique_ptr<LibraryRefreshCoordinator>
    makeRefreshCoordinator(const LibraryRefreshScheduler &scheduler = LibraryRefreshScheduler::countingSuspend()) const;
    [[nodiscard]] std::unique_ptr<StoreConnectionsCoordinator>
    makeConnectionsCoordinator(const LibraryRefreshScheduler &scheduler = LibraryRefreshScheduler::countingSuspend()) const;
};

} // namespace veltrana
