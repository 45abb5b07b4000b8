/*
 * Clears one service's cached data as a chain of awaited steps, gathering the names of what stayed
 * into a single error. clearCaches() picks the chain; each chain calls the store, the service's
 * own caches and removeCachedItems(), which does its file work on a serial queue. The manager may
 * be destroyed during a wait, so the chains watch themselves through a QPointer and check it
 * before they touch members again.
 */
#include "VeltranaPhone/storage/AppDataManager.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/CacheClearError.h"
#include "VeltranaPhone/storage/CacheFileDirectory.h"

namespace veltrana {

RequiredHooks AppDataManagerParts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("AppDataManagerParts"));
    hooks("store", store)("heroArtPrefetcher", heroArtPrefetcher)("boxArtPrefetcher", boxArtPrefetcher)(
        "zoneClient", zoneClient)("xboxCatalogCache", xboxCatalogCache)("artworkDiskCache", artworkDiskCache);
    return hooks;
}

// The check sits in the initializer of `m_store`, the first member, so it sees the parts before
// the moves below empty them. Keep `m_store` declared first.
AppDataManager::AppDataManager(AppDataManagerParts parts, QObject *parent)
    : QObject(parent),
      m_store((parts.requiredHooks().check(), parts.store)),
      m_cachesDirectory(std::move(parts.cachesDirectory)),
      m_heroArtPrefetcher(std::move(parts.heroArtPrefetcher)),
      m_boxArtPrefetcher(std::move(parts.boxArtPrefetcher)),
      m_zoneClient(std::move(parts.zoneClient)),
      m_xboxCatalogCache(std::move(parts.xboxCatalogCache)),
      m_artworkDiskCache(std::move(parts.artworkDiskCache)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.brenhallow.Veltrana.appData")))
{
}

AppDataManager::~AppDataManager() = default;

QCoro::Task<> AppDataManager::clearCaches(CloudGamingProvider provider)
{
    QStringList failed;
    // Any provider other than Xbox takes the GFN chain.
    if (provider == CloudGamingProvider::xboxCloudGaming)
        failed = co_await clearXbox();
    else
        failed = co_await clearGFN();
    // Thrown only after the chain has finished, so one failed item does not keep the others from
    // being cleared.
    if (!failed.isEmpty())
        throw CacheClearError(std::move(failed));
}

QCoro::Task<QStringList> AppDataManager::clearGFN()
{
    QPointer<AppDataManager> self(this);
    m_heroArtPrefetcher->cancelAll();
    m_boxArtPrefetcher->cancelAll();
    // Local copies keep both services alive through the waits, even when this object is gone by
    // then.
    const auto zoneClient = m_zoneClient;
    const auto artwork = m_artworkDiskCache;

    QStringList failed;
    // The store is required at construction; this only stops at one destroyed since.
    if (QPointer<AppPersistenceStore> store = m_store)
        failed = co_await store->clearGFNCaches(CloudGamingProvider::riRodavNow);
    // removeCachedItems() reads members, so the chain has to stop here if the manager went away
    // during the store's work.
    if (!self)
        throw CancellationError();
    const QStringList folders{gfnEventLogs, gfnStreamHealthLogs};
    // After this wait only locals are used, so no further check of `self` is needed.
    failed += co_await removeCachedItems(folders);
    // Cancellation ends the chain, while any other standard exception becomes a failed item and
    // the latency cache is still cleared.
    try {
        co_await artwork->clearDiskCache();
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        qCCritical(lcAppData).noquote() << "Unable to clear artwork cache:"
                                        << logging::privateValue(QString::fromUtf8(error.what()));
        failed << gfnArtworkCacheItem;
    }
    co_await zoneClient->clearLatencyCache();
    co_return failed;
}

QCoro::Task<QStringList> AppDataManager::clearXbox()
{
    QPointer<AppDataManager> self(this);
    QStringList failed;
    // Held locally so that the catalog cache outlives the wait even if the manager does not.
    const auto catalog = m_xboxCatalogCache;
    try {
        co_await catalog->removeAll();
    } catch (const std::exception &error) {
        qCCritical(lcAppData).noquote() << "Unable to clear Xbox catalog cache:"
                                        << logging::privateValue(QString::fromUtf8(error.what()));
        failed << xboxCatalogItem;
    }
    if (!self)
        throw CancellationError();
    if (QPointer<AppPersistenceStore> store = m_store)
        failed += co_await store->clearGFNCaches(CloudGamingProvider::xboxCloudGaming);
    // Needed a second time because the store's work is another wait, and the next call uses
    // members.
    if (!self)
        throw CancellationError();
    const QStringList folders{xboxEventLogs};
    failed += co_await removeCachedItems(folders);
    co_return failed;
}

QCoro::Task<QStringList> AppDataManager::removeCachedItems(QStringList names)
{
    if (!m_cachesDirectory)
        co_return QStringList();
    // The work captures copies of the folder and the names, so it needs nothing from this object
    // while it runs on the queue.
    auto work = [folder = CacheFileDirectory(*m_cachesDirectory), names] {
        QStringList failed;
        for (const QString &name : names) {
            QString error;
            // A failure is noted and the loop goes on, so one stuck folder does not keep the rest.
            if (folder.remove(name, &error) != CacheFileDirectory::RemoveOutcome::failed)
                continue;
            failed << name;
            qCCritical(lcAppData).noquote() << QStringLiteral("Unable to remove cached item %1:").arg(name)
                                            << logging::privateValue(error);
        }
        return failed;
    };
    auto queued = m_queue->run(std::move(work));
    co_return co_await std::move(queued);
}

} // namespace veltrana
