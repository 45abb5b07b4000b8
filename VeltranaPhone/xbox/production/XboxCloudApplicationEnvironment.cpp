#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"

#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRedactedRTCEventLog.h"

namespace veltrana::xbox {

XboxCloudEnvironment makeXboxCloudApplicationEnvironment(XboxCloudApplicationServices services)
{
    // The clocks, sleeps and identifiers are the contexts' own defaults.
    XboxProductionRuntimeContext::Parts signIn;
    signIn.makeTransport = services.makeEphemeralTransport;

    XboxCloudStreamRuntimeContext::Parts stream;
    stream.makeTransport = services.makeEphemeralTransport;
    if (const std::shared_ptr<PreferencesStore> preferences = services.preferences) {
        stream.makeInstallationIdentity = [preferences] {
            return std::make_shared<XboxCloudInstallationIdentityStore>(preferences);
        };
    }
    stream.screenMetrics = std::move(services.screenMetrics);
    if (services.logLocations) {
        const FileLocations locations = *services.logLocations;
        stream.makeRTCEventLog = [locations]() -> std::shared_ptr<XboxCloudRTCEventLogging> {
            return XboxCloudRedactedRTCEventLog::makeProduction(locations);
        };
    }
    return makeXboxCloudEnvironment(std::move(signIn), std::move(stream));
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
