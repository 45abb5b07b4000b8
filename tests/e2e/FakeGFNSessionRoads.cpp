/*
 * Builds the session-service replies for refused creations, queue adverts and advert reports. The
 * constructor registers just the media route; the remaining methods work on a request or a
 * half-built reply handed to them. Those that may answer a request return an empty optional when
 * the caller should carry on itself. Options fixed at construction switch refusals and adverts on,
 * while reports and counters build up for later reading.
 */
#include "tests/e2e/FakeGFNSessionRoads.h"

#include "tests/e2e/FakeGFNAdverts.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace veltrana::e2e {

namespace {

HTTPSResponse jsonReply(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

QJsonObject requestStatus(int code, const QString &description)
{
    return {{QStringLiteral("statusCode"), code}, {QStringLiteral("statusDescription"), description}};
}

} // namespace

// The base URL is kept as a function and called for each advert, so the address is read when
// needed, not at construction.
FakeGFNSessionRoads::FakeGFNSessionRoads(FakeHTTPSServer &https, FakeSessionRoadOptions options,
                                         std::function<QString()> baseURL, QString serverAddress)
    : m_options(options), m_baseURL(std::move(baseURL)), m_serverAddress(std::move(serverAddress))
{
    // A few bytes stand in for the advert's video: the player's side is not under test here.
    https.route("/ads/", [this](const HTTPSRequest &) {
        // The handler captures this object by pointer, so the object must outlive the server's use
        // of the route.
        ++m_mediaRequests;
        return HTTPSResponse{200, QByteArray(1024, '\0')};
    });
}

// With the limit on, a count of 0 passes and 1 or more is refused; the refusal counter is mutable
// because this method is const.
std::optional<HTTPSResponse> FakeGFNSessionRoads::refuseCreation(int runningSessions) const
{
    if (!m_options.limitOneSession || runningSessions < 1)
        return std::nullopt;
    ++m_refused;
    // The refusal travels as HTTP 200, so a client has to read the status code in the body to
    // notice it.
    return jsonReply(200, {{QStringLiteral("requestStatus"), requestStatus(11, QStringLiteral("SESSION_LIMIT_EXCEEDED_STATUS"))}});
}

std::optional<HTTPSResponse> FakeGFNSessionRoads::answerSessionUpdate(const HTTPSRequest &request, const QString &sessionId)
{
    if (request.method != "PUT")
        return std::nullopt;
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // A body that is not a JSON object yields action 0 and is left to the caller, like any other
    // action.
    if (body.value(QLatin1String("action")).toInt() != 6)
        return std::nullopt;
    for (const QJsonValue &value : body.value(QLatin1String("adUpdates")).toArray()) {
        const QJsonObject update = value.toObject();
        AdReport report{sessionId, update.value(QLatin1String("adId")).toString(),
                        update.value(QLatin1String("adAction")).toInt(), std::nullopt};
        // An absent watch time stays empty, which keeps it distinct from a reported 0.
        if (update.contains(QLatin1String("watchedTimeInMs")))
            report.watchedTimeInMs = update.value(QLatin1String("watchedTimeInMs")).toInteger();
        m_adReports.append(report);
    }
    return jsonReply(200, {{QStringLiteral("requestStatus"), requestStatus(1, QStringLiteral("SUCCESS_STATUS"))}});
}

void FakeGFNSessionRoads::addQueueAdvert(QJsonObject &session, const QString &sessionId) const
{
    if (!m_options.queueAdverts)
        return;
    // The clip the service serves, so a player has a picture to show.
    const QString media = m_baseURL() + QString::fromLatin1(advertClipPath);
    // The advert's id derives from the session's, so repeated polls of one session carry the same
    // id.
    session.insert(QStringLiteral("sessionAdsRequired"), true);
    session.insert(QStringLiteral("sessionAds"),
                   QJsonArray{QJsonObject{{QStringLiteral("adId"), QStringLiteral("ad-") + sessionId},
                                          {QStringLiteral("adLengthInSeconds"), 15},
                                          {QStringLiteral("adMediaFiles"),
                                           QJsonArray{QJsonObject{{QStringLiteral("mediaFileUrl"), media},
                                                                  {QStringLiteral("encodingProfile"),
                                                                   QStringLiteral("mp4deinterlaced720p")}}}}}});
}

void FakeGFNSessionRoads::addListedAddress(QJsonObject &entry) const
{
    entry.insert(QStringLiteral("sessionControlInfo"), QJsonObject{{QStringLiteral("ip"), m_serverAddress}});
    entry.insert(QStringLiteral("connectionInfo"),
                 QJsonArray{QJsonObject{{QStringLiteral("usage"), 14}, {QStringLiteral("ip"), m_serverAddress}}});
}

} // namespace veltrana::e2e
