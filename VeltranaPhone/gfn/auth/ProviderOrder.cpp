/*
 * Turns the discovery reply into a provider list and sorts it in two steps: each endpoint is first
 * copied into a LoginProvider with its gaps filled, then a stable sort orders the list by rank and
 * priority.
 */
#include "VeltranaPhone/gfn/auth/ProviderOrder.h"

#include <QSet>

#include <algorithm>

namespace veltrana {

QList<LoginProvider> orderedLoginProviders(const loginreplies::ServiceUrlsResponse &reply,
                                           const QString &partnerDisplayName)
{
    const auto &info = reply.gfnServiceInfo;
    const QList<loginreplies::Endpoint> endpoints =
        info && info->gfnServiceEndpoints ? *info->gfnServiceEndpoints : QList<loginreplies::Endpoint>();
    // Each value falls back on its own: a nested block with endpoints but no default still uses
    // the top-level default.
    const std::optional<QString> defaultProvider =
        info && info->defaultProvider ? info->defaultProvider : reply.defaultProvider;
    const QStringList preferredList = info && info->loginPreferredProviders
        ? *info->loginPreferredProviders
        : reply.loginPreferredProviders.value_or(QStringList());
    // Used for membership only, so the order within the preferred list has no effect.
    const QSet<QString> preferred(preferredList.begin(), preferredList.end());

    QList<LoginProvider> providers;
    for (const auto &endpoint : endpoints) {
        LoginProvider provider;
        provider.idpId = endpoint.idpId;
        provider.code = endpoint.loginProviderCode;
        provider.displayName =
            endpoint.loginProviderCode == QStringLiteral("BPC") ? partnerDisplayName : endpoint.loginProviderDisplayName;
        provider.streamingServiceUrl = endpoint.streamingServiceUrl;
        if (!provider.streamingServiceUrl.endsWith(QLatin1Char('/')))
            provider.streamingServiceUrl.append(QLatin1Char('/'));
        // A missing priority counts as 0 and so sorts ahead of positive ones within its group.
        provider.priority = endpoint.loginProviderPriority.value_or(0);
        providers << provider;
    }

    const auto rank = [&](const LoginProvider &provider) {
        if (defaultProvider && provider.code == *defaultProvider)
            return 0;
        return preferred.contains(provider.code) ? 1 : 2;
    };
    // Rank outweighs priority: a preferred provider with priority 9 comes before an unlisted one
    // with priority 1.
    std::stable_sort(providers.begin(), providers.end(), [&](const LoginProvider &a, const LoginProvider &b) {
        const int rankA = rank(a);
        const int rankB = rank(b);
        if (rankA != rankB)
            return rankA < rankB;
        return a.priority < b.priority;
    });
    return providers;
}

} // namespace veltrana
