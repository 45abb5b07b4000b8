/*
 * Supplies the default checks that tell whether a stored JSON record is usable. Those backed by a
 * model's decoder turn its Error into false, while the last session is judged by its keys alone.
 */
#include "VeltranaPhone/storage/StoredRecordChecks.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/model/GameInfo.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"

#include <QJsonArray>

namespace veltrana {

namespace {

bool hasTexts(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        // A missing key gives an undefined value, which is not a string, so absent and mistyped
        // keys both fail; an empty text passes.
        if (!object.value(QString::fromLatin1(key)).isString())
            return false;
    }
    return true;
}

bool isStoredGame(const QJsonObject &game)
{
    if (!hasTexts(game, {"id", "title"}) || !game.value(QStringLiteral("isInLibrary")).isBool())
        return false;
    const QJsonValue variants = game.value(QStringLiteral("variants"));
    if (!variants.isArray())
        return false;
    for (const QJsonValue &variant : variants.toArray()) {
        if (!variant.isObject())
            return false;
        // Absent and null both pass as "no flag", but a 0 or "true" here rejects the whole game,
        // not just the variant.
        const QJsonValue owned = variant.toObject().value(QStringLiteral("isOwned"));
        if (!owned.isUndefined() && !owned.isNull() && !owned.isBool())
            return false;
    }
    return true;
}

// The records' own strict decoders decide; the store's check of the ownership flags comes first
// because the catalog's rules depend on them.
template <typename Record>
bool decodes(const QJsonObject &object)
{
    // Exceptions not derived from Error are not taken for a bad record and reach the caller.
    try {
        (void)Record::fromJson(object);
        return true;
    } catch (const Error &) {
        return false;
    }
}

bool isLastSession(const QJsonObject &record)
{
    return hasTexts(record, {"sessionId", "serverIp", "appId", "base"})
           && record.value(QStringLiteral("createdAt")).isDouble();
}

} // namespace

StoredRecordChecks StoredRecordChecks::defaults()
{
    const auto game = [](const QJsonObject &object) { return isStoredGame(object) && decodes<GameInfo>(object); };
    // The values are matched to the struct's members by position and share one type, so two
    // swapped checks would still compile. Keep this in the members' order.
    return {game, decodes<StreamSettings>, isLastSession, decodes<SubscriptionInfo>,
            decodes<XboxCloudStreamSettings>};
}

} // namespace veltrana
