#pragma once

#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

class XboxContentAccessProviding;

enum class XboxCloudServiceConfigurationFailure { invalidCompatibilityProfile };

// The Xbox cloud service as far as this layer sees it: where content access comes from. The
// session and catalog factories join it with the session services and the catalog.
struct XboxCloudServiceConfiguration
{
    std::function<std::shared_ptr<XboxContentAccessProviding>()> makeContentAccessClient;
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
};

} // namespace veltrana::xbox
