#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/session/ServerInfoParsing.h"
#include "VeltranaPhone/gfn/session/ServiceReplyError.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/gfn/session/LogCapture.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::runSync;
using testing::LogCapture;
using namespace std::chrono_literals;

// The domain of the default configuration, which the clients below are made with.
const QString domain = CloudMatchConfiguration{}.serviceDomain;

const QByteArray twoRegions = R"({"vpcId":"NP-AMS-08","metaData":[
    {"key":"gfn-regions","value":"EU Central, US West"},
    {"key":"EU Central","value":"eu-central.gfn-service.example"},
    {"key":"US West","value":"HTTPS://us-west.gfn-service.example"},
    {"key":"local-region","value":"EU Central"}]})";

TEST(ServerInfoParsing, ReadsRegionsLocalRegionAndTopLevelVpcId)
{
    const GFNServerInfo info = serverinfo::parseServerInfo(twoRegions, domain);
    const QList<GFNRegion> expected{{QStringLiteral("EU Central"), QStringLiteral("https://eu-central.gfn-service.example/")},
                                    {QStringLiteral("US West"), QStringLiteral("HTTPS://us-west.gfn-service.example/")}};
    EXPECT_EQ(info.regions, expected);
    EXPECT_EQ(info.localRegionName, QStringLiteral("EU Central"));
    EXPECT_EQ(info.vpcId, QStringLiteral("NP-AMS-08"));
}

TEST(ServerInfoParsing, DropsRegionsWithoutAddressAndHonoursLaterEntries)
{
    const GFNServerInfo info = serverinfo::parseServerInfo(R"({"metaData":[
        {"key":"gfn-regions","value":",,A,\tB ,C,D,"},
        {"key":"A","value":" a.gfn-service.example/ "},
        {"key":"B","value":""},
        {"key":"D","value":"d.gfn-service.example"},
        {"key":"D","value":7},
        {"value":"no key"},
        {"key":"vpcId","value":"inside-metadata"}]})", domain);
    // B is empty, C has no entry, D was withdrawn by the later numeric value.
    const QList<GFNRegion> expected{{QStringLiteral("A"), QStringLiteral("https://a.gfn-service.example/")}};
    EXPECT_EQ(info.regions, expected);
    EXPECT_EQ(info.localRegionName, std::nullopt);
    EXPECT_EQ(info.vpcId, std::nullopt);
}

TEST(ServerInfoParsing, KeepsOnlyRegionsOnTheServicesOwnHostsOverHTTPS)
{
    const struct
    {
        const char *value;
        bool kept;
    } cases[] = {
        {"eu.gfn-service.example", true},
        {"https://gfn-service.example:8443/path", true},
        {"HTTPS://EU.GFN-SERVICE.EXAMPLE", true},
        {"http://eu.gfn-service.example", false},
        {"ftp://eu.gfn-service.example", false},
        {"eu.elsewhere.example", false},
        {"evilgfn-service.example", false},
        {"gfn-service.example.elsewhere.example", false},
        {"https://user:pass@eu.gfn-service.example", false},
        {"https://", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture logs;
        const QByteArray body = QStringLiteral(R"({"metaData":[{"key":"gfn-regions","value":"R"},{"key":"R","value":"%1"}]})")
                                    .arg(QLatin1String(c.value))
                                    .toUtf8();
        const GFNServerInfo info = serverinfo::parseServerInfo(body, domain);
        EXPECT_EQ(info.regions.size(), c.kept ? 1 : 0);
        if (!c.kept) {
            EXPECT_TRUE(logs.all().contains(QLatin1String("ignored region"))) << logs.all().toStdString();
        }
    }
}

TEST(ServerInfoParsing, RefusesOtherShapesWithoutLoggingTheBody)
{
    const QList<QByteArray> shapes{
        R"([{"accessToken":"SECRET-1"}])",
        R"({"accessToken":"SECRET-1"})",
        R"({"accessToken":"SECRET-1","metaData":[{"key":"a","value":"b"},"stray"]})",
        R"({"accessToken":"SECRET-1","metaData":{"key":"a"}})",
    };
    for (const QByteArray &body : shapes) {
        LogCapture logs;
        try {
            (void)serverinfo::parseServerInfo(body, domain);
            ADD_FAILURE() << body.constData() << " parsed";
        } catch (const ServiceReplyError &error) {
            EXPECT_EQ(error.kind(), ServiceReplyError::Kind::cannotParseResponse);
        }
        EXPECT_TRUE(logs.all().contains(QLatin1String("serverInfo parse: unexpected shape"))) << body.constData();
        EXPECT_FALSE(logs.all().contains(QLatin1String("SECRET-1"))) << logs.all().toStdString();
    }
    EXPECT_THROW((void)serverinfo::parseServerInfo("not json", domain), JSONDecodeError);
}

TEST(ServerInfoParsing, NormalisedBaseLosesEveryTrailingSlash)
{
    EXPECT_EQ(serverinfo::normalizedBaseURL(QStringLiteral("https://a.example.net///")),
              QStringLiteral("https://a.example.net"));
    EXPECT_EQ(serverinfo::normalizedBaseURL(QStringLiteral("https://a.example.net")),
              QStringLiteral("https://a.example.net"));
}

class ServerInfoClientTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    VirtualClock clock;
    ServerInfoClient client{transport, CloudMatchConfiguration{}, [] { return QUuid::fromString(QStringLiteral("{0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b}")); },
                            [] { return QStringLiteral("DEVICE-1"); }, [this] { return clock.now(); }};

    GFNServerInfo fetch(const QString &base, const QString &scope = QStringLiteral("scope-a"))
    {
        return runSync(client.fetchServerInfo(base, QStringLiteral("TOKEN"), scope));
    }
};

TEST_F(ServerInfoClientTest, SendsTheSessionServiceHeadersWithOrigin)
{
    transport->enqueue(200, twoRegions);
    LogCapture logs;
    const GFNServerInfo info = fetch(QStringLiteral("https://base.example.net//"));
    EXPECT_EQ(info.regions.size(), 2);

    ASSERT_EQ(transport->sent().size(), 1);
    const HTTPRequest &request = transport->sent().front().request;
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://base.example.net/v2/serverInfo"));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.timeout, 15s);
    EXPECT_EQ(request.header("Authorization"), "GFNJWT TOKEN");
    EXPECT_EQ(request.header("nv-client-id"), "0F8E6A2C-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(request.header("x-device-id"), "DEVICE-1");
    const QByteArray origin = CloudMatchConfiguration{}.webClientOrigin.toUtf8();
    EXPECT_EQ(request.header("Origin"), origin);
    EXPECT_EQ(request.header("Referer"), origin + '/');
    EXPECT_TRUE(logs.all().contains(QLatin1String("serverInfo: 2 regions, local=EU Central")));
}

TEST_F(ServerInfoClientTest, CacheLastsUnder900SecondsForTheSameBaseAndAccount)
{
    transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, twoRegions); });
    const QString base = QStringLiteral("https://base.example.net");
    fetch(base);
    clock.advance(899s);
    fetch(base + QLatin1Char('/'));
    EXPECT_EQ(transport->sent().size(), 1);
    clock.advance(1s);
    fetch(base);
    EXPECT_EQ(transport->sent().size(), 2);
    // Letter case counts for the fetch, though not for the synchronous look-up.
    fetch(QStringLiteral("https://BASE.example.net"));
    EXPECT_EQ(transport->sent().size(), 3);
    EXPECT_TRUE(client.cachedServerInfo(QStringLiteral("https://base.EXAMPLE.net///"), QStringLiteral("scope-a")));
}

TEST_F(ServerInfoClientTest, AnotherAccountNeverSeesThePreviousAnswer)
{
    transport->enqueue(200, twoRegions);
    transport->enqueue(200, R"({"vpcId":"NP-PAR-02","metaData":[]})");
    const QString base = QStringLiteral("https://base.example.net");
    fetch(base, QStringLiteral("scope-a"));

    EXPECT_EQ(client.cachedServerInfo(base, QStringLiteral("scope-b")), std::nullopt);
    EXPECT_EQ(fetch(base, QStringLiteral("scope-b")).vpcId, QStringLiteral("NP-PAR-02"));
    EXPECT_EQ(transport->sent().size(), 2);

    client.clearCache();
    EXPECT_EQ(client.cachedServerInfo(base, QStringLiteral("scope-b")), std::nullopt);
}

TEST_F(ServerInfoClientTest, AClockThatWentBackIsAMiss)
{
    transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, twoRegions); });
    VirtualClock earlier(clock.now().addSecs(-10));
    ServerInfoClient jumpy{transport, CloudMatchConfiguration{}, [] { return QUuid::createUuid(); },
                           [] { return QStringLiteral("D"); },
                           [&, calls = 0]() mutable { return calls++ == 0 ? clock.now() : earlier.now(); }};
    runSync(jumpy.fetchServerInfo(QStringLiteral("https://b.example.net"), QStringLiteral("T"), QStringLiteral("s")));
    runSync(jumpy.fetchServerInfo(QStringLiteral("https://b.example.net"), QStringLiteral("T"), QStringLiteral("s")));
    EXPECT_EQ(transport->sent().size(), 2);
}

TEST_F(ServerInfoClientTest, FailuresKeepTheCachedAnswer)
{
    const QString base = QStringLiteral("https://base.example.net");
    transport->enqueue(200, twoRegions);
    fetch(base);
    clock.advance(900s);

    transport->enqueue(404, R"({"accessToken":"SECRET-2"})");
    LogCapture logs;
    try {
        fetch(base);
        ADD_FAILURE() << "404 accepted";
    } catch (const ServiceReplyError &error) {
        EXPECT_EQ(error.kind(), ServiceReplyError::Kind::badServerResponse);
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_TRUE(logs.all().contains(QLatin1String("serverInfo failed: 404 body=")));
    EXPECT_FALSE(logs.all().contains(QLatin1String("SECRET-2")));

    transport->enqueue(200, "[]");
    EXPECT_THROW(fetch(base), ServiceReplyError);
    transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    EXPECT_THROW(fetch(base), NetworkError);

    EXPECT_EQ(client.cachedServerInfo(base, QStringLiteral("scope-a")), serverinfo::parseServerInfo(twoRegions, domain));
}

TEST_F(ServerInfoClientTest, ABaseThatMakesNoURLSendsNothing)
{
    try {
        fetch(QStringLiteral("not a url"));
        ADD_FAILURE() << "sent";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::badURL);
    }
    EXPECT_TRUE(transport->sent().isEmpty());
}

} // namespace
} // namespace veltrana
