/*
 * Maps two sources to the same GameInfo and GameVariant records: typed browse replies, through
 * makeGameInfo and makeGameVariant, and the loosely shaped public list, whose records
 * publicGameRecords finds and parsePublicGame reads. mergeCatalogGames can then join both lists by
 * normalized title. A record that lacks something essential comes back as nothing instead of as an
 * error, and callers leave it out.
 */
#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"

#include "VeltranaPhone/core/Json.h"

#include <QHash>
#include <QSet>

#include <array>

namespace veltrana {

namespace {

// One wrong element rejects the whole array, while an empty array passes. Callers that need at
// least one element must check that themselves.
bool isArrayOf(const QJsonValue &value, bool (QJsonValue::*test)() const)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [test](const QJsonValue &element) { return (element.*test)(); });
}

QList<QJsonObject> objects(const QJsonArray &array)
{
    QList<QJsonObject> list;
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(element.toObject());
    return list;
}

// Serves lists keyed by name instead of held in an array. The keys are lost, members that are not
// objects are skipped, and the result follows QJsonObject's sorted key order, not the order in the
// text.
QList<QJsonObject> objectMembers(const QJsonObject &object)
{
    QList<QJsonObject> list;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject())
            list.append(it.value().toObject());
    }
    return list;
}

// The order of the keys is the order of preference. A key holding "" counts as missing, so {"id":
// "", "appId": "7"} read with id, then appId, gives "7".
std::optional<QString> firstString(const QJsonObject &object, std::initializer_list<QStringView> keys)
{
    for (const QStringView key : keys) {
        if (std::optional<QString> value = publicStringValue(object.value(key)))
            return value;
    }
    return std::nullopt;
}

// All or nothing: ["a", 1] gives nothing, not ["a"]. An empty array gives a present but empty
// list, unlike publicStringList, which makes it absent.
std::optional<QStringList> stringArray(const QJsonValue &value)
{
    if (!isArrayOf(value, &QJsonValue::isString))
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue &element : value.toArray())
        texts.append(element.toString());
    return texts;
}

bool isUpperAvailable(const QString &text)
{
    return text.toUpper() == QLatin1String("AVAILABLE");
}

bool variantInLibrary(const BrowseResponse::Variant &variant)
{
    return variant.gfn && variant.gfn->library && isInLibraryStatus(variant.gfn->library->status);
}

} // namespace

bool isInLibraryStatus(const std::optional<QString> &status)
{
    if (!status)
        return false;
    const QString upper = status->toUpper();
    return upper == QLatin1String("MANUAL") || upper == QLatin1String("PLATFORM_SYNC")
        || upper == QLatin1String("IN_LIBRARY");
}

std::optional<QString> sizedImageURL(const std::optional<QString> &url, int width, const QString &cdnHost)
{
    if (!url || url->isEmpty())
        return std::nullopt;
    // The host is tested for emptiness first because contains is true for an empty text, which
    // would put the suffix on every URL. An existing suffix is not looked for, so a URL should
    // pass through here only once.
    if (!cdnHost.isEmpty() && url->contains(cdnHost, Qt::CaseSensitive))
        return *url + QStringLiteral(";f=webp;w=") + QString::number(width);
    return url;
}

bool isNumericIdentifier(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return false;
    const QList<uint> codePoints = text->toUcs4();
    // isNumber accepts any Unicode number character, not just 0 to 9. Whole code points are
    // tested, so a character stored as a surrogate pair is judged as one.
    return std::all_of(codePoints.begin(), codePoints.end(), [](uint c) { return QChar::isNumber(char32_t(c)); });
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString normalizedTitleKey(const QString &title)
{
    QString key;
    key.reserve(title.size());
    // Spaces and punctuation drop out, so titles that differ only there share a key. Marks are
    // kept, so an accent stored as a separate character still tells two titles apart.
    for (const uint c : title.toLower().toUcs4()) {
        const auto point = char32_t(c);
        if (QChar::isLetter(point) || QChar::isMark(point) || QChar::isDigit(point))
            key.append(QString::fromUcs4(&point, 1));
    }
    return key;
}

QList<GameFeature> gameFeatures(const std::optional<QList<BrowseResponse::Variant>> &variants)
{
    // Flags are gathered over all variants before the list is built; this gives each feature once
    // and in a fixed order, whatever order the variants come in.
    std::array<bool, 3> found{}; // rtx, hdr, reflex
    for (const BrowseResponse::Variant &variant : variants.value_or(QList<BrowseResponse::Variant>())) {
        if (!variant.gfn || !variant.gfn->features)
            continue;
        for (const BrowseResponse::FeatureFlag &flag : *variant.gfn->features) {
            if (!flag.key)
                continue;
            // Exact match: an absent value or "True" does not count as on.
            const bool on = flag.value == QStringLiteral("true");
            if (*flag.key == QLatin1String("RTX_ENABLED") && on)
                found[0] = true;
            else if (*flag.key == QLatin1String("HDR_ENABLED") && on)
                found[1] = true;
            else if (*flag.key == QLatin1String("SUPPORTED_HDR_VERSION") && flag.values && !flag.values->isEmpty())
                found[1] = true;
            else if (*flag.key == QLatin1String("REFLEX_ENABLED") && on)
                found[2] = true;
        }
    }
    QList<GameFeature> features;
    if (found[0])
        features.append(GameFeature::rtx);
    if (found[1])
        features.append(GameFeature::hdr);
    if (found[2])
        features.append(GameFeature::reflex);
    return features;
}

std::optional<GameVariant> makeGameVariant(const BrowseResponse::Variant &source)
{
    if (!source.id)
        return std::nullopt;
    GameVariant variant;
    variant.id = *source.id;
    variant.appStore = source.appStore.value_or(QStringLiteral("unknown"));
    // The id is kept whatever its form, and appId repeats it only when it is wholly numeric: "123"
    // fills both, "abc" leaves appId absent.
    if (isNumericIdentifier(source.id))
        variant.appId = source.id;
    variant.isOwned = variantInLibrary(source);
    variant.supportedControls = source.supportedControls;
    // Set whenever the gfn part exists, even without a status, so an absent availability means
    // that the reply had no gfn part.
    if (source.gfn)
        variant.availability = GFNGameAvailability{source.gfn->status, std::nullopt};
    if (source.subscriptions) {
        QList<GameSubscription> subscriptions;
        // Names that match no GameSubscription are skipped. The list stays present even if none
        // match, which keeps it distinct from a reply without the field.
        for (const QString &text : *source.subscriptions) {
            if (const auto subscription = fromRawValue<GameSubscription>(text))
                subscriptions.append(*subscription);
        }
        variant.subscriptions = subscriptions;
    }
    variant.minimumSizeInBytes = source.minimumSizeInBytes;
    variant.cloudSaveSupported = source.cloudSaveSupported;
    if (source.gfn && source.gfn->library) {
        variant.isInstalled = source.gfn->library->installed;
        variant.playStatus = source.gfn->library->playStatus;
        variant.libraryStatus = source.gfn->library->status;
    }
    variant.storeUrl = source.storeUrl;
    return variant;
}

std::optional<GameInfo> makeGameInfo(const BrowseResponse::App &app, const QString &cdnHost)
{
    if (!app.id)
        return std::nullopt;

    // Kept variants with the source each came from, so the choice of the first one can read the
    // library record that the mapped variant no longer carries in full.
    QList<GameVariant> variants;
    QList<const BrowseResponse::Variant *> sources;
    if (app.variants) {
        variants.reserve(app.variants->size());
        for (const BrowseResponse::Variant &source : *app.variants) {
            if (std::optional<GameVariant> variant = makeGameVariant(source)) {
                variants.append(std::move(*variant));
                // Appended together with the variant so that both lists share an index. The
                // pointers lead into app.variants and are valid only as long as app is.
                sources.append(&source);
            }
        }
    }
    // Two passes, the second only if the first finds nothing, so a selected variant beats an
    // earlier one that is merely in the library. With A in the library and B selected, the first
    // pass gives 1 and the second does not run.
    qsizetype preferred = -1;
    for (qsizetype i = 0; i < sources.size() && preferred < 0; ++i) {
        const BrowseResponse::Variant &source = *sources.at(i);
        if (source.gfn && source.gfn->library && source.gfn->library->selected.value_or(false))
            preferred = i;
    }
    for (qsizetype i = 0; i < sources.size() && preferred < 0; ++i) {
        if (variantInLibrary(*sources.at(i)))
            preferred = i;
    }
    // Both -1 and 0 leave the order as it is. Otherwise the rest keep their relative order: A, B,
    // C with 2 preferred becomes C, A, B. After this, sources no longer lines up with variants.
    if (preferred > 0)
        variants.move(preferred, 0);

    GameInfo game;
    game.id = *app.id;
    game.title = app.title.value_or(*app.id);
    game.genres = app.genres;
    if (app.images) {
        const CatalogImages &images = *app.images;
        game.boxArtUrl = sizedImageURL(images.boxArt, catalogimage::boxArtWidth, cdnHost);
        // The same mutual fallback as in applyCachedMetadata; change both together, or laying
        // cached metadata over a game would follow a different rule for its pictures.
        game.heroBannerUrl = sizedImageURL(images.tvBanner ? images.tvBanner : images.heroImage,
                                           catalogimage::heroWidth, cdnHost);
        game.heroImageUrl = sizedImageURL(images.heroImage ? images.heroImage : images.tvBanner,
                                          catalogimage::heroWidth, cdnHost);
    }
    game.supportedFeatures = gameFeatures(app.variants);
    // Reads the source variants, not the kept ones, so a library variant dropped for lacking an id
    // still counts.
    if (app.variants)
        game.isInLibrary = std::any_of(app.variants->begin(), app.variants->end(), variantInLibrary);
    game.variants = std::move(variants);
    game.supportedControls = app.supportedControls;
    if (app.gfn) {
        game.playType = app.gfn->playType;
        game.playabilityState = app.gfn->playabilityState;
        game.minimumMembershipTierLabel = app.gfn->minimumMembershipTierLabel;
    }
    return game;
}

// Title is tested before identifier, so a public game with a known title is merged even if its id
// is new. Both indexes grow as public games are appended, so a later public game with the same
// title merges into the one already added.
QList<GameInfo> mergeCatalogGames(QList<GameInfo> result, const QList<GameInfo> &publicGames)
{
    QSet<QString> identifiers;
    QHash<QString, qsizetype> positionByTitle;
    for (qsizetype i = 0; i < result.size(); ++i) {
        identifiers.insert(result.at(i).id);
        // insert overwrites, so of two browse games with the same title key the later one receives
        // the public variants.
        positionByTitle.insert(normalizedTitleKey(result.at(i).title), i);
    }
    for (const GameInfo &publicGame : publicGames) {
        const QString key = normalizedTitleKey(publicGame.title);
        if (const auto position = positionByTitle.constFind(key); position != positionByTitle.cend()) {
            // This reference into result stays valid because the branch ends in continue, before
            // any append could move the elements.
            GameInfo &game = result[*position];
            QSet<QString> variantIds;
            for (const GameVariant &variant : game.variants)
                variantIds.insert(variant.id);
            for (const GameVariant &variant : publicGame.variants) {
                if (!variantIds.contains(variant.id)) {
                    // Recording each id as it is added also drops repeats within the public game:
                    // ids 1, 2 merged with 2, 3, 3 give 1, 2, 3.
                    variantIds.insert(variant.id);
                    game.variants.append(variant);
                }
            }
            if ((!game.genres || game.genres->isEmpty()) && publicGame.genres && !publicGame.genres->isEmpty())
                game.genres = publicGame.genres;
            continue;
        }
        if (identifiers.contains(publicGame.id))
            continue;
        identifiers.insert(publicGame.id);
        // The size is read before the append, so it is the index the new game is about to take.
        positionByTitle.insert(key, result.size());
        result.append(publicGame);
    }
    return result;
}

QMap<QString, GFNGameAvailability> availabilityIndex(const QList<std::pair<QString, GFNGameAvailability>> &pairs)
{
    QMap<QString, GFNGameAvailability> index;
    for (const auto &[variantId, availability] : pairs)
        index.insert(variantId, availability);
    return index;
}

QList<QJsonObject> publicGameRecords(const QJsonValue &root)
{
    if (root.isArray())
        return isArrayOf(root, &QJsonValue::isObject) ? objects(root.toArray()) : QList<QJsonObject>();
    if (!root.isObject())
        return {};
    const QJsonObject object = root.toObject();
    for (const QStringView name : {u"data", u"items", u"apps", u"games"}) {
        const QJsonValue member = object.value(name);
        // An empty array passes this test and ends the search with no records, whereas an object
        // without object members lets the next name be tried.
        if (isArrayOf(member, &QJsonValue::isObject))
            return objects(member.toArray());
        if (member.isObject()) {
            QList<QJsonObject> list = objectMembers(member.toObject());
            if (!list.isEmpty())
                return list;
        }
    }
    // Last resort: the root itself is read as a map of records, so {"a": {}, "b": {}} gives two.
    return objectMembers(object);
}

std::optional<QString> publicStringValue(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().isEmpty() ? std::nullopt : std::optional(value.toString());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.isDouble())
        return json::lenientString(value);
    return std::nullopt;
}

std::optional<QStringList> publicStringList(const QJsonValue &value)
{
    QStringList pieces;
    if (isArrayOf(value, &QJsonValue::isString)) {
        for (const QJsonValue &element : value.toArray())
            pieces.append(element.toString());
    } else if (value.isString()) {
        // The split leaves blanks and empty pieces for the loop below to clean: "Action, RPG,,"
        // gives "Action" and "RPG", and "," alone gives nothing.
        pieces = value.toString().split(QLatin1Char(','));
    } else {
        return std::nullopt;
    }
    QStringList texts;
    for (const QString &piece : pieces) {
        if (QString trimmed = piece.trimmed(); !trimmed.isEmpty())
            texts.append(std::move(trimmed));
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts;
}

std::optional<GameVariant> parsePublicVariant(const QJsonObject &object)
{
    // A variant may lack a status, unlike a game in parsePublicGame, but one that is given must be
    // AVAILABLE in any case.
    if (const std::optional<QString> status = publicStringValue(object.value(u"status")); status && !isUpperAvailable(*status))
        return std::nullopt;
    const std::optional<QString> id = firstString(object, {u"id", u"appId", u"cmsId"});
    if (!id)
        return std::nullopt;
    GameVariant variant;
    variant.id = *id;
    variant.appStore = firstString(object, {u"appStore", u"store", u"launcher"}).value_or(QStringLiteral("GFN"));
    if (isNumericIdentifier(id))
        variant.appId = id;
    variant.supportedControls = stringArray(object.value(u"supportedControls"));
    return variant;
}

QList<GameVariant> parsePublicVariants(const QJsonObject &object, const QString &gameId)
{
    const QJsonValue variantsValue = object.value(u"variants");
    // An array holding any non-object is passed over whole, and one whose variants are all
    // rejected falls through to the single variant below.
    if (isArrayOf(variantsValue, &QJsonValue::isObject)) {
        QList<GameVariant> variants;
        for (const QJsonValue &element : variantsValue.toArray()) {
            if (std::optional<GameVariant> variant = parsePublicVariant(element.toObject()))
                variants.append(std::move(*variant));
        }
        if (!variants.isEmpty())
            return variants;
    }
    GameVariant variant;
    // Here appId comes before id, the reverse of parsePublicGame: {"id": "5", "appId": "9"} gives
    // game 5 with variant 9.
    variant.id = firstString(object, {u"appId", u"launchId", u"id"}).value_or(gameId);
    variant.appStore = firstString(object, {u"appStore", u"store", u"launcher"}).value_or(QStringLiteral("GFN"));
    if (isNumericIdentifier(variant.id))
        variant.appId = variant.id;
    return {variant};
}

std::optional<GameInfo> parsePublicGame(const QJsonObject &object, const QString &cdnHost)
{
    // A missing status becomes an empty text and so fails the test.
    if (!isUpperAvailable(publicStringValue(object.value(u"status")).value_or(QString())))
        return std::nullopt;
    const std::optional<QString> title = firstString(object, {u"title", u"name", u"appName"});
    if (!title)
        return std::nullopt;
    GameInfo game;
    game.title = *title;
    // Without any identifier the title key serves, so the same title yields the same id on each
    // read.
    game.id = firstString(object, {u"id", u"appId", u"cmsId"}).value_or(normalizedTitleKey(*title));
    const std::optional<QString> boxArt = firstString(object, {u"boxArtUrl", u"boxArt", u"imageUrl"});
    const std::optional<QString> banner = firstString(object, {u"heroBannerUrl", u"heroImage", u"tvBanner"});
    std::optional<QString> hero = firstString(object, {u"heroImageUrl", u"heroImage"});
    // A record with only tvBanner therefore shows that picture in both places.
    if (!hero)
        hero = banner;
    game.boxArtUrl = sizedImageURL(boxArt, catalogimage::boxArtWidth, cdnHost);
    game.heroBannerUrl = sizedImageURL(banner, catalogimage::heroWidth, cdnHost);
    game.heroImageUrl = sizedImageURL(hero, catalogimage::heroWidth, cdnHost);
    game.variants = parsePublicVariants(object, game.id);
    // The presence of "genres" decides, not its content: if it is there but unusable, "genre" is
    // not consulted.
    game.genres = object.contains(u"genres") ? publicStringList(object.value(u"genres"))
                                             : publicStringList(object.value(u"genre"));
    game.supportedControls = stringArray(object.value(u"supportedControls"));
    return game;
}

} // namespace veltrana
