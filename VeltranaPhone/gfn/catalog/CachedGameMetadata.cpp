/*
 * Carries a game's descriptive texts and artwork between three forms: the service's AppData, a
 * cache entry that can be stored as JSON, and a GameInfo. makeCachedMetadata builds an entry,
 * toJson and fromJson take it through storage, and applyCachedMetadata lays it over a game. Blank
 * source texts become absent on the way in, and the overlay reads absent as "keep what the game
 * has", so a blank reply does not wipe a known value. Image URLs stay unsized in the entry,
 * because sizing appends a suffix and must happen once, at the overlay.
 */
#include "VeltranaPhone/gfn/catalog/CachedGameMetadata.h"

#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"
#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

namespace {

// Blank items are dropped, and a list with nothing left counts as absent: {" RPG ", " "} gives
// {"RPG"}, while {" "} gives nothing, so the overlay leaves the game's own genres alone.
std::optional<QStringList> trimmedList(const std::optional<QStringList> &texts)
{
    if (!texts)
        return std::nullopt;
    QStringList kept;
    for (const QString &text : *texts) {
        if (std::optional<QString> trimmed = trimmedNonEmpty(text))
            kept.append(std::move(*trimmed));
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

} // namespace

QJsonObject CachedGameMetadata::toJson() const
{
    // Written even when empty, because fromJson requires this key. The keys here must stay spelled
    // as fromJson reads them, or a stored optional field comes back absent.
    QJsonObject o{{QStringLiteral("screenshots"), json::toJsonArray(screenshots)}};
    json::insertIfPresent(o, QStringLiteral("title"), title);
    json::insertIfPresent(o, QStringLiteral("longDescription"), longDescription);
    if (genres)
        o.insert(u"genres", json::toJsonArray(*genres));
    json::insertIfPresent(o, QStringLiteral("developer"), developer);
    json::insertIfPresent(o, QStringLiteral("publisher"), publisher);
    json::insertIfPresent(o, QStringLiteral("contentRating"), contentRating);
    json::insertIfPresent(o, QStringLiteral("boxArtUrl"), boxArtUrl);
    json::insertIfPresent(o, QStringLiteral("tvBannerUrl"), tvBannerUrl);
    json::insertIfPresent(o, QStringLiteral("heroImageUrl"), heroImageUrl);
    return o;
}

CachedGameMetadata CachedGameMetadata::fromJson(const QJsonObject &o, const QString &path)
{
    CachedGameMetadata m;
    m.title = json::optionalString(o, u"title", path);
    m.longDescription = json::optionalString(o, u"longDescription", path);
    m.genres = json::optionalStringList(o, u"genres", path);
    m.developer = json::optionalString(o, u"developer", path);
    m.publisher = json::optionalString(o, u"publisher", path);
    m.contentRating = json::optionalString(o, u"contentRating", path);
    m.boxArtUrl = json::optionalString(o, u"boxArtUrl", path);
    m.tvBannerUrl = json::optionalString(o, u"tvBannerUrl", path);
    m.heroImageUrl = json::optionalString(o, u"heroImageUrl", path);
    m.screenshots = json::requireStringList(o, u"screenshots", path);
    return m;
}

std::optional<QString> contentRatingLabel(const std::optional<AppData::ContentRating> &rating)
{
    if (!rating)
        return std::nullopt;
    const std::optional<QString> type = trimmedNonEmpty(rating->type);
    const std::optional<QString> category = trimmedNonEmpty(rating->categoryKey);
    if (!type || !category)
        return std::nullopt;
    return *type + QLatin1Char(' ') + *category;
}

CachedGameMetadata makeCachedMetadata(const AppData &app)
{
    CachedGameMetadata m;
    m.title = trimmedNonEmpty(app.title);
    m.longDescription = trimmedNonEmpty(app.longDescription);
    m.genres = trimmedList(app.genres);
    m.developer = trimmedNonEmpty(app.developerName);
    m.publisher = trimmedNonEmpty(app.publisherName);
    m.contentRating = contentRatingLabel(app.contentRatings);
    if (app.images) {
        m.boxArtUrl = trimmedNonEmpty(app.images->boxArt);
        m.tvBannerUrl = trimmedNonEmpty(app.images->tvBanner);
        m.heroImageUrl = trimmedNonEmpty(app.images->heroImage);
        // The entry's screenshots are a plain list, so a source list that is absent or all blank
        // is stored as an empty one.
        m.screenshots = trimmedList(app.images->screenshots).value_or(QStringList());
    }
    return m;
}

GameInfo applyCachedMetadata(const std::optional<CachedGameMetadata> &metadata, GameInfo game, const QString &cdnHost)
{
    if (!metadata)
        return game;
    const CachedGameMetadata &m = *metadata;
    const auto boxArt = sizedImageURL(m.boxArtUrl, catalogimage::boxArtWidth, cdnHost);
    // Either wide picture stands in for the other, chosen by presence before sizing: with only
    // tvBannerUrl set, both the banner and the hero of the game come from it.
    const auto banner = sizedImageURL(m.tvBannerUrl ? m.tvBannerUrl : m.heroImageUrl, catalogimage::heroWidth, cdnHost);
    const auto hero = sizedImageURL(m.heroImageUrl ? m.heroImageUrl : m.tvBannerUrl, catalogimage::heroWidth, cdnHost);
    QStringList screenshots;
    for (const QString &url : m.screenshots) {
        if (std::optional<QString> sized = sizedImageURL(url, catalogimage::screenshotWidth, cdnHost))
            screenshots.append(std::move(*sized));
    }
    if (m.title)
        game.title = *m.title;
    if (m.longDescription)
        game.longDescription = m.longDescription;
    if (m.genres)
        game.genres = m.genres;
    if (m.developer)
        game.developer = m.developer;
    if (m.publisher)
        game.publisher = m.publisher;
    if (m.contentRating)
        game.contentRating = m.contentRating;
    if (boxArt)
        game.boxArtUrl = boxArt;
    if (banner)
        game.heroBannerUrl = banner;
    if (hero)
        game.heroImageUrl = hero;
    // An empty list here means no usable screenshot, so the game's own stay; a non-empty one
    // replaces them and is not added to them.
    if (!screenshots.isEmpty())
        game.screenshots = std::move(screenshots);
    return game;
}

} // namespace veltrana
