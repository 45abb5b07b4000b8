/*
 * Turns decoded CloudMatch replies into the session values used elsewhere. makeSessionInfo refuses
 * a reply without a session, updates the caller's SDR/HDR memory from the raw body, then picks the
 * server address and signaling path, on which the signaling URL and the last media fallback rest.
 * makeActiveSessionInfo uses the same address choice for a session entry. The memory object is the
 * state carried from one reply to the next, so the caller has to pass the same one for successive
 * replies of a session.
 */
#include "VeltranaPhone/gfn/session/SessionInfoBuilding.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace veltrana::cloudmatch {

namespace {

const QString defaultSignalingPath = QStringLiteral("/nvst/");

// Trims the text and refuses an empty result or one with a leading dot, such as ".example", where
// the first label of the host name is missing.
std::optional<QString> usableHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('.')))
        return std::nullopt;
    return trimmed;
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(std::move(trimmed));
}

struct ServerAddress
{
    std::optional<QString> serverIp;
    QString signalingPath = defaultSignalingPath;
};

ServerAddress chooseServerAddress(const QList<CloudMatchConnectionInfo> &endpoints,
                                  const std::optional<QString> &controlIp)
{
    const CloudMatchConnectionInfo *signaling = nullptr;
    for (const CloudMatchConnectionInfo &endpoint : endpoints) {
        if (endpoint.usage == 14) {
            signaling = &endpoint;
            break;
        }
    }
    ServerAddress result;
    if (signaling) {
        if (const auto host = connectionHost(signaling->ip, signaling->resourcePath)) {
            result.serverIp = host;
            if (signaling->resourcePath)
                result.signalingPath = *signaling->resourcePath;
            return result;
        }
        if (signaling->resourcePath && !signaling->resourcePath->isEmpty())
            result.signalingPath = *signaling->resourcePath;
    }
    result.serverIp = trimmedNonEmpty(controlIp);
    return result;
}

QString withDottedQuad(const QString &host)
{
    return dottedQuadHost(host).value_or(host);
}

std::optional<MediaConnectionInfo> firstUsable(const QList<CloudMatchConnectionInfo> &endpoints,
                                               qint64 usage)
{
    for (const CloudMatchConnectionInfo &endpoint : endpoints) {
        if (endpoint.usage != usage)
            continue;
        const auto host = connectionHost(endpoint.ip, endpoint.resourcePath);
        // An absent port counts as 0 and fails the range check, so the port is dereferenced only
        // when it is there.
        if (endpoint.port.value_or(0) >= 1 && endpoint.port <= 65535 && host)
            return MediaConnectionInfo{withDottedQuad(*host), int(*endpoint.port)};
        return std::nullopt; // later endpoints of the same usage are not considered
    }
    return std::nullopt;
}

void logEndpoints(const QList<CloudMatchConnectionInfo> &endpoints)
{
    if (!lcCloudMatch().isDebugEnabled())
        return;
    QStringList lines;
    for (const CloudMatchConnectionInfo &endpoint : endpoints)
        lines.append(connectionInfoLogLine(endpoint));
    qCDebug(lcCloudMatch).noquote()
        << "[CloudMatch] connectionInfo:" << logging::privateValue(lines.join(QStringLiteral(" | ")));
}

// Reads the raw body again because these two objects are logged as the service sent them; the
// early return spares that parse when debug logging is off.
void logReadyDetails(const QByteArray &body)
{
    if (!lcCloudMatch().isDebugEnabled())
        return;
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        return;
    const QJsonObject session = document->object().value(QLatin1String("session")).toObject();
    // The value is wrapped in an array so that a scalar or null can be printed too: true comes out
    // as [true].
    const auto print = [](const QJsonValue &value) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    };
    if (session.contains(QLatin1String("iceServerConfiguration")))
        qCDebug(lcCloudMatch).noquote()
            << "[CloudMatch] iceServerConfiguration:"
            << logging::privateValue(print(session.value(QLatin1String("iceServerConfiguration"))));
    else
        qCDebug(lcCloudMatch) << "[CloudMatch] iceServerConfiguration: absent";
    if (session.contains(QLatin1String("sessionControlInfo")))
        qCDebug(lcCloudMatch).noquote()
            << "[CloudMatch] sessionControlInfo:"
            << logging::privateValue(print(session.value(QLatin1String("sessionControlInfo"))));
}

} // namespace

// With replies A/1, A/none, B/none the mode goes 1, 1, none. An unset sessionId differs from any
// reply's id, so the first reply takes the first branch.
void AcceptedSdrHdrMemory::remember(const QString &replySessionId, std::optional<qint64> parsedMode)
{
    if (sessionId != replySessionId) {
        sessionId = replySessionId;
        mode = parsedMode;
    } else if (parsedMode) {
        mode = parsedMode;
    }
}

std::optional<QString> connectionHost(const std::optional<QString> &address,
                                      const std::optional<QString> &resourcePath)
{
    if (address) {
        if (auto host = usableHost(*address))
            return host;
    }
    if (resourcePath && !resourcePath->isEmpty() && !resourcePath->startsWith(QLatin1Char('/'))) {
        const QUrl url(*resourcePath);
        // Text without an authority part, such as "abc", can be a valid relative URL with an empty
        // host, which usableHost then refuses.
        if (url.isValid())
            return usableHost(url.host());
    }
    return std::nullopt;
}

QString signalingURL(const QString &serverIp, const QString &path)
{
    for (QLatin1String prefix : {QLatin1String("rtsps://"), QLatin1String("rtsp://")}) {
        if (!path.startsWith(prefix))
            continue;
        QString host = path.mid(prefix.size());
        host = host.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('/'), 0, 0).trimmed();
        if (!host.isEmpty() && !host.startsWith(QLatin1Char('.')))
            return QStringLiteral("wss://") + host + defaultSignalingPath;
        // The path has an RTSP scheme but no usable host, so neither test below matches and the
        // last return applies.
        break;
    }
    if (path.startsWith(QLatin1String("wss://")))
        return path;
    if (path.startsWith(QLatin1Char('/')))
        return QStringLiteral("wss://") + serverIp + QStringLiteral(":443") + path;
    return QStringLiteral("wss://") + serverIp + QStringLiteral(":443/nvst/");
}

std::optional<QString> dottedQuadHost(const QString &host)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QStringList parts = host.section(QLatin1Char('.'), 0, 0).split(QLatin1Char('-'));
    if (parts.size() != 4)
        return std::nullopt;
    for (const QString &part : parts) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!decimal.match(part).hasMatch() || !ok || value < 0 || value > 255)
            return std::nullopt;
    }
    return parts.join(QLatin1Char('.'));
}

// Tries usage 2, then 17, then the usage 14 endpoint with the highest port. With usage 14 ports
// 322 and 49100 alone, 49100 is chosen; of equal ports the earlier endpoint stays. In this last
// step an unusable endpoint is skipped rather than ending the search, and serverIp stands in for a
// missing host.
std::optional<MediaConnectionInfo> selectMediaConnection(const QList<CloudMatchConnectionInfo> &endpoints,
                                                         const QString &serverIp)
{
    if (auto media = firstUsable(endpoints, 2))
        return media;
    if (auto media = firstUsable(endpoints, 17))
        return media;
    std::optional<MediaConnectionInfo> best;
    for (const CloudMatchConnectionInfo &endpoint : endpoints) {
        if (endpoint.usage != 14 || endpoint.port.value_or(0) < 1 || *endpoint.port > 65535)
            continue;
        std::optional<QString> host = connectionHost(endpoint.ip, endpoint.resourcePath);
        if (!host)
            host = usableHost(serverIp);
        if (!host)
            continue;
        if (!best || *endpoint.port > best->port)
            best = MediaConnectionInfo{withDottedQuad(*host), int(*endpoint.port)};
    }
    return best;
}

std::optional<qint64> parseAcceptedSdrHdrMode(const QByteArray &body)
{
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonValue monitors =
        document->object().value(QLatin1String("session")).toObject().value(
            QLatin1String("monitorSettings"));
    if (!monitors.isArray() || monitors.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue mode =
        monitors.toArray().first().toObject().value(QLatin1String("sdrHdrMode"));
    // A missing key, null or the string "1" is not a number and gives none.
    if (!mode.isDouble())
        return std::nullopt;
    // Compared as a double before the cast, so that 1.5 is refused instead of being cut to 1.
    const double number = mode.toDouble();
    if (number != 0 && number != 1 && number != 2)
        return std::nullopt;
    return qint64(number);
}

QString connectionInfoLogLine(const CloudMatchConnectionInfo &endpoint)
{
    // Keeps a null address apart from a missing key, which a decoded optional alone cannot show.
    const QString ip = endpoint.ip ? *endpoint.ip
                                   : (endpoint.hasIpKey ? QStringLiteral("value_nil")
                                                        : QStringLiteral("field_nil"));
    const auto number = [](const std::optional<qint64> &value) {
        return value ? QString::number(*value) : QStringLiteral("nil");
    };
    return QStringLiteral("usage=%1 ip=%2 port=%3 path=%4")
        .arg(number(endpoint.usage), ip, number(endpoint.port),
             endpoint.resourcePath.value_or(QStringLiteral("nil")));
}

// An empty host, or a URL without one, counts as no difference. Ports and paths are not compared,
// and letter case is ignored.
bool urlHostDiffers(const QString &url, const QString &host)
{
    if (host.isEmpty())
        return false;
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    return parsed.host().toLower() != host.toLower();
}

SessionInfo makeSessionInfo(const CloudMatchConfiguration &configuration, const QString &baseURL,
                            const std::optional<QString> &routingZoneURL,
                            const CloudMatchResponse &reply, const QByteArray &body,
                            const QString &clientId, const QString &deviceId,
                            AcceptedSdrHdrMemory &memory)
{
    if (!reply.session)
        throw CloudMatchError::missingSession(QStringLiteral("CloudMatch response"));
    const CloudMatchSessionPayload &payload = *reply.session;
    // Comes after the session check, so a reply without a session leaves the memory untouched, and
    // before memory.mode is read at the end.
    memory.remember(payload.sessionId, parseAcceptedSdrHdrMode(body));

    const QList<CloudMatchConnectionInfo> endpoints = payload.connectionInfo.value_or(
        QList<CloudMatchConnectionInfo>{});
    logEndpoints(endpoints);
    if (payload.status == 2 || payload.status == 3)
        logReadyDetails(body);

    const ServerAddress address = chooseServerAddress(endpoints, payload.controlIp);
    SessionInfo info;
    info.sessionId = payload.sessionId;
    info.status = payload.status;
    info.zone = normalizedZoneURL(configuration, routingZoneURL).value_or(QString());
    info.streamingBaseUrl = baseURL;
    info.serverIp = address.serverIp.value_or(QString());
    info.signalingServer = info.serverIp.contains(QLatin1Char(':'))
        ? info.serverIp
        : info.serverIp + QStringLiteral(":443");
    info.signalingUrl = signalingURL(info.serverIp, address.signalingPath);
    info.gpuType = payload.gpuType;

    info.queuePosition = payload.queuePosition;
    // The first position present wins, in this order. The session's own value 3 is kept even if
    // the set-up info says 2.
    for (const auto &fallback : {payload.seatSetupInfoQueuePosition,
                                 payload.sessionProgressQueuePosition,
                                 payload.progressInfoQueuePosition}) {
        if (!info.queuePosition)
            info.queuePosition = fallback;
    }
    info.seatSetupStep = payload.seatSetupStep ? payload.seatSetupStep : payload.seatSetupInfoStep;
    // An estimate of 0 or less is dropped, so seatSetupEtaMs is at least 1 when set.
    if (payload.seatSetupEta && *payload.seatSetupEta >= 1)
        info.seatSetupEtaMs = payload.seatSetupEta;

    for (const CloudMatchRawIceServer &server :
         payload.iceServers.value_or(QList<CloudMatchRawIceServer>{}))
        info.iceServers.append(IceServer{server.urls, server.username, server.credential});

    info.mediaConnectionInfo = selectMediaConnection(endpoints, info.serverIp);
    qCDebug(lcCloudMatch).noquote()
        << "[CloudMatch] mediaConnectionInfo:"
        << logging::privateValue(info.mediaConnectionInfo
                                     ? info.mediaConnectionInfo->ip + QLatin1Char(':')
                                           + QString::number(info.mediaConnectionInfo->port)
                                     : QStringLiteral("nil"));
    info.clientId = clientId;
    info.deviceId = deviceId;
    info.adState = parseAdState(body);
    info.controlServerIp = trimmedNonEmpty(payload.controlIp);
    // Taken from the memory rather than from this body, so a reply without monitor settings still
    // reports the mode accepted earlier.
    info.acceptedSdrHdrMode = memory.mode;
    return info;
}

ActiveSessionInfo makeActiveSessionInfo(const CloudMatchSessionEntry &entry)
{
    const ServerAddress address = chooseServerAddress(
        entry.connectionInfo.value_or(QList<CloudMatchConnectionInfo>{}), entry.controlIp);
    ActiveSessionInfo info;
    info.sessionId = entry.sessionId;
    info.status = entry.status;
    info.appId = entry.appId;
    info.serverIp = address.serverIp;
    // Without an address the URL stays unset, as a signaling URL needs a host.
    if (address.serverIp)
        info.signalingUrl = signalingURL(*address.serverIp, address.signalingPath);
    info.controlServerIp = trimmedNonEmpty(entry.controlIp);
    return info;
}

} // namespace veltrana::cloudmatch
