#pragma once

#include "VeltranaPhone/storage/GameMetadataCacheEntry.h"

namespace veltrana {

// Merges freshly fetched metadata into the stored entries: per game the later refresh wins; on
// equal dates the new entry wins unless it has no metadata and the stored one has. Then drops
// entries refreshed before `notBefore` and keeps the `limit` latest (ties by game identifier).
[[nodiscard]] GameMetadataEntries mergeGameMetadata(GameMetadataEntries stored, const GameMetadataEntries &fetched,
                                                    const QDateTime &notBefore, int limit);

} // namespace veltrana
