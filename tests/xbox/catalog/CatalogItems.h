/*
 * Builds catalog titles with fixed contents for tests. The full item starts from the small one,
 * and both take their routes from the same helper, so a changed default there reaches them all.
 * Contents depend on the arguments alone: the same id gives equal items, which lets tests compare
 * snapshots by value.
 */
#pragma once

#include "VeltranaPhone/xbox/catalog/XboxCatalogModels.h"

#include "tests/support/QtPrinters.h"

#include <QString>

namespace veltrana::xbox::testing {

inline XboxCloudTitleRoute route(QString titleID,
                                 XboxCloudRouteAvailability availability = XboxCloudRouteAvailability::playable,
                                 XboxCloudAccessKind accessKind = XboxCloudAccessKind::standard,
                                 XboxCloudRoutePlayabilityReason reason =
                                     XboxCloudRoutePlayabilityReason::authenticatedCatalog)
{
    return {std::move(titleID), accessKind, availability, reason};
}

// Without a title the id supplies it: "A" becomes "Title A" with the route "T-A". Ids of equal
// length thus give texts of equal length.
inline XboxCatalogItem item(QString id, QString title = {})
{
    XboxCatalogItem item;
    item.id = id;
    item.title = title.isEmpty() ? QStringLiteral("Title %1").arg(id) : title;
    item.genres = {QStringLiteral("Action")};
    item.supportedInputTypes = {XboxCloudInputType::controller};
    item.routes = {route(QStringLiteral("T-") + id)};
    return item;
}

// Carries values that encoding could damage: accented letters, a CR LF line break and two routes
// that differ in every field.
inline XboxCatalogItem fullItem(QString id)
{
    XboxCatalogItem full = item(id, QStringLiteral("Halo: Ñandú Edition"));
    full.longDescription = QStringLiteral("Line one\r\nLine two");
    full.genres = {QStringLiteral("Action"), QStringLiteral("Shooter")};
    full.developer = QStringLiteral("Studio");
    full.publisher = QStringLiteral("Publisher");
    full.contentRating = QStringLiteral("PEGI 16");
    full.artworkURL = QUrl(QStringLiteral("https://store-images.s-microsoft.com/image/apps.1?w=300"));
    full.heroArtworkURL = QUrl(QStringLiteral("https://images-eds.xboxlive.com/hero.jpg"));
    full.screenshotURLs = {QUrl(QStringLiteral("https://assets.xbox.com/shot1.jpg"))};
    full.supportedInputTypes = {XboxCloudInputType::controller, XboxCloudInputType::touch};
    full.isOwned = true;
    // Replaces the "T-" route that item() put in.
    full.routes = {route(QStringLiteral("PC-1")),
                   route(QStringLiteral("PC-2"), XboxCloudRouteAvailability::requiresEligibility,
                         XboxCloudAccessKind::freeWithAds, XboxCloudRoutePlayabilityReason::entitlementRequired)};
    return full;
}

} // namespace veltrana::xbox::testing
