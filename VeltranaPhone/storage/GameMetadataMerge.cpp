/*
 * Folds a fetched batch into the stored map game by game, then filters by age and cuts to size
 * through a sorted vector, because a QMap is ordered by key and cannot rank by date.
 */
#include "VeltranaPhone/storage/GameMetadataMerge.h"

#include <algorithm>
#include <vector>

namespace veltrana {

GameMetadataEntries mergeGameMetadata(GameMetadataEntries stored, const GameMetadataEntries &fetched,
                                      const QDateTime &notBefore, int limit)
{
    for (auto it = fetched.begin(); it != fetched.end(); ++it) {
        const auto existing = stored.constFind(it.key());
        if (existing != stored.constEnd()) {
            const GameMetadataCacheEntry &old = existing.value();
            // A fetched entry without metadata dated 10:00 leaves stored metadata of 10:00 in
            // place; dated 10:01, it replaces it.
            const bool keepOld = old.refreshedAt > it->refreshedAt
                                 || (old.refreshedAt == it->refreshedAt && !it->metadata && old.metadata);
            if (keepOld)
                continue;
        }
        stored.insert(it.key(), it.value());
    }

    std::vector<std::pair<QString, GameMetadataCacheEntry>> kept;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it->refreshedAt >= notBefore)
            kept.emplace_back(it.key(), it.value());
    }
    // Keys are unique, so the identifier tie-break gives a total order and the cut is repeatable.
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        if (a.second.refreshedAt != b.second.refreshedAt)
            return a.second.refreshedAt > b.second.refreshedAt;
        return a.first < b.first;
    });
    // Testing the sign before the cast stops a limit of -1 from becoming a huge count; it keeps
    // nothing.
    const std::size_t count = limit > 0 ? std::min<std::size_t>(kept.size(), static_cast<std::size_t>(limit)) : 0;
    GameMetadataEntries result;
    for (std::size_t index = 0; index < count; ++index)
        result.insert(kept[index].first, kept[index].second);
    return result;
}

} // namespace veltrana
