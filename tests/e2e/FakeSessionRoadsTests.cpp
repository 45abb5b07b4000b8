/*
 * Drives the fake session service with bare requests and checks its JSON answers field by field,
 * with no streaming client in between. One test walks a single session through creation with an
 * advert, a refused second creation, an advert report, polling, listing and deletion. The steps
 * share that session's id and the service's records, so their order matters: the refusal needs the
 * first session still open, and the last creation needs it gone.
 */
#include "tests/e2e/FakeGFNService.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

using testing::runSync;

// Members are initialised in the order they are declared, and both the transport and the token are
// made from service, so service has to stay first.
struct RawSessionClient
{
    FakeGFNService &service;
    NetworkAccessHTTPTransport transport{service.trustStore()};
    QString token = service.grantServiceToken();

    // Waits for the reply and hands back only its JSON body. The HTTP status is dropped, and a
    // body that is no JSON object becomes an empty one, so a bad reply shows up as missing fields.
    QJsonObject send(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        HTTPRequest request(QUrl(service.baseURL() + path), method);
        request.setHeader("Authorization", "GFNJWT " + token.toUtf8());
        if (!body.isEmpty())
            request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return QJsonDocument::fromJson(runSync(transport.data(request)).body).object();
    }
    QJsonObject create()
    {
        return send("POST", QStringLiteral("/v2/session"),
                    {{QStringLiteral("sessionRequestData"), QJsonObject{{QStringLiteral("appId"), QStringLiteral("100013311")}}}});
    }
};

// A reply without requestStatus gives an empty string, which equals neither of the statuses
// expected below.
QString statusDescription(const QJsonObject &reply)
{
    return reply.value(QLatin1String("requestStatus")).toObject().value(QLatin1String("statusDescription")).toString();
}

TEST(FakeServiceRoads, refusesASecondSessionListsAddressesAndTakesAdvertReports)
{
    FakeGFNServiceOptions options;
    options.roads.limitOneSession = true;
    options.roads.queueAdverts = true;
    FakeGFNService service(options);
    RawSessionClient client{service};

    const QJsonObject created = client.create();
    const QJsonObject session = created.value(QLatin1String("session")).toObject();
    const QString id = session.value(QLatin1String("sessionId")).toString();
    ASSERT_FALSE(id.isEmpty());
    const QJsonArray ads = session.value(QLatin1String("sessionAds")).toArray();
    // Fatal rather than a plain expectation, because first() below needs an element.
    ASSERT_EQ(ads.size(), 1) << "a queued session carries its advert";
    EXPECT_TRUE(session.value(QLatin1String("sessionAdsRequired")).toBool());
    const QString media = ads.first().toObject().value(QLatin1String("adMediaFiles")).toArray().first().toObject().value(
        QLatin1String("mediaFileUrl")).toString();
    const HTTPResult played = runSync(client.transport.data(HTTPRequest(QUrl(media))));
    EXPECT_EQ(played.response.statusCode, 200);
    EXPECT_FALSE(played.body.isEmpty());

    // The first session is still open, so the limit of one applies to this creation.
    EXPECT_EQ(statusDescription(client.create()), QStringLiteral("SESSION_LIMIT_EXCEEDED_STATUS"));
    EXPECT_EQ(service.roads().refusedCreations(), 1);

    // An advert report is taken and does not count as a poll.
    const QJsonObject report{{QStringLiteral("action"), 6},
                             {QStringLiteral("adUpdates"),
                              QJsonArray{QJsonObject{{QStringLiteral("adId"), QStringLiteral("ad-") + id},
                                                     {QStringLiteral("adAction"), 4},
                                                     {QStringLiteral("watchedTimeInMs"), 1500}}}}};
    EXPECT_EQ(statusDescription(client.send("PUT", QStringLiteral("/v2/session/") + id, report)),
              QStringLiteral("SUCCESS_STATUS"));
    ASSERT_EQ(service.roads().adReports().size(), 1);
    EXPECT_EQ(service.roads().adReports().first().adAction, 4);
    EXPECT_EQ(service.roads().adReports().first().watchedTimeInMs, std::optional<qint64>(1500));
    // Read before the GETs below, which do poll the session.
    EXPECT_EQ(service.sessions().at(id).polls, 0);

    for (int poll = 0; poll < 4; ++poll)
        client.send("GET", QStringLiteral("/v2/session/") + id);
    const QJsonArray listed = client.send("GET", QStringLiteral("/v2/session")).value(QLatin1String("sessions")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().toObject().value(QLatin1String("sessionControlInfo")).toObject().value(QLatin1String("ip")).toString(),
              QStringLiteral("127.0.0.1"));

    client.send("DELETE", QStringLiteral("/v2/session/") + id);
    EXPECT_TRUE(client.create().contains(QLatin1String("session"))) << "an ended session frees the slot";
}

} // namespace
} // namespace veltrana::e2e
