/*
 * Checks how the zone list is built from two tables, one with queue positions and one with titles
 * and retired servers. The fixture answers both requests by path, and each test builds its client
 * after setting up the configuration, the stored latency cache and the replies. `fetchZones` joins
 * the tables, drops unusable servers, adds any recent ping from the cache and sorts the result. A
 * failure in either table ends the call with an exception instead of a partial list.
 */
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/ServiceReplyError.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/gfn/session/ZoneLocation.h"

#include "tests/gfn/session/ZoneTestSupport.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::runSync;
using namespace std::chrono_literals;

// Six of the twelve rows survive. The rest cover a wrong prefix, a name that would change the host
// once placed in an address, a trailing line break, and a server the mapping retires.
const QByteArray queueTable = R"({"data":{
    "NP-AMS-01":{"QueuePosition":3,"Region":"EU","eta":120000},
    "NPA-AMS-01":{"QueuePosition":0,"Region":"EU"},
    "NP-SJC6-01":{"QueuePosition":0,"Region":"us"},
    "NP-SJC-01":{"QueuePosition":0,"Region":"us"},
    "NP-SJC-02":{"QueuePosition":7,"Region":"us"},
    "NP-":{"QueuePosition":9,"Region":"eu"},
    "NP-FRK-02":{"QueuePosition":1,"Region":"EU"},
    "NP-PAR-01":{"QueuePosition":1,"Region":"EU"},
    "XX-AMS-01":{"QueuePosition":0,"Region":"EU"},
    "NP-AMS-09.attacker.example/x":{"QueuePosition":0,"Region":"EU"},
    "NP-AMS-10@attacker.example":{"QueuePosition":0,"Region":"EU"},
    "NP-AMS-11\n":{"QueuePosition":0,"Region":"EU"}}})";

// Covers a title that needs trimming, one that is blank after trimming, a retired server, and a
// title that loses to the built-in city name.
const QByteArray mapping = R"({"data":{
    "NP-SJC-01":{"title":"  San Jose West \n"},
    "NP-SJC-02":{"title":"   "},
    "NP-FRK-02":{"nuked":true},
    "NP-PAR-01":{"nuked":false,"title":"ignored for a known site"}}})";

class ZoneListTest : public ::testing::Test
{
protected:
    ZoneListTest()
    {
        configuration.queueDataBaseURL = QStringLiteral("https://queue.example.org");
        configuration.queueConfigurationBaseURL = QStringLiteral("https://config.example.org");
        configuration.zoneHostSuffix = QStringLiteral(".zones.example.net/");
    }

    [[nodiscard]] std::unique_ptr<ZoneClient> makeClient()
    {
        return std::make_unique<ZoneClient>(transport, preferences, configuration, [this] { return clock.now(); });
    }

    // Answers each endpoint by path, whatever order the two requests go out in.
    void answer(int queueStatus, QByteArray queueBody, int mappingStatus, QByteArray mappingBody)
    {
        // The bodies are captured by value, since the handler runs after `answer` has returned.
        transport->setFallback([=](const HTTPRequest &request) {
            return request.url.path() == QLatin1String("/gfn/queue/")
                ? FakeHTTPTransport::reply(queueStatus, queueBody)
                : FakeHTTPTransport::reply(mappingStatus, mappingBody);
        });
    }

    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    std::shared_ptr<testing::ZonePreferences> preferences = std::make_shared<testing::ZonePreferences>();
    ZoneClientConfiguration configuration;
    VirtualClock clock;
};

TEST_F(ZoneListTest, JoinsQueueAndMappingIntoOrderedZones)
{
    answer(200, queueTable, 200, mapping);
    const QList<GFNZone> zones = runSync(makeClient()->fetchZones());

    QStringList ids;
    for (const GFNZone &zone : zones)
        ids << zone.id;
    // Hosts that are not one plain label, "NPA-", other prefixes and retired servers are gone;
    // equal positions are ordered by identifier.
    EXPECT_EQ(ids, (QStringList{"NP-SJC-01", "NP-SJC6-01", "NP-PAR-01", "NP-AMS-01", "NP-SJC-02", "NP-"}));

    // The city falls back step by step: a known site such as SJC6 or PAR uses its built-in name,
    // otherwise the trimmed title is used, then the site code when the title is blank, and last
    // the whole identifier when there is no site code, as with `NP-`. The country comes from the
    // site if known, otherwise from the region in capitals.
    const struct
    {
        qsizetype index;
        const char *country;
        const char *city;
    } locations[] = {{0, "US", "San Jose West"}, {1, "US", "San Jose"}, {2, "FR", "Paris"},
                     {3, "NL", "Amsterdam"}, {4, "US", "SJC"}, {5, "EU", "NP-"}};
    for (const auto &expected : locations) {
        const GFNZone &zone = zones.at(expected.index);
        EXPECT_EQ(zone.countryCode, QLatin1String(expected.country)) << zone.id.toStdString();
        EXPECT_EQ(zone.city, QLatin1String(expected.city)) << zone.id.toStdString();
    }

    const GFNZone &amsterdam = zones.at(3);
    EXPECT_EQ(amsterdam.region, QStringLiteral("EU"));
    EXPECT_EQ(amsterdam.queuePosition, 3);
    EXPECT_EQ(amsterdam.etaMs, 120000.0);
    EXPECT_EQ(amsterdam.zoneUrl, QStringLiteral("https://np-ams-01.zones.example.net/"));
    EXPECT_EQ(amsterdam.pingMs, std::nullopt);
    // With no stored ping the zone is shown as still being measured.
    EXPECT_TRUE(amsterdam.isMeasuring);
    EXPECT_EQ(zones.at(0).etaMs, std::nullopt);
    // The region stays as the service wrote it; only the country code is put in capitals.
    EXPECT_EQ(zones.at(0).region, QStringLiteral("us"));

    ASSERT_EQ(transport->sent().size(), 2);
    QStringList urls;
    for (const auto &sent : transport->sent()) {
        urls << sent.request.url.toString();
        EXPECT_EQ(sent.request.header("User-Agent"), "Veltrana/1.0 Linux");
        EXPECT_EQ(sent.request.timeout, 10s);
    }
    // Sorted because the order in which the two requests go out is left open.
    urls.sort();
    EXPECT_EQ(urls, (QStringList{"https://config.example.org/config/GFN_SERVERID_TO_REGION_MAPPING",
                                 "https://queue.example.org/gfn/queue/"}));
}

TEST_F(ZoneListTest, ShowsAHeadMeasurementForSixHours)
{
    const QString key = QStringLiteral("https://np-ams-01.zones.example.net");
    // At five hours the stored 42.5 is shown as 43. At seven hours it is past the six-hour limit,
    // so the zone has no ping and counts as being measured again.
    for (const auto &[ageHours, ping, measuring] : {std::tuple{5, std::optional<qint64>(43), false},
                                                    std::tuple{7, std::optional<qint64>(), true}}) {
        const double measuredAt = json::referenceDateSeconds(clock.now().addSecs(-ageHours * 3600));
        preferences->setBytes(zones::latencyCacheKey, R"({")" + key.toUtf8() + R"(":{"headPingMs":42.5,"headMeasuredAt":)"
                                                          + QByteArray::number(measuredAt, 'f', 3) + "}}");
        answer(200, queueTable, 200, "{\"data\":{}}");
        const QList<GFNZone> zones = runSync(makeClient()->fetchZones());
        const auto amsterdam = std::find_if(zones.begin(), zones.end(), [](const GFNZone &z) { return z.id == "NP-AMS-01"; });
        ASSERT_NE(amsterdam, zones.end());
        EXPECT_EQ(amsterdam->pingMs, ping) << ageHours;
        EXPECT_EQ(amsterdam->isMeasuring, measuring) << ageHours;
    }
}

// Three kinds of failure stay distinct: a wrong status, a body that cannot be decoded, and a
// network error. The 204 cases carry a valid empty table, which shows that the status alone is
// enough to refuse a reply.
TEST_F(ZoneListTest, AnyFailedTableFailsTheWholeList)
{
    const QByteArray emptyTable = "{\"data\":{}}";
    const struct
    {
        const char *name;
        int queueStatus;
        QByteArray queueBody;
        int mappingStatus;
        QByteArray mappingBody;
        ServiceReplyError::Kind kind;
    } statusCases[] = {
        {"queue 204", 204, emptyTable, 200, emptyTable, ServiceReplyError::Kind::badServerResponse},
        {"mapping 204", 200, emptyTable, 204, emptyTable, ServiceReplyError::Kind::badServerResponse},
        {"mapping 500", 200, queueTable, 500, emptyTable, ServiceReplyError::Kind::badServerResponse},
    };
    for (const auto &c : statusCases) {
        answer(c.queueStatus, c.queueBody, c.mappingStatus, c.mappingBody);
        try {
            runSync(makeClient()->fetchZones());
            ADD_FAILURE() << c.name << " gave a list";
        } catch (const ServiceReplyError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
        }
    }

    // In order: a missing position, a position given as text, no `data` object, a flag that is not
    // a boolean, and a body that is not JSON. One bad row is enough to fail the list.
    const std::pair<QByteArray, QByteArray> undecodable[] = {
        {R"({"data":{"NP-AMS-01":{"Region":"EU"}}})", emptyTable},
        {R"({"data":{"NP-AMS-01":{"QueuePosition":"3","Region":"EU"}}})", emptyTable},
        {R"({"rows":{}})", emptyTable},
        {queueTable, R"({"data":{"NP-AMS-01":{"nuked":"yes"}}})"},
        {queueTable, "not json"},
    };
    for (const auto &[queueBody, mappingBody] : undecodable) {
        answer(200, queueBody, 200, mappingBody);
        EXPECT_THROW(runSync(makeClient()->fetchZones()), JSONDecodeError) << queueBody.constData();
    }

    transport->setFallback([](const HTTPRequest &) -> HTTPResult {
        throw NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError);
    });
    EXPECT_THROW(runSync(makeClient()->fetchZones()), NetworkError);
    EXPECT_FALSE(preferences->bytes(zones::latencyCacheKey));
}

TEST_F(ZoneListTest, AnUnconfiguredQueueServiceIsABadURL)
{
    // Cleared before `makeClient` hands the configuration over. Both tables would be answered
    // correctly, so the error can come only from the missing address.
    configuration.queueDataBaseURL.clear();
    answer(200, queueTable, 200, mapping);
    try {
        runSync(makeClient()->fetchZones());
        ADD_FAILURE() << "listed zones without a queue service";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::badURL);
    }
}

TEST(ZoneRegionTable, NamesAndFlagsTheQueueRegions)
{
    const auto thai = zones::zoneRegionTable(QStringLiteral("THAI"));
    ASSERT_TRUE(thai);
    EXPECT_EQ(thai->name, QStringLiteral("Southeast Asia"));
    // A flag is a pair of Unicode regional indicator symbols, here T and H for Thailand.
    EXPECT_EQ(thai->flag.toUcs4(), (QList<uint>{0x1F1F9, 0x1F1ED}));
    EXPECT_FALSE(zones::zoneRegionTable(QStringLiteral("us")));
}

} // namespace
} // namespace veltrana
