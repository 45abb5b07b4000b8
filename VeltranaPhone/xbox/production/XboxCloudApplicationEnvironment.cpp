#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"

#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRedactedRTCEventLog.h"

namespace veltrana::xbox {

XboxCloudApplicationContextParts makeXboxCloudApplicationContextParts(XboxCloudApplicationServices services)
{
    XboxCloudApplicationContextParts parts;
    parts.signIn.makeTransport = services.makeEphemeralTransport;
    parts.stream.makeTransport = services.makeEphemeralTransport;
    // Without it the identifier would be kept in memory only, and every launch would present
    // itself as a new installation.
    if (const std::shared_ptr<PreferencesStore> preferences = services.preferences) {
        parts.stream.makeInstallationIdentity = [preferences] {
            return std::make_shared<XboxCloudInstallationIdentityStore>(preferences);
        };
    }
    parts.stream.screenMetrics = std::move(services.screenMetrics);
    parts.stream.hostDevice = std::move(services.hostDevice);
    if (services.logLocations) {
        const FileLocations locations = *services.logLocations;
        parts.stream.makeRTCEventLog = [locations]() -> std::shared_ptr<XboxCloudRTCEventLogging> {
            return XboxCloudRedactedRTCEventLog::makeProduction(locations);
        };
    }
    return parts;
}

XboxCloudEnvironment makeXboxCloudApplicationEnvironment(XboxCloudApplicationServices services)
{
    XboxCloudApplicationContextParts parts = makeXboxCloudApplicationContextParts(std::move(services));
    return makeXboxCloudEnvironment(std::move(parts.signIn), std::move(parts.stream));
}

XboxAuthManagerParts makeXboxAuthManagerParts(const XboxCloudEnvironment &environment,
                                              XboxAuthSessionPersistence *persistence,
                                              std::shared_ptr<XboxCatalogSnapshotRemoval> catalogCache)
{
    XboxAuthManagerParts parts;
    parts.configuration = environment.authentication;
    parts.accountAuthorizationClientFactory = environment.makeAccountAuthorizationClient;
    parts.credentialLifecycle = environment.credentialLifecycle;
    parts.persistence = persistence;
    parts.catalogCache = std::move(catalogCache);
    return parts;
}

} // namespace veltrana::xbox
