/*
 * Checks the server location pages and the choice of address for the network test, from canned
 * HTTP replies to the stored stream settings. The picker groups loaded zones into countries,
 * cities and zone pages, marks the chosen entry from the current settings, and writes a new choice
 * back to them. Zone addresses are tested against the configured domain, and zone pages with
 * probes that the test finishes by hand. The later fixtures add an account and server information.
 * Time comes from a virtual clock, so cached answers expire only when a test advances it.
 */
#include "SettingsFixture.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/ZoneLatency.h"
#include "VeltranaPhone/ui/settings/network-test/NetworkTest.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/ui/settings/server-location/ServerLocationPicker.h"

#include "tests/gfn/session/ZoneTestSupport.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/FakeHTTPTransport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;

// Zones in eight countries, two cities in one, a region only the zone table names (THAI) and
// one that nothing names (XX).
const QByteArray queueTable = R"({"data":{
    "NP-AMS-01":{"QueuePosition":3,"Region":"EU"},
    "NP-FRK-02":{"QueuePosition":1,"Region":"EU"},
    "NP-FRK-01":{"QueuePosition":9,"Region":"EU"},
    "NP-LON-01":{"QueuePosition":2,"Region":"EU"},
    "NP-PAR-01":{"QueuePosition":1,"Region":"EU"},
    "NP-STH-01":{"QueuePosition":1,"Region":"EU"},
    "NP-TYO-01":{"QueuePosition":4,"Region":"JP"},
    "NP-SJC6-01":{"QueuePosition":0,"Region":"US"},
    "NP-DAL-01":{"QueuePosition":40,"Region":"US"},
    "NP-BKK-01":{"QueuePosition":5,"Region":"THAI"},
    "NP-QQQ-01":{"QueuePosition":5,"Region":"XX"}}})";
// Adds nothing to the zones, so their names and countries have to come from the queue table and
// the app's own tables.
const QByteArray mapping = R"({"data":{}})";

// A picker over a real zone client whose transport answers from the two tables above. Settings
// live in the shared settings fixture, so an edit there reaches the picker under test.
class ServerPickerTest : public ::testing::Test
{
protected:
    ServerPickerTest()
    {
        configuration.queueDataBaseURL = QStringLiteral("https://queue.example.org");
        configuration.queueConfigurationBaseURL = QStringLiteral("https://config.example.org");
        configuration.zoneHostSuffix = QStringLiteral(".zones.example.net/");
        transport->setFallback([this](const HTTPRequest &request) {
            // Counts queue and mapping requests alike, so a test can tell whether a second load
            // touched the network.
            ++zoneRequests;
            return request.url.path() == QLatin1String("/gfn/queue/") ? FakeHTTPTransport::reply(200, queueTable)
                                                                     : FakeHTTPTransport::reply(200, mapping);
        });
        // Made in the body because the addresses and the host suffix have to be set before the
        // client receives the configuration.
        zones = std::make_unique<ZoneClient>(transport, preferences, configuration, [this] { return clock.now(); });
    }

    // The picker gets a bare pointer to the zone client, so it must be gone before the fixture is.
    // The tests keep it in a local variable, which ends first.
    std::unique_ptr<ServerLocationPicker> picker(const QString &displayTag = QStringLiteral("en-US"))
    {
        SettingsServices services = fixture.services();
        services.zones = zones.get();
        services.displayLocaleTag = displayTag;
        return std::make_unique<ServerLocationPicker>(services);
    }

    // Keeps the model's row order, so comparing with a list checks the sorting as well as the
    // names.
    static QStringList titles(const ServerChoiceListModel *list)
    {
        QStringList found;
        for (const auto &row : list->rows())
            found << row.title;
        return found;
    }

    test::SettingsFixture fixture;
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    std::shared_ptr<testing::ZonePreferences> preferences = std::make_shared<testing::ZonePreferences>();
    ZoneClientConfiguration configuration;
    VirtualClock clock;
    // Declared after the transport, the preferences and the clock, and so destroyed before them;
    // its time function reads the clock.
    std::unique_ptr<ZoneClient> zones;
    int zoneRequests = 0;
};

// The eleven zones fall into nine rows, since Frankfurt has two zones and the United States two
// cities. THAI has no country name and shows the zone table's region, in English under both
// languages; XX shows its bare code. The order is that of the translated names: Japanese puts the
// Latin ones first.
TEST_F(ServerPickerTest, CountriesAreNamedAndSortedInTheReadersLanguage)
{
    struct Case
    {
        QString tag;
        QStringList countries;
    } cases[] = {
        {QStringLiteral("de-DE"),
         {"Deutschland", "Frankreich", "Japan", "Niederlande", "Schweden", "Southeast Asia", "Vereinigte Staaten",
          "Vereinigtes Königreich", "XX"}},
        {QStringLiteral("ja-JP"),
         {"Southeast Asia", "XX", "アメリカ合衆国", "イギリス", "オランダ", "スウェーデン", "ドイツ", "フランス",
          "日本"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        auto page = picker(c.tag);
        // Watches the model while the load fills it and aborts the run when a change breaks the
        // item model rules, for example rows added without the matching signals.
        QAbstractItemModelTester tester(page->countries(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        testing::runSync(page->loadZonesTask());
        EXPECT_EQ(titles(page->countries()), c.countries);
    }
}

TEST_F(ServerPickerTest, CitiesZonesAndTheChoiceMarkedOnEveryLevel)
{
    auto page = picker();
    testing::runSync(page->loadZonesTask());
    // The list is handed over as a bare pointer that the caller owns; the same goes for the zone
    // pages below.
    std::unique_ptr<ServerChoiceListModel> cities(page->makeCityList(QStringLiteral("US")));
    EXPECT_EQ(titles(cities.get()), (QStringList{"Dallas", "San Jose"}));
    // With no zone chosen the focus goes to the first row.
    EXPECT_EQ(cities->focusRow(), 0);

    // A chosen zone only counts while routing goes to a dedicated server.
    const QString frankfurt = QStringLiteral("https://np-frk-01.zones.example.net/");
    // The zone's address is stored but routing is by region, so no country may be marked.
    fixture.edit([&](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::region;
        s.preferredZoneUrl = frankfurt;
    });
    for (const auto &row : page->countries()->rows())
        EXPECT_FALSE(row.selected) << row.key.toStdString();
    // Only the routing mode changes here. The country list must pick up the mark from this edit,
    // without another load.
    fixture.edit([](StreamSettings &s) { s.serverRoutingMode = ServerRoutingMode::client; });
    // Fetched after the edit, so that the marks are the new ones; the iterators below stay good
    // because nothing changes the list in between.
    const auto &countries = page->countries()->rows();
    const auto germany = std::find_if(countries.begin(), countries.end(), [](const auto &r) { return r.key == "DE"; });
    ASSERT_NE(germany, countries.end());
    EXPECT_TRUE(germany->selected);
    EXPECT_EQ(germany->identifier, QStringLiteral("settings.server-location.country.DE"));
    EXPECT_EQ(page->countries()->focusRow(), int(germany - countries.begin()));

    // The queue table names NP-FRK-02 first and gives it the shorter queue, 1 against 9. NP-FRK-01
    // in row 0 therefore shows that neither the table's order nor the queue decides.
    std::unique_ptr<ZonePageModel> city(page->makeZonePage(QStringLiteral("DE"), QStringLiteral("Frankfurt")));
    ASSERT_EQ(city->rowCount(), 2);
    EXPECT_EQ(city->data(city->index(0), ZonePageModel::IdRole), QStringLiteral("NP-FRK-01")); // by identifier
    EXPECT_TRUE(city->data(city->index(0), ZonePageModel::SelectedRole).toBool());
    EXPECT_EQ(city->focusRow(), 0);

    // Another city of the chosen country: the stored URL is the focus value, so no row has it.
    std::unique_ptr<ZonePageModel> other(page->makeZonePage(QStringLiteral("US"), QStringLiteral("Dallas")));
    EXPECT_EQ(other->focusRow(), -1);
}

// Choosing a zone and choosing automatic routing each write a full set of routing fields, so
// nothing of an earlier choice stays behind.
TEST_F(ServerPickerTest, SelectionsWriteTheRoutingFieldsAndComplete)
{
    auto page = picker();
    QSignalSpy completed(page.get(), &ServerLocationPicker::selectionCompleted);
    testing::runSync(page->loadZonesTask());
    const QString paris = QStringLiteral("https://np-par-01.zones.example.net/");
    // A region is stored beforehand so that clearing it can be seen: picking a zone has to empty
    // both region fields.
    fixture.edit([](StreamSettings &s) {
        s.preferredRegionName = QStringLiteral("EU West");
        s.preferredRegionAddress = QStringLiteral("https://eu-west.example");
    });

    // The zones must be loaded first, because an address is accepted only if the list holds it.
    ASSERT_TRUE(page->selectZone(paris));
    StreamSettings settings = fixture.viewModel->streamSettings();
    EXPECT_EQ(settings.serverRoutingMode, ServerRoutingMode::client);
    EXPECT_EQ(settings.preferredZoneUrl, paris);
    EXPECT_EQ(settings.preferredRegionName, std::nullopt);
    EXPECT_EQ(settings.preferredRegionAddress, std::nullopt);
    EXPECT_EQ(page->currentChoice(), ServerLocationPicker::servers);
    EXPECT_EQ(page->serversDescription(), QStringLiteral("NP-PAR-01"));
    EXPECT_FALSE(page->selectZone(QStringLiteral("https://np-par-01.attacker.example/"))); // not listed

    page->selectAutomatic();
    // `settings` is a copy, so it has to be read again after each selection.
    settings = fixture.viewModel->streamSettings();
    EXPECT_EQ(settings.serverRoutingMode, ServerRoutingMode::serverAuto);
    EXPECT_EQ(settings.preferredZoneUrl, std::nullopt);
    // One signal for Paris and one for automatic; the refused address sent none.
    EXPECT_EQ(completed.size(), 2);
    EXPECT_EQ(page->serversDescription(), QStringLiteral("Browse dedicated servers by country and city."));

    // Opening the servers page again does not load the list again.
    const int requests = zoneRequests;
    testing::runSync(page->loadZonesTask());
    EXPECT_EQ(zoneRequests, requests);
}

// Signed out, the load ends with a message instead of regions. The loading state has to end too,
// or the page would go on waiting, and the automatic entry falls back to its general text.
TEST_F(ServerPickerTest, RegionsNeedASignInAndKeepWhatWasLoaded)
{
    auto page = picker();
    fixture.account.current.reset();
    testing::runSync(page->loadServerInfoTask());
    EXPECT_FALSE(page->isLoadingRegions());
    EXPECT_EQ(page->regionError(), QStringLiteral("Sign in to your account"));
    EXPECT_FALSE(page->hasRegions());
    EXPECT_EQ(page->automaticDescription(),
              QStringLiteral("Your provider routes each session to the best server for your network."));
}

// An accepted address is HTTPS, and its host is the zone's identifier in lower case followed by
// the configured suffix. NP-AMS-01 gives np-ams-01.zones.example.net, with or without the final
// slash. Another zone's host, an extra label, a port, a user name, a path or a query makes it
// fail.
TEST(ZoneAddresses, OnlyTheZonesOwnHttpsAddressUnderTheZoneDomainIsProbedOrStored)
{
    auto transport = std::make_shared<FakeHTTPTransport>();
    // Shows that a refused address is turned down before any request goes out, not after a reply.
    int requests = 0;
    transport->setFallback([&](const HTTPRequest &) {
        ++requests;
        return FakeHTTPTransport::reply(200, {});
    });
    ZoneClientConfiguration configuration;
    configuration.zoneHostSuffix = QStringLiteral(".zones.example.net/");
    VirtualClock clock;
    ZoneClient client(transport, std::make_shared<testing::ZonePreferences>(), configuration,
                      [&] { return clock.now(); });

    const QString id = QStringLiteral("NP-AMS-01");
    struct Case
    {
        const char *url;
        bool accepted;
    } cases[] = {
        {"https://np-ams-01.zones.example.net/", true},
        {"https://np-ams-01.zones.example.net", true},
        {"http://np-ams-01.zones.example.net/", false},
        {"https://np-ams-01.attacker.example/", false},
        {"https://np-ams-02.zones.example.net/", false},
        {"https://evil.np-ams-01.zones.example.net/", false},
        {"https://np-ams-01.zones.example.net.attacker.example/", false},
        {"https://np-ams-01.zones.example.net:8443/", false},
        {"https://user@np-ams-01.zones.example.net/", false},
        {"https://np-ams-01.zones.example.net/elsewhere", false},
        {"https://np-ams-01.zones.example.net/?next=x", false},
        {"not a url", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(client.isZoneURL(id, QString::fromLatin1(c.url)), c.accepted) << c.url;
    // This address does match the identifier in lower case plus the suffix. It is refused because
    // the identifier contains dots and so spans several host labels: the identifier is checked as
    // well, not just the address.
    EXPECT_FALSE(client.isZoneURL(QStringLiteral("NP-AMS-01.attacker.example"),
                                  QStringLiteral("https://np-ams-01.attacker.example.zones.example.net/")));

    GFNZone zone;
    zone.id = id;
    zone.zoneUrl = QStringLiteral("http://np-ams-01.zones.example.net/");
    // A refused address gives the same empty result as a probe without a ping, so the request
    // count below is what tells them apart.
    EXPECT_EQ(testing::runSync(client.measureZoneLatency(zone)), std::nullopt);
    zone.zoneUrl = QStringLiteral("https://np-ams-01.attacker.example/");
    EXPECT_EQ(testing::runSync(client.measureZoneLatency(zone)), std::nullopt);
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(client.latencyRecord(zone.zoneUrl));

    // A misconfigured zone domain lists nothing rather than zones that point anywhere.
    configuration.zoneHostSuffix = QStringLiteral("zones.example.net/");
    configuration.queueDataBaseURL = QStringLiteral("https://queue.example.org");
    configuration.queueConfigurationBaseURL = QStringLiteral("https://config.example.org");
    auto listing = std::make_shared<FakeHTTPTransport>();
    listing->setFallback([](const HTTPRequest &request) {
        return request.url.path() == QLatin1String("/gfn/queue/") ? FakeHTTPTransport::reply(200, queueTable)
                                                                 : FakeHTTPTransport::reply(200, mapping);
    });
    ZoneClient misconfigured(listing, std::make_shared<testing::ZonePreferences>(), configuration,
                             [&] { return clock.now(); });
    EXPECT_TRUE(testing::runSync(misconfigured.fetchZones()).isEmpty());
}

GFNZone zoneNamed(const QString &id, qint64 queue, std::optional<qint64> ping, bool measuring = true)
{
    GFNZone zone;
    zone.id = id;
    zone.queuePosition = queue;
    zone.pingMs = ping;
    zone.isMeasuring = measuring;
    zone.zoneUrl = QStringLiteral("https://") + id.toLower() + QStringLiteral(".zones.example.net/");
    return zone;
}

// Probes that finish when the test says, counted as they start.
struct GatedProbes
{
    // The zone's identifier with the gate its probe waits on, in order of starting. The stored
    // gate shares its state with the one in the coroutine, so setting a value here ends that
    // probe.
    QList<std::pair<QString, AsyncResult<std::optional<qint64>>>> started;
    int finishedAfterCancel = 0;

    // The function refers to this object, so the probes have to outlive the page that calls it.
    // The zone and the cancellation token are taken by value, which keeps them alive in the
    // coroutine while it is suspended.
    ZonePageModel::Measure measure()
    {
        return [this](GFNZone zone, CancellationToken cancellation) -> QCoro::Task<std::optional<qint64>> {
            AsyncResult<std::optional<qint64>> gate;
            started.append({zone.id, gate});
            co_return co_await gate.wait(cancellation);
        };
    }
};

// Of eleven zones ten need a probe. Six start at once, each one that ends lets the next begin, and
// after stop() neither a new probe nor a late result may reach the page.
TEST(ZonePage, AtMostSixProbesAndNoneOnceThePageCloses)
{
    QList<GFNZone> zones;
    // Two digits with a leading zero, NP-AMS-00 to NP-AMS-09, so that sorting by identifier keeps
    // the order of the loop and row n is zone n.
    for (int i = 0; i < 10; ++i)
        zones << zoneNamed(QStringLiteral("NP-AMS-%1").arg(i, 2, 10, QLatin1Char('0')), i, std::nullopt);
    zones << zoneNamed(QStringLiteral("NP-AMS-99"), 1, 20, false); // fresh: not probed
    GatedProbes probes;
    ZonePageModel page(QStringLiteral("Amsterdam"), zones, std::nullopt, probes.measure(),
                       [](const QList<GFNZone> &list) { return zones::bestZone(list, false); });
    QAbstractItemModelTester tester(&page, QAbstractItemModelTester::FailureReportingMode::Fatal);

    page.start();
    ASSERT_EQ(probes.started.size(), 6);
    EXPECT_EQ(page.probesInFlight(), 6);
    // An ellipsis stands for a ping that is still being measured.
    EXPECT_EQ(page.data(page.index(3), ZonePageModel::PingTextRole), QStringLiteral("\u2026"));

    // Ending probe 2 frees a place for NP-AMS-06, ending probe 0 one for NP-AMS-07: eight started,
    // six running. The count is right directly after the calls, without events being handled in
    // between.
    probes.started[2].second.setValue(std::optional<qint64>(42));
    probes.started[0].second.setValue(std::optional<qint64>()); // a failed probe: no ping
    ASSERT_EQ(probes.started.size(), 8);
    EXPECT_EQ(page.probesInFlight(), 6);
    EXPECT_EQ(page.data(page.index(2), ZonePageModel::PingTextRole), QStringLiteral("42 ms"));
    // A probe without a result clears the ellipsis and leaves the text empty, so the row does not
    // look as if it were still waiting.
    EXPECT_EQ(page.data(page.index(0), ZonePageModel::PingTextRole), QString());
    EXPECT_EQ(probes.started[6].first, QStringLiteral("NP-AMS-06")); // in list order

    page.stop();
    // The running ones end with the page.
    EXPECT_TRUE(testing::processEventsUntil([&] { return page.probesInFlight() == 0; }, std::chrono::seconds(2)));
    // Late answers, given after the page has stopped. They must not start NP-AMS-08 or NP-AMS-09,
    // and row 5 must not turn into 1 ms.
    for (auto &[id, gate] : probes.started)
        gate.setValue(std::optional<qint64>(1));
    EXPECT_EQ(probes.started.size(), 8);
    EXPECT_EQ(page.data(page.index(5), ZonePageModel::PingTextRole), QStringLiteral("\u2026")); // not applied
}

// Covers the limits of both scales, then which row gets the badge, the check and the focus.
TEST(ZonePage, QueueAndPingColoursTheBestBadgeAndTheCheck)
{
    struct Level
    {
        qint64 value;
        int queue;
        // Each limit is tried from both sides. Queue levels change after 5, 15 and 30, ping levels
        // at 30, 80 and 150: a value of 30 is still queue level 2 but already ping level 1.
        int ping;
    } levels[] = {{-1, 0, 0}, {5, 0, 0}, {6, 1, 0}, {15, 1, 0}, {16, 2, 0}, {29, 2, 0},
                  {30, 2, 1}, {31, 3, 1}, {79, 3, 1}, {80, 3, 2}, {149, 3, 2}, {150, 3, 3}};
    for (const Level &l : levels) {
        EXPECT_EQ(ZonePageModel::queueLevel(l.value), l.queue) << l.value;
        EXPECT_EQ(ZonePageModel::pingLevel(l.value), l.ping) << l.value;
    }

    // NP-A has the lowest ping, but NP-B wins with a queue of 1 against 10 for 5 ms more. NP-C has
    // no ping and the longest queue.
    const QList<GFNZone> zones{zoneNamed(QStringLiteral("NP-A"), 10, 20, false),
                               zoneNamed(QStringLiteral("NP-B"), 1, 25, false),
                               zoneNamed(QStringLiteral("NP-C"), 50, std::nullopt, false)};
    const auto best = [](const QList<GFNZone> &list) { return zones::bestZone(list, false); };
    // No measuring function is needed: none of the zones is waiting for a ping and the page is
    // never started.
    ZonePageModel none(QStringLiteral("X"), zones, std::nullopt, {}, best);
    EXPECT_TRUE(none.data(none.index(1), ZonePageModel::BestRole).toBool());
    EXPECT_EQ(none.focusRow(), 1); // the recommended one without a choice
    EXPECT_EQ(none.data(none.index(2), ZonePageModel::PingTextRole), QString()); // not measuring: no metric
    EXPECT_EQ(none.data(none.index(2), ZonePageModel::QueueLevelRole), 3);

    // The chosen zone shows its check and never the badge as well.
    ZonePageModel chosen(QStringLiteral("X"), zones, zones[1].zoneUrl, {}, best);
    EXPECT_TRUE(chosen.data(chosen.index(1), ZonePageModel::SelectedRole).toBool());
    EXPECT_FALSE(chosen.data(chosen.index(1), ZonePageModel::BestRole).toBool());
    EXPECT_FALSE(chosen.data(chosen.index(0), ZonePageModel::BestRole).toBool());
}

// Works out which address the network test would measure, from the settings and the account alone.
class NetworkTargetTest : public ::testing::Test
{
protected:
    NetworkTargetTest() { fixture.account.tokens.answerAlways(QStringLiteral("token")); }

    CloudNetworkTestTarget target()
    {
        SettingsServices services = fixture.services();
        // Without a server information client there is no region list and no detected region, so
        // the result rests on the stored choice or the account's own address.
        services.serverInfo = nullptr;
        return testing::runSync(networkTestTarget(services));
    }
    test::SettingsFixture fixture;
};

// The stored choice counts when signed out or with a built-in account; a partner account is
// measured at its provider's address instead. A choice without a usable address falls back to that
// provider address, or to the default one when signed out.
TEST_F(NetworkTargetTest, TheUsersChoiceCountsOnlyForBuiltInAccounts)
{
    const QString zone = QStringLiteral("https://np-ams-01.zones.gfn-service.example/");
    struct Case
    {
        const char *name;
        std::optional<QString> idp; // none: signed out
        ServerRoutingMode mode;
        std::optional<QString> zoneUrl;
        std::optional<QString> regionName;
        std::optional<QString> regionAddress;
        // The address to measure, then the name to show with it. For a zone the name is the first
        // host label in upper case, np-ams-01 giving NP-AMS-01; the other cases expect none.
        CloudNetworkTestTarget expected;
    } cases[] = {
        {"signed out, a zone", std::nullopt, ServerRoutingMode::client, zone, std::nullopt, std::nullopt,
         {zone, QStringLiteral("NP-AMS-01")}},
        {"partner, a zone", QStringLiteral("partner-idp"), ServerRoutingMode::client, zone, std::nullopt, std::nullopt,
         {QStringLiteral("https://partner.example/"), std::nullopt}},
        {"built-in, a region without a name", test::builtInIdp, ServerRoutingMode::region, std::nullopt,
         std::nullopt, QStringLiteral("https://eu.gfn-service.example"), {QStringLiteral("https://eu.gfn-service.example"), std::nullopt}},
        {"built-in, a region without address", test::builtInIdp, ServerRoutingMode::region, std::nullopt,
         QStringLiteral("EU"), std::nullopt, {QStringLiteral("https://partner.example/"), std::nullopt}},
        {"signed out, automatic", std::nullopt, ServerRoutingMode::serverAuto, zone, std::nullopt, std::nullopt,
         {QStringLiteral("https://default.example/"), std::nullopt}},
        // A stored choice that is not one of the service's HTTPS hosts is not measured.
        {"zone text without a host", std::nullopt, ServerRoutingMode::client, QStringLiteral("np-x.y"),
         std::nullopt, std::nullopt, {QStringLiteral("https://default.example/"), std::nullopt}},
        {"a zone on another host", std::nullopt, ServerRoutingMode::client,
         QStringLiteral("https://np-ams-01.elsewhere.example/"), std::nullopt, std::nullopt,
         {QStringLiteral("https://default.example/"), std::nullopt}},
        {"a region over plain HTTP", test::builtInIdp, ServerRoutingMode::region, std::nullopt, QStringLiteral("EU"),
         QStringLiteral("http://eu.gfn-service.example"), {QStringLiteral("https://partner.example/"), std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Signs out first, so that a case without an account does not inherit the one before it.
        fixture.account.current.reset();
        if (c.idp)
            fixture.account.signIn(*c.idp, QStringLiteral("user-1"), QStringLiteral("https://partner.example/"));
        // Writes all four fields in every case, the empty ones too, because the settings carry
        // over from one case to the next.
        fixture.edit([&](StreamSettings &s) {
            s.serverRoutingMode = c.mode;
            s.preferredZoneUrl = c.zoneUrl;
            s.preferredRegionName = c.regionName;
            s.preferredRegionAddress = c.regionAddress;
        });
        EXPECT_EQ(target(), c.expected);
    }
}

} // namespace
} // namespace veltrana

namespace veltrana {
namespace {

// The `gfn-regions` entry lists the region names, and each name is in turn the key of its host.
// The placeholder takes the region that the service reports as local.
const QByteArray twoRegions = R"({"vpcId":"NP-AMS-08","metaData":[
    {"key":"gfn-regions","value":"EU Central, US West"},
    {"key":"EU Central","value":"eu-central.gfn-service.example"},
    {"key":"US West","value":"us-west.gfn-service.example"},
    {"key":"local-region","value":"%1"}]})";

// The server information of the signed-in account's session service, answered from memory.
class ServerInformationTest : public ::testing::Test
{
protected:
    ServerInformationTest()
    {
        // The third argument is the address of the account's session service, the one the server
        // information is asked from.
        fixture.account.signIn(test::builtInIdp, QStringLiteral("user-1"), base);
        fixture.account.tokens.answerAlways(QStringLiteral("token"));
    }

    SettingsServices services()
    {
        SettingsServices made = fixture.services();
        made.serverInfo = &client;
        return made;
    }
    // Replaces the reply for later requests; an answer already cached is not affected. The reply
    // keeps the bare pointer, so pass a string literal or text that lives as long as the
    // transport.
    void answer(const char *localRegion)
    {
        transport->setFallback([localRegion](const HTTPRequest &) {
            return FakeHTTPTransport::reply(200, QString::fromLatin1(twoRegions).arg(QLatin1String(localRegion)).toUtf8());
        });
    }

    const QString base = QStringLiteral("https://prod.session.gfn-service.example/");
    test::SettingsFixture fixture;
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    VirtualClock clock;
    // Declared last because its initialiser uses the transport and its time function the clock.
    ServerInfoClient client{transport, CloudMatchConfiguration{}, [] { return QUuid::createUuid(); },
                            [] { return QStringLiteral("DEVICE-1"); }, [this] { return clock.now(); }};
};

// Follows one picker through a load, a failed reload, a selection and a change of routing mode.
TEST_F(ServerInformationTest, RegionsArriveMarkedAndAFailedReloadKeepsThem)
{
    fixture.edit([](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::region;
        // Only the name is stored, without an address, so the mark on the second row shows that
        // regions are matched by name.
        s.preferredRegionName = QStringLiteral("US West");
    });
    ServerLocationPicker picker(services());
    // The picker counts as loading from the start, before a load is asked for, so the page can
    // show that state at once.
    EXPECT_TRUE(picker.isLoadingRegions());
    answer("EU Central");
    testing::runSync(picker.loadServerInfoTask());
    EXPECT_FALSE(picker.isLoadingRegions());
    EXPECT_EQ(picker.automaticDescription(), QStringLiteral("Detected: EU Central"));
    ASSERT_EQ(picker.regions()->rows().size(), 2);
    EXPECT_FALSE(picker.regions()->rows()[0].selected);
    EXPECT_TRUE(picker.regions()->rows()[1].selected);
    EXPECT_EQ(picker.regions()->rows()[1].identifier, QStringLiteral("settings.server-location.region.US West"));
    EXPECT_EQ(picker.regions()->focusRow(), 1);
    EXPECT_EQ(picker.regionDescription(), QStringLiteral("US West"));

    // Past the cache's life a failing request leaves the regions shown and no error.
    clock.advance(std::chrono::seconds(901));
    transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(503, {}); });
    testing::runSync(picker.loadServerInfoTask());
    EXPECT_TRUE(picker.hasRegions());
    EXPECT_EQ(picker.regionError(), QString());

    picker.selectRegion(0);
    const StreamSettings settings = fixture.viewModel->streamSettings();
    EXPECT_EQ(settings.preferredRegionName, QStringLiteral("EU Central"));
    EXPECT_EQ(settings.preferredRegionAddress, QStringLiteral("https://eu-central.gfn-service.example/"));

    // Routing elsewhere: no region is marked, whatever name is stored.
    fixture.edit([](StreamSettings &s) { s.serverRoutingMode = ServerRoutingMode::serverAuto; });
    for (const auto &row : picker.regions()->rows())
        EXPECT_FALSE(row.selected);
}

// A detected region that is in the list gives its own address. One that is not, such as Moon Base,
// keeps its name but is measured at the session service's address.
TEST_F(ServerInformationTest, TheNetworkTestFindsTheLocalRegion)
{
    struct Case
    {
        const char *localRegion;
        CloudNetworkTestTarget expected;
    } cases[] = {
        {"US West", {QStringLiteral("https://us-west.gfn-service.example/"), QStringLiteral("US West")}},
        {"Moon Base", {QStringLiteral("https://prod.session.gfn-service.example/"), QStringLiteral("Moon Base")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.localRegion);
        // Makes the previous case's answer too old to use; otherwise the second case would still
        // see US West.
        clock.advance(std::chrono::seconds(901));
        answer(c.localRegion);
        EXPECT_EQ(testing::runSync(networkTestTarget(services())), c.expected);
    }

    // Without a token the cached answer still counts; a partner's chosen zone never does.
    fixture.account.signIn(QStringLiteral("partner-idp"), QStringLiteral("user-1"), base);
    // A chosen zone that must be ignored for the partner account: the expected address below is
    // the detected region's.
    fixture.edit([](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::client;
        s.preferredZoneUrl = QStringLiteral("https://np-ams-01.zones.example.net/");
    });
    // The fetch that follows puts this answer in the client's cache under the partner account's
    // scope. The clock then stands still, so the answer is fresh when the token fails.
    answer("EU Central");
    (void)testing::runSync(client.fetchServerInfo(base, QStringLiteral("token"),
                                                  accountScopeIdentifier(QStringLiteral("partner-idp"), QStringLiteral("user-1"))));
    // From here on no token can be had, so the region below can only come from the cache.
    fixture.account.tokens.failAlways(std::make_exception_ptr(CancellationError()));
    EXPECT_EQ(testing::runSync(networkTestTarget(services())),
              (CloudNetworkTestTarget{QStringLiteral("https://eu-central.gfn-service.example/"), QStringLiteral("EU Central")}));
}

} // namespace
} // namespace veltrana
