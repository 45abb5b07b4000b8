/*
 * Turns the application's services into the parts of the sign-in and stream contexts, and those
 * parts into the Xbox environment. The services are checked before any part is built, so the
 * factories stored in the parts can rely on them. The finished environment in turn supplies the
 * account manager's parts.
 */
#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"

#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRedactedRTCEventLog.h"

#include <QNetworkAccessManager>

namespace veltrana::xbox {

std::shared_ptr<HTTPTransport> makeXboxEphemeralTransport()
{
    auto session = std::make_shared<QNetworkAccessManager>();
    session->setCache(nullptr);
    return std::make_shared<NetworkAccessHTTPTransport>(std::move(session));
}

RequiredHooks XboxCloudApplicationServices::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("XboxCloudApplicationServices"));
    // The optional is passed as whether it holds a value.
    hooks("makeEphemeralTransport", makeEphemeralTransport)("preferences", preferences)("screenMetrics", screenMetrics)(
        "hostDevice", hostDevice)("logLocations", logLocations.has_value());
    return hooks;
}

XboxCloudApplicationContextParts makeXboxCloudApplicationContextParts(XboxCloudApplicationServices services)
{
    // Has to come first: the log locations are dereferenced below, which is undefined for an empty
    // optional.
    services.requiredHooks().check();
    XboxCloudApplicationContextParts parts;
    // Copied, not moved, because the stream context needs the same factory on the next line.
    parts.signIn.makeTransport = services.makeEphemeralTransport;
    parts.stream.makeTransport = services.makeEphemeralTransport;
    // Kept in the preferences: in memory only, every launch would present itself as a new
    // installation.
    parts.stream.makeInstallationIdentity = [preferences = services.preferences] {
        return std::make_shared<XboxCloudInstallationIdentityStore>(preferences);
    };
    parts.stream.screenMetrics = std::move(services.screenMetrics);
    parts.stream.hostDevice = std::move(services.hostDevice);
    // The locations are captured by value, since the services are gone by the time a log is made.
    parts.stream.makeRTCEventLog = [locations = *services.logLocations]() -> std::shared_ptr<XboxCloudRTCEventLogging> {
        return XboxCloudRedactedRTCEventLog::makeProduction(locations);
    };
    return parts;
}

XboxCloudEnvironment makeXboxCloudApplicationEnvironment(XboxCloudApplicationServices services)
{
    XboxCloudApplicationContextParts parts = makeXboxCloudApplicationContextParts(std::move(services));
    return makeXboxCloudEnvironment(std::move(parts.signIn), std::move(parts.stream));
}

// The persistence store is handed on as a plain pointer without ownership, so its owner has to
// keep it alive while the parts are in use; the catalog cache is shared.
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
