/*
 * Converts a game record to and from its stored JSON, compares two records, and turns free-text
 * genres into filter keys and labels. Raw genres pass through genreKey into a sorted list without
 * repeats, and displayGenres builds its labels from that list. toJson and fromJson must agree on
 * key names and on which members are optional. `playabilityState` and `minimumMembershipTierLabel`
 * take part in neither, so a game holding either one does not equal the copy read back from its
 * own JSON.
 */
#include "VeltranaPhone/model/GameInfo.h"

#include "VeltranaPhone/model/CanonicalText.h"
#include "VeltranaPhone/model/GenreNames.h"
#include "VeltranaPhone/model/RecordJson.h"
#include "VeltranaPhone/model/StoreDisplayName.h"

#include <QJsonArray>

#include <algorithm>

namespace veltrana {

// Absent genres and an empty list both give an empty result. Different spellings meet in one key:
// "First-person shooter" and "FIRST PERSON SHOOTER" both become "FIRST_PERSON_SHOOTER".
QStringList GameInfo::normalizedGenres() const
{
    QStringList keys;
    for (const QString &genre : genres.value_or(QStringList())) {
        // A genre made only of punctuation or spaces, such as "--", has an empty key and is
        // dropped.
        const QString key = genreKey(genre);
        if (!key.isEmpty())
            keys.append(key);
    }
    // QString's operator< orders UTF-16 code units, which differs from code-point order for
    // characters beyond U+FFFF.
    std::sort(keys.begin(), keys.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    // std::unique removes only neighbouring repeats, so this must come after the sort.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Labels come in the order of the keys, not in the alphabetical order of the translated text.
QStringList GameInfo::displayGenres() const
{
    QStringList labels;
    for (const QString &key : normalizedGenres())
        labels.append(localizedGenreName(key));
    if (!labels.isEmpty())
        return labels;
    // Also reached when genres are present but none of them gives a key. A game with no variants
    // either ends with an empty list.
    for (const GameVariant &variant : variants)
        labels.append(storeDisplayName(variant.appStore));
    return labels;
}

// An absent optional leaves its key out, whereas an empty list is written as []; fromJson
// therefore tells the two apart for genres, features and controls.
QJsonObject GameInfo::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("screenshots"), json::toJsonArray(screenshots)},
                  {QStringLiteral("isInLibrary"), isInLibrary},
                  {QStringLiteral("variants"),
                   json::toJsonArray(variants, [](const GameVariant &v) { return v.toJson(); })}};
    json::insertIfPresent(o, QStringLiteral("longDescription"), longDescription);
    if (genres)
        o.insert(u"genres", json::toJsonArray(*genres));
    json::insertIfPresent(o, QStringLiteral("developer"), developer);
    json::insertIfPresent(o, QStringLiteral("publisher"), publisher);
    json::insertIfPresent(o, QStringLiteral("contentRating"), contentRating);
    json::insertIfPresent(o, QStringLiteral("boxArtUrl"), boxArtUrl);
    json::insertIfPresent(o, QStringLiteral("heroBannerUrl"), heroBannerUrl);
    json::insertIfPresent(o, QStringLiteral("heroImageUrl"), heroImageUrl);
    if (supportedFeatures)
        o.insert(u"supportedFeatures", json::toJsonArray(*supportedFeatures, rawValue<GameFeature>));
    if (supportedControls)
        o.insert(u"supportedControls", json::toJsonArray(*supportedControls));
    // An unrecognised service text was already reduced to `unknown`, so "UNKNOWN" is stored and
    // the original wording is not kept.
    if (playType)
        o.insert(u"playType", rawValue(*playType));
    return o;
}

// `path` locates this object in the document and is passed down, so that a decoding error names
// the exact member that failed.
GameInfo GameInfo::fromJson(const QJsonObject &o, const QString &path)
{
    GameInfo g;
    g.id = json::requireString(o, u"id", path);
    g.title = json::requireString(o, u"title", path);
    g.longDescription = json::optionalString(o, u"longDescription", path);
    g.developer = json::optionalString(o, u"developer", path);
    g.publisher = json::optionalString(o, u"publisher", path);
    g.contentRating = json::optionalString(o, u"contentRating", path);
    g.boxArtUrl = json::optionalString(o, u"boxArtUrl", path);
    g.heroBannerUrl = json::optionalString(o, u"heroBannerUrl", path);
    g.heroImageUrl = json::optionalString(o, u"heroImageUrl", path);
    g.genres = json::optionalStringList(o, u"genres", path);
    g.supportedControls = json::optionalStringList(o, u"supportedControls", path);
    // Strict, unlike the subscriptions of a variant: one feature name missing from the table fails
    // the whole game. Each element gets its own indexed path for the error.
    if (const auto features = json::optionalArray(o, u"supportedFeatures", path)) {
        const QString listPath = json::memberPath(path, u"supportedFeatures");
        const QStringList names = json::stringList(*features, listPath);
        QList<GameFeature> parsed;
        for (qsizetype i = 0; i < names.size(); ++i)
            parsed.append(json::enumFromText<GameFeature>(names.at(i), json::elementPath(listPath, i)));
        g.supportedFeatures = parsed;
    }
    // toJson writes this key even for an empty list, but a record without it still reads, as no
    // screenshots.
    g.screenshots = json::optionalStringList(o, u"screenshots", path).value_or(QStringList());
    g.isInLibrary = json::requireBool(o, u"isInLibrary", path);
    // One variant that fails to decode fails the whole game.
    g.variants = json::objectList(json::requireArray(o, u"variants", path), json::memberPath(path, u"variants"),
                                  GameVariant::fromJson);
    // An absent play type stays absent, which operator== treats as different from `unknown`.
    if (const auto playType = json::optionalString(o, u"playType", path))
        g.playType = gamePlayTypeFromText(*playType);
    return g;
}

// Texts are compared through canonicallyEqual, the remaining members with their own ==. Variants
// and features must also match in order. A new field has to be added here by hand, or games
// differing only in it will compare equal.
bool operator==(const GameInfo &a, const GameInfo &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.title, b.title)
           && canonicallyEqual(a.longDescription, b.longDescription)
           && canonicallyEqual(a.genres, b.genres) && canonicallyEqual(a.developer, b.developer)
           && canonicallyEqual(a.publisher, b.publisher)
           && canonicallyEqual(a.contentRating, b.contentRating)
           && canonicallyEqual(a.boxArtUrl, b.boxArtUrl)
           && canonicallyEqual(a.heroBannerUrl, b.heroBannerUrl)
           && canonicallyEqual(a.heroImageUrl, b.heroImageUrl)
           && a.supportedFeatures == b.supportedFeatures
           && canonicallyEqual(a.screenshots, b.screenshots) && a.isInLibrary == b.isInLibrary
           && a.variants == b.variants && canonicallyEqual(a.supportedControls, b.supportedControls)
           && a.playType == b.playType && canonicallyEqual(a.playabilityState, b.playabilityState)
           && canonicallyEqual(a.minimumMembershipTierLabel, b.minimumMembershipTierLabel);
}

} // namespace veltrana
