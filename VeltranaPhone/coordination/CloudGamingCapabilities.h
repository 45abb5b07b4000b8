#pragma once

#include "VeltranaPhone/coordination/CloudCapability.h"
#include "VeltranaPhone/coordination/CloudCapabilityDetails.h"
#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <QString>

#include <optional>

namespace veltrana {

// What one service offers, capability by capability.
struct CloudGamingProviderCapabilities
{
    CloudGamingProvider provider = CloudGamingProvider::riRodavNow;
    CloudCapability<CloudProviderAvailabilityCapability> availability;
    CloudCapability<CloudAccountCapability> account;
    CloudCapability<CloudCatalogCapability> catalog;
    CloudCapability<CloudStreamOptionsCapability> streamOptions;
    CloudCapability<CloudInputCapability> input;
    CloudCapability<CloudMicrophoneCapability> microphone;
    CloudCapability<CloudSessionCapability> session;
    CloudCapability<CloudDiagnosticsCapability> diagnostics;

    // Every capability unknown: the entry of a service whose adapter was not handed in.
    [[nodiscard]] static CloudGamingProviderCapabilities unknown(CloudGamingProvider provider)
    {
        CloudGamingProviderCapabilities record;
        record.provider = provider;
        return record;
    }

    bool operator==(const CloudGamingProviderCapabilities &) const = default;
};

// A service's statement of its capabilities; `capabilities().provider` is its own `provider()`.
class CloudGamingCapabilityProviding
{
public:
    virtual ~CloudGamingCapabilityProviding() = default;

    [[nodiscard]] virtual CloudGamingProvider provider() const = 0;
    [[nodiscard]] virtual CloudGamingProviderCapabilities capabilities() const = 0;
};

// What a network test probes, and the name of where the traffic goes.
struct CloudNetworkTestTarget
{
    QString address;
    std::optional<QString> displayName;

    bool operator==(const CloudNetworkTestTarget &) const = default;
};

} // namespace veltrana
