/*
 * Keeps a hash of snapshots together with a running cost total and a counter that stamps each use.
 * Insertion, removal and eviction adjust the total along with the entries, so code that changes
 * the public hash directly must do the same. Inserting does not evict; the caller does that
 * afterwards.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogIndex.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace veltrana::xbox {

void XboxCatalogIndex::clear()
{
    entries.clear();
    totalCost = 0;
    accessOrder = 0;
}

void XboxCatalogIndex::insert(const XboxCatalogCacheKey &key, XboxCatalogSnapshot snapshot, qint64 cost,
                              quint64 order)
{
    // Replacing the entry through the hash alone would leave the old cost in the total.
    removeEntry(key);
    entries.insert(key, Entry{std::move(snapshot), cost, order});
    totalCost += cost;
}

void XboxCatalogIndex::removeEntry(const XboxCatalogCacheKey &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return;
    totalCost = std::max<qint64>(0, totalCost - found->estimatedCost);
    entries.erase(found);
}

void XboxCatalogIndex::removeAccount(const QString &account)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key().accountAuthorizationIdentifier == account) {
            totalCost = std::max<qint64>(0, totalCost - it->estimatedCost);
            // erase returns the iterator to continue from, so only the other branch advances.
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void XboxCatalogIndex::evict(qsizetype capacity, qint64 maximumCost)
{
    while (!entries.isEmpty() && (entries.size() > capacity || totalCost > maximumCost)) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            // The smallest order is the least recent use; each eviction scans the whole hash for
            // it.
            if (it->accessOrder < oldest->accessOrder)
                oldest = it;
        }
        totalCost = std::max<qint64>(0, totalCost - oldest->estimatedCost);
        entries.erase(oldest);
    }
}

quint64 XboxCatalogIndex::nextAccessOrder()
{
    if (accessOrder == std::numeric_limits<quint64>::max()) {
        std::vector<Entry *> ordered;
        for (Entry &entry : entries)
            ordered.push_back(&entry);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Entry *a, const Entry *b) { return a->accessOrder < b->accessOrder; });
        quint64 order = 0;
        // Entries at 7, 40 and the largest value become 1, 2 and 3, and the call then returns 4.
        for (Entry *entry : ordered)
            entry->accessOrder = ++order;
        accessOrder = order;
    }
    return ++accessOrder;
}

} // namespace veltrana::xbox
