/*
 * Runs each cache operation as a job on one serial queue, where the shared state looks up, stores
 * or removes snapshots in its index. The state has no lock of its own and relies on that queue for
 * exclusive access. Each job holds its own reference to the state, which therefore lives at least
 * as long as the job.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogMemoryCache.h"

#include "VeltranaPhone/xbox/catalog/XboxCatalogIndex.h"

#include <algorithm>

namespace veltrana::xbox {

class XboxCatalogMemoryCache::State
{
public:
    State(int capacity, qsizetype maximumItemCount, qint64 maximumCost)
        : capacity(capacity), maximumItemCount(maximumItemCount), maximumCost(maximumCost)
    {
    }

    std::optional<XboxCatalogSnapshot> snapshot(const XboxCatalogCacheKey &key)
    {
        const auto found = index.entries.find(key);
        if (found == index.entries.end())
            return std::nullopt;
        // A read counts as a use and moves the entry to the back of the eviction order.
        // Renumbering changes only the values in the hash, so the iterator stays valid.
        found->accessOrder = index.nextAccessOrder();
        return found->snapshot;
    }

    void store(XboxCatalogSnapshot snapshot, const XboxCatalogCacheKey &key)
    {
        // The cost has to be taken before the snapshot is moved into the index.
        const qint64 cost = estimatedCatalogCost(snapshot);
        // The old entry goes first, so a snapshot that is too large to keep leaves nothing under
        // its key instead of an outdated one.
        index.removeEntry(key);
        if (std::ssize(snapshot.items) > maximumItemCount || cost > maximumCost)
            return;
        index.insert(key, std::move(snapshot), cost, index.nextAccessOrder());
        // The new entry has the highest order and fits the budget by itself, so eviction takes
        // older ones and leaves it in place.
        index.evict(capacity, maximumCost);
    }

    void removeSnapshots(const QString &account) { index.removeAccount(account); }

private:
    const int capacity;
    const qsizetype maximumItemCount;
    const qint64 maximumCost;
    XboxCatalogIndex index;
};

// Limits below 1 are raised to 1, so a capacity of 0 still keeps one snapshot.
XboxCatalogMemoryCache::XboxCatalogMemoryCache(int capacity, qsizetype maximumItemCount, qint64 maximumCost)
    : m_state(std::make_shared<State>(std::max(capacity, 1), std::max<qsizetype>(maximumItemCount, 1),
                                      std::max<qint64>(maximumCost, 1))),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.xbox-catalog-memory-cache")))
{
}

XboxCatalogMemoryCache::~XboxCatalogMemoryCache() = default;

QCoro::Task<std::optional<XboxCatalogSnapshot>> XboxCatalogMemoryCache::snapshot(XboxCatalogCacheKey key)
{
    return m_queue->run([state = m_state, key = std::move(key)] { return state->snapshot(key); });
}

QCoro::Task<> XboxCatalogMemoryCache::store(XboxCatalogSnapshot snapshot, XboxCatalogCacheKey key)
{
    // The lambda is mutable so that the captured snapshot can be moved on into the state.
    return m_queue->run([state = m_state, snapshot = std::move(snapshot), key = std::move(key)]() mutable {
        state->store(std::move(snapshot), key);
    });
}

QCoro::Task<> XboxCatalogMemoryCache::removeSnapshots(QString account)
{
    return m_queue->run([state = m_state, account = std::move(account)] { state->removeSnapshots(account); });
}

QCoro::Task<> XboxCatalogMemoryCache::purgeSnapshots(QString account)
{
    return removeSnapshots(std::move(account));
}

} // namespace veltrana::xbox
