#pragma once

#include "VeltranaPhone/xbox/catalog/XboxCatalogCaching.h"

#include <QHash>

namespace veltrana::xbox {

// The index both catalog caches keep: snapshots with their estimated cost and last access order,
// and least-recently-used eviction by count and total cost. Not thread-safe: each cache touches
// its index only on its own queue.
class XboxCatalogIndex
{
public:
    struct Entry
    {
        XboxCatalogSnapshot snapshot;
        qint64 estimatedCost = 0;
        quint64 accessOrder = 0;
    };

    QHash<XboxCatalogCacheKey, Entry> entries;
    qint64 totalCost = 0;
    quint64 accessOrder = 0;

    void clear();
    void insert(const XboxCatalogCacheKey &key, XboxCatalogSnapshot snapshot, qint64 cost, quint64 order);
    void removeEntry(const XboxCatalogCacheKey &key);
    void removeAccount(const QString &accountAuthorizationIdentifier);
    // Drops the least recently used entries while more than `capacity` are kept or their cost is
    // above `maximumCost`.
    void evict(qsizetype capacity, qint64 maximumCost);
    // The next access order; at the largest value the entries are first renumbered 1…n in their
    // order, so the order never wraps around and recent stays recent.
    quint64 nextAccessOrder();
};

} // namespace veltrana::xbox
