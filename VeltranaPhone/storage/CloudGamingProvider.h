#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltrana {

// The cloud service. Its raw values are what the selection key and the capability records store.
enum class CloudGamingProvider {
    riRodavNow,
    xboxCloudGaming,
};

inline constexpr std::array<CloudGamingProvider, 2> allCloudGamingProviders{
    CloudGamingProvider::riRodavNow, CloudGamingProvider::xboxCloudGaming};

[[nodiscard]] QString rawValue(CloudGamingProvider provider);
// Exact, case-sensitive match of a raw value; any other text gives no value.
[[nodiscard]] std::optional<CloudGamingProvider> cloudGamingProviderFromRaw(const QString &raw);

} // namespace veltrana
