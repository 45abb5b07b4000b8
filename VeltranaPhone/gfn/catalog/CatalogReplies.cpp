/*
 * Turns the bytes of the catalog service's replies into the optional-filled reply records. A
 * public decoder parses the body into a root object, then walks down through `nested` and
 * `nestedList`, which hand each inner object to a small decoder of its own. The browse decoders
 * are templates, so they run over a QJsonObject or the flat reader's objects; the other replies
 * use QJsonObject alone. A decoding failure travels up as JSONDecodeError, and each of those
 * levels puts its key in front of the path. "data" is read before "errors", so a malformed "data"
 * throws before the service's own messages are seen.
 */
#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/FlatJson.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/RecordJson.h"

#include <algorithm>
#include <charconv>

namespace veltrana {

namespace {

using json::memberPath;
using json::optionalArray;
using json::optionalBool;
using json::optionalObject;
using json::optionalString;
using json::optionalStringList;

// Paths are put together only when a member fails, each level adding its key on the way out: a
// 2,000-game page would otherwise build some hundred thousand path texts it never shows.
[[noreturn]] void rethrowWithin(const QString &prefix, const JSONDecodeError &error)
{
    const QString &inner = error.path();
    QString path = prefix;
    if (!inner.isEmpty()) {
        // An index joins without a dot: prefix "items" and inner "[3]" give "items[3]", while
        // "apps" and "items" give "apps.items".
        if (!inner.startsWith(QLatin1Char('[')))
            path += QLatin1Char('.');
        path += inner;
    }
    // The reason stays that of the innermost failure; only the path grows on the way up.
    throw JSONDecodeError(path, error.reason());
}

// The decoders below that read service replies are written once for both readers: a
// QJsonObject, and the flat reader that big replies try first (its objects are json::FlatObject).
template <typename Object, typename Decode>
using Decoded = decltype(std::declval<Decode>()(std::declval<const Object &>()));

// The member decoded by `decode(object)`, absent for a missing key or null.
template <typename Object, typename Decode>
auto nested(const Object &object, QStringView key, Decode decode) -> std::optional<Decoded<Object, Decode>>
{
    // Read outside the try, so an error about the member itself does not get `key` put in front
    // here; only errors from inside `decode` do.
    const auto member = optionalObject(object, key);
    if (!member)
        return std::nullopt;
    try {
        return decode(*member);
    } catch (const JSONDecodeError &error) {
        rethrowWithin(key.toString(), error);
    }
}

// The list counterpart of `nested`. A missing key or null gives no list, an empty array gives a
// present but empty one, and a single bad element fails the whole list, so no partial list is
// returned.
template <typename Object, typename Decode>
auto nestedList(const Object &object, QStringView key, Decode decode) -> std::optional<QList<Decoded<Object, Decode>>>
{
    const auto member = optionalArray(object, key);
    if (!member)
        return std::nullopt;
    QList<Decoded<Object, Decode>> elements;
    elements.reserve(member->size());
    for (qsizetype i = 0; i < member->size(); ++i) {
        const auto element = member->at(i);
        // Null may stand for the whole member but not for an element: a null inside the array is
        // not an object and fails.
        if (!element.isObject())
            throw JSONDecodeError(json::elementPath(key.toString(), i), QStringLiteral("expected an object"));
        // The try covers the element's decoding alone; the throw above already carries the
        // element's path and must not be prefixed again.
        try {
            elements.append(decode(element.toObject()));
        } catch (const JSONDecodeError &error) {
            rethrowWithin(json::elementPath(key.toString(), i), error);
        }
    }
    return elements;
}

// Used for the replies read through QJsonObject alone, and for a browse page the flat reader
// refused.
QJsonObject replyObject(const QByteArray &body, const char *what)
{
    return json::parseObject(body, QString::fromLatin1(what));
}

// An entry without a "message" text fails the whole reply. An empty "errors" array stays a
// present, empty list, so a caller has to test for entries and not just for presence.
template <typename Object>
std::optional<QList<GQLError>> decodeErrors(const Object &root)
{
    return nestedList(root, u"errors", [](const Object &o) { return GQLError{json::requireString(o, u"message")}; });
}

// `path` says where `object` sits and is used for the error text alone. An empty text is returned
// as a present, empty identifier, not as an absent one.
template <typename Object>
std::optional<QString> gameIdOf(const Object &object, QStringView key, const QString &path)
{
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    // A number that is not an integer, like a value of any other type, falls through to the throw.
    if (const std::optional<qint64> number = json::integerValue(value))
        return QString::number(*number);
    throw JSONDecodeError(memberPath(path, key), QStringLiteral("expected an integer or a text identifier"));
}

// Takes the value and not the key, because it never reports a path: a missing member arrives as an
// undefined value, matches neither branch and gives no size.
template <typename Value>
std::optional<qint64> downloadSizeOf(const Value &value)
{
    std::optional<qint64> bytes;
    if (value.isDouble()) {
        bytes = json::integerValue(value);
    } else if (value.isString()) {
        QByteArray text = value.toString().toLatin1();
        // Just one "+" is dropped: "+5" becomes "5" and reads 5, while "++5" becomes "+5", which
        // from_chars refuses.
        if (text.startsWith('+'))
            text.remove(0, 1);
        qint64 parsed = 0;
        const char *end = text.constData() + text.size();
        // `stop` must reach the end for the text to count: "12 MB" stops after 12 and gives no
        // size. Digits too large for qint64 set `error` and give none either.
        const auto [stop, error] = std::from_chars(text.constData(), end, parsed, 10);
        // from_chars reads a leading "-" itself (a negative size is refused below) but no "+".
        if (!text.isEmpty() && error == std::errc() && stop == end)
            bytes = parsed;
    }
    // Catches negatives from both forms, the number -5 and the text "-5"; zero remains a valid
    // size.
    if (bytes && *bytes < 0)
        return std::nullopt;
    return bytes;
}

// The values fill the struct by position, here and in the other brace-built records. Fields of one
// type can be swapped without a compile error, so this order must follow the declaration.
template <typename Object>
CatalogImages decodeImages(const Object &o)
{
    return CatalogImages{optionalString(o, u"GAME_BOX_ART"), optionalString(o, u"TV_BANNER"),
                         optionalString(o, u"HERO_IMAGE")};
}

template <typename Object>
BrowseResponse::FeatureFlag decodeFeature(const Object &o)
{
    return {optionalString(o, u"key"), optionalString(o, u"value"), optionalStringList(o, u"values")};
}

// `selected` and `installed` are neighbours of the same type; only their position tells them
// apart.
template <typename Object>
BrowseResponse::LibraryMeta decodeBrowseLibrary(const Object &o)
{
    return {optionalString(o, u"status"), optionalBool(o, u"selected"), optionalBool(o, u"installed"),
            optionalString(o, u"playStatus")};
}

// The inner decoders are passed as values, so they need the explicit <Object>; a bare template
// name would leave `Decode` impossible to deduce.
template <typename Object>
BrowseResponse::VariantGFN decodeBrowseVariantGFN(const Object &o)
{
    return {optionalString(o, u"status"), nested(o, u"library", decodeBrowseLibrary<Object>),
            nestedList(o, u"features", decodeFeature<Object>)};
}

template <typename Object>
BrowseResponse::Variant decodeBrowseVariant(const Object &o)
{
    BrowseResponse::Variant variant;
    variant.id = optionalString(o, u"id");
    variant.appStore = optionalString(o, u"appStore");
    variant.supportedControls = optionalStringList(o, u"supportedControls");
    variant.subscriptions = optionalStringList(o, u"subscriptions");
    // Handed over as a raw value so that an odd size costs this one field and not the whole page.
    variant.minimumSizeInBytes = downloadSizeOf(o.value(u"minimumSizeInBytes"));
    variant.cloudSaveSupported = optionalBool(o, u"cloudSaveSupported");
    variant.storeUrl = optionalString(o, u"storeUrl");
    variant.gfn = nested(o, u"gfn", decodeBrowseVariantGFN<Object>);
    return variant;
}

template <typename Object>
BrowseResponse::GameGFN decodeGameGFN(const Object &o)
{
    BrowseResponse::GameGFN gfn;
    // An absent play type stays absent, which keeps "not told" apart from a text that reads as
    // `unknown`.
    if (const std::optional<QString> playType = optionalString(o, u"playType"))
        gfn.playType = gamePlayTypeFromText(*playType);
    gfn.playabilityState = optionalString(o, u"playabilityState");
    gfn.minimumMembershipTierLabel = optionalString(o, u"minimumMembershipTierLabel");
    return gfn;
}

template <typename Object>
BrowseResponse::App decodeBrowseApp(const Object &o)
{
    BrowseResponse::App app;
    // The path is empty because the callers add theirs: a bad id in the fourth game leaves here as
    // "id" and ends up as "data.apps.items[3].id".
    app.id = gameIdOf(o, u"id", QString());
    app.title = optionalString(o, u"title");
    app.genres = optionalStringList(o, u"genres");
    app.images = nested(o, u"images", decodeImages<Object>);
    app.variants = nestedList(o, u"variants", decodeBrowseVariant<Object>);
    app.supportedControls = optionalStringList(o, u"supportedControls");
    app.gfn = nested(o, u"gfn", decodeGameGFN<Object>);
    return app;
}

template <typename Object>
BrowseResponse::PageInfo decodePageInfo(const Object &o)
{
    return {optionalBool(o, u"hasNextPage"), optionalString(o, u"endCursor"), json::optionalInt64(o, u"totalCount")};
}

// `numberReturned` is the service's own figure; it is not compared with the length of "items".
template <typename Object>
BrowseResponse::Apps decodeBrowseApps(const Object &o)
{
    return {json::optionalInt64(o, u"numberReturned"), nested(o, u"pageInfo", decodePageInfo<Object>),
            nestedList(o, u"items", decodeBrowseApp<Object>)};
}

// Checks "items" as `nestedList` does, but passes each game on as soon as it is decoded. The games
// visited before a bad one have already been handed over when the error is thrown, so a visitor
// must be able to discard them.
template <typename Object>
BrowseResponse::Apps decodeBrowseAppsVisiting(const Object &o, const std::function<void(BrowseResponse::App &&)> &visit)
{
    // The count and page information are decoded first, so a fault in them fails the reply before
    // the first visit.
    BrowseResponse::Apps apps{json::optionalInt64(o, u"numberReturned"), nested(o, u"pageInfo", decodePageInfo<Object>),
                              std::nullopt};
    if (const auto items = optionalArray(o, u"items")) {
        for (qsizetype i = 0; i < items->size(); ++i) {
            const auto element = items->at(i);
            if (!element.isObject())
                throw JSONDecodeError(json::elementPath(QStringLiteral("items"), i), QStringLiteral("expected an object"));
            try {
                // `visit` runs inside the try: a JSONDecodeError it throws gets this item's path
                // too, while other exceptions pass unchanged. The game is a temporary, gone after
                // the call unless the visitor moves or copies it.
                visit(decodeBrowseApp(element.toObject()));
            } catch (const JSONDecodeError &error) {
                rethrowWithin(json::elementPath(QStringLiteral("items"), i), error);
            }
        }
    }
    return apps;
}

AppData::Images decodeAppImages(const QJsonObject &o)
{
    AppData::Images images{optionalString(o, u"GAME_BOX_ART"), optionalString(o, u"TV_BANNER"),
                           optionalString(o, u"HERO_IMAGE"), {}};
    // The names are gathered and sorted before any value is read, so the order of the screenshots
    // depends on the key text and not on how the object iterates.
    QStringList names;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key().startsWith(QLatin1String("SCREENSHOT")))
            names.append(it.key());
    }
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const QJsonValue value = o.value(name);
        // More lenient than the three fixed images above, where a number in place of the text
        // fails the reply.
        if (value.isString() && !value.toString().isEmpty())
            images.screenshots.append(value.toString());
    }
    return images;
}

AppData::Library decodeAppLibrary(const QJsonObject &o)
{
    return AppData::Library{optionalString(o, u"status"), optionalBool(o, u"selected")};
}

AppData::Variant decodeAppVariant(const QJsonObject &o)
{
    AppData::Variant variant;
    variant.id = optionalString(o, u"id");
    variant.appStore = optionalString(o, u"appStore");
    variant.supportedControls = optionalStringList(o, u"supportedControls");
    variant.subscriptions = optionalStringList(o, u"subscriptions");
    // A "gfn" object without "library" still gives a present VariantGFN, so both levels have to be
    // tested before the status is read.
    variant.gfn = nested(o, u"gfn", [](const QJsonObject &gfn) {
        return AppData::VariantGFN{nested(gfn, u"library", decodeAppLibrary)};
    });
    return variant;
}

// Error paths from here start at the game itself; `AppData::fromJson` and
// `MetadataResponse::decode` put the position in front.
AppData decodeAppData(const QJsonObject &o)
{
    AppData app;
    app.id = decodeGameId(o, u"id", QString());
    app.title = optionalString(o, u"title");
    app.longDescription = optionalString(o, u"longDescription");
    app.genres = optionalStringList(o, u"genres");
    app.developerName = optionalString(o, u"developerName");
    app.publisherName = optionalString(o, u"publisherName");
    // Read as a single object, so an array under this key fails the game.
    app.contentRatings = nested(o, u"contentRatings", [](const QJsonObject &rating) {
        return AppData::ContentRating{optionalString(rating, u"type"), optionalString(rating, u"categoryKey")};
    });
    app.images = nested(o, u"images", decodeAppImages);
    app.variants = nestedList(o, u"variants", decodeAppVariant);
    app.supportedControls = optionalStringList(o, u"supportedControls");
    return app;
}

} // namespace

// Gives other files the QJsonObject form of `gameIdOf`, whose template is local to this one.
std::optional<QString> decodeGameId(const QJsonObject &object, QStringView key, const QString &path)
{
    return gameIdOf(object, key, path);
}

std::optional<qint64> decodeDownloadSize(const QJsonValue &value)
{
    return downloadSizeOf(value);
}

namespace {

// A null `visit` keeps the items in the reply; otherwise they go to the visitor and "items" stays
// absent. The pointer is used during this call only.
template <typename Object>
BrowseResponse decodeBrowse(const Object &root, const std::function<void(BrowseResponse::App &&)> *visit)
{
    BrowseResponse reply;
    reply.data = nested(root, u"data", [&](const Object &o) {
        if (!visit)
            return BrowseResponse::Data{nested(o, u"apps", decodeBrowseApps<Object>)};
        return BrowseResponse::Data{
            nested(o, u"apps", [&](const Object &apps) { return decodeBrowseAppsVisiting(apps, *visit); })};
    });
    // In the visiting form all items have been handed out by now, so a visitor cannot know yet
    // whether the reply also carries errors.
    reply.errors = decodeErrors(root);
    return reply;
}

// A browse page is the one reply big enough for the flat reader to matter. A text it refuses
// is read again by the kit's parser, which gives the same result or names what is wrong; a
// decoding failure is the same on both, so it is not read twice.
BrowseResponse decodeBrowseBody(const QByteArray &body, const std::function<void(BrowseResponse::App &&)> *visit)
{
    const json::FlatDocument flat(body);
    // The reader is chosen before anything is decoded, so falling back to the other one cannot
    // visit an item twice.
    if (flat.isObject())
        return decodeBrowse(flat.object(), visit);
    return decodeBrowse(replyObject(body, "BrowseResponse"), visit);
}

} // namespace

BrowseResponse BrowseResponse::decode(const QByteArray &body)
{
    return decodeBrowseBody(body, nullptr);
}

// For a root that is already parsed; it runs the same decoders without the flat reader.
BrowseResponse BrowseResponse::fromJson(const QJsonObject &root)
{
    return decodeBrowse(root, nullptr);
}

// `visit` must hold a function: calling an empty std::function throws std::bad_function_call at
// the first item.
BrowseResponse BrowseResponse::decode(const QByteArray &body, const std::function<void(App &&)> &visit)
{
    return decodeBrowseBody(body, &visit);
}

// The lambdas are built from the innermost object outwards, since each captures the one before it.
AvailabilityResponse AvailabilityResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "AvailabilityResponse");
    const auto decodeVariant = [](const QJsonObject &o) {
        Variant variant;
        variant.id = optionalString(o, u"id");
        variant.gfn = nested(o, u"gfn", [](const QJsonObject &gfn) { return GFNGameAvailability::fromJson(gfn); });
        return variant;
    };
    const auto decodeApp = [&](const QJsonObject &o) {
        return App{decodeGameId(o, u"id", QString()), nestedList(o, u"variants", decodeVariant)};
    };
    AvailabilityResponse reply;
    reply.data = nested(root, u"data", [&](const QJsonObject &o) {
        return Data{nested(o, u"apps", [&](const QJsonObject &apps) { return Apps{nestedList(apps, u"items", decodeApp)}; })};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

// Adding and removing answer in the same shape under different keys. Both are read here without
// checking which was asked for, so the caller picks the one that matches its mutation.
OwnershipResponse OwnershipResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "OwnershipResponse");
    const auto decodeOwned = [](const QJsonObject &o) {
        return OwnedVariant{nested(o, u"app", [](const QJsonObject &app) { return App{decodeGameId(app, u"id", QString())}; })};
    };
    OwnershipResponse reply;
    reply.data = nested(root, u"data", [&](const QJsonObject &o) {
        return Data{nested(o, u"addOwnedVariant", decodeOwned), nested(o, u"removeOwnedVariant", decodeOwned)};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

AppData AppData::fromJson(const QJsonObject &object, const QString &path)
{
    // An empty prefix must not reach `rethrowWithin`: the path "title" would come out as ".title".
    if (path.isEmpty())
        return decodeAppData(object);
    try {
        return decodeAppData(object);
    } catch (const JSONDecodeError &error) {
        rethrowWithin(path, error);
    }
}

// "data" itself may be absent, as in a reply with errors alone, but once present it must hold
// "apps" with an "items" array.
MetadataResponse MetadataResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "MetadataResponse");
    MetadataResponse reply;
    reply.data = nested(root, u"data", [](const QJsonObject &o) {
        const QJsonObject apps = json::requireObject(o, u"apps");
        // `requireObject` stays outside this try because its own error is about "apps"; inside,
        // "apps" would be put in front of it again.
        try {
            (void)json::requireArray(apps, u"items");
            // The check above has already thrown for a missing or null "items". Without it
            // `nestedList` could return nullopt here, and dereferencing that is undefined
            // behaviour.
            return Data{*nestedList(apps, u"items", decodeAppData)};
        } catch (const JSONDecodeError &error) {
            rethrowWithin(QStringLiteral("apps"), error);
        }
    });
    reply.errors = decodeErrors(root);
    return reply;
}

// Absence is kept at both levels, and an empty "serverId" is passed on as it is;
// `GamesClient::fetchServerInfo` decides what to use instead.
ServerInfoResponse ServerInfoResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "ServerInfoResponse");
    return ServerInfoResponse{nested(root, u"requestStatus", [](const QJsonObject &o) {
        return RequestStatus{optionalString(o, u"serverId")};
    })};
}

} // namespace veltrana
