/*
 * Checks how zone latency is measured, cached and turned into a choice of zone. The first tests
 * call the pure rules directly: cache key, effective ping, best zone and stored form. The fixture
 * tests then run whole measurements in which each scripted probe moves a monotonic counter by a
 * chosen amount, while a separate virtual wall clock dates the records. A measurement sends one
 * warm-up request and two timed ones, so probes are queued in threes. The last test sends real
 * requests to a local server.
 */
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"

#include "tests/gfn/session/ZoneTestSupport.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/LocalHTTPServer.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::LocalHTTPServer;
using testing::runSync;
using zones::LatencyRecord;
using namespace std::chrono_literals;

const QString zoneUrl = QStringLiteral("https://np-ams-01.zones.example.net/");

GFNZone zone(const char *id, qint64 queue, std::optional<qint64> ping)
{
    GFNZone z;
    z.id = QString::fromLatin1(id);
    z.queuePosition = queue;
    z.pingMs = ping;
    return z;
}

// The key is the address in lower case with slashes stripped from both ends, so records written
// under one spelling are found under another.
TEST(ZoneLatencyRules, OneCacheKeyPerZoneWhateverTheSpelling)
{
    const QString key = zones::latencyCacheKeyOf(zoneUrl);
    EXPECT_EQ(key, QStringLiteral("https://np-ams-01.zones.example.net"));
    for (const char *spelling : {"https://np-ams-01.zones.example.net", "HTTPS://NP-AMS-01.Zones.Example.Net//",
                                 "/https://np-ams-01.zones.example.net/"})
        EXPECT_EQ(zones::latencyCacheKeyOf(QString::fromLatin1(spelling)), key) << spelling;
}

// A session figure counts at six days old but not at eight, and a head figure counts up to and
// including six hours, which is 21600 s; one millisecond more drops it. A time without its figure
// is passed over, so the next source is tried.
TEST(ZoneLatencyRules, EffectivePingPrefersARecentSessionThenARecentHead)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const QDateTime fresh = now.addSecs(-60);
    const struct
    {
        const char *name;
        LatencyRecord record;
        std::optional<double> expected;
    } cases[] = {
        {"session 6 days", {50.0, fresh, 20.0, now.addDays(-6)}, 20.0},
        {"session 8 days", {50.0, fresh, 20.0, now.addDays(-8)}, 50.0},
        {"session time without figure", {50.0, fresh, std::nullopt, now}, 50.0},
        {"head exactly 6 hours", {50.0, now.addSecs(-21600), std::nullopt, std::nullopt}, 50.0},
        {"head a moment older", {50.0, now.addMSecs(-21600001), std::nullopt, std::nullopt}, std::nullopt},
        {"head time without figure", {std::nullopt, fresh, std::nullopt, std::nullopt}, std::nullopt},
        {"nothing measured", {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zones::effectivePing(c.record, now), c.expected) << c.name;
    EXPECT_EQ(zones::effectivePing(std::nullopt, now), std::nullopt);
}

// The scores in the case names fit 0.4 × ping + 0.6 × queue: A with ping 20 and queue 10 gives 8 +
// 6 = 14, B with ping 40 and no queue gives 16, and B at ping 30 gives 12. A zone without a ping
// loses to a measured one even with a shorter queue. If none is measured the queue decides, unless
// only latency may count, and then there is no winner.
TEST(ZoneLatencyRules, BestZoneWeighsPingAgainstQueue)
{
    const struct
    {
        const char *name;
        QList<GFNZone> zones;
        bool latencyOnly;
        std::optional<QString> best;
    } cases[] = {
        {"A scores 14, B 16", {zone("A", 10, 20), zone("B", 0, 40)}, false, "A"},
        {"lowest ping", {zone("A", 10, 20), zone("B", 0, 40)}, true, "A"},
        {"B scores 12", {zone("A", 10, 20), zone("B", 0, 30)}, false, "B"},
        {"unmeasured zones wait", {zone("A", 0, std::nullopt), zone("B", 5, 30)}, false, "B"},
        {"none measured: queue", {zone("A", 4, std::nullopt), zone("B", 2, std::nullopt)}, false, "B"},
        {"none measured, latency only", {zone("A", 4, std::nullopt)}, true, std::nullopt},
        {"equal scores: smaller id", {zone("B", 0, 30), zone("A", 0, 30)}, false, "A"},
        {"equal pings: smaller id", {zone("C", 9, 30), zone("B", 0, 30)}, true, "B"},
        {"empty", {}, false, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto best = zones::bestZone(c.zones, c.latencyOnly);
        EXPECT_EQ(best ? std::optional<QString>(best->id) : std::nullopt, c.best) << c.name;
    }
}

TEST(ZoneLatencyRules, StoredFormRoundTripsAndRefusesOtherShapes)
{
    // The 250 ms part makes the round trip fail if times were stored in whole seconds.
    const QDateTime at(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
    const zones::LatencyCache cache{{QStringLiteral("https://a"), {41.5, at, std::nullopt, std::nullopt}},
                                    {QStringLiteral("https://b"), {std::nullopt, std::nullopt, 12.0, at}}};
    const auto bytes = zones::encodeLatencyCache(cache);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(zones::decodeLatencyCache(*bytes), cache);
    const QJsonObject a = json::parseObject(*bytes, {}).value("https://a").toObject();
    // Absent values are left out of the stored object instead of being written as null.
    EXPECT_EQ(a.keys(), (QStringList{"headMeasuredAt", "headPingMs"}));
    EXPECT_DOUBLE_EQ(a.value("headMeasuredAt").toDouble(), json::referenceDateSeconds(at));

    // Unknown fields are ignored, but one value of the wrong type makes the whole cache
    // unreadable, not just its own entry.
    EXPECT_EQ(zones::decodeLatencyCache(R"({"k":{"headPingMs":3,"other":true}})"),
              (zones::LatencyCache{{QStringLiteral("k"), {3.0, std::nullopt, std::nullopt, std::nullopt}}}));
    for (const char *bad : {"[]", "garbage", R"({"k":5})", R"({"k":{"headPingMs":"3"}})"})
        EXPECT_EQ(zones::decodeLatencyCache(bad), std::nullopt) << bad;
}

// A client whose probes take as long as the test says, on a monotonic clock of its own.
class ZoneMeasurementTest : public ::testing::Test
{
protected:
    [[nodiscard]] std::unique_ptr<ZoneClient> makeClient()
    {
        // Both clocks are read through `this` at each call, so a test can move or replace them
        // after the client exists.
        return std::make_unique<ZoneClient>(transport, preferences, ZoneClientConfiguration{},
                                            [this] { return clock.now(); }, [this] { return monotonic; });
    }

    // A probe answered with `status` after `milliseconds` on the monotonic clock.
    void probe(int status, double milliseconds)
    {
        // The counter moves while the request is being answered, so the client sees the difference
        // as the round trip: 41.5 ms becomes 41,500,000 ns.
        transport->enqueue([this, status, milliseconds](const HTTPRequest &request) {
            EXPECT_EQ(request.method, "HEAD");
            EXPECT_EQ(request.timeout, 5s);
            monotonic += std::chrono::nanoseconds(qint64(milliseconds * 1e6));
            return FakeHTTPTransport::reply(status, {});
        });
    }

    void failingProbe()
    {
        transport->enqueueFailure(std::make_exception_ptr(
            NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError)));
    }

    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    std::shared_ptr<testing::ZonePreferences> preferences = std::make_shared<testing::ZonePreferences>();
    VirtualClock clock;
    // Changes only when a test's handler adds to it, so a measured time is exactly what the script
    // says.
    std::chrono::nanoseconds monotonic{1'000'000'000};
};

TEST_F(ZoneMeasurementTest, StoresTheMeanOfTheTimedSamples)
{
    auto client = makeClient();
    // With the 900 ms warm-up left out, the mean is (40 + 60) / 2 = 50. The 302 counts as a good
    // sample.
    probe(200, 900); // the warm-up request does not count
    probe(204, 40);
    probe(302, 60);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), 50);
    EXPECT_EQ(transport->sent().size(), 3);

    const auto record = client->latencyRecord(QStringLiteral("HTTPS://NP-AMS-01.zones.example.net"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->headPingMs, 50.0);
    EXPECT_EQ(record->headMeasuredAt, clock.now());
    // Stored at once, and a new client reads it back.
    EXPECT_EQ(makeClient()->latencyRecord(zoneUrl), record);

    // One timed sample is refused, so the mean rests on the other alone. The caller gets 41.5
    // rounded to 42, while the record keeps the unrounded figure.
    probe(200, 1);
    failingProbe();
    probe(200, 41.5);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), 42);
    EXPECT_EQ(client->latencyRecord(zoneUrl)->headPingMs, 41.5);
}

TEST_F(ZoneMeasurementTest, SamplesThatFailOrAreNotPositiveAreDropped)
{
    // Seeded so that the test can tell a measurement that stores nothing from one that overwrites
    // or erases the earlier record.
    const QByteArray stored = R"({"https://np-ams-01.zones.example.net":{"headPingMs":70}})";
    preferences->setBytes(zones::latencyCacheKey, stored);
    auto client = makeClient();

    // A status outside 200–399, a refused connection and a reading of no time at all.
    probe(200, 5);
    probe(404, 30);
    probe(200, 0);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), std::nullopt);
    // Here the warm-up fails too. All three replies are for this one measurement, which ends
    // without a sample and without an exception.
    failingProbe();
    failingProbe();
    probe(500, 10);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), std::nullopt);
    EXPECT_EQ(runSync(client->measureLatencies(QStringLiteral("not a url"))), std::nullopt);

    EXPECT_EQ(preferences->bytes(zones::latencyCacheKey), stored);
    EXPECT_EQ(client->latencyRecord(zoneUrl)->headPingMs, 70.0);
}

TEST_F(ZoneMeasurementTest, AnUnreadableStoredCacheStartsEmptyAndStaysInPlace)
{
    // The figure is text where a number is needed, so decoding fails. Reading a record must not
    // write the empty cache back over these bytes.
    preferences->setBytes(zones::latencyCacheKey, "{\"https://a\":{\"headPingMs\":\"fast\"}}");
    auto client = makeClient();
    EXPECT_EQ(client->latencyRecord(QStringLiteral("https://a")), std::nullopt);
    EXPECT_EQ(preferences->bytes(zones::latencyCacheKey), "{\"https://a\":{\"headPingMs\":\"fast\"}}");
}

TEST_F(ZoneMeasurementTest, TimesWithTheMonotonicClockNotTheWallClock)
{
    auto client = makeClient();
    probe(200, 5);
    for (int i = 0; i < 2; ++i) {
        // Timing by the wall clock would give about minus an hour for each sample. Both samples
        // take 25 ms on the counter, so the mean is 25.
        transport->enqueue([this](const HTTPRequest &) {
            // The wall clock jumps back an hour mid-request; the measurement must not notice.
            clock = VirtualClock(clock.now().addSecs(-3600));
            monotonic += 25ms;
            return FakeHTTPTransport::reply(200, {});
        });
    }
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), 25);
}

// The cache generation goes from 0 to 1 while the first timed sample is in flight. The samples
// themselves are good, yet the measurement yields nothing and leaves the cleared cache empty, as
// it began under the old generation.
TEST_F(ZoneMeasurementTest, AClearDuringAMeasurementWins)
{
    auto client = makeClient();
    probe(200, 5);
    transport->enqueue([&](const HTTPRequest &) {
        // The clear has to finish inside the handler, otherwise it would not be certain to fall
        // before the end of the measurement.
        testing::Started<void> clearing(client->clearLatencyCache());
        EXPECT_TRUE(clearing.isDone());
        monotonic += 30ms;
        return FakeHTTPTransport::reply(200, {});
    });
    // This probe is still consumed after the clear. If it stayed queued, the next measurement
    // would take it as its warm-up and average 5 and 30 instead of returning 30.
    probe(200, 30);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), std::nullopt);
    EXPECT_EQ(client->latencyRecord(zoneUrl), std::nullopt);
    EXPECT_FALSE(preferences->bytes(zones::latencyCacheKey));
    EXPECT_EQ(client->cacheGeneration(), 1u);

    // The next measurement, under the new generation, stores again.
    probe(200, 5);
    probe(200, 30);
    probe(200, 30);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), 30);
}

TEST_F(ZoneMeasurementTest, ACancelledMeasurementStoresNothing)
{
    auto client = makeClient();
    CancellationSource source;
    probe(200, 5);
    transport->enqueue([&](const HTTPRequest &) {
        source.cancel();
        monotonic += 30ms;
        return FakeHTTPTransport::reply(200, {});
    });
    // Serves a further probe if the client sends one, so the test requires only that nothing is
    // returned or stored, not how soon the probing stops.
    transport->setFallback([this](const HTTPRequest &) {
        monotonic += 30ms;
        return FakeHTTPTransport::reply(200, {});
    });
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl, source.token())), std::nullopt);
    EXPECT_FALSE(preferences->bytes(zones::latencyCacheKey));
}

TEST_F(ZoneMeasurementTest, AFreshSessionRoundTripOutranksTheNewHeadFigure)
{
    // Six days is still within the age at which a session figure counts. The result is therefore
    // 18.4 rounded to 18, not the new mean of 60, which is stored beside the session figure
    // without replacing it.
    const double sixDaysAgo = json::referenceDateSeconds(clock.now().addDays(-6));
    preferences->setBytes(zones::latencyCacheKey,
                          R"({"https://np-ams-01.zones.example.net":{"sessionRttMs":18.4,"sessionMeasuredAt":)"
                              + QByteArray::number(sixDaysAgo, 'f', 3) + "}}");
    auto client = makeClient();
    probe(200, 5);
    probe(200, 60);
    probe(200, 60);
    EXPECT_EQ(runSync(client->measureLatencies(zoneUrl)), 18);
    const auto record = client->latencyRecord(zoneUrl);
    EXPECT_EQ(record->sessionRttMs, 18.4);
    EXPECT_EQ(record->headPingMs, 60.0);
}

TEST(ZoneLocalProbe, MeasuresARealServerOnLoopback)
{
    LocalHTTPServer server;
    LocalHTTPServer::Response ok;
    ok.status = 204;
    server.route("/", ok);
    LocalHTTPServer::Response broken;
    broken.status = 503;
    server.route("/broken/", broken);

    auto preferences = std::make_shared<testing::ZonePreferences>();
    // No monotonic source is passed, so the client times with its default one.
    ZoneClient client(std::make_shared<NetworkAccessHTTPTransport>(), preferences, ZoneClientConfiguration{},
                      [] { return QDateTime::currentDateTimeUtc(); });
    const QString url = server.url(QStringLiteral("/")).toString();
    ASSERT_TRUE(url.startsWith(QLatin1String("http://127.0.0.1:")));

    const auto ping = runSync(client.measureLatencies(url), 10s);
    ASSERT_TRUE(ping);
    // The returned figure is rounded, so a fast loopback reply may give 0. The stored figure is
    // unrounded and must be above zero.
    EXPECT_GE(*ping, 0);
    EXPECT_LT(*ping, 5000);
    EXPECT_GT(*client.latencyRecord(url)->headPingMs, 0.0);
    ASSERT_EQ(server.requests().size(), 3);
    for (const auto &request : server.requests())
        EXPECT_EQ(request.method, "HEAD");

    // A 503 lies outside the accepted statuses, so the probe has no figure even though the server
    // did answer.
    EXPECT_EQ(runSync(client.probeLatency(server.url(QStringLiteral("/broken/")).toString()), 10s), std::nullopt);
}

} // namespace
} // namespace veltrana
