#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"

#include "VeltranaPhone/core/Errors.h"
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
        if (!inner.startsWith(QLatin1Char('[')))
            path += QLatin1Char('.');
        path += inner;
    }
    throw JSONDecodeError(path, error.reason());
}

// The member decoded by `decode(object)`, absent for a missing key or null.
template <typename Decode>
auto nested(const QJsonObject &object, QStringView key, Decode decode) -> std::optional<decltype(decode(QJsonObject()))>
{
    const std::optional<QJsonObject> member = optionalObject(object, key);
    if (!member)
        return std::nullopt;
    try {
        return decode(*member);
    } catch (const JSONDecodeError &error) {
        rethrowWithin(key.toString(), error);
    }
}

template <typename Decode>
auto nestedList(const QJsonObject &object, QStringView key, Decode decode)
    -> std::optional<QList<decltype(decode(QJsonObject()))>>
{
    const std::optional<QJsonArray> member = optionalArray(object, key);
    if (!member)
        return std::nullopt;
    QList<decltype(decode(QJsonObject()))> elements;
    elements.reserve(member->size());
    for (qsizetype i = 0; i < member->size(); ++i) {
        const QJsonValue element = member->at(i);
        if (!element.isObject())
            throw JSONDecodeError(json::elementPath(key.toString(), i), QStringLiteral("expected an object"));
        try {
            elements.append(decode(element.toObject()));
        } catch (const JSONDecodeError &error) {
            rethrowWithin(json::elementPath(key.toString(), i), error);
        }
    }
    return elements;
}

QJsonObject replyObject(const QByteArray &body, const char *what)
{
    return json::parseObject(body, QString::fromLatin1(what));
}

std::optional<QList<GQLError>> decodeErrors(const QJsonObject &root)
{
    return nestedList(root, u"errors", [](const QJsonObject &o) { return GQLError{json::requireString(o, u"message")}; });
}

CatalogImages decodeImages(const QJsonObject &o)
{
    return CatalogImages{optionalString(o, u"GAME_BOX_ART"), optionalString(o, u"TV_BANNER"),
                         optionalString(o, u"HERO_IMAGE")};
}

BrowseResponse::FeatureFlag decodeFeature(const QJsonObject &o)
{
    return {optionalString(o, u"key"), optionalString(o, u"value"), optionalStringList(o, u"values")};
}

BrowseResponse::LibraryMeta decodeBrowseLibrary(const QJsonObject &o)
{
    return {optionalString(o, u"status"), optionalBool(o, u"selected"), optionalBool(o, u"installed"),
            optionalString(o, u"playStatus")};
}

BrowseResponse::VariantGFN decodeBrowseVariantGFN(const QJsonObject &o)
{
    return {optionalString(o, u"status"), nested(o, u"library", decodeBrowseLibrary),
            nestedList(o, u"features", decodeFeature)};
}

BrowseResponse::Variant decodeBrowseVariant(const QJsonObject &o)
{
    BrowseResponse::Variant variant;
    variant.id = optionalString(o, u"id");
    variant.appStore = optionalString(o, u"appStore");
    variant.supportedControls = optionalStringList(o, u"supportedControls");
    variant.subscriptions = optionalStringList(o, u"subscriptions");
    variant.minimumSizeInBytes = decodeDownloadSize(o.value(u"minimumSizeInBytes"));
    variant.cloudSaveSupported = optionalBool(o, u"cloudSaveSupported");
    variant.storeUrl = optionalString(o, u"storeUrl");
    variant.gfn = nested(o, u"gfn", decodeBrowseVariantGFN);
    return variant;
}

BrowseResponse::GameGFN decodeGameGFN(const QJsonObject &o)
{
    BrowseResponse::GameGFN gfn;
    if (const std::optional<QString> playType = optionalString(o, u"playType"))
        gfn.playType = gamePlayTypeFromText(*playType);
    gfn.playabilityState = optionalString(o, u"playabilityState");
    gfn.minimumMembershipTierLabel = optionalString(o, u"minimumMembershipTierLabel");
    return gfn;
}

BrowseResponse::App decodeBrowseApp(const QJsonObject &o)
{
    BrowseResponse::App app;
    app.id = decodeGameId(o, u"id", QString());
    app.title = optionalString(o, u"title");
    app.genres = optionalStringList(o, u"genres");
    app.images = nested(o, u"images", decodeImages);
    app.variants = nestedList(o, u"variants", decodeBrowseVariant);
    app.supportedControls = optionalStringList(o, u"supportedControls");
    app.gfn = nested(o, u"gfn", decodeGameGFN);
    return app;
}

BrowseResponse::PageInfo decodePageInfo(const QJsonObject &o)
{
    return {optionalBool(o, u"hasNextPage"), optionalString(o, u"endCursor"), json::optionalInt64(o, u"totalCount")};
}

BrowseResponse::Apps decodeBrowseApps(const QJsonObject &o)
{
    return {json::optionalInt64(o, u"numberReturned"), nested(o, u"pageInfo", decodePageInfo),
            nestedList(o, u"items", decodeBrowseApp)};
}

BrowseResponse::Apps decodeBrowseAppsVisiting(const QJsonObject &o, const std::function<void(BrowseResponse::App &&)> &visit)
{
    BrowseResponse::Apps apps{json::optionalInt64(o, u"numberReturned"), nested(o, u"pageInfo", decodePageInfo), std::nullopt};
    if (const std::optional<QJsonArray> items = optionalArray(o, u"items")) {
        for (qsizetype i = 0; i < items->size(); ++i) {
            const QJsonValue element = items->at(i);
            if (!element.isObject())
                throw JSONDecodeError(json::elementPath(QStringLiteral("items"), i), QStringLiteral("expected an object"));
            try {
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
    QStringList names;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key().startsWith(QLatin1String("SCREENSHOT")))
            names.append(it.key());
    }
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const QJsonValue value = o.value(name);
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
    variant.gfn = nested(o, u"gfn", [](const QJsonObject &gfn) {
        return AppData::VariantGFN{nested(gfn, u"library", decodeAppLibrary)};
    });
    return variant;
}

AppData decodeAppData(const QJsonObject &o)
{
    AppData app;
    app.id = decodeGameId(o, u"id", QString());
    app.title = optionalString(o, u"title");
    app.longDescription = optionalString(o, u"longDescription");
    app.genres = optionalStringList(o, u"genres");
    app.developerName = optionalString(o, u"developerName");
    app.publisherName = optionalString(o, u"publisherName");
    app.contentRatings = nested(o, u"contentRatings", [](const QJsonObject &rating) {
        return AppData::ContentRating{optionalString(rating, u"type"), optionalString(rating, u"categoryKey")};
    });
    app.images = nested(o, u"images", decodeAppImages);
    app.variants = nestedList(o, u"variants", decodeAppVariant);
    app.supportedControls = optionalStringList(o, u"supportedControls");
    return app;
}

} // namespace

std::optional<QString> decodeGameId(const QJsonObject &object, QStringView key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    if (const std::optional<qint64> number = json::integerValue(value))
        return QString::number(*number);
    throw JSONDecodeError(memberPath(path, key), QStringLiteral("expected an integer or a text identifier"));
}

std::optional<qint64> decodeDownloadSize(const QJsonValue &value)
{
    std::optional<qint64> bytes;
    if (value.isDouble()) {
        bytes = json::integerValue(value);
    } else if (value.isString()) {
        QByteArray text = value.toString().toLatin1();
        if (text.startsWith('+'))
            text.remove(0, 1);
        qint64 parsed = 0;
        const char *end = text.constData() + text.size();
        const auto [stop, error] = std::from_chars(text.constData(), end, parsed, 10);
        // from_chars reads a leading "-" itself (a negative size is refused below) but no "+".
        if (!text.isEmpty() && error == std::errc() && stop == end)
            bytes = parsed;
    }
    if (bytes && *bytes < 0)
        return std::nullopt;
    return bytes;
}

BrowseResponse BrowseResponse::decode(const QByteArray &body)
{
    return fromJson(replyObject(body, "BrowseResponse"));
}

BrowseResponse BrowseResponse::fromJson(const QJsonObject &root)
{
    BrowseResponse reply;
    reply.data = nested(root, u"data", [](const QJsonObject &o) { return Data{nested(o, u"apps", decodeBrowseApps)}; });
    reply.errors = decodeErrors(root);
    return reply;
}

BrowseResponse BrowseResponse::decode(const QByteArray &body, const std::function<void(App &&)> &visit)
{
    const QJsonObject root = replyObject(body, "BrowseResponse");
    BrowseResponse reply;
    reply.data = nested(root, u"data", [&](const QJsonObject &o) {
        return Data{nested(o, u"apps", [&](const QJsonObject &apps) { return decodeBrowseAppsVisiting(apps, visit); })};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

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
    if (path.isEmpty())
        return decodeAppData(object);
    try {
        return decodeAppData(object);
    } catch (const JSONDecodeError &error) {
        rethrowWithin(path, error);
    }
}

MetadataResponse MetadataResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "MetadataResponse");
    MetadataResponse reply;
    reply.data = nested(root, u"data", [](const QJsonObject &o) {
        const QJsonObject apps = json::requireObject(o, u"apps");
        try {
            (void)json::requireArray(apps, u"items");
            return Data{*nestedList(apps, u"items", decodeAppData)};
        } catch (const JSONDecodeError &error) {
            rethrowWithin(QStringLiteral("apps"), error);
        }
    });
    reply.errors = decodeErrors(root);
    return reply;
}

ServerInfoResponse ServerInfoResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "ServerInfoResponse");
    return ServerInfoResponse{nested(root, u"requestStatus", [](const QJsonObject &o) {
        return RequestStatus{optionalString(o, u"serverId")};
    })};
}

} // namespace veltrana
