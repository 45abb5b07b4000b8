/*
 * Converts the membership record and its entitled resolutions to and from JSON, and sorts the tier
 * text into paid, free or unknown. Each toJson writes the keys that the matching fromJson reads,
 * so a key renamed on one side must be renamed on the other. Nested values convert themselves, and
 * reading hands each a path that extends the parent's.
 */
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

QJsonObject EntitledResolution::toJson() const
{
    return QJsonObject{{QStringLiteral("widthInPixels"), widthInPixels},
                       {QStringLiteral("heightInPixels"), heightInPixels},
                       {QStringLiteral("framesPerSecond"), framesPerSecond}};
}

EntitledResolution EntitledResolution::fromJson(const QJsonObject &o, const QString &path)
{
    // Aggregate initialisation goes by position, and all three fields are int, so a swapped order
    // would still compile and mix up width, height and rate.
    return EntitledResolution{json::requireInt(o, u"widthInPixels", path),
                              json::requireInt(o, u"heightInPixels", path),
                              json::requireInt(o, u"framesPerSecond", path)};
}

std::optional<bool> SubscriptionInfo::membershipKind() const
{
    // Upper-casing a copy makes the match ignore case, and substrings are enough: "gfn_priority"
    // counts as paid. The paid words are tested first, so a text holding both "PRIORITY" and
    // "FREE" is paid.
    const QString tier = membershipTier.toUpper();
    if (tier.contains(u"ULTIMATE") || tier.contains(u"PERFORMANCE") || tier.contains(u"PRIORITY"))
        return true;
    if (tier.contains(u"FREE"))
        return false;
    return std::nullopt;
}

QJsonObject SubscriptionInfo::toJson() const
{
    // These three keys are written even when the list is empty, because fromJson requires them.
    QJsonObject o{{QStringLiteral("membershipTier"), membershipTier},
                  {QStringLiteral("isUnlimited"), isUnlimited},
                  {QStringLiteral("entitledResolutions"),
                   json::toJsonArray(entitledResolutions,
                                     [](const EntitledResolution &r) { return r.toJson(); })}};
    json::insertIfPresent(o, QStringLiteral("remainingMinutes"), remainingMinutes);
    json::insertIfPresent(o, QStringLiteral("totalMinutes"), totalMinutes);
    // An absent storage leaves the key out altogether, which fromJson reads back as an absent
    // storage.
    if (cloudStorage)
        o.insert(u"cloudStorage", cloudStorage->toJson());
    json::insertIfPresent(o, QStringLiteral("installToPlayAccess"), installToPlayAccess);
    return o;
}

SubscriptionInfo SubscriptionInfo::fromJson(const QJsonObject &o, const QString &path)
{
    SubscriptionInfo info;
    info.membershipTier = json::requireString(o, u"membershipTier", path);
    info.isUnlimited = json::requireBool(o, u"isUnlimited", path);
    info.remainingMinutes = json::optionalInt64(o, u"remainingMinutes", path);
    info.totalMinutes = json::optionalInt64(o, u"totalMinutes", path);
    info.entitledResolutions = json::objectList(json::requireArray(o, u"entitledResolutions", path),
                                                json::memberPath(path, u"entitledResolutions"),
                                                EntitledResolution::fromJson);
    if (const auto storage = json::optionalObject(o, u"cloudStorage", path))
        info.cloudStorage = GFNCloudStorage::fromJson(*storage, json::memberPath(path, u"cloudStorage"));
    info.installToPlayAccess = json::optionalBool(o, u"installToPlayAccess", path);
    return info;
}

} // namespace veltrana
