/*
 * Decides which catalog items are acceptable, joins items that describe the same title, and
 * converts snapshots to and from JSON. The snapshot constructor is where these meet: it filters
 * its input through isValid and folds repeated identifiers together with merged. Decoding first
 * checks the JSON's shape, throwing an error that carries the path of the offending member, and
 * then builds the snapshot through that same constructor. What the constructor quietly drops from
 * a fresh list is therefore an error in a decoded one.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogModels.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/XboxTextRules.h"

#include <QHash>
#include <QJsonArray>
#include <QUrlQuery>

#include <cmath>

namespace veltrana::xbox {

namespace {

// Both limits are inclusive and count UTF-8 bytes, not characters: "é" counts as 2.
bool isBoundedLength(const QString &text, qsizetype minimumBytes, qsizetype maximumBytes)
{
    const qsizetype bytes = utf8Length(text);
    return bytes >= minimumBytes && bytes <= maximumBytes;
}

// The minimum of one byte means an empty text is refused.
bool isBoundedPlainText(const QString &text, qsizetype maximumBytes)
{
    return isBoundedLength(text, 1, maximumBytes) && !containsControlCharacter(text);
}

// Artwork is optional, so an absent URL passes; a present one has to meet the full rule.
bool isAllowedOptionalArtworkURL(const std::optional<QUrl> &url)
{
    return !url || isAllowedArtworkURL(*url);
}

template <typename Enum>
Enum requireEnum(const QJsonObject &object, QStringView key, const QString &path)
{
    const QString raw = json::requireString(object, key, path);
    if (const auto value = fromRawValue<Enum>(raw))
        return *value;
    // An unknown value fails the decoding instead of falling back to a default, and the error
    // names both the member and the value found.
    throw JSONDecodeError(json::memberPath(path, key), QStringLiteral("unknown value \"%1\"").arg(raw));
}

QUrl decodeURL(const QJsonValue &value, const QString &path)
{
    if (!value.isString())
        throw JSONDecodeError(path, QStringLiteral("expected a string"));
    const QUrl url(value.toString(), QUrl::StrictMode);
    // A URL without a scheme counts as relative and is refused here. The host and the other
    // artwork rules are left to isAllowedArtworkURL.
    if (!url.isValid() || url.isRelative())
        throw JSONDecodeError(path, QStringLiteral("not an absolute URL"));
    return url;
}

std::optional<QUrl> optionalURL(const QJsonObject &object, QStringView key, const QString &path)
{
    const QJsonValue value = object.value(key);
    // A missing member and an explicit null both mean no URL; any other value that is not a string
    // throws in decodeURL.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return decodeURL(value, json::memberPath(path, key));
}

QString urlText(const QUrl &url)
{
    // The length limit, the JSON output and the cost estimate use this same encoded form, so a
    // character that needs percent-encoding counts at its longer, encoded length.
    return url.toString(QUrl::FullyEncoded);
}

void insertOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void insertOptional(QJsonObject &object, const QString &key, const std::optional<QUrl> &value)
{
    if (value)
        object.insert(key, urlText(*value));
}

} // namespace

size_t qHash(const XboxCloudTitleRoute &route, size_t seed) noexcept
{
    return qHashMulti(seed, route.titleID, static_cast<int>(route.accessKind), static_cast<int>(route.availability),
                      static_cast<int>(route.playabilityReason));
}

const QStringList &xboxCatalogArtworkDomains()
{
    // Built once on the first call and then shared, which is why a reference can be returned. The
    // entries must be lower case, because the host is lowered before it is compared with them.
    static const QStringList domains{QStringLiteral("xboxlive.com"), QStringLiteral("xbox.com"),
                                     QStringLiteral("s-microsoft.com"), QStringLiteral("microsoft.com")};
    return domains;
}

// Accepts an https URL of at most 2048 encoded bytes on a listed domain, without user information,
// on the default port and with no query name that suggests a credential. The tests are
// independent, and the first to fail refuses the URL.
bool isAllowedArtworkURL(const QUrl &url)
{
    if (utf8Length(urlText(url)) > 2048)
        return false;
    if (url.scheme().isEmpty() || url.scheme().toLower() != u"https")
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    bool allowedHost = false;
    for (const QString &domain : xboxCatalogArtworkDomains()) {
        // The dot in front of the domain makes the match fall on a label boundary: a subdomain
        // passes, but a longer name that merely ends in the same letters does not.
        if (host == domain || host.endsWith(u'.' + domain)) {
            allowedHost = true;
            break;
        }
    }
    if (!allowedHost)
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    // QUrl reports -1 when the URL names no port; an explicit 443 means the same for https.
    if (url.port() != -1 && url.port() != 443)
        return false;
    if (url.hasQuery()) {
        static const std::array credentialWords{u"auth", u"credential", u"expires", u"key",
                                                u"policy", u"secret", u"sig", u"token"};
        const QUrlQuery query(url);
        // Only the names of the query items are tested; their values are ignored.
        for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
            const QString lowered = name.toLower();
            for (const char16_t *word : credentialWords) {
                // The word may stand anywhere in the name, so "X-Token" is refused, and so is
                // "design", because it contains "sig".
                if (lowered.contains(QStringView(word)))
                    return false;
            }
        }
    }
    return true;
}

// An absent text is valid, but a present one needs at least one byte, so an empty string fails
// where nullopt passes.
bool isValidOptionalCatalogText(const std::optional<QString> &text, qsizetype maximumBytes, bool newlinesAllowed)
{
    if (!text)
        return true;
    if (!isBoundedLength(*text, 1, maximumBytes))
        return false;
    return allScalars(*text, [newlinesAllowed](char32_t scalar) {
        // Carriage return and line feed are control characters too, so they have to be let through
        // before the general test below refuses them. Other control characters, tabs included, go
        // on to that test.
        if (newlinesAllowed && (scalar == U'\r' || scalar == U'\n'))
            return true;
        return !isControlCharacter(scalar);
    });
}

// One member out of bounds rejects the whole item; nothing is shortened or repaired. The snapshot
// constructor relies on this before it keeps or merges an item.
bool XboxCatalogItem::isValid() const
{
    if (!isBoundedLength(id, 1, 512) || !isBoundedLength(title, 1, 1024))
        return false;
    if (!isValidOptionalCatalogText(longDescription, 32768, true))
        return false;
    if (genres.size() > 32)
        return false;
    for (const QString &genre : genres) {
        if (!isBoundedPlainText(genre, 256))
            return false;
    }
    if (!isValidOptionalCatalogText(developer, 1024, false) || !isValidOptionalCatalogText(publisher, 1024, false)
        || !isValidOptionalCatalogText(contentRating, 256, false))
        return false;
    if (screenshotURLs.size() > 12)
        return false;
    for (const QUrl &url : screenshotURLs) {
        if (!isAllowedArtworkURL(url))
            return false;
    }
    // An item without a route is invalid, so an item kept by the snapshot constructor has at least
    // one.
    if (routes.empty() || std::ssize(routes) > xboxCatalogMaximumRouteCount)
        return false;
    for (const XboxCloudTitleRoute &route : routes) {
        if (!isBoundedPlainText(route.titleID, 512))
            return false;
    }
    return isAllowedOptionalArtworkURL(artworkURL) && isAllowedOptionalArtworkURL(heroArtworkURL);
}

// Joins two descriptions of one title, with this item taking precedence and the later one filling
// gaps. The title is not a gap to fill: this item's is kept. Identifiers are compared without
// regard to case, and if they differ the item comes back unchanged, its identifier's case
// included.
XboxCatalogItem XboxCatalogItem::merged(const XboxCatalogItem &later) const
{
    if (id.toUpper() != later.id.toUpper())
        return *this;
    XboxCatalogItem result = *this;
    for (const XboxCloudTitleRoute &route : later.routes) {
        auto found = std::find_if(result.routes.begin(), result.routes.end(), [&route](const auto &existing) {
            // The title ID and the access kind together identify a route, so one title can keep a
            // separate route for each access kind.
            return existing.titleID == route.titleID && existing.accessKind == route.accessKind;
        });
        if (found != result.routes.end()) {
            // A playable route replaces one that is not, in the same position. In the other cases
            // the existing route stays, so merging never turns a playable route into an unplayable
            // one.
            if (route.isPlayable() && !found->isPlayable())
                *found = route;
        } else if (std::ssize(result.routes) < xboxCatalogMaximumRouteCount) {
            // Once the route limit is reached, further new routes are dropped, while a match can
            // still be upgraded above. This keeps a merged item within the count that isValid
            // accepts.
            result.routes.push_back(route);
        }
    }
    const auto fill = [](auto &mine, const auto &theirs) {
        if (!mine)
            mine = theirs;
    };
    fill(result.longDescription, later.longDescription);
    fill(result.developer, later.developer);
    fill(result.publisher, later.publisher);
    fill(result.contentRating, later.contentRating);
    fill(result.artworkURL, later.artworkURL);
    fill(result.heroArtworkURL, later.heroArtworkURL);
    // Genres and screenshots are taken over as a whole list or not at all. Joining two lists could
    // exceed the limits of 32 genres and 12 screenshots.
    if (result.genres.isEmpty())
        result.genres = later.genres;
    if (result.screenshotURLs.isEmpty())
        result.screenshotURLs = later.screenshotURLs;
    // Input types are united and ownership is true if either side says so; these two can only gain
    // from a merge.
    result.supportedInputTypes.insert(later.supportedInputTypes.begin(), later.supportedInputTypes.end());
    result.isOwned = isOwned || later.isOwned;
    result.id = id.toUpper();
    return result;
}

bool XboxCatalogItem::isTouchOnly() const
{
    // An item with no listed input types is not touch-only, because the size must be exactly 1.
    return supportedInputTypes.size() == 1 && supportedInputTypes.contains(XboxCloudInputType::touch);
}

// Keeps the valid items in order of first appearance, one for each identifier regardless of case.
// Given "ab1", "CD2" and "AB1", it stores AB1 at position 0 and CD2 at position 1, and merges the
// third item into position 0.
XboxCatalogSnapshot::XboxCatalogSnapshot(const std::vector<XboxCatalogItem> &input, QDateTime fetched)
    : fetchedAt(std::move(fetched))
{
    // Maps each upper-cased identifier to its index in items. The indices stay right because items
    // are only appended or replaced in place.
    QHash<QString, size_t> positions;
    for (const XboxCatalogItem &item : input) {
        if (!item.isValid())
            continue;
        const QString key = item.id.toUpper();
        if (const auto found = positions.constFind(key); found != positions.constEnd()) {
            // This comes before the test of the item limit, so a repeat still adds its details to
            // a kept item when the list is full.
            items[*found] = items[*found].merged(item);
        } else if (std::ssize(items) < xboxCatalogMaximumItemCount) {
            // The size is read before the item is appended, so it is the index the item is about
            // to get.
            positions.insert(key, items.size());
            // Upper-cased here as decoding does, so an identifier reads the same after a round
            // trip through the disk cache and favourites keep matching.
            items.push_back(item);
            items.back().id = key;
        }
    }
}

XboxCloudTitleRoute decodeXboxCloudTitleRoute(const QJsonObject &object, const QString &path)
{
    XboxCloudTitleRoute route;
    route.titleID = json::requireString(object, u"titleID", path);
    route.accessKind = requireEnum<XboxCloudAccessKind>(object, u"accessKind", path);
    route.availability = requireEnum<XboxCloudRouteAvailability>(object, u"availability", path);
    route.playabilityReason = requireEnum<XboxCloudRoutePlayabilityReason>(object, u"playabilityReason", path);
    return route;
}

// Checks that members are present and of the right type, but not their lengths, counts or URL
// rules; those are applied when the snapshot is built. One bad element in a list throws and ends
// the decoding of the item.
XboxCatalogItem decodeXboxCatalogItem(const QJsonObject &object, const QString &path)
{
    XboxCatalogItem item;
    item.id = json::requireString(object, u"id", path).toUpper();
    item.title = json::requireString(object, u"title", path);
    item.longDescription = json::optionalString(object, u"longDescription", path);
    const QString genresPath = json::memberPath(path, u"genres");
    const QJsonArray genres = json::requireArray(object, u"genres", path);
    for (qsizetype index = 0; index < genres.size(); ++index) {
        if (!genres.at(index).isString())
            throw JSONDecodeError(json::elementPath(genresPath, index), QStringLiteral("expected a string"));
        item.genres.append(genres.at(index).toString());
    }
    item.developer = json::optionalString(object, u"developer", path);
    item.publisher = json::optionalString(object, u"publisher", path);
    item.contentRating = json::optionalString(object, u"contentRating", path);
    item.artworkURL = optionalURL(object, u"artworkURL", path);
    item.heroArtworkURL = optionalURL(object, u"heroArtworkURL", path);
    const QString screenshotsPath = json::memberPath(path, u"screenshotURLs");
    const QJsonArray screenshots = json::requireArray(object, u"screenshotURLs", path);
    for (qsizetype index = 0; index < screenshots.size(); ++index)
        item.screenshotURLs.append(decodeURL(screenshots.at(index), json::elementPath(screenshotsPath, index)));
    const QString inputsPath = json::memberPath(path, u"supportedInputTypes");
    const QJsonArray inputs = json::requireArray(object, u"supportedInputTypes", path);
    for (qsizetype index = 0; index < inputs.size(); ++index) {
        const QJsonValue value = inputs.at(index);
        // A value that is not a string and a string that names no known type both give nullopt,
        // and so share the error below.
        const auto type = value.isString() ? fromRawValue<XboxCloudInputType>(value.toString()) : std::nullopt;
        if (!type)
            throw JSONDecodeError(json::elementPath(inputsPath, index), QStringLiteral("unknown input type"));
        item.supportedInputTypes.insert(*type);
    }
    item.isOwned = json::requireBool(object, u"isOwned", path);
    const QString routesPath = json::memberPath(path, u"routes");
    const QJsonArray routes = json::requireArray(object, u"routes", path);
    for (qsizetype index = 0; index < routes.size(); ++index) {
        const QString routePath = json::elementPath(routesPath, index);
        if (!routes.at(index).isObject())
            throw JSONDecodeError(routePath, QStringLiteral("expected an object"));
        item.routes.push_back(decodeXboxCloudTitleRoute(routes.at(index).toObject(), routePath));
    }
    return item;
}

XboxCatalogSnapshot decodeXboxCatalogSnapshot(const QJsonObject &object, const QString &path)
{
    const QString itemsPath = json::memberPath(path, u"items");
    const QJsonArray array = json::requireArray(object, u"items", path);
    std::vector<XboxCatalogItem> items;
    items.reserve(static_cast<size_t>(array.size()));
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QString itemPath = json::elementPath(itemsPath, index);
        if (!array.at(index).isObject())
            throw JSONDecodeError(itemPath, QStringLiteral("expected an object"));
        items.push_back(decodeXboxCatalogItem(array.at(index).toObject(), itemPath));
    }
    const double seconds = json::requireDouble(object, u"fetchedAt", path);
    // The number is tested before the conversion; one that is not finite becomes an invalid date
    // and meets the same error as a date the conversion could not represent.
    const QDateTime fetchedAt = std::isfinite(seconds) ? json::dateFromReferenceSeconds(seconds) : QDateTime();
    if (!fetchedAt.isValid())
        throw JSONDecodeError(json::memberPath(path, u"fetchedAt"), QStringLiteral("Catalog timestamp must be finite."));
    XboxCatalogSnapshot snapshot(items, fetchedAt);
    // The constructor drops invalid items, merges duplicates and stops adding at the item limit,
    // and each of these leaves fewer items than were read. Five items with one repeated identifier
    // give 4 against 5, so the whole snapshot is refused rather than returned in part.
    if (snapshot.items.size() != items.size())
        throw JSONDecodeError(itemsPath, QStringLiteral("Catalog cache contains invalid or duplicate items."));
    return snapshot;
}

QJsonObject encode(const XboxCloudTitleRoute &route)
{
    return {{QStringLiteral("titleID"), route.titleID},
            {QStringLiteral("accessKind"), rawValue(route.accessKind)},
            {QStringLiteral("availability"), rawValue(route.availability)},
            {QStringLiteral("playabilityReason"), rawValue(route.playabilityReason)}};
}

QJsonObject encode(const XboxCatalogItem &item)
{
    QJsonObject object{{QStringLiteral("id"), item.id},
                       {QStringLiteral("title"), item.title},
                       {QStringLiteral("genres"), QJsonArray::fromStringList(item.genres)},
                       {QStringLiteral("isOwned"), item.isOwned}};
    // Absent optional members are left out of the object rather than written as null; decoding
    // reads either form as absent.
    insertOptional(object, QStringLiteral("longDescription"), item.longDescription);
    insertOptional(object, QStringLiteral("developer"), item.developer);
    insertOptional(object, QStringLiteral("publisher"), item.publisher);
    insertOptional(object, QStringLiteral("contentRating"), item.contentRating);
    insertOptional(object, QStringLiteral("artworkURL"), item.artworkURL);
    insertOptional(object, QStringLiteral("heroArtworkURL"), item.heroArtworkURL);
    QJsonArray screenshots;
    for (const QUrl &url : item.screenshotURLs)
        screenshots.append(urlText(url));
    // The lists are written even when they are empty, because decoding requires these members to
    // be present.
    object.insert(QStringLiteral("screenshotURLs"), screenshots);
    QJsonArray inputs;
    for (const XboxCloudInputType type : item.supportedInputTypes)
        inputs.append(rawValue(type));
    object.insert(QStringLiteral("supportedInputTypes"), inputs);
    QJsonArray routes;
    for (const XboxCloudTitleRoute &route : item.routes)
        routes.append(encode(route));
    object.insert(QStringLiteral("routes"), routes);
    return object;
}

QJsonObject encode(const XboxCatalogSnapshot &snapshot)
{
    QJsonArray items;
    for (const XboxCatalogItem &item : snapshot.items)
        items.append(encode(item));
    // The time is written as a number of seconds, the form that decodeXboxCatalogSnapshot reads
    // back.
    return {{QStringLiteral("items"), items},
            {QStringLiteral("fetchedAt"), json::referenceDateSeconds(snapshot.fetchedAt)}};
}

} // namespace veltrana::xbox
