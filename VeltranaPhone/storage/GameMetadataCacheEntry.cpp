/*
 * Converts one metadata cache entry to JSON and back. The refresh time is required and stored as a
 * number of seconds, while the metadata may be absent. Reading checks the field types of the
 * metadata and then keeps the object as it was stored.
 */
#include "VeltranaPhone/storage/GameMetadataCacheEntry.h"

#include "VeltranaPhone/core/Json.h"

#include <QJsonArray>

#include <cmath>

namespace veltrana {

namespace {

bool isOptionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull() || value.isString();
}

// An empty array passes; a missing value does not.
bool isTextList(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isString(); });
}

bool isCachedGameMetadata(const QJsonObject &object)
{
    for (const char *key : {"title", "longDescription", "developer", "publisher", "contentRating", "boxArtUrl",
                            "tvBannerUrl", "heroImageUrl"}) {
        if (!isOptionalText(object, QString::fromLatin1(key)))
            return false;
    }
    // Genres may be missing or null, but screenshots must be a list, even if an empty one.
    const QJsonValue genres = object.value(QStringLiteral("genres"));
    if (!genres.isUndefined() && !genres.isNull() && !isTextList(genres))
        return false;
    return isTextList(object.value(QStringLiteral("screenshots")));
}

} // namespace

std::optional<QJsonObject> GameMetadataCacheEntry::toJson() const
{
    const double seconds = json::referenceDateSeconds(refreshedAt);
    // JSON has no form for infinity or NaN, so such a time cannot be written.
    if (!std::isfinite(seconds))
        return std::nullopt;
    QJsonObject object{{QStringLiteral("refreshedAt"), seconds}};
    if (metadata)
        object.insert(QStringLiteral("metadata"), *metadata);
    return object;
}

std::optional<GameMetadataCacheEntry> GameMetadataCacheEntry::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue refreshedAt = object.value(QStringLiteral("refreshedAt"));
    if (!refreshedAt.isDouble())
        return std::nullopt;
    GameMetadataCacheEntry entry;
    entry.refreshedAt = json::dateFromReferenceSeconds(refreshedAt.toDouble());
    // A number alone is not enough: it must also convert to a valid date.
    if (!entry.refreshedAt.isValid())
        return std::nullopt;
    const QJsonValue metadata = object.value(QStringLiteral("metadata"));
    // An object is checked and kept, a missing or null value leaves the metadata empty, and any
    // other type rejects the entry.
    if (metadata.isObject()) {
        if (!isCachedGameMetadata(metadata.toObject()))
            return std::nullopt;
        entry.metadata = metadata.toObject();
    } else if (!metadata.isUndefined() && !metadata.isNull()) {
        return std::nullopt;
    }
    return entry;
}

} // namespace veltrana
