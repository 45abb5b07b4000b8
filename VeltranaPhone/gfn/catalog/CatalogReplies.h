#pragma once

#include "VeltranaPhone/model/GFNGameAvailability.h"
#include "VeltranaPhone/model/GameEnums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The catalog service's replies as the catalog client reads them. Every member is optional (a
// missing key and null both leave it absent) unless marked required; a value of the wrong type
// fails the whole reply with JSONDecodeError naming the key's path, except where a member says
// it is lenient. Keys the records do not list (such as "__typename") are ignored.
namespace veltrana {

struct GQLError
{
    QString message; // required
};

// A game identifier as a number or a text: the number 1234 reads as "1234"; a fraction, a
// Boolean or an object fails the reply.
[[nodiscard]] std::optional<QString> decodeGameId(const QJsonObject &object, QStringView key, const QString &path);
// An install size as a non-negative integer or the text of one ("+5" reads 5). Lenient: a
// negative number, a fraction, unparsable text or another type gives no value, never a failure.
[[nodiscard]] std::optional<qint64> decodeDownloadSize(const QJsonValue &value);

struct CatalogImages
{
    std::optional<QString> boxArt; // "GAME_BOX_ART"
    std::optional<QString> tvBanner; // "TV_BANNER"
    std::optional<QString> heroImage; // "HERO_IMAGE"
};

struct BrowseResponse
{
    struct FeatureFlag
    {
        std::optional<QString> key;
        std::optional<QString> value;
        std::optional<QStringList> values;
    };

    struct LibraryMeta
    {
        std::optional<QString> status;
        std::optional<bool> selected;
        std::optional<bool> installed;
        std::optional<QString> playStatus;
    };

    struct VariantGFN
    {
        std::optional<QString> status;
        std::optional<LibraryMeta> library;
        std::optional<QList<FeatureFlag>> features;
    };

    struct Variant
    {
        std::optional<QString> id; // a text; a number fails the reply
        std::optional<QString> appStore;
        std::optional<QStringList> supportedControls;
        std::optional<QStringList> subscriptions;
        std::optional<qint64> minimumSizeInBytes; // lenient
        std::optional<bool> cloudSaveSupported;
        std::optional<QString> storeUrl;
        std::optional<VariantGFN> gfn;
    };

    struct GameGFN
    {
        std::optional<GamePlayType> playType; // unknown texts read as `unknown`
        std::optional<QString> playabilityState;
        std::optional<QString> minimumMembershipTierLabel;
    };

    struct App
    {
        std::optional<QString> id; // number or text
        std::optional<QString> title;
        std::optional<QStringList> genres;
        std::optional<CatalogImages> images;
        std::optional<QList<Variant>> variants;
        std::optional<QStringList> supportedControls;
        std::optional<GameGFN> gfn;
    };

    struct PageInfo
    {
        std::optional<bool> hasNextPage;
        std::optional<QString> endCursor;
        std::optional<qint64> totalCount;
    };

    struct Apps
    {
        std::optional<qint64> numberReturned;
        std::optional<PageInfo> pageInfo;
        std::optional<QList<App>> items;
    };

    struct Data
    {
        std::optional<Apps> apps;
    };

    std::optional<Data> data;
    std::optional<QList<GQLError>> errors;

    [[nodiscard]] static BrowseResponse decode(const QByteArray &body);
    [[nodiscard]] static BrowseResponse fromJson(const QJsonObject &object);
    // The same reply, its items handed to `visit` one at a time in reply order instead of kept
    // ("items" reads absent): a page of thousands of games is mapped without holding every
    // decoded item at once. Fails as `decode` does, before or after some items were visited.
    [[nodiscard]] static BrowseResponse decode(const QByteArray &body, const std::function<void(App &&)> &visit);
};

struct AvailabilityResponse
{
    struct Variant
    {
        std::optional<QString> id;
        std::optional<GFNGameAvailability> gfn;
    };

    struct App
    {
        std::optional<QString> id;
        std::optional<QList<Variant>> variants;
    };

    struct Apps
    {
        std::optional<QList<App>> items;
    };

    struct Data
    {
        std::optional<Apps> apps;
    };

    std::optional<Data> data;
    std::optional<QList<GQLError>> errors;

    [[nodiscard]] static AvailabilityResponse decode(const QByteArray &body);
};

struct OwnershipResponse
{
    struct App
    {
        std::optional<QString> id; // number or text
    };

    struct OwnedVariant
    {
        std::optional<App> app;
    };

    struct Data
    {
        std::optional<OwnedVariant> addOwnedVariant;
        std::optional<OwnedVariant> removeOwnedVariant;
    };

    std::optional<Data> data;
    std::optional<QList<GQLError>> errors;

    [[nodiscard]] static OwnershipResponse decode(const QByteArray &body);
};

// One game of the app-metadata query.
struct AppData
{
    struct ContentRating
    {
        std::optional<QString> type;
        std::optional<QString> categoryKey;
    };

    struct Images
    {
        std::optional<QString> boxArt;
        std::optional<QString> tvBanner;
        std::optional<QString> heroImage;
        // The non-empty texts of every member named "SCREENSHOT…", in the names' text order
        // (so _10 before _2); members that are not texts are skipped.
        QStringList screenshots;
    };

    struct Library
    {
        std::optional<QString> status;
        std::optional<bool> selected;
    };

    struct VariantGFN
    {
        std::optional<Library> library;
    };

    struct Variant
    {
        std::optional<QString> id;
        std::optional<QString> appStore;
        std::optional<QStringList> supportedControls;
        std::optional<QStringList> subscriptions;
        std::optional<VariantGFN> gfn;
    };

    std::optional<QString> id;
    std::optional<QString> title;
    std::optional<QString> longDescription;
    std::optional<QStringList> genres;
    std::optional<QString> developerName;
    std::optional<QString> publisherName;
    std::optional<ContentRating> contentRatings; // one object despite the plural key
    std::optional<Images> images;
    std::optional<QList<Variant>> variants;
    std::optional<QStringList> supportedControls;

    [[nodiscard]] static AppData fromJson(const QJsonObject &object, const QString &path);
};

struct MetadataResponse
{
    struct Data
    {
        QList<AppData> items; // "apps" and its "items" are both required
    };

    std::optional<Data> data;
    std::optional<QList<GQLError>> errors;

    [[nodiscard]] static MetadataResponse decode(const QByteArray &body);
};

// The server information as the catalog reads it: only "requestStatus" → "serverId".
struct ServerInfoResponse
{
    struct RequestStatus
    {
        std::optional<QString> serverId;
    };

    std::optional<RequestStatus> requestStatus;

    [[nodiscard]] static ServerInfoResponse decode(const QByteArray &body);
};

} // namespace veltrana
