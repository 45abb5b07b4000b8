/*
 * Builds the PUT request that tells the session service what happened to a queue advert. The
 * address is worked out first and ends the work when there is none; the JSON body and the headers
 * follow. Nothing is sent here: the caller gets the finished request.
 */
#include "VeltranaPhone/ui/stream/session/QueueAdReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace veltrana {

namespace {

bool isSafePathSegment(const QString &id)
{
    // Dot names are refused because resolving the path would drop them or climb to the parent.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..")
        && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('?')) && !id.contains(QLatin1Char('#'))
        && !id.contains(QLatin1Char('\\'));
}

std::optional<QUrl> reportURL(const SessionInfo &session, int serverPort)
{
    if (!isSafePathSegment(session.sessionId))
        return std::nullopt;
    QUrl url;
    if (!session.serverIp.isEmpty()) {
        url.setScheme(QStringLiteral("https"));
        url.setHost(session.serverIp, QUrl::StrictMode);
        // 443 is what HTTPS implies, so it stays out of the address.
        if (serverPort != 443)
            url.setPort(serverPort);
    } else {
        url = QUrl(session.streamingBaseUrl, QUrl::StrictMode);
    }
    // Checks both branches: a base address with plain http, or without a host, gives no report.
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("https"))
        return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    // A base path of "/api/" becomes "/api", so the joined path has no double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Decoded mode takes the identifier literally: a "%2F" in it is escaped again and does not
    // turn into a slash.
    url.setPath(path + QStringLiteral("/v2/session/") + session.sessionId, QUrl::DecodedMode);
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<HTTPRequest> makeQueueAdReport(const SessionInfo &session, const QString &adId, AdAction action,
                                             std::optional<qint64> watchedTimeMs, const QDateTime &now,
                                             const cloudmatch::HeaderMap &headers, int serverPort)
{
    const std::optional<QUrl> url = reportURL(session, serverPort);
    if (!url)
        return std::nullopt;

    QJsonObject update{{QStringLiteral("adId"), adId},
                       {QStringLiteral("adAction"), int(action)},
                       // Whole seconds, cut toward zero.
                       {QStringLiteral("clientTimestamp"), qint64(now.toMSecsSinceEpoch() / 1000)}};
    // An unknown time leaves the field out, while a negative one, say -250, is sent as 0.
    if (watchedTimeMs)
        update.insert(QStringLiteral("watchedTimeInMs"), std::max<qint64>(0, *watchedTimeMs));
    const QJsonObject body{{QStringLiteral("action"), 6}, {QStringLiteral("adUpdates"), QJsonArray{update}}};

    HTTPRequest request(*url, QByteArrayLiteral("PUT"));
    request.timeout = std::chrono::seconds(60);
    cloudmatch::applyHeaders(request, headers);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

} // namespace veltrana
