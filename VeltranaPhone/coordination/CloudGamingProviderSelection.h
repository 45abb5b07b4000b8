#pragma once

#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <cstdint>
#include <optional>

namespace veltrana {

enum class CloudGamingProviderStartupPhase {
    pending, // nothing loaded yet
    restoringSelection, // the stored choice is being read
    ready, // the choice is known and early callers have been let go
};

// A switch towards a service (absent: none) under the switch generation it belongs to.
struct CloudGamingProviderSwitchIntent
{
    std::uint64_t generation = 0;
    std::optional<CloudGamingProvider> provider;

    bool operator==(const CloudGamingProviderSwitchIntent &) const = default;
};

// The ticket of one credential change (sign-out, data reset); hand it back to end the change.
struct CloudGamingCredentialMutation
{
    std::uint64_t generation = 0;

    bool operator==(const CloudGamingCredentialMutation &) const = default;
};

} // namespace veltrana
