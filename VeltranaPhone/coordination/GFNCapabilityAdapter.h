#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"

namespace veltrana {

// The GFN service's fixed capabilities; nothing about them is decided at run time.
class GFNCapabilityAdapter final : public CloudGamingCapabilityProviding
{
public:
    GFNCapabilityAdapter();

    [[nodiscard]] CloudGamingProvider provider() const override { return m_capabilities.provider; }
    [[nodiscard]] CloudGamingProviderCapabilities capabilities() const override { return m_capabilities; }

private:
    CloudGamingProviderCapabilities m_capabilities;
};

} // namespace veltrana
