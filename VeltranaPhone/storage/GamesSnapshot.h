#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrana {

// What the games view model restores at start-up. Records stay in their JSON forms (their
// owners decode them); each one here has already passed the store's check for its kind.
struct GamesSnapshot
{
    QSet<QString> favoriteIds;
    QMap<QString, QString> preferredStoreIds;
    QStringList recentlyPlayedIds;
    std::optional<QJsonObject> streamSettings;
    std::optional<QJsonObject> lastSession;
    QJsonArray libraryGames;
    std::optional<QJsonObject> subscription;
    std::optional<QString> vpcId;
    std::uint64_t ownershipCacheGeneration = 0;
};

} // namespace veltrana
