#pragma once

#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// How catalog replies become the shared game records, and the small pure readers around it.
// Nothing here does I/O, keeps state or throws.
namespace veltrana {

// Artwork widths asked of the image CDN, in pixels.
namespace catalogimage {
inline constexpr int boxArtWidth = 272;
inline constexpr int heroWidth = 1920;
inline constexpr int screenshotWidth = 640;
} // namespace catalogimage

// Library statuses (compared upper-cased) that put a variant in the user's library.
[[nodiscard]] bool isInLibraryStatus(const std::optional<QString> &status);

// A URL on the image CDN (its host anywhere in the text, case-sensitive) with ";f=webp;w=<width>"
// appended; another URL unchanged; an absent or empty one absent. An empty host matches nothing.
[[nodiscard]] std::optional<QString> sizedImageURL(const std::optional<QString> &url, int width, const QString &cdnHost);

[[nodiscard]] bool isNumericIdentifier(const std::optional<QString> &text);
// Trimmed of white space and line breaks at both ends; absent when nothing remains.
[[nodiscard]] std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text);
// Lower-cased letters, marks and digits of a title: "Star Forge: Redux" gives "starforgeredux".
[[nodiscard]] QString normalizedTitleKey(const QString &title);

// The features of any of the variants, each once, in the order rtx, hdr, reflex.
[[nodiscard]] QList<GameFeature> gameFeatures(const std::optional<QList<BrowseResponse::Variant>> &variants);
[[nodiscard]] std::optional<GameVariant> makeGameVariant(const BrowseResponse::Variant &variant);
// Nothing for an item without an identifier. The variant the user selected (else the first in
// the library, else the first) comes first.
[[nodiscard]] std::optional<GameInfo> makeGameInfo(const BrowseResponse::App &app, const QString &cdnHost);

// The browse list first and winning; a public game with a known title key adds its new variants
// (and genres where the browse game has none); other public games with new identifiers follow.
[[nodiscard]] QList<GameInfo> mergeCatalogGames(QList<GameInfo> catalog, const QList<GameInfo> &publicGames);

// Later pairs replace earlier ones with the same variant identifier.
[[nodiscard]] QMap<QString, GFNGameAvailability>
availabilityIndex(const QList<std::pair<QString, GFNGameAvailability>> &pairs);

// Readers of the loosely shaped public game list.
[[nodiscard]] QList<QJsonObject> publicGameRecords(const QJsonValue &root);
// A non-empty text, or a number's (or Boolean's, as 1/0) text form.
[[nodiscard]] std::optional<QString> publicStringValue(const QJsonValue &value);
// An array of texts, or one comma-separated text; pieces trimmed, empty ones dropped; absent
// when nothing remains.
[[nodiscard]] std::optional<QStringList> publicStringList(const QJsonValue &value);

[[nodiscard]] std::optional<GameVariant> parsePublicVariant(const QJsonObject &object);
// Never empty: without a usable "variants" array the game object itself gives the one variant.
[[nodiscard]] QList<GameVariant> parsePublicVariants(const QJsonObject &object, const QString &gameId);
// Nothing unless the status is "AVAILABLE" (any case) and there is a title.
[[nodiscard]] std::optional<GameInfo> parsePublicGame(const QJsonObject &object, const QString &cdnHost);

} // namespace veltrana
