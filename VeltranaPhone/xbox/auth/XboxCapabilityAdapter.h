#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/xbox/auth/XboxCloudEnvironment.h"

namespace veltrana::xbox {

// The Xbox service's capabilities, fixed once from its environment when the shell builds it.
class XboxCapabilityAdapter final : public CloudGamingCapabilityProviding
{
public:
    explicit XboxCapabilityAdapter(const XboxCloudEnvironment &environment);

    [[nodiscard]] CloudGamingProvider provider() const override { return m_capabilities.provider; }
    [[nodiscard]] CloudGamingProviderCapabilities capabilities() const override { return m_capabilities; }

private:
    CloudGamingProviderCapabilities m_capabilities;
};

} // namespace veltrana::xbox
