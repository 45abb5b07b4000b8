/*
 * Finds the address a network test should measure, then awaits five probes to it one after another
 * and turns them into round-trip time, jitter and loss. start() launches run(), which awaits
 * networkTestTarget() first and emits changed() when it begins, when the route name is known and
 * when the readings are complete. All of this shares one cancellation source: once stop() or the
 * destructor has cancelled it, run() leaves at its next check and start() no longer does anything.
 */
#include "VeltranaPhone/ui/settings/NetworkTest.h"

#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/ui/settings/SettingsTexts.h"

#include <QPointer>

#include <cmath>

namespace veltrana {

QCoro::Task<CloudNetworkTestTarget> networkTestTarget(SettingsServices services, CancellationToken cancellation)
{
    const StreamSettings settings = services.viewModel ? services.viewModel->streamSettings() : StreamSettings{};
    const auto session = services.account ? services.account->session() : std::nullopt;
    // A partner's account is routed by the partner: only its service knows where it plays.
    if (!session || session->provider.idpId == services.builtInIdpId) {
        // A routing mode counts only together with its stored value. Client mode without a
        // preferred zone, or region mode without an address, falls through to the server
        // information below.
        if (settings.serverRoutingMode == ServerRoutingMode::client && settings.preferredZoneUrl)
            co_return CloudNetworkTestTarget{*settings.preferredZoneUrl, serverZoneLabel(settings.preferredZoneUrl)};
        if (settings.serverRoutingMode == ServerRoutingMode::region && settings.preferredRegionAddress)
            co_return CloudNetworkTestTarget{*settings.preferredRegionAddress, settings.preferredRegionName};
    }

    const auto current = services.account ? services.account->session() : std::nullopt;
    const QString base = current ? current->provider.streamingServiceUrl : services.defaultBaseURL;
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
            // Without a token the fetch below is skipped, and the cached server information alone
            // decides.
            token.reset();
        }
    }
    if (token && services.serverInfo) {
        try {
            auto fetching = services.serverInfo->fetchServerInfo(base, *token, scope, cancellation);
            // info is assigned only after the await succeeds, so an exception leaves the cached
            // value untouched.
            info = co_await std::move(fetching);
        } catch (const std::exception &) {
            // The cached answer, if any, stands.
        }
    }

    if (info && info->localRegionName) {
        for (const GFNRegion &region : info->regions) {
            if (region.name == *info->localRegionName)
                co_return CloudNetworkTestTarget{region.address, info->localRegionName};
        }
        // The local region is not in the list, so its name is still shown while the base address
        // is measured.
        co_return CloudNetworkTestTarget{base, info->localRegionName};
    }
    co_return CloudNetworkTestTarget{base, std::nullopt};
}

NetworkTestModel::NetworkTestModel(SettingsServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // A probe handed in by the caller wins; this default goes through the zone client. If that
    // client is gone, the probe yields nullopt, which run() counts as a lost request.
    if (!m_services.probe) {
        QPointer<ZoneClient> zones(m_services.zones);
        m_services.probe = [zones](QString url, CancellationToken cancellation) -> QCoro::Task<std::optional<double>> {
            if (!zones)
                co_return std::nullopt;
            // zones lives in the closure, not in the coroutine frame, so it may be read only
            // before the co_await: the model and its closure can be destroyed while the probe is
            // waiting.
            auto probing = zones->probeLatency(std::move(url), cancellation);
            co_return co_await std::move(probing);
        };
    }
}

NetworkTestModel::~NetworkTestModel()
{
    m_cancellation.cancel();
}

QString NetworkTestModel::rttText() const
{
    // Rounds to whole milliseconds, halves away from zero: 23.5 shows as "24 ms". A missing
    // reading shows a dash.
    return m_rttMs ? QString::number(std::lround(*m_rttMs)) + QStringLiteral(" ms") : QStringLiteral("\u2014");
}

QString NetworkTestModel::jitterText() const
{
    return m_jitterMs ? QString::number(std::lround(*m_jitterMs)) + QStringLiteral(" ms") : QStringLiteral("\u2014");
}

QString NetworkTestModel::lossText() const
{
    return m_lossPercent ? QString::number(std::lround(*m_lossPercent)) + QStringLiteral(" %") : QStringLiteral("\u2014");
}

void NetworkTestModel::start()
{
    // run() sets m_running before it first suspends, so a second call during a run ends here.
    if (m_running || m_cancellation.isCancelled())
        return;
    (void)run();
}

void NetworkTestModel::stop()
{
    m_cancellation.cancel();
}

QCoro::Task<> NetworkTestModel::run()
{
    // The model can be destroyed during each await. The guard and the token therefore live in the
    // coroutine frame, and self is tested after every await before a member is touched.
    QPointer<NetworkTestModel> self(this);
    const CancellationToken cancellation = m_cancellation.token();
    m_running = true;
    emit changed();

    auto resolving = networkTestTarget(m_services, cancellation);
    const CloudNetworkTestTarget target = co_await std::move(resolving);
    if (!self || cancellation.isCancelled())
        co_return;
    // Readings of an earlier run stay visible under the new route name until all probes are done.
    m_routeName = target.displayName;
    emit changed();

    QList<double> samples;
    int failures = 0;
    for (int i = 0; i < probeCount; ++i) {
        auto probing = m_services.probe(target.address, cancellation);
        const std::optional<double> sample = co_await std::move(probing);
        if (!self || cancellation.isCancelled())
            co_return;
        if (sample)
            samples.append(*sample);
        else
            ++failures;
    }

    // One failure in five probes gives 20 %. If all fail, loss is 100 % and the other two readings
    // stay empty.
    m_lossPercent = 100.0 * failures / probeCount;
    m_rttMs.reset();
    m_jitterMs.reset();
    if (!samples.isEmpty()) {
        double sum = 0;
        for (const double sample : samples)
            sum += sample;
        m_rttMs = sum / double(samples.size());
        double variation = 0;
        // Jitter is the mean step between neighbouring successful samples: 20, 26 and 23 ms give
        // (6 + 3) / 2 = 4.5. A lost probe leaves no gap, so the samples around it are compared. A
        // single sample gives 0, not a dash.
        for (qsizetype i = 1; i < samples.size(); ++i)
            variation += std::abs(samples.at(i) - samples.at(i - 1));
        m_jitterMs = samples.size() > 1 ? variation / double(samples.size() - 1) : 0.0;
    }
    m_running = false;
    emit changed();
}

} // namespace veltrana
