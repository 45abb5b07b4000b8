/*
 * Decodes a membership reply strictly into one SubscriptionInfo. makeSubscriptionInfo chooses
 * between the list and single-object shapes and hands objects to fromMembershipObject, which reads
 * the tier, minutes and resolutions, checks the add-ons and passes the first storage one to
 * makeCloudStorage. That reads sizes and region through the two attribute lookups. A path string
 * travels along with the objects, so that a JSONDecodeError can say where in the reply decoding
 * failed.
 */
#include "VeltranaPhone/gfn/session/MESSubscriptionDecoding.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

namespace veltrana::mes {
namespace {

const QString storageType = QStringLiteral("STORAGE");

// The storage add-on found while checking the list. Every member of the reply is checked as a
// typed decoder would: a member of the wrong type fails the reply, an absent or null one is absent.
struct RawAddon
{
    std::optional<QString> type;
    QJsonObject object;
    QString path;
};

SubscriptionInfo fromMembershipObject(const QJsonObject &object, const QString &path)
{
    const auto membershipTier = json::optionalString(object, u"membershipTier", path);
    const auto type = json::optionalString(object, u"type", path);
    const auto subType = json::optionalString(object, u"subType", path);

    SubscriptionInfo info;
    // membershipTier wins over type, and "FREE" is the last resort. An empty membershipTier still
    // counts as present, so type is not consulted. Any casing of "free" ends up as "Free"; other
    // tiers keep the reply's spelling.
    info.membershipTier = membershipTier ? *membershipTier : type.value_or(QStringLiteral("FREE"));
    if (info.membershipTier.toUpper() == QLatin1String("FREE"))
        info.membershipTier = QStringLiteral("Free");
    info.isUnlimited = subType && subType->toUpper() == QLatin1String("UNLIMITED");
    info.remainingMinutes = json::optionalInt64(object, u"remainingTimeInMinutes", path);
    info.totalMinutes = json::optionalInt64(object, u"totalTimeInMinutes", path);

    if (const auto features = json::optionalObject(object, u"features", path)) {
        const QString featuresPath = json::memberPath(path, u"features");
        const auto resolutions = json::optionalArray(*features, u"resolutions", featuresPath);
        const QString listPath = json::memberPath(featuresPath, u"resolutions");
        // Testing resolutions in the loop condition makes an absent list run zero times, so size()
        // is never reached on an empty optional.
        for (qsizetype i = 0; resolutions && i < resolutions->size(); ++i) {
            const QString entryPath = json::elementPath(listPath, i);
            if (!resolutions->at(i).isObject())
                throw JSONDecodeError(entryPath, QStringLiteral("expected an object"));
            const QJsonObject entry = resolutions->at(i).toObject();
            // The three figures are read before isEntitled, so an entry that would be dropped
            // still fails the reply when one is missing.
            const EntitledResolution resolution{
                int(json::requireInt64(entry, u"widthInPixels", entryPath)),
                int(json::requireInt64(entry, u"heightInPixels", entryPath)),
                int(json::requireInt64(entry, u"framesPerSecond", entryPath)),
            };
            // A missing isEntitled counts as entitled; an explicit false drops the entry.
            if (json::optionalBool(entry, u"isEntitled", entryPath).value_or(true))
                info.entitledResolutions.append(resolution);
        }
    }

    const auto addons = json::optionalArray(object, u"addons", path);
    // Without an add-on list installToPlayAccess keeps its initial value, whereas a list without
    // storage sets it to false below. The two cases stay distinct for readers of the record.
    if (!addons)
        return info;
    const QString addonsPath = json::memberPath(path, u"addons");
    std::optional<RawAddon> storage;
    for (qsizetype i = 0; i < addons->size(); ++i) {
        const QString addonPath = json::elementPath(addonsPath, i);
        if (!addons->at(i).isObject())
            throw JSONDecodeError(addonPath, QStringLiteral("expected an object"));
        const QJsonObject addon = addons->at(i).toObject();
        // Every add-on is checked, not only the one used, as the whole reply decodes first.
        RawAddon raw{json::optionalString(addon, u"type", addonPath), addon, addonPath};
        (void)json::optionalString(addon, u"subType", addonPath);
        (void)json::optionalString(addon, u"status", addonPath);
        if (const auto attributes = json::optionalArray(addon, u"attributes", addonPath)) {
            const QString attributesPath = json::memberPath(addonPath, u"attributes");
            for (qsizetype j = 0; j < attributes->size(); ++j) {
                const QString attributePath = json::elementPath(attributesPath, j);
                if (!attributes->at(j).isObject())
                    throw JSONDecodeError(attributePath, QStringLiteral("expected an object"));
                (void)json::optionalString(attributes->at(j).toObject(), u"key", attributePath);
                (void)json::optionalString(attributes->at(j).toObject(), u"textValue", attributePath);
            }
        }
        // The first storage add-on wins, and later ones are checked but not used. The comparison
        // is exact, so an absent type or another casing does not match. The move comes last
        // because the checks above must have passed first.
        if (!storage && raw.type == storageType)
            storage = std::move(raw);
    }
    if (!storage) {
        info.installToPlayAccess = false;
        return info;
    }
    info.cloudStorage = makeCloudStorage(storage->object, storage->path);
    // Storage of an unknown kind is still reported in cloudStorage, but it does not grant access
    // and leaves the flag untouched.
    if (info.cloudStorage->kind != GFNCloudStorage::Kind::unknown)
        info.installToPlayAccess = true;
    return info;
}

} // namespace

std::optional<QString> storageAttributeText(const QJsonArray &attributes, const QString &name,
                                            const QString &path)
{
    // The first matching key settles the answer: if its textValue is absent the result is absent,
    // even when a later duplicate has one. An element that is no object reads as an empty object
    // and so never matches.
    for (const QJsonValue &value : attributes) {
        const QJsonObject attribute = value.toObject();
        if (json::optionalString(attribute, u"key", path) == name)
            return json::optionalString(attribute, u"textValue", path);
    }
    return std::nullopt;
}

std::optional<qint64> storageAttributeInt(const QJsonArray &attributes, const QString &name,
                                          const QString &path)
{
    const auto text = storageAttributeText(attributes, name, path);
    if (!text || text->isEmpty())
        return std::nullopt;
    // Only a view into text, which must therefore outlive digits.
    QStringView digits(*text);
    bool negative = false;
    // The sign is taken off by hand so that the loop below can insist on plain digits; toLongLong
    // alone would also accept surrounding whitespace. "+12" gives 12 and "-0" gives 0, while "+",
    // "+-5", "1.5" and "-5" are absent.
    if (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // Only digits are left here, so a failure means overflow: 9223372036854775807 still passes and
    // one more is absent.
    bool ok = false;
    const qint64 magnitude = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // "-0" is zero and so allowed; every other negative figure is no size.
    if (negative && magnitude != 0)
        return std::nullopt;
    return magnitude;
}

GFNCloudStorage makeCloudStorage(const QJsonObject &addon, const QString &path)
{
    const auto subType = json::optionalString(addon, u"subType", path);
    const QJsonArray attributes =
        json::optionalArray(addon, u"attributes", path).value_or(QJsonArray());
    const QString attributesPath = json::memberPath(path, u"attributes");

    GFNCloudStorage storage;
    // Matched exactly; another or absent subType leaves the kind at its default.
    if (subType == QLatin1String("PERMANENT_STORAGE"))
        storage.kind = GFNCloudStorage::Kind::persistent;
    else if (subType == QLatin1String("EPHEMERAL_STORAGE"))
        storage.kind = GFNCloudStorage::Kind::singleSession;
    storage.status = json::optionalString(addon, u"status", path);
    storage.totalGB = storageAttributeInt(attributes, QStringLiteral("TOTAL_STORAGE_SIZE_IN_GB"), attributesPath);
    storage.usedGB = storageAttributeInt(attributes, QStringLiteral("USED_STORAGE_SIZE_IN_GB"), attributesPath);
    storage.regionCode = storageAttributeText(attributes, QStringLiteral("STORAGE_METRO_REGION"), attributesPath);
    storage.regionName = storageAttributeText(attributes, QStringLiteral("STORAGE_METRO_REGION_NAME"), attributesPath);
    return storage;
}

SubscriptionInfo makeSubscriptionInfo(const QByteArray &body)
{
    const QString path = QStringLiteral("subscription");
    if (const auto document = json::tryParseDocument(body); document && document->isArray()) {
        const QJsonArray list = document->array();
        // An empty list, a list holding anything but objects, or one with an entry that fails to
        // decode goes on to the single-object reading at the end.
        if (!list.isEmpty() && list.first().isObject()) {
            try {
                bool allObjects = true;
                for (const QJsonValue &element : list)
                    allObjects = allObjects && element.isObject();
                if (allObjects) {
                    // Decode every element, as a typed list decoder would, but use the first.
                    for (qsizetype i = list.size() - 1; i > 0; --i)
                        (void)fromMembershipObject(list.at(i).toObject(), json::elementPath(path, i));
                    return fromMembershipObject(list.first().toObject(), json::elementPath(path, 0));
                }
            } catch (const JSONDecodeError &) {
                // Falls through to the single-object reading, whose error is the one reported.
            }
        }
    }
    return fromMembershipObject(json::parseObject(body, path), path);
}

} // namespace veltrana::mes
