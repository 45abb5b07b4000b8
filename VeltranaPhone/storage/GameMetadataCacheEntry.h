#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

// One game's cached metadata and when it was fetched. The metadata itself stays in its JSON form
// (the catalog client owns it); the store only needs to know whether there is any.
struct GameMetadataCacheEntry
{
    std::optional<QJsonObject> metadata;
    QDateTime refreshedAt;

    friend bool operator==(const GameMetadataCacheEntry &, const GameMetadataCacheEntry &) = default;

    // {"metadata"?, "refreshedAt": seconds since 2001}; nullopt for an invalid date.
    [[nodiscard]] std::optional<QJsonObject> toJson() const;
    // nullopt unless "refreshedAt" is a date and "metadata", when present, is in the cached
    // metadata form (optional texts, optional "genres" and required "screenshots" text lists).
    [[nodiscard]] static std::optional<GameMetadataCacheEntry> fromJson(const QJsonValue &value);
};

using GameMetadataEntries = QMap<QString, GameMetadataCacheEntry>;

// What the catalog client reads: the entries and the generation to hand back with its write.
struct GameMetadataCacheRead
{
    GameMetadataEntries entries;
    std::uint64_t generation = 0;
};

} // namespace veltrana
