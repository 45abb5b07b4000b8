/*
 * Maps each cloud gaming provider to its raw text and back.
 */
#include "VeltranaPhone/storage/CloudGamingProvider.h"

namespace veltrana {

QString rawValue(CloudGamingProvider provider)
{
    switch (provider) {
    case CloudGamingProvider::riRodavNow:
        return QStringLiteral("rirodav-now");
    case CloudGamingProvider::xboxCloudGaming:
        break;
    }
    return QStringLiteral("xbox-cloud-gaming");
}

std::optional<CloudGamingProvider> cloudGamingProviderFromRaw(const QString &raw)
{
    // Goes through the shared array, so a provider missing from it could be written but not read
    // back.
    for (auto candidate : allCloudGamingProviders) {
        if (rawValue(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}

} // namespace veltrana
