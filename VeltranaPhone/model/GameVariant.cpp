/*
 * Stores, restores and compares one store edition of a game; GameInfo calls these methods for each
 * entry of its variants. The stored form is narrower than the record: availability, installation,
 * play status and library status are not written. Equality does cover those four, so an edition
 * with any of them set differs from its restored copy.
 */
#include "VeltranaPhone/model/GameVariant.h"

#include "VeltranaPhone/model/CanonicalText.h"
#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

// `isOwned` is written even when false; the optional members appear only when they hold a value.
QJsonObject GameVariant::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("appStore"), appStore},
                  {QStringLiteral("isOwned"), isOwned}};
    json::insertIfPresent(o, QStringLiteral("appId"), appId);
    if (supportedControls)
        o.insert(u"supportedControls", json::toJsonArray(*supportedControls));
    if (subscriptions)
        o.insert(u"subscriptions", json::toJsonArray(*subscriptions, rawValue<GameSubscription>));
    json::insertIfPresent(o, QStringLiteral("minimumSizeInBytes"), minimumSizeInBytes);
    json::insertIfPresent(o, QStringLiteral("cloudSaveSupported"), cloudSaveSupported);
    json::insertIfPresent(o, QStringLiteral("storeUrl"), storeUrl);
    return o;
}

// Only `id` and `appStore` are required. A missing `isOwned` reads as not owned.
GameVariant GameVariant::fromJson(const QJsonObject &o, const QString &path)
{
    GameVariant v;
    v.id = json::requireString(o, u"id", path);
    v.appStore = json::requireString(o, u"appStore", path);
    v.appId = json::optionalString(o, u"appId", path);
    v.isOwned = json::optionalBool(o, u"isOwned", path).value_or(false);
    v.supportedControls = json::optionalStringList(o, u"supportedControls", path);
    // Subscriptions this build does not know are dropped rather than failing the game: the
    // service adds new ones without notice.
    if (const auto names = json::optionalStringList(o, u"subscriptions", path)) {
        // With "XBOX_GAME_PASS" and one unknown name, the list keeps one entry. If no name is
        // known the list is present but empty, which differs from an absent key. An element that
        // is not a string still fails the decode.
        QList<GameSubscription> known;
        for (const QString &name : *names) {
            if (const auto subscription = fromRawValue<GameSubscription>(name))
                known.append(*subscription);
        }
        v.subscriptions = known;
    }
    // No lower bound is checked here; validateInstallToPlay treats a size below 1 as not known.
    v.minimumSizeInBytes = json::optionalInt64(o, u"minimumSizeInBytes", path);
    v.cloudSaveSupported = json::optionalBool(o, u"cloudSaveSupported", path);
    v.storeUrl = json::optionalString(o, u"storeUrl", path);
    return v;
}

bool operator==(const GameVariant &a, const GameVariant &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.appStore, b.appStore)
           && canonicallyEqual(a.appId, b.appId) && a.isOwned == b.isOwned
           && canonicallyEqual(a.supportedControls, b.supportedControls)
           && a.availability == b.availability && a.subscriptions == b.subscriptions
           && a.minimumSizeInBytes == b.minimumSizeInBytes
           && a.cloudSaveSupported == b.cloudSaveSupported && a.isInstalled == b.isInstalled
           && canonicallyEqual(a.playStatus, b.playStatus)
           && canonicallyEqual(a.libraryStatus, b.libraryStatus)
           && canonicallyEqual(a.storeUrl, b.storeUrl);
}

} // namespace veltrana
