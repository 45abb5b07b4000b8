/*
 * Turns the cache key into the forms its users need (a validity answer, a sort text, a hash, a
 * JSON object) and puts a price on a snapshot. Encoding and decoding use the same four member
 * names, so a change to one has to be made in the other. Decoding enforces no length limits; a
 * caller that needs them asks isValid afterwards.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogCaching.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/XboxTextRules.h"

namespace veltrana::xbox {

bool XboxCatalogCacheKey::isValid() const
{
    return providerIdentifier == xboxCloudGamingProviderIdentifier && isValidBoundedText(providerIdentifier, 64)
           && isValidBoundedText(accountAuthorizationIdentifier, 512) && isValidBoundedText(localeIdentifier, 128)
           && (!market || isValidBoundedText(*market, 16));
}

QString XboxCatalogCacheKey::manifestSortKey() const
{
    // Normalising to NFC gives canonically equivalent spellings the same text. An absent market
    // adds an empty last part, so the text then ends in "|".
    return QStringList{providerIdentifier, accountAuthorizationIdentifier, localeIdentifier, market.value_or(QString())}
        .join(u'|')
        .normalized(QString::NormalizationForm_C);
}

size_t qHash(const XboxCatalogCacheKey &key, size_t seed) noexcept
{
    // An absent and an empty market compare unequal but read the same through value_or, so
    // has_value is hashed as well to tell them apart.
    return qHashMulti(seed, key.providerIdentifier, key.accountAuthorizationIdentifier, key.localeIdentifier,
                      key.market.has_value(), key.market.value_or(QString()));
}

XboxCatalogCacheKey decodeXboxCatalogCacheKey(const QJsonObject &object, const QString &path)
{
    return {json::requireString(object, u"providerIdentifier", path),
            json::requireString(object, u"accountAuthorizationIdentifier", path),
            json::requireString(object, u"localeIdentifier", path), json::optionalString(object, u"market", path)};
}

QJsonObject encode(const XboxCatalogCacheKey &key)
{
    QJsonObject object{{QStringLiteral("providerIdentifier"), key.providerIdentifier},
                       {QStringLiteral("accountAuthorizationIdentifier"), key.accountAuthorizationIdentifier},
                       {QStringLiteral("localeIdentifier"), key.localeIdentifier}};
    if (key.market)
        object.insert(QStringLiteral("market"), *key.market);
    return object;
}

qint64 estimatedCatalogCost(const XboxCatalogSnapshot &snapshot)
{
    const auto optionalBytes = [](const std::optional<QString> &text) { return text ? utf8Length(*text) : 0; };
    const auto urlBytes = [](const std::optional<QUrl> &url) {
        return url ? utf8Length(url->toString(QUrl::FullyEncoded)) : 0;
    };
    qint64 cost = 0;
    for (const XboxCatalogItem &item : snapshot.items) {
        // Each item carries a flat 128 on top of its texts, each input type 8 and each route 16.
        // An item with a 12-byte id, a 20-byte title, one 6-byte genre, two input types and one
        // route with a 10-byte titleID costs 128 + 12 + 20 + 6 + 16 + 26 = 208.
        cost += 128 + utf8Length(item.id) + utf8Length(item.title) + optionalBytes(item.longDescription)
                + optionalBytes(item.developer) + optionalBytes(item.publisher) + optionalBytes(item.contentRating)
                + urlBytes(item.artworkURL) + urlBytes(item.heroArtworkURL);
        for (const QString &genre : item.genres)
            cost += utf8Length(genre);
        for (const QUrl &url : item.screenshotURLs)
            cost += utf8Length(url.toString(QUrl::FullyEncoded));
        cost += 8 * qint64(item.supportedInputTypes.size());
        for (const XboxCloudTitleRoute &route : item.routes)
            cost += 16 + utf8Length(route.titleID);
    }
    return cost;
}

} // namespace veltrana::xbox
