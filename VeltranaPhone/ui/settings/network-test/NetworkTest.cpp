/*
 * Picks the address the network test measures, with an optional label, by trying sources in a
 * fixed order. A stored zone or region wins when the user is signed out or on the built-in
 * provider. Otherwise server information names the local region, fetched anew when a token can be
 * had and taken from the cache when not. The base address stands behind both, so a failed token
 * request or fetch still yields a target.
 */
#include "VeltranaPhone/ui/settings/network-test/NetworkTest.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/ui/settings/text/SettingsTexts.h"

namespace veltrana {

// The services are taken by value because the coroutine reads them again after it suspends, when a
// referenced argument could be gone. Their QPointer members may turn null in between, so
// serverInfo is checked anew before the fetch.
QCoro::Task<CloudNetworkTestTarget> networkTestTarget(SettingsServices services, CancellationToken cancellation)
{
    const StreamSettings settings = services.viewModel ? services.viewModel->streamSettings() : StreamSettings{};
    const auto session = services.account ? services.account->session() : std::nullopt;
    // A partner's account is routed by the partner: only its service knows where it plays.
    if (!session || session->provider.idpId == services.builtInIdpId) {
        // The stored settings file is no safer than any other file: a choice that names another
        // host is not measured, and the service's own answer below stands in for it.
        const auto usable = [&](const std::optional<QString> &address) {
            if (!address)
                return false;
            if (cloudmatch::isServiceHTTPSURL(services.serviceDomain, *address))
                return true;
            qCWarning(lcServerInfo).noquote() << "network test: ignored a stored server outside the service:"
                                              << logging::privateValue(*address);
            return false;
        };
        // Each mode looks at its own stored address alone. In region mode with an unset or refused
        // region, a stored zone is not tried and control goes on to the service's answer.
        if (settings.serverRoutingMode == ServerRoutingMode::client && usable(settings.preferredZoneUrl))
            co_return CloudNetworkTestTarget{*settings.preferredZoneUrl, serverZoneLabel(settings.preferredZoneUrl)};
        if (settings.serverRoutingMode == ServerRoutingMode::region && usable(settings.preferredRegionAddress))
            co_return CloudNetworkTestTarget{*settings.preferredRegionAddress, settings.preferredRegionName};
    }

    const auto current = services.account ? services.account->session() : std::nullopt;
    const QString base = current ? current->provider.streamingServiceUrl : services.defaultBaseURL;
    // The same base and scope go to the cache lookup and to the fetch. Signed out, the scope is
    // empty.
    const QString scope = current ? accountScopeIdentifier(current->provider.idpId, current->user.userId) : QString();
    std::optional<GFNServerInfo> info;
    if (services.serverInfo)
        info = services.serverInfo->cachedServerInfo(base, scope);

    std::optional<QString> token;
    if (services.account) {
        try {
            auto asking = services.account->validServiceToken(cancellation);
            token = co_await std::move(asking);
        } catch (const std::exception &) {
            token.reset();
        }
    }
    if (token && services.serverInfo) {
        try {
            auto fetching = services.serverInfo->fetchServerInfo(base, *token, scope, cancellation);
            info = co_await std::move(fetching);
        } catch (const std::exception &) {
            // The cached answer, if any, stands.
        }
    }

    // The local region is given by name, so its address has to be found in the list. If the name
    // is "A" and the list holds "B" and "C", the base address is measured but the label still says
    // "A".
    if (info && info->localRegionName) {
        for (const GFNRegion &region : info->regions) {
            if (region.name == *info->localRegionName)
                co_return CloudNetworkTestTarget{region.address, info->localRegionName};
        }
        co_return CloudNetworkTestTarget{base, info->localRegionName};
    }
    co_return CloudNetworkTestTarget{base, std::nullopt};
}

} // namespace veltrana
