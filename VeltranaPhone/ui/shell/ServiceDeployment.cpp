/*
 * Builds the service clients that the whole process shares, on first request, and keeps them in
 * one holder object in the application scope. The holder first works out the deployment: the
 * settings file's path and the extra certificates. The session, server and zone clients then read
 * their settings from that path and send through one shared transport. The data manager joins the
 * zone client with the process-wide prefetchers, artwork fetcher and Xbox cache. Nothing here
 * locks, so the getters belong on one thread.
 */
#include "VeltranaPhone/ui/shell/ServiceDeployment.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/StableDeviceId.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/gfn/session/MESConfiguration.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/SettingsPreferencesStore.h"
#include "VeltranaPhone/storage/AppDataManager.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

namespace veltrana {

namespace {

Q_LOGGING_CATEGORY(lcDeployment, "com.brenhallow.Veltrana2.Shell")

// The queue service's bases, from the [Zones] group; without them the zone list fails as a bad URL.
ZoneClientConfiguration zoneConfiguration(const QString &path)
{
    ZoneClientConfiguration configuration;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Zones"));
    configuration.queueDataBaseURL = settings.value(QStringLiteral("queueDataBaseURL")).toString();
    configuration.queueConfigurationBaseURL = settings.value(QStringLiteral("queueConfigurationBaseURL")).toString();
    // A suffix in the file is used exactly as written. Without one it is the domain suffix from
    // the session service's settings in the same file plus a slash, so ".example" gives
    // ".example/".
    const QString suffix = settings.value(QStringLiteral("zoneHostSuffix")).toString();
    if (!suffix.isEmpty())
        configuration.zoneHostSuffix = suffix;
    else
        configuration.zoneHostSuffix = CloudMatchConfiguration::fromSettingsFile(path).domainSuffix() + QLatin1Char('/');
    return configuration;
}

// Clearing the caches stops a prefetcher through this.
class PrefetcherCancelling final : public PrefetchCancelling
{
public:
    // The prefetcher is owned elsewhere, so it is held weakly: once it is destroyed, cancelAll()
    // does nothing.
    explicit PrefetcherCancelling(ArtworkPrefetcher &prefetcher) : m_prefetcher(&prefetcher) {}
    void cancelAll() override
    {
        if (m_prefetcher)
            m_prefetcher->cancelAll();
    }

private:
    QPointer<ArtworkPrefetcher> m_prefetcher;
};

// Clearing the caches empties the artwork fetcher's URL cache on disk through this.
class ArtworkDiskCacheOfFetcher final : public ArtworkDiskCacheClearing
{
public:
    explicit ArtworkDiskCacheOfFetcher(ArtworkImageFetcher &fetcher) : m_fetcher(&fetcher) {}
    QCoro::Task<> clearDiskCache() override
    {
        // The local copy lives in the coroutine's frame, so after this check the task no longer
        // reads this object. If the fetcher is already gone, the task ends with nothing cleared.
        if (QPointer<ArtworkImageFetcher> fetcher = m_fetcher)
            co_await fetcher->clearDiskCache();
    }

private:
    QPointer<ArtworkImageFetcher> m_fetcher;
};

// Owns the shared clients; in the application scope, so they go while the event loop can still
// end what they cancel (requests in flight) and the objects they rely on still exist.
class SharedClientsHolder final : public QObject
{
public:
    using QObject::QObject;

    ServiceDeployment deployment = ServiceDeployment::standard();
    // Members are destroyed in reverse order, so appData lets go before the clients, and those
    // before the preferences and transport they were built on. A caller that still has its own
    // shared pointer keeps that client alive for longer.
    std::shared_ptr<HTTPTransport> transport;
    std::shared_ptr<PreferencesStore> preferences;
    std::shared_ptr<MESClient> mes;
    std::shared_ptr<ServerInfoClient> serverInfo;
    std::shared_ptr<ZoneClient> zones;
    std::shared_ptr<AppDataManager> appData;
};

SharedClientsHolder &holder()
{
    // The pointer turns null when the application scope deletes the holder, so a later call makes
    // a new one instead of returning a dangling reference.
    static QPointer<SharedClientsHolder> instance;
    if (!instance)
        instance = new SharedClientsHolder(applicationScope());
    return *instance;
}

} // namespace

ServiceDeployment ServiceDeployment::standard()
{
    ServiceDeployment deployment;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // The path is set before the read that can throw, so a failure costs only the certificates:
    // the list stays empty and the path is still returned.
    deployment.settingsPath = QDir(folder).filePath(QStringLiteral("gfn-auth.ini"));
    try {
        deployment.trustedCertificates = GFNAuthConfiguration::fromSettingsFile(deployment.settingsPath).trustedCertificates();
    } catch (const std::exception &error) {
        qCWarning(lcDeployment) << "[Deployment] certificate authority:" << error.what();
    }
    return deployment;
}

std::shared_ptr<HTTPTransport> ServiceDeployment::makeEphemeralTransport() const
{
    return std::make_shared<NetworkAccessHTTPTransport>(trustedCertificates);
}

const ServiceDeployment &SharedServiceClients::deployment()
{
    return holder().deployment;
}

std::shared_ptr<HTTPTransport> SharedServiceClients::sharedTransport()
{
    SharedClientsHolder &shared = holder();
    // The getters that build an object follow this pattern: build when the member is null, store
    // it, return a copy. If building throws, the member stays null and the next call tries again.
    if (!shared.transport)
        shared.transport = shared.deployment.makeEphemeralTransport();
    return shared.transport;
}

std::shared_ptr<PreferencesStore> SharedServiceClients::preferences()
{
    SharedClientsHolder &shared = holder();
    if (!shared.preferences)
        shared.preferences = std::make_shared<SettingsPreferencesStore>();
    return shared.preferences;
}

QString SharedServiceClients::stableDeviceId()
{
    // The qualified name is needed: inside this class the plain name finds this member, which
    // takes no arguments and hides the free function.
    return veltrana::stableDeviceId(*preferences(), TimeSource::system().uuid);
}

std::shared_ptr<MESClient> SharedServiceClients::mesClient()
{
    SharedClientsHolder &shared = holder();
    if (!shared.mes)
        shared.mes = std::make_shared<MESClient>(sharedTransport(),
                                                 MESConfiguration::fromSettingsFile(shared.deployment.settingsPath));
    return shared.mes;
}

std::shared_ptr<ServerInfoClient> SharedServiceClients::serverInfoClient()
{
    SharedClientsHolder &shared = holder();
    if (!shared.serverInfo) {
        const TimeSource time = TimeSource::system();
        // The device identifier goes in as a function, so it is looked up through the shared
        // preferences when the client asks, not while the client is being built.
        shared.serverInfo = std::make_shared<ServerInfoClient>(
            sharedTransport(), CloudMatchConfiguration::fromSettingsFile(shared.deployment.settingsPath), time.uuid,
            [] { return SharedServiceClients::stableDeviceId(); }, time.now);
    }
    return shared.serverInfo;
}

std::shared_ptr<ZoneClient> SharedServiceClients::zoneClient()
{
    SharedClientsHolder &shared = holder();
    if (!shared.zones) {
        shared.zones = std::make_shared<ZoneClient>(sharedTransport(), preferences(),
                                                    zoneConfiguration(shared.deployment.settingsPath),
                                                    TimeSource::system().now);
    }
    return shared.zones;
}

std::shared_ptr<AppDataManager> SharedServiceClients::appDataManager()
{
    SharedClientsHolder &shared = holder();
    if (!shared.appData) {
        AppDataManagerParts parts;
        parts.store = &AppPersistenceStore::shared();
        parts.cachesDirectory = FileLocations::standard().caches;
        parts.heroArtPrefetcher = std::make_shared<PrefetcherCancelling>(HeroArtPrefetcher::shared());
        parts.boxArtPrefetcher = std::make_shared<PrefetcherCancelling>(BoxArtPrefetcher::shared());
        // The same zone client that other callers of zoneClient() get, so clearing acts on the
        // object in use and not on a second one.
        parts.zoneClient = zoneClient();
        parts.xboxCatalogCache = xbox::XboxCatalogCache::shared();
        parts.artworkDiskCache = std::make_shared<ArtworkDiskCacheOfFetcher>(ArtworkImageFetcher::shared());
        shared.appData = std::make_shared<AppDataManager>(std::move(parts));
    }
    return shared.appData;
}

} // namespace veltrana
