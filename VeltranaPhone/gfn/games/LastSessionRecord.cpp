/*
 * Converts the record of the last server session to and from JSON. Writing leaves absent optional
 * values out, and reading accepts a missing or null key for them, so a written record without
 * those values reads back the same way. Reading is all or nothing: the first unusable value ends
 * it with no record, and a partly filled one is not handed out.
 */
#include "VeltranaPhone/gfn/games/LastSessionRecord.h"

#include "VeltranaPhone/core/Json.h"

namespace veltrana {

namespace {

// Missing and null read as absent; any other type spoils the record.
bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    // Reached only for a string, so an absent value leaves out as the caller set it, which for the
    // record's fields means empty.
    out = value.toString();
    return true;
}

bool readText(const QJsonObject &object, const QString &key, QString &out)
{
    // A missing key gives an undefined value, which is not a string and fails like a wrong type.
    // An empty string is accepted.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

void writeOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

QJsonObject LastSessionRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("serverIp"), serverIp},
        {QStringLiteral("appId"), appId},
        {QStringLiteral("base"), base},
        {QStringLiteral("createdAt"), json::referenceDateSeconds(createdAt)},
        {QStringLiteral("idpId"), idpId},
    };
    writeOptional(object, QStringLiteral("controlServerIp"), controlServerIp);
    writeOptional(object, QStringLiteral("routingZoneUrl"), routingZoneUrl);
    writeOptional(object, QStringLiteral("clientId"), clientId);
    writeOptional(object, QStringLiteral("deviceId"), deviceId);
    if (sessionStartedAt)
        object.insert(QStringLiteral("sessionStartedAt"), json::referenceDateSeconds(*sessionStartedAt));
    writeOptional(object, QStringLiteral("userId"), userId);
    return object;
}

std::optional<LastSessionRecord> LastSessionRecord::fromJson(const QJsonObject &object, const QString &defaultIdpId)
{
    LastSessionRecord record;
    // The chain stops at the first field that fails. Fields already filled do no harm, because the
    // local record is then discarded.
    if (!readText(object, QStringLiteral("sessionId"), record.sessionId)
        || !readText(object, QStringLiteral("serverIp"), record.serverIp)
        || !readOptionalText(object, QStringLiteral("controlServerIp"), record.controlServerIp)
        || !readText(object, QStringLiteral("appId"), record.appId)
        || !readText(object, QStringLiteral("base"), record.base)
        || !readOptionalText(object, QStringLiteral("routingZoneUrl"), record.routingZoneUrl)
        || !readOptionalText(object, QStringLiteral("clientId"), record.clientId)
        || !readOptionalText(object, QStringLiteral("deviceId"), record.deviceId))
        return std::nullopt;

    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    // Dates are stored as numbers, so a date written as text is refused.
    if (!createdAt.isDouble())
        return std::nullopt;
    record.createdAt = json::dateFromReferenceSeconds(createdAt.toDouble());
    // A number alone is not enough: it must also convert to a valid date.
    if (!record.createdAt.isValid())
        return std::nullopt;

    const QJsonValue startedAt = object.value(QStringLiteral("sessionStartedAt"));
    // Three cases: a number is converted, a missing or null value leaves the start time empty, and
    // any other type rejects the record.
    if (startedAt.isDouble())
        record.sessionStartedAt = json::dateFromReferenceSeconds(startedAt.toDouble());
    else if (!startedAt.isUndefined() && !startedAt.isNull())
        return std::nullopt;

    std::optional<QString> idpId;
    if (!readOptionalText(object, QStringLiteral("idpId"), idpId))
        return std::nullopt;
    // The default stands in only for a missing or null id. An empty string counts as present and
    // is kept.
    record.idpId = idpId.value_or(defaultIdpId);
    if (!readOptionalText(object, QStringLiteral("userId"), record.userId))
        return std::nullopt;
    return record;
}

} // namespace veltrana
