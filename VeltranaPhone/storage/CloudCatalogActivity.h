#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrana {

// One Xbox account's catalog activity: favourite titles and recently played titles, in order.
struct CloudCatalogActivitySnapshot
{
    QSet<QString> favoriteIDs;
    QStringList recentlyPlayedIDs;

    friend bool operator==(const CloudCatalogActivitySnapshot &, const CloudCatalogActivitySnapshot &) = default;

    [[nodiscard]] QJsonObject toJson() const;
    // Both keys required; nullopt for anything else.
    [[nodiscard]] static std::optional<CloudCatalogActivitySnapshot> fromJson(const QJsonObject &object);
};

// A snapshot with the activity generation it was read under; a write carrying an older one
// (from before an Xbox reset) is dropped.
struct CloudCatalogActivityLease
{
    CloudCatalogActivitySnapshot snapshot;
    std::uint64_t generation = 0;

    friend bool operator==(const CloudCatalogActivityLease &, const CloudCatalogActivityLease &) = default;
};

} // namespace veltrana
