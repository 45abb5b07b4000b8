/*
 * Builds the two service clients from their contracts and hands out coordinators that share them.
 * make() must come first, because the coordinator functions pass on the pointers it fills in.
 */
#include "VeltranaPhone/gfn/library/StoreAccountServices.h"

#include "VeltranaPhone/gfn/catalog/GamesClient.h"

namespace veltrana {

StoreAccountServices StoreAccountServices::make(std::shared_ptr<HTTPTransport> transport,
                                                const std::optional<QString> &settingsPath)
{
    LibrarySyncContract syncContract = LibrarySyncContract::defaultContract();
    StoreConnectionContract linkingContract = StoreConnectionContract::defaultContract();
    if (settingsPath) {
        syncContract = LibrarySyncContract::fromSettingsFile(*settingsPath, syncContract);
        // Linking goes to the same account-linking service unless the file names another.
        linkingContract.alsBaseURL = syncContract.alsBaseURL;
        // Runs after the address is copied in, so a valid alsBaseURL under [StoreLinking] wins,
        // and a missing or invalid one falls back to the address from [LibrarySync].
        linkingContract = StoreConnectionContract::fromSettingsFile(*settingsPath, linkingContract);
    }
    StoreAccountServices services;
    // `transport` is copied here and moved only into the second client, which also needs
    // librarySync to exist already.
    services.librarySync = std::make_shared<GFNLibrarySyncClient>(
        transport, std::move(syncContract), [] { return GamesClient::currentLocaleCode(); },
        [] { return QDateTime::currentDateTimeUtc(); });
    services.storeConnections =
        std::make_shared<GFNStoreConnectionClient>(std::move(transport), std::move(linkingContract), services.librarySync);
    return services;
}

std::unique_ptr<LibraryRefreshCoordinator>
StoreAccountServices::makeRefreshCoordinator(const LibraryRefreshScheduler &scheduler) const
{
    return std::make_unique<LibraryRefreshCoordinator>(librarySync, scheduler, LibraryRefreshCoordinator::Configuration{});
}

std::unique_ptr<StoreConnectionsCoordinator>
StoreAccountServices::makeConnectionsCoordinator(const LibraryRefreshScheduler &scheduler) const
{
    return std::make_unique<StoreConnectionsCoordinator>(storeConnections, scheduler, 30.0);
}

} // namespace veltrana
