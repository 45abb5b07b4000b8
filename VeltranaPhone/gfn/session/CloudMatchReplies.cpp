/*
 * Turns the session service's JSON replies into plain records and judges whether the service
 * accepted a request. Both `decode` functions parse the body and read its fields through shared
 * helpers: a required field that is missing or malformed throws JSONDecodeError with its path,
 * while an optional one is left unset. Decoding doesn't look at the value of the status code, so a
 * caller passes a decoded CloudMatchResponse to `judgeReply` before relying on its session.
 * Connection details are read strictly in a session reply and leniently in a session list.
 */
#include "VeltranaPhone/gfn/session/CloudMatchReplies.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonNumberText.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/TolerantValues.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace veltrana {

namespace {

// Qt gives Undefined for a missing key and Null for an explicit null; the decoders treat both as
// not sent.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// `tolerant::integer` decides which forms count as an integer, here and in `optionalInteger`, so a
// field reads alike whether required or optional. Absence is tested first to give it its own error
// text.
qint64 requiredInteger(const QJsonObject &object, QStringView key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        throw JSONDecodeError(json::memberPath(path, key), QStringLiteral("missing"));
    const auto number = tolerant::integer(value);
    if (!number)
        throw JSONDecodeError(json::memberPath(path, key), QStringLiteral("not an integer"));
    return *number;
}

// Stricter than the integer reader: nothing is converted, so a `sessionId` sent as the number 42
// throws "not a string".
QString requiredText(const QJsonObject &object, QStringView key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw JSONDecodeError(json::memberPath(path, key),
                              isAbsent(value) ? QStringLiteral("missing")
                                              : QStringLiteral("not a string"));
    return value.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject &object, QStringView key)
{
    return tolerant::integer(object.value(key));
}

// A value of the wrong type is dropped without an error, so the caller can't tell it from a
// missing one.
std::optional<QString> optionalText(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// An empty object still counts as present; `hasSeatSetupInfo` depends on that.
std::optional<QJsonObject> optionalObject(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}

CloudMatchRequestStatus decodeRequestStatus(const QJsonObject &object, const QString &path)
{
    return {requiredInteger(object, u"statusCode", path), optionalText(object, u"statusDescription")};
}

// `strict`: the session reply's form, where "usage" and "port" are required.
std::optional<QList<CloudMatchConnectionInfo>>
decodeConnections(const QJsonObject &object, const QString &path, bool strict)
{
    const QJsonValue value = object.value(QLatin1String("connectionInfo"));
    // No list gives nullopt, while an empty list gives an empty QList, so the two stay
    // distinguishable.
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isArray()) {
        if (strict)
            throw JSONDecodeError(json::memberPath(path, u"connectionInfo"),
                                  QStringLiteral("not a list"));
        return std::nullopt;
    }
    QList<CloudMatchConnectionInfo> connections;
    const QJsonArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString elementPath = json::elementPath(json::memberPath(path, u"connectionInfo"), i);
        if (!list.at(i).isObject()) {
            if (strict)
                throw JSONDecodeError(elementPath, QStringLiteral("not an object"));
            // In the lenient form a bad element is skipped, so the result may be shorter than the
            // reply's list and positions in the two need not match.
            continue;
        }
        const QJsonObject entry = list.at(i).toObject();
        CloudMatchConnectionInfo info;
        info.usage = strict ? requiredInteger(entry, u"usage", elementPath)
                            : optionalInteger(entry, u"usage");
        info.port = strict ? requiredInteger(entry, u"port", elementPath)
                           : optionalInteger(entry, u"port");
        // Set for any non-null "ip", whatever `addressText` makes of it, so an address that was
        // sent but couldn't be read differs from one that was not sent.
        info.hasIpKey = !isAbsent(entry.value(QLatin1String("ip")));
        info.ip = tolerant::addressText(entry.value(QLatin1String("ip")));
        info.resourcePath = optionalText(entry, u"resourcePath");
        connections.append(std::move(info));
    }
    return connections;
}

std::optional<QString> controlIp(const QJsonObject &object)
{
    if (const auto control = optionalObject(object, u"sessionControlInfo"))
        return tolerant::addressText(control->value(QLatin1String("ip")));
    return std::nullopt;
}

// Lenient about the wrapping, strict about the entries: a missing or mistyped configuration or
// list gives nullopt, but an entry that is not an object or has no "urls" fails the whole session
// reply.
std::optional<QList<CloudMatchRawIceServer>> decodeIceServers(const QJsonObject &session,
                                                             const QString &path)
{
    const auto configuration = optionalObject(session, u"iceServerConfiguration");
    if (!configuration)
        return std::nullopt;
    const QJsonValue servers = configuration->value(QLatin1String("iceServers"));
    if (!servers.isArray())
        return std::nullopt;
    QList<CloudMatchRawIceServer> result;
    const QJsonArray list = servers.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString elementPath = json::elementPath(
            json::memberPath(json::memberPath(path, u"iceServerConfiguration"), u"iceServers"), i);
        if (!list.at(i).isObject())
            throw JSONDecodeError(elementPath, QStringLiteral("not an object"));
        const QJsonObject entry = list.at(i).toObject();
        if (isAbsent(entry.value(QLatin1String("urls"))))
            throw JSONDecodeError(json::memberPath(elementPath, u"urls"), QStringLiteral("missing"));
        result.append({tolerant::textList(entry.value(QLatin1String("urls"))),
                       optionalText(entry, u"username"), optionalText(entry, u"credential")});
    }
    return result;
}

QJsonObject parseTopLevel(const QByteArray &body, const QString &what)
{
    return json::parseObject(body, what);
}

// Only `sessionId` and `status` are required at this level. A queue position may arrive in four
// places; each is stored in its own field and none is preferred here, so that choice is left to
// the reader of the payload.
CloudMatchSessionPayload decodeSession(const QJsonObject &session)
{
    const QString path = QStringLiteral("session");
    CloudMatchSessionPayload payload;
    payload.sessionId = requiredText(session, u"sessionId", path);
    payload.status = requiredInteger(session, u"status", path);
    payload.gpuType = optionalText(session, u"gpuType");
    payload.queuePosition = optionalInteger(session, u"queuePosition");
    payload.seatSetupStep = optionalInteger(session, u"seatSetupStep");
    if (const auto seat = optionalObject(session, u"seatSetupInfo")) {
        payload.hasSeatSetupInfo = true;
        payload.seatSetupInfoQueuePosition = optionalInteger(*seat, u"queuePosition");
        payload.seatSetupInfoStep = optionalInteger(*seat, u"seatSetupStep");
        payload.seatSetupEta = optionalInteger(*seat, u"seatSetupEta");
    }
    if (const auto progress = optionalObject(session, u"sessionProgress"))
        payload.sessionProgressQueuePosition = optionalInteger(*progress, u"queuePosition");
    if (const auto progress = optionalObject(session, u"progressInfo"))
        payload.progressInfoQueuePosition = optionalInteger(*progress, u"queuePosition");
    // Strict: a single malformed connection entry makes the whole reply undecodable.
    payload.connectionInfo = decodeConnections(session, path, true);
    payload.iceServers = decodeIceServers(session, path);
    payload.controlIp = controlIp(session);
    return payload;
}

// An identifier number past 2^53 is exact only in the body's text: Qt holds integers beyond the
// signed 64-bit range as doubles (an unsigned one drops digits, one below the range reads as its
// limit). So such a number is read from its text, through any {"value": …}, as an unsigned or a
// signed 64-bit integer, or not at all; everything else goes to the tolerant reader.
std::optional<QString> identifierText(const QByteArray &body, QList<json::JsonPathStep> path, const QJsonValue &value)
{
    QJsonValue leaf = value;
    // `path` grows with each unwrapped level so that it still points at `leaf` in the body. For
    // {"value": {"value": N}} it gains two steps. An object without a usable "value" ends the
    // descent, and the original value then goes to the tolerant reader.
    while (leaf.isObject()) {
        const QJsonValue nested = leaf.toObject().value(QLatin1String("value"));
        if (nested.isUndefined() || nested.isNull())
            break;
        path.append(QStringLiteral("value"));
        leaf = nested;
    }
    // `isDouble` is true for every JSON number, integers included. The limit is 2^53, and the
    // absolute value makes it apply to negative numbers too.
    if (!leaf.isDouble() || std::abs(leaf.toDouble()) <= 9007199254740992.0)
        return tolerant::identifierText(value);
    const auto literal = json::numberLiteralAt(body, path);
    if (!literal)
        return std::nullopt;
    bool ok = false;
    // The sign picks the type: 18446744073709551615 overflows a signed 64-bit integer but fits the
    // unsigned one, and keeps all its digits. A literal such as 1e20 is not plain base-10 digits,
    // so the conversion fails and no identifier is returned.
    if (literal->startsWith('-')) {
        const qint64 number = literal->toLongLong(&ok, 10);
        return ok ? std::optional(QString::number(number)) : std::nullopt;
    }
    const quint64 number = literal->toULongLong(&ok, 10);
    return ok ? std::optional(QString::number(number)) : std::nullopt;
}

} // namespace

CloudMatchResponse CloudMatchResponse::decode(const QByteArray &body)
{
    const QJsonObject top = parseTopLevel(body, QStringLiteral("CloudMatch response"));
    CloudMatchResponse response;
    // An absent or null status is not an error at this point; `judgeReply` reports it. A status of
    // another type throws here.
    if (const auto status = optionalObject(top, u"requestStatus"))
        response.requestStatus = decodeRequestStatus(*status, QStringLiteral("requestStatus"));
    else if (!isAbsent(top.value(QLatin1String("requestStatus"))))
        throw JSONDecodeError(QStringLiteral("requestStatus"), QStringLiteral("not an object"));
    // A reply may decode without a session, so callers must check for one before using it.
    const QJsonValue session = top.value(QLatin1String("session"));
    if (session.isObject())
        response.session = decodeSession(session.toObject());
    else if (!isAbsent(session))
        throw JSONDecodeError(QStringLiteral("session"), QStringLiteral("not an object"));
    return response;
}

GetSessionsResponse GetSessionsResponse::decode(const QByteArray &body)
{
    const QJsonObject top = parseTopLevel(body, QStringLiteral("session list"));
    GetSessionsResponse response;
    // Unlike in CloudMatchResponse, the status is not optional here.
    response.requestStatus = decodeRequestStatus(
        json::requireObject(top, u"requestStatus"), QStringLiteral("requestStatus"));
    const QJsonValue sessions = top.value(QLatin1String("sessions"));
    // A reply without a list returns with its status alone.
    if (isAbsent(sessions))
        return response;
    if (!sessions.isArray())
        throw JSONDecodeError(QStringLiteral("sessions"), QStringLiteral("not a list"));
    QList<CloudMatchSessionEntry> entries;
    const QJsonArray list = sessions.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = json::elementPath(QStringLiteral("sessions"), i);
        // A bad entry fails the whole list instead of being left out, so a caller never works from
        // a silently shortened one.
        if (!list.at(i).isObject())
            throw JSONDecodeError(path, QStringLiteral("not an object"));
        const QJsonObject entry = list.at(i).toObject();
        CloudMatchSessionEntry decoded;
        decoded.sessionId = requiredText(entry, u"sessionId", path);
        decoded.status = requiredInteger(entry, u"status", path);
        if (const auto request = optionalObject(entry, u"sessionRequestData")) {
            // The path starts at the top of `body`, not at this entry, and `i` must be the
            // position in the reply's own array; otherwise a large number would be read from
            // another session.
            decoded.appId = identifierText(body, {QStringLiteral("sessions"), i, QStringLiteral("sessionRequestData"),
                                                  QStringLiteral("appId")},
                                           request->value(QLatin1String("appId")));
        }
        // Lenient: an entry with poor connection details still yields its identifier and status.
        decoded.connectionInfo = decodeConnections(entry, path, false);
        decoded.controlIp = controlIp(entry);
        entries.append(std::move(decoded));
    }
    response.sessions = std::move(entries);
    return response;
}

// Returns only for status code 1. A missing status is reported as -1, a value set here and not by
// the service. `operation` becomes the error's context, which `isSessionLimitExceeded` compares
// with "createSession".
void judgeReply(const CloudMatchResponse &reply, const QString &operation)
{
    if (!reply.requestStatus)
        throw CloudMatchError::apiStatus(operation, -1, QStringLiteral("Missing requestStatus"));
    if (reply.requestStatus->statusCode != 1)
        throw CloudMatchError::apiStatus(operation, reply.requestStatus->statusCode,
                                         reply.requestStatus->statusDescription);
}

} // namespace veltrana
