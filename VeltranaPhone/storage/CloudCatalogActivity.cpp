/*
 * Converts an activity snapshot to JSON and back. Favourites form a set and are sorted on writing,
 * while recent titles keep their order both ways.
 */
#include "VeltranaPhone/storage/CloudCatalogActivity.h"

#include <QJsonArray>

#include <algorithm>

namespace veltrana {

namespace {

// One element that is not a string rejects the whole list; an empty array gives an empty list,
// which differs from nullopt.
std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list << element.toString();
    }
    return list;
}

} // namespace

QJsonObject CloudCatalogActivitySnapshot::toJson() const
{
    // Sorted so that equal sets always write equal bytes.
    QStringList favorites(favoriteIDs.begin(), favoriteIDs.end());
    std::sort(favorites.begin(), favorites.end());
    return {{QStringLiteral("favoriteIDs"), QJsonArray::fromStringList(favorites)},
            {QStringLiteral("recentlyPlayedIDs"), QJsonArray::fromStringList(recentlyPlayedIDs)}};
}

std::optional<CloudCatalogActivitySnapshot> CloudCatalogActivitySnapshot::fromJson(const QJsonObject &object)
{
    const auto favorites = stringList(object.value(QStringLiteral("favoriteIDs")));
    const auto recents = stringList(object.value(QStringLiteral("recentlyPlayedIDs")));
    if (!favorites || !recents)
        return std::nullopt;
    // Duplicate favourites collapse in the set; duplicates among the recent titles stay.
    return CloudCatalogActivitySnapshot{QSet<QString>(favorites->begin(), favorites->end()), *recents};
}

} // namespace veltrana
