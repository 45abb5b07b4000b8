#pragma once

#include "VeltranaPhone/storage/GameMetadataCacheEntry.h"

#include <qcoro/qcorotask.h>

namespace veltrana {

// The catalog client's metadata cache, one file per locale and network.
class GameMetadataCacheStore
{
public:
    virtual ~GameMetadataCacheStore() = default;

    // Raised by every reset of the stored GFN data; a save must hand back the value read before
    // its entries were gathered.
    [[nodiscard]] virtual std::uint64_t gameMetadataCacheGeneration() const = 0;

    // Never fails: an unusable file reads as no entries.
    virtual QCoro::Task<GameMetadataCacheRead> loadGameMetadata(QString localeCode, QString vpcId) = 0;
    // Merges into the stored entries, drops those refreshed before `notBefore`, keeps the
    // `limit` latest. Quiet: a stale generation or any failure writes nothing.
    virtual QCoro::Task<> saveGameMetadata(GameMetadataEntries entries, QString localeCode, QString vpcId,
                                           QDateTime notBefore, int limit, std::uint64_t generation) = 0;
};

} // namespace veltrana
