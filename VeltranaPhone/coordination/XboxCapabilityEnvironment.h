#pragma once

namespace veltrana {

// The few facts about the Xbox environment that decide its capabilities. The Xbox layer serves
// it; until then tests and the shell pass their own.
class XboxCapabilityEnvironment
{
public:
    virtual ~XboxCapabilityEnvironment() = default;

    [[nodiscard]] virtual bool hasServiceConfiguration() const = 0;
    // Only consulted without a service configuration: tells a broken profile from an absent service.
    [[nodiscard]] virtual bool hasInvalidCompatibilityProfile() const = 0;
    // Authentication is configured and can make an account-authorisation client.
    [[nodiscard]] virtual bool canAuthorizeAccounts() const = 0;
};

} // namespace veltrana
