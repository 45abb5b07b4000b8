#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

class XboxCatalogClient;
class XboxCloudStreamController;
class XboxContentAccessProviding;

enum class XboxCloudServiceConfigurationFailure { invalidCompatibilityProfile };

// The application's one stream controller kept between screens, so a session that can still be
// resumed, or still has to be deleted, outlives the screen that started it. Main thread.
struct XboxCloudStreamControllerRetention
{
    std::function<std::shared_ptr<XboxCloudStreamController>(const XboxCloudAuthorizedAccount &)> retainedController;
    std::function<void(std::shared_ptr<XboxCloudStreamController>, const XboxCloudAuthorizedAccount &)> retainController;
    std::function<void(const XboxCloudStreamController *)> releaseController;
};

// The factories of the Xbox cloud service. This layer only names the catalog client and the
// stream controller: the catalog and the stream runtime build on sign-in, so the production
// wiring that fills these lives above all three.
struct XboxCloudServiceConfiguration
{
    // Asked for the Microsoft transfer token when a stream connects.
    using TransferTokenFunction = std::function<QCoro::Task<QString>(CancellationToken)>;

    std::function<std::shared_ptr<XboxContentAccessProviding>()> makeContentAccessClient;
    std::function<std::shared_ptr<XboxCatalogClient>()> makeCatalogClient;
    // Main thread.
    std::function<std::shared_ptr<XboxCloudStreamController>(TransferTokenFunction)> makeStreamController;
    XboxCloudStreamControllerRetention streamControllerRetention;
    std::function<QCoro::Task<QString>(XboxCloudAuthorizedAccount)> resolveContentAccessOfferingID;
    std::function<QCoro::Task<CloudNetworkTestTarget>(XboxCloudAuthorizedAccount)> resolveNetworkTestTarget;
};

// What the Xbox side is built with: the Microsoft sign-in settings, the factory of the client that
// authorises an account, the lifecycle that forgets cached credentials and the service. Any of
// them may be missing (a fallback environment has none).
struct XboxCloudEnvironment
{
    std::optional<MicrosoftDeviceCodeOAuthConfiguration> authentication;
    XboxAccountAuthorizationClientFactory makeAccountAuthorizationClient;
    std::shared_ptr<XboxLocalCredentialLifecycle> credentialLifecycle;
    std::optional<XboxCloudServiceConfigurationFailure> serviceConfigurationFailure;
    std::optional<XboxCloudServiceConfiguration> service;

    [[nodiscard]] bool isAuthenticationConfigured() const { return authentication.has_value(); }

    // What the application runs with when the built-in service profile fails its checks: the
    // Microsoft sign-in settings still stand, nothing else is offered and the reason is given.
    [[nodiscard]] static XboxCloudEnvironment fallback();
};

} // namespace veltrana::xbox
