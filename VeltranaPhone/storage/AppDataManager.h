#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/storage/AppDataServices.h"
#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace veltrana {

class AppPersistenceStore;

// Every hook but the Caches folder is required: a "clear cache" without one would leave what its
// row promises to remove.
struct AppDataManagerParts
{
    AppPersistenceStore *store = nullptr;
    // Optional: a platform without a writable cache location has no diagnostic folders to remove.
    std::optional<QString> cachesDirectory;
    std::shared_ptr<PrefetchCancelling> heroArtPrefetcher;
    std::shared_ptr<PrefetchCancelling> boxArtPrefetcher;
    std::shared_ptr<ZoneLatencyCacheClearing> zoneClient;
    std::shared_ptr<XboxCatalogCacheRemoval> xboxCatalogCache;
    std::shared_ptr<ArtworkDiskCacheClearing> artworkDiskCache;

    [[nodiscard]] RequiredHooks requiredHooks() const;
};

// Carries out "clear cache" for one service: stops artwork prefetching, has the store drop the
// service's cached data, removes the service's diagnostic folders from the Caches folder, empties
// the artwork URL cache on disk and forgets zone latencies. Every step runs even when an earlier one failed; what could not be
// removed is reported together at the end. Main thread; file removal runs on its own thread.
class AppDataManager final : public QObject
{
    Q_OBJECT

public:
    // The Caches folders of each service's diagnostics: event logs, and for GFN the stream-health
    // logs, which are diagnostic logs too and must not outlive a "clear cache".
    static inline const QString gfnEventLogs = QStringLiteral("RTCEventLogs");
    static inline const QString gfnStreamHealthLogs = QStringLiteral("StreamHealth");
    static inline const QString xboxEventLogs = QStringLiteral("XboxRTCEventLogs");
    static inline const QString xboxCatalogItem = QStringLiteral("XboxCatalog");
    // The failure name of the artwork URL cache, the folder it keeps by default.
    static inline const QString gfnArtworkCacheItem = QStringLiteral("artwork");

    // Throws MissingHookError when a required part is unset.
    explicit AppDataManager(AppDataManagerParts parts, QObject *parent = nullptr);
    ~AppDataManager() override;

    // Throws CacheClearError naming everything that stayed.
    QCoro::Task<> clearCaches(CloudGamingProvider provider);
    // Names are paths relative to the Caches folder; returns those that could not be removed.
    // A missing item counts as removed; without a Caches folder nothing is removed.
    QCoro::Task<QStringList> removeCachedItems(QStringList names);

private:
    QCoro::Task<QStringList> clearGFN();
    QCoro::Task<QStringList> clearXbox();

    QPointer<AppPersistenceStore> m_store;
    std::optional<QString> m_cachesDirectory;
    std::shared_ptr<PrefetchCancelling> m_heroArtPrefetcher;
    std::shared_ptr<PrefetchCancelling> m_boxArtPrefetcher;
    std::shared_ptr<ZoneLatencyCacheClearing> m_zoneClient;
    std::shared_ptr<XboxCatalogCacheRemoval> m_xboxCatalogCache;
    std::shared_ptr<ArtworkDiskCacheClearing> m_artworkDiskCache;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana
