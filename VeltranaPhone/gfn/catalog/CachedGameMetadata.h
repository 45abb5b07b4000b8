#pragma once

#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// A game's descriptive metadata as the metadata cache keeps it; artwork URLs as received (they
// are sized when laid over a game).
struct CachedGameMetadata
{
    std::optional<QString> title;
    std::optional<QString> longDescription;
    std::optional<QStringList> genres;
    std::optional<QString> developer;
    std::optional<QString> publisher;
    std::optional<QString> contentRating;
    std::optional<QString> boxArtUrl;
    std::optional<QString> tvBannerUrl;
    std::optional<QString> heroImageUrl;
    QStringList screenshots;

    friend bool operator==(const CachedGameMetadata &, const CachedGameMetadata &) = default;

    // Absent fields are left out; "screenshots" is always written.
    [[nodiscard]] QJsonObject toJson() const;
    // Strict: a wrong type, or a missing or null "screenshots", throws JSONDecodeError.
    [[nodiscard]] static CachedGameMetadata fromJson(const QJsonObject &object, const QString &path = {});
};

// "<type> <category>" of a rating with both parts non-blank (each trimmed), else nothing.
[[nodiscard]] std::optional<QString> contentRatingLabel(const std::optional<AppData::ContentRating> &rating);
// Every text trimmed, blank ones absent (or dropped from lists).
[[nodiscard]] CachedGameMetadata makeCachedMetadata(const AppData &app);
// The game with the metadata's texts, sized artwork and non-empty screenshots laid over it; its
// identity, variants, library flag, features, controls and play state stay.
[[nodiscard]] GameInfo applyCachedMetadata(const std::optional<CachedGameMetadata> &metadata, GameInfo game,
                                           const QString &cdnHost);

} // namespace veltrana
