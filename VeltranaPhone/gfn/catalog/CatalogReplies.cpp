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

// The member decoded by `decode(object, path)`, absent for a missing key or null.
template <typename Decode>
auto nested(const QJsonObject &object, QStringView key, const QString &path, Decode decode)
    -> std::optional<decltype(decode(QJsonObject(), QString()))>
{
    const std::optional<QJsonObject> member = optionalObject(object, key, path);
    if (!member)
        return std::nullopt;
    return decode(*member, memberPath(path, key));
}

template <typename Decode>
auto nestedList(const QJsonObject &object, QStringView key, const QString &path, Decode decode)
    -> std::optional<QList<decltype(decode(QJsonObject(), QString()))>>
{
    const std::optional<QJsonArray> member = optionalArray(object, key, path);
    if (!member)
        return std::nullopt;
    return json::objectList(*member, memberPath(path, key), decode);
}

QJsonObject replyObject(const QByteArray &body, const char *what)
{
    return json::parseObject(body, QString::fromLatin1(what));
}

std::optional<QList<GQLError>> decodeErrors(const QJsonObject &root)
{
    return nestedList(root, u"errors", QString(), [](const QJsonObject &o, const QString &path) {
        return GQLError{json::requireString(o, u"message", path)};
    });
}

CatalogImages decodeImages(const QJsonObject &o, const QString &path)
{
    return CatalogImages{optionalString(o, u"GAME_BOX_ART", path), optionalString(o, u"TV_BANNER", path),
                         optionalString(o, u"HERO_IMAGE", path)};
}

BrowseResponse::FeatureFlag decodeFeature(const QJsonObject &o, const QString &path)
{
    return {optionalString(o, u"key", path), optionalString(o, u"value", path), optionalStringList(o, u"values", path)};
}

BrowseResponse::LibraryMeta decodeBrowseLibrary(const QJsonObject &o, const QString &path)
{
    return {optionalString(o, u"status", path), optionalBool(o, u"selected", path), optionalBool(o, u"installed", path),
            optionalString(o, u"playStatus", path)};
}

BrowseResponse::VariantGFN decodeBrowseVariantGFN(const QJsonObject &o, const QString &path)
{
    return {optionalString(o, u"status", path), nested(o, u"library", path, decodeBrowseLibrary),
            nestedList(o, u"features", path, decodeFeature)};
}

BrowseResponse::Variant decodeBrowseVariant(const QJsonObject &o, const QString &path)
{
    BrowseResponse::Variant variant;
    variant.id = optionalString(o, u"id", path);
    variant.appStore = optionalString(o, u"appStore", path);
    variant.supportedControls = optionalStringList(o, u"supportedControls", path);
    variant.subscriptions = optionalStringList(o, u"subscriptions", path);
    variant.minimumSizeInBytes = decodeDownloadSize(o.value(u"minimumSizeInBytes"));
    variant.cloudSaveSupported = optionalBool(o, u"cloudSaveSupported", path);
    variant.storeUrl = optionalString(o, u"storeUrl", path);
    variant.gfn = nested(o, u"gfn", path, decodeBrowseVariantGFN);
    return variant;
}

BrowseResponse::GameGFN decodeGameGFN(const QJsonObject &o, const QString &path)
{
    BrowseResponse::GameGFN gfn;
    if (const std::optional<QString> playType = optionalString(o, u"playType", path))
        gfn.playType = gamePlayTypeFromText(*playType);
    gfn.playabilityState = optionalString(o, u"playabilityState", path);
    gfn.minimumMembershipTierLabel = optionalString(o, u"minimumMembershipTierLabel", path);
    return gfn;
}

BrowseResponse::App decodeBrowseApp(const QJsonObject &o, const QString &path)
{
    BrowseResponse::App app;
    app.id = decodeGameId(o, u"id", path);
    app.title = optionalString(o, u"title", path);
    app.genres = optionalStringList(o, u"genres", path);
    app.images = nested(o, u"images", path, decodeImages);
    app.variants = nestedList(o, u"variants", path, decodeBrowseVariant);
    app.supportedControls = optionalStringList(o, u"supportedControls", path);
    app.gfn = nested(o, u"gfn", path, decodeGameGFN);
    return app;
}

BrowseResponse::PageInfo decodePageInfo(const QJsonObject &o, const QString &path)
{
    return {optionalBool(o, u"hasNextPage", path), optionalString(o, u"endCursor", path),
            json::optionalInt64(o, u"totalCount", path)};
}

BrowseResponse::Apps decodeBrowseApps(const QJsonObject &o, const QString &path)
{
    return {json::optionalInt64(o, u"numberReturned", path), nested(o, u"pageInfo", path, decodePageInfo),
            nestedList(o, u"items", path, decodeBrowseApp)};
}

AppData::Images decodeAppImages(const QJsonObject &o, const QString &path)
{
    AppData::Images images{optionalString(o, u"GAME_BOX_ART", path), optionalString(o, u"TV_BANNER", path),
                           optionalString(o, u"HERO_IMAGE", path), {}};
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

AppData::Variant decodeAppVariant(const QJsonObject &o, const QString &path)
{
    AppData::Variant variant;
    variant.id = optionalString(o, u"id", path);
    variant.appStore = optionalString(o, u"appStore", path);
    variant.supportedControls = optionalStringList(o, u"supportedControls", path);
    variant.subscriptions = optionalStringList(o, u"subscriptions", path);
    variant.gfn = nested(o, u"gfn", path, [](const QJsonObject &gfn, const QString &gfnPath) {
        return AppData::VariantGFN{nested(gfn, u"library", gfnPath, [](const QJsonObject &l, const QString &p) {
            return AppData::Library{optionalString(l, u"status", p), optionalBool(l, u"selected", p)};
        })};
    });
    return variant;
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
    reply.data = nested(root, u"data", QString(), [](const QJsonObject &o, const QString &path) {
        return Data{nested(o, u"apps", path, decodeBrowseApps)};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

AvailabilityResponse AvailabilityResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "AvailabilityResponse");
    const auto decodeVariant = [](const QJsonObject &o, const QString &path) {
        Variant variant;
        variant.id = optionalString(o, u"id", path);
        variant.gfn = nested(o, u"gfn", path, [](const QJsonObject &gfn, const QString &p) {
            return GFNGameAvailability::fromJson(gfn, p);
        });
        return variant;
    };
    const auto decodeApp = [&](const QJsonObject &o, const QString &path) {
        return App{decodeGameId(o, u"id", path), nestedList(o, u"variants", path, decodeVariant)};
    };
    AvailabilityResponse reply;
    reply.data = nested(root, u"data", QString(), [&](const QJsonObject &o, const QString &path) {
        return Data{nested(o, u"apps", path, [&](const QJsonObject &apps, const QString &p) {
            return Apps{nestedList(apps, u"items", p, decodeApp)};
        })};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

OwnershipResponse OwnershipResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "OwnershipResponse");
    const auto decodeOwned = [](const QJsonObject &o, const QString &path) {
        return OwnedVariant{nested(o, u"app", path, [](const QJsonObject &app, const QString &p) {
            return App{decodeGameId(app, u"id", p)};
        })};
    };
    OwnershipResponse reply;
    reply.data = nested(root, u"data", QString(), [&](const QJsonObject &o, const QString &path) {
        return Data{nested(o, u"addOwnedVariant", path, decodeOwned), nested(o, u"removeOwnedVariant", path, decodeOwned)};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

AppData AppData::fromJson(const QJsonObject &o, const QString &path)
{
    AppData app;
    app.id = decodeGameId(o, u"id", path);
    app.title = optionalString(o, u"title", path);
    app.longDescription = optionalString(o, u"longDescription", path);
    app.genres = optionalStringList(o, u"genres", path);
    app.developerName = optionalString(o, u"developerName", path);
    app.publisherName = optionalString(o, u"publisherName", path);
    app.contentRatings = nested(o, u"contentRatings", path, [](const QJsonObject &rating, const QString &p) {
        return ContentRating{optionalString(rating, u"type", p), optionalString(rating, u"categoryKey", p)};
    });
    app.images = nested(o, u"images", path, decodeAppImages);
    app.variants = nestedList(o, u"variants", path, decodeAppVariant);
    app.supportedControls = optionalStringList(o, u"supportedControls", path);
    return app;
}

MetadataResponse MetadataResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "MetadataResponse");
    MetadataResponse reply;
    reply.data = nested(root, u"data", QString(), [](const QJsonObject &o, const QString &path) {
        const QJsonObject apps = json::requireObject(o, u"apps", path);
        const QString appsPath = memberPath(path, u"apps");
        const QJsonArray items = json::requireArray(apps, u"items", appsPath);
        return Data{json::objectList(items, memberPath(appsPath, u"items"), AppData::fromJson)};
    });
    reply.errors = decodeErrors(root);
    return reply;
}

ServerInfoResponse ServerInfoResponse::decode(const QByteArray &body)
{
    const QJsonObject root = replyObject(body, "ServerInfoResponse");
    return ServerInfoResponse{nested(root, u"requestStatus", QString(), [](const QJsonObject &o, const QString &path) {
        return RequestStatus{optionalString(o, u"serverId", path)};
    })};
}

} // namespace veltrana
