#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/platform/PreferencesStore.h"
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"
#include "VeltranaPhone/xbox/production/XboxCloudProductionEnvironment.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

// A transport over a network session of its own: connections and cookies kept in memory for as
// long as it lives, no cache, the system's trust. Each Xbox runtime graph takes one, so its
// cookies go with the graph when the account signs out or its credentials are invalidated.
[[nodiscard]] std::shared_ptr<HTTPTransport> makeXboxEphemeralTransport();

// What the application lends the Xbox side when it starts. Every member is required: the
// environment is not built without one (requiredHooks() names it).
struct XboxCloudApplicationServices
{
    // A transport without persistent cookies or cache; each runtime graph takes a new one.
    std::function<std::shared_ptr<HTTPTransport>()> makeEphemeralTransport;
    // Holds the installation identifier, which the Xbox data reset removes with the rest.
    std::shared_ptr<PreferencesStore> preferences;
    // The screen's size in pixels and its scale.
    std::function<XboxCloudScreenMetrics()> screenMetrics;
    // The machine the service is told it streams to.
    std::function<XboxCloudHostDevice()> hostDevice;
    // Where the streams' redacted event logs go.
    std::optional<FileLocations> logLocations;

    [[nodiscard]] RequiredHooks requiredHooks() const;
};

// The two contexts' parts over those services; the clocks, sleeps and identifiers stay the
// contexts' own defaults.
struct XboxCloudApplicationContextParts
{
    XboxProductionRuntimeContext::Parts signIn;
    XboxCloudStreamRuntimeContext::Parts stream;
};
[[nodiscard]] XboxCloudApplicationContextParts makeXboxCloudApplicationContextParts(XboxCloudApplicationServices services);

// The one Xbox environment of the process, built at start-up: the production contexts over the
// application's services, or the fallback when the built-in profile does not make them. Throws
// MissingHookError when `services` lacks a member; that is no profile failure to fall back from.
[[nodiscard]] XboxCloudEnvironment makeXboxCloudApplicationEnvironment(XboxCloudApplicationServices services);

// The Xbox account manager's parts as the application builds it: the environment's sign-in
// configuration, authorisation factory and credential lifecycle, the shared persistence store and
// the shared catalog cache.
[[nodiscard]] XboxAuthManagerParts makeXboxAuthManagerParts(const XboxCloudEnvironment &environment,
                                                            XboxAuthSessionPersistence *persistence,
                                                            std::shared_ptr<XboxCatalogSnapshotRemoval> catalogCache);

} // namespace veltrana::xbox
