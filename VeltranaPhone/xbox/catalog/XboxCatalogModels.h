#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "VeltranaPhone/model/RawValueEnum.h"

#include <array>
#include <optional>
#include <set>
#include <vector>

// What the Xbox catalog offers one account: a snapshot of titles, each with the routes by which it
// can be played. The JSON form is the one the disk cache keeps, and it is read strictly: a stored
// snapshot that does not hold exactly what the acceptance rules let through is not a snapshot.
namespace veltrana::xbox {

enum class XboxCloudAccessKind { standard, freeWithAds };
enum class XboxCloudRouteAvailability { playable, requiresEligibility };
enum class XboxCloudRoutePlayabilityReason {
    authenticatedCatalog,
    fresnoServiceConfirmed,
    contentAccessConfirmed,
    entitlementRequired,
    unsupportedStreamingProgram,
    gameplayTimeExhausted,
    eligibilityUnconfirmed,
};
enum class XboxCloudInputType { controller, touch, mouseAndKeyboard };

} // namespace veltrana::xbox

namespace veltrana {

template <>
struct RawValueTable<xbox::XboxCloudAccessKind>
{
    using E = xbox::XboxCloudAccessKind;
    static constexpr std::array cases{std::pair{E::standard, std::u16string_view(u"standard")},
                                      std::pair{E::freeWithAds, std::u16string_view(u"freeWithAds")}};
};

template <>
struct RawValueTable<xbox::XboxCloudRouteAvailability>
{
    using E = xbox::XboxCloudRouteAvailability;
    static constexpr std::array cases{std::pair{E::playable, std::u16string_view(u"playable")},
                                      std::pair{E::requiresEligibility, std::u16string_view(u"requiresEligibility")}};
};

template <>
struct RawValueTable<xbox::XboxCloudRoutePlayabilityReason>
{
    using E = xbox::XboxCloudRoutePlayabilityReason;
    static constexpr std::array cases{
        std::pair{E::authenticatedCatalog, std::u16string_view(u"authenticatedCatalog")},
        std::pair{E::fresnoServiceConfirmed, std::u16string_view(u"fresnoServiceConfirmed")},
        std::pair{E::contentAccessConfirmed, std::u16string_view(u"contentAccessConfirmed")},
        std::pair{E::entitlementRequired, std::u16string_view(u"entitlementRequired")},
        std::pair{E::unsupportedStreamingProgram, std::u16string_view(u"unsupportedStreamingProgram")},
        std::pair{E::gameplayTimeExhausted, std::u16string_view(u"gameplayTimeExhausted")},
        std::pair{E::eligibilityUnconfirmed, std::u16string_view(u"eligibilityUnconfirmed")}};
};

template <>
struct RawValueTable<xbox::XboxCloudInputType>
{
    using E = xbox::XboxCloudInputType;
    static constexpr std::array cases{std::pair{E::controller, std::u16string_view(u"controller")},
                                      std::pair{E::touch, std::u16string_view(u"touch")},
                                      std::pair{E::mouseAndKeyboard, std::u16string_view(u"mouseAndKeyboard")}};
};

} // namespace veltrana

namespace veltrana::xbox {

struct XboxCloudTitleRoute
{
    QString titleID;
    XboxCloudAccessKind accessKind = XboxCloudAccessKind::standard;
    XboxCloudRouteAvailability availability = XboxCloudRouteAvailability::playable;
    XboxCloudRoutePlayabilityReason playabilityReason = XboxCloudRoutePlayabilityReason::authenticatedCatalog;

    [[nodiscard]] bool isPlayable() const { return availability == XboxCloudRouteAvailability::playable; }

    friend bool operator==(const XboxCloudTitleRoute &, const XboxCloudTitleRoute &) = default;
};

[[nodiscard]] size_t qHash(const XboxCloudTitleRoute &route, size_t seed = 0) noexcept;

struct XboxCatalogItem
{
    QString id;
    QString title;
    std::optional<QString> longDescription;
    QStringList genres;
    std::optional<QString> developer;
    std::optional<QString> publisher;
    std::optional<QString> contentRating;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> heroArtworkURL;
    QList<QUrl> screenshotURLs;
    std::set<XboxCloudInputType> supportedInputTypes;
    bool isOwned = false;
    std::vector<XboxCloudTitleRoute> routes;

    // The acceptance rule: an item the catalog may show and the cache may keep.
    [[nodiscard]] bool isValid() const;
    // Self is the item seen first; `later` fills what it lacks and adds its routes.
    [[nodiscard]] XboxCatalogItem merged(const XboxCatalogItem &later) const;
    // True when the title can be touched only (exactly {touch}); an empty set is not touch-only.
    [[nodiscard]] bool isTouchOnly() const;

    friend bool operator==(const XboxCatalogItem &, const XboxCatalogItem &) = default;
};

struct XboxCatalogSnapshot
{
    std::vector<XboxCatalogItem> items;
    QDateTime fetchedAt;

    XboxCatalogSnapshot() = default;
    // Normalises: unacceptable items are dropped, items whose identifiers match after
    // upper-casing are merged into the first, and at most `maximumItemCount` distinct items stay.
    XboxCatalogSnapshot(const std::vector<XboxCatalogItem> &items, QDateTime fetchedAt);

    friend bool operator==(const XboxCatalogSnapshot &, const XboxCatalogSnapshot &) = default;
};

inline constexpr qsizetype xboxCatalogMaximumItemCount = 4096;
inline constexpr qsizetype xboxCatalogMaximumRouteCount = 16;

// The image hosts of the Xbox and Microsoft content services; an artwork URL must be on one of
// them or a sub-domain of one.
[[nodiscard]] const QStringList &xboxCatalogArtworkDomains();

// https on an allowed image host, no user or password, no port but 443, at most 2,048 bytes, and
// no query item whose name looks like it carries a credential (a signed URL must not be kept).
[[nodiscard]] bool isAllowedArtworkURL(const QUrl &url);

// Absent, or non-empty, within `maximumBytes` UTF-8 bytes and free of control characters (CR and
// LF allowed when `newlinesAllowed`).
[[nodiscard]] bool isValidOptionalCatalogText(const std::optional<QString> &text, qsizetype maximumBytes,
                                              bool newlinesAllowed);

// Strict decoding and encoding of the cache's JSON form. Decoding throws JSONDecodeError; the
// path of the error names the key.
[[nodiscard]] XboxCloudTitleRoute decodeXboxCloudTitleRoute(const QJsonObject &object, const QString &path = {});
[[nodiscard]] XboxCatalogItem decodeXboxCatalogItem(const QJsonObject &object, const QString &path = {});
[[nodiscard]] XboxCatalogSnapshot decodeXboxCatalogSnapshot(const QJsonObject &object, const QString &path = {});
[[nodiscard]] QJsonObject encode(const XboxCloudTitleRoute &route);
[[nodiscard]] QJsonObject encode(const XboxCatalogItem &item);
[[nodiscard]] QJsonObject encode(const XboxCatalogSnapshot &snapshot);

} // namespace veltrana::xbox
