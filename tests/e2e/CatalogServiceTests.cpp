/*
 * Drives GamesClient against a fake catalog service over the real HTTPS transport, and checks both
 * what the client returns and which requests reached the service. The base fixture builds the
 * service, token, transport, store and client in its constructor, and the derived fixtures differ
 * only in the catalog options they pass to it. A test that changes the configuration makes a new
 * client, while a change to the token or the clock counts from the next call.
 */
#include "tests/e2e/FakeGFNService.h"

#include "VeltranaPhone/gfn/catalog/GamesClient.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "tests/support/TaskTesting.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

using testing::runSync;

// The catalog client against the fake service over real HTTPS, with the real persistence store
// as its metadata cache.
class CatalogService : public ::testing::Test
{
protected:
    explicit CatalogService(FakeCatalogOptions catalog = {})
    {
        // The order of setup matters: the token, the trust store and the settings file all come
        // from the running service, and the client comes last because it takes the transport, the
        // store and the configuration.
        FakeGFNServiceOptions options;
        options.catalog = std::move(catalog);
        service = std::make_unique<FakeGFNService>(options);
        token = service->grantServiceToken();
        transport = std::make_shared<NetworkAccessHTTPTransport>(service->trustStore());
        auto keychain = std::make_shared<InMemoryKeychain>();
        AppPersistenceStoreParts parts;
        parts.preferences = std::make_shared<InMemoryPreferencesStore>();
        parts.cacheDirectory = caches.path();
        parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
        parts.xboxCredentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
        store = std::make_shared<AppPersistenceStore>(std::move(parts));
        // Configured the way the app is: from the client configuration the service writes.
        const QString settingsPath = caches.filePath(QStringLiteral("gfn-auth.ini"));
        service->writeAuthConfiguration(settingsPath);
        configuration = GamesClientConfiguration::fromSettingsFile(settingsPath);
        client = makeClient();
    }

    std::unique_ptr<GamesClient> makeClient()
    {
        GamesClient::Dependencies dependencies;
        dependencies.transport = transport;
        dependencies.metadataCache = store;
        // Reads the member at each call, so a test can move time forward without making a new
        // client.
        dependencies.now = [this] { return now; };
        dependencies.localeCodeProvider = [] { return QStringLiteral("en_US"); };
        dependencies.listLocaleCodeProvider = [] { return QStringLiteral("en-US"); };
        return std::make_unique<GamesClient>(configuration, std::move(dependencies));
    }

    // Passing nullopt leaves the client to find the identifier itself.
    QList<GameInfo> catalog(std::optional<QString> vpcId = QStringLiteral("FAKE-LOOP-01"))
    {
        // An error in the task comes out of runSync as an exception, which the tests for refused
        // tokens and oversized replies catch.
        return runSync(client->fetchCatalog(token, service->baseURL(), std::move(vpcId)), std::chrono::seconds(30));
    }
    QList<GameInfo> library()
    {
        return runSync(client->fetchLibrary(token, service->baseURL(), QStringLiteral("FAKE-LOOP-01")), std::chrono::seconds(30));
    }

    // The pointer leads into the list passed in, so that list must outlive it. With a temporary
    // such as library(), the result is good only for a null check in the same expression.
    static const GameInfo *find(const QList<GameInfo> &games, const QString &title)
    {
        for (const GameInfo &game : games) {
            if (game.title == title)
                return &game;
        }
        return nullptr;
    }

    // Declared first and so destroyed last: the directory outlives the store that caches in it.
    // The client is declared last and goes before everything it uses.
    QTemporaryDir caches;
    std::unique_ptr<FakeGFNService> service;
    QString token;
    std::shared_ptr<NetworkAccessHTTPTransport> transport;
    std::shared_ptr<AppPersistenceStore> store;
    GamesClientConfiguration configuration;
    // A fixed start, so the age of cached data depends on the steps of a test and not on the day
    // it runs.
    QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<GamesClient> client;
};

FakeCatalogOptions pagedCatalog()
{
    FakeCatalogOptions options;
    // Caps a page far below what the client asks for. The 48 games then take five requests, each
    // asking for 500 and getting 10, 10, 10, 10 and 8.
    options.pageCap = 10;
    return options;
}

class PagedCatalogService : public CatalogService
{
protected:
    PagedCatalogService() : CatalogService(pagedCatalog()) {}
};

TEST_F(PagedCatalogService, browsesEveryPageAndMergesThePublicList)
{
    const QList<GameInfo> games = catalog();
    // 48 browse games in pages of 10, then the three that only the public list offers.
    EXPECT_EQ(service->catalog().browsePageSizes(), (QList<int>{500, 500, 500, 500, 500}));
    // Fatal, because fixed positions are read below. 48 browse games and 3 public ones make 51, so
    // index 48 is the first that came from the public list.
    ASSERT_EQ(games.size(), 51);
    EXPECT_EQ(games.at(48).title, QStringLiteral("Lantern Drift"));
    EXPECT_FALSE(find(games, QStringLiteral("Closed Beta")));
    EXPECT_EQ(games.at(0).title, QStringLiteral("Crimson Forge"));

    const GameInfo &first = games.at(0);
    EXPECT_TRUE(first.boxArtUrl->endsWith(QLatin1String("/box.png;f=webp;w=272")));
    EXPECT_TRUE(first.heroBannerUrl->endsWith(QLatin1String("/banner.png;f=webp;w=1920")));
    ASSERT_TRUE(first.genres);
    EXPECT_FALSE(first.variants.isEmpty());
    int inLibrary = 0;
    for (const GameInfo &game : games)
        inLibrary += game.isInLibrary ? 1 : 0;
    EXPECT_EQ(inLibrary, 10);
}

TEST_F(CatalogService, servesItsArtworkAsRealImages)
{
    const QList<GameInfo> games = catalog();
    const GameInfo &game = games.at(3);
    const HTTPResult sized = runSync(transport->data(HTTPRequest(QUrl(*game.boxArtUrl))));
    EXPECT_EQ(sized.response.statusCode, 200);
    EXPECT_EQ(sized.response.header("Content-Type"), QByteArray("image/webp"));
    // Naming the format makes the decoder hold the bytes to it, whatever the header claims.
    const QImage box = QImage::fromData(sized.body, "WEBP");
    EXPECT_EQ(box.width(), 272);
    EXPECT_EQ(box.height(), 362);

    QString plain = *game.heroImageUrl;
    // Cutting at the first semicolon drops the format and width from the address, so the service
    // answers with the PNG at its own size.
    plain.truncate(plain.indexOf(QLatin1Char(';')));
    const HTTPResult png = runSync(transport->data(HTTPRequest(QUrl(plain))));
    const QImage hero = QImage::fromData(png.body, "PNG");
    EXPECT_EQ(hero.size(), QSize(1920, 1080));
    // Each game is drawn its own way.
    const QImage other = QImage::fromData(runSync(transport->data(HTTPRequest(QUrl(*games.at(4).boxArtUrl)))).body);
    EXPECT_NE(other, box);
}

FakeCatalogOptions strictService()
{
    FakeCatalogOptions options;
    // Two separate refusals, so the client has to change both the fields and the page size before
    // it gets a reply.
    options.largestFetchCount = 200;
    options.unknownFields = {QStringLiteral("playType")};
    return options;
}

class OlderCatalogService : public CatalogService
{
protected:
    OlderCatalogService() : CatalogService(strictService()) {}
};

TEST_F(OlderCatalogService, theFallbackLadderFindsAQueryItAccepts)
{
    const QList<GameInfo> games = catalog();
    // The same 51 games as from the paged service: falling back may cost fields but no games.
    EXPECT_EQ(games.size(), 51);
    // The unknown field first; then the form without it: 500 refused (HTTP 400), 200 read.
    EXPECT_EQ(service->catalog().browsePageSizes(), (QList<int>{500, 500, 200}));
    const QStringList queries = service->catalog().browseQueries();
    EXPECT_TRUE(queries.at(0).contains(QLatin1String("playType")));
    EXPECT_FALSE(queries.at(2).contains(QLatin1String("playType")));
    EXPECT_FALSE(queries.at(2).contains(QLatin1String("minimumSizeInBytes")));
    EXPECT_TRUE(queries.at(2).contains(QLatin1String("genres")));
    // A field left out of the accepted query stays unset and gets no default.
    EXPECT_FALSE(games.at(0).playType);
}

TEST_F(CatalogService, searchFindsTitles)
{
    // The search ignores case: forge finds the titles that end in Forge.
    const QList<GameInfo> found =
        runSync(client->searchCatalog(token, QStringLiteral("forge"), service->baseURL(), QStringLiteral("FAKE-LOOP-01")));
    ASSERT_EQ(found.size(), 8);
    for (const GameInfo &game : found)
        EXPECT_TRUE(game.title.endsWith(QLatin1String("Forge")));
}

TEST_F(CatalogService, detailsAvailabilityAndOwnership)
{
    const QList<GameInfo> games = catalog();
    const GameInfo *racer = find(games, QStringLiteral("Wild Racer"));
    ASSERT_TRUE(racer);
    EXPECT_FALSE(racer->isInLibrary);
    const QString variantId = racer->variants.at(0).id;

    // Takes the id of a variant but returns the id of the game it belongs to.
    EXPECT_EQ(runSync(client->setVariantOwned(token, variantId, true)), racer->id);
    // Fetched again because games is a snapshot from before the change, and racer points into it.
    const std::optional<GameInfo> owned = runSync(client->fetchAppData(token, racer->id, service->baseURL(), QStringLiteral("FAKE-LOOP-01")));
    ASSERT_TRUE(owned);
    EXPECT_TRUE(owned->isInLibrary);
    EXPECT_EQ(owned->variants.at(0).libraryStatus, QStringLiteral("MANUAL"));
    EXPECT_TRUE(find(library(), QStringLiteral("Wild Racer")));

    EXPECT_EQ(runSync(client->setVariantOwned(token, variantId, false)), racer->id);
    EXPECT_FALSE(find(library(), QStringLiteral("Wild Racer")));
    EXPECT_THROW(runSync(client->setVariantOwned(token, QStringLiteral("no-such-variant"), true)), GamesError);

    // The sixth game of the list is under maintenance, the eighth is being patched.
    const FakeGFNCatalog::Game *patched = nullptr;
    // Found by status, so the test does not hang on a position in the list. The pointer is used
    // after the loop, which needs games() to give the service's own list and not a copy.
    for (const FakeGFNCatalog::Game &game : service->catalog().games()) {
        if (game.variants.at(0).status == QLatin1String("PATCHING"))
            patched = &game;
    }
    ASSERT_TRUE(patched);
    const auto availability = runSync(client->fetchAvailability(token, patched->id, service->baseURL(), QStringLiteral("FAKE-LOOP-01")));
    // The result is keyed by variant id, although the question was asked with the id of the game.
    ASSERT_TRUE(availability.contains(patched->variants.at(0).id));
    const GFNGameAvailability state = availability.value(patched->variants.at(0).id);
    EXPECT_EQ(state.status, QStringLiteral("PATCHING"));
    EXPECT_EQ(state.stateDetails->endTime, QStringLiteral("2030-01-01T00:00:00Z"));
}

TEST_F(CatalogService, requestsNameTheClientAsConfigured)
{
    (void)catalog();
    const HTTPSRequest *graphQL = nullptr;
    // The log holds requests to other paths too. With no break in the loop, the last match is the
    // one examined.
    for (const HTTPSRequest &request : service->requests()) {
        if (request.path == "/graphql")
            graphQL = &request;
    }
    ASSERT_TRUE(graphQL);
    EXPECT_EQ(graphQL->header("nv-client-id"), QByteArray("00000000-0000-4000-8000-00000000e2e0"));
    EXPECT_EQ(graphQL->header("Origin"), QByteArray("https://play.fake.test"));
    EXPECT_EQ(graphQL->header("nv-client-type"), QByteArray("NATIVE"));
}

TEST_F(CatalogService, aRejectedTokenIsUnauthorized)
{
    // Replacing the member is enough, since the helpers pass it anew with each call.
    token = QStringLiteral("not-a-token");
    try {
        (void)catalog();
        FAIL();
    } catch (const GamesError &error) {
        EXPECT_EQ(error.kind(), GamesError::Kind::unauthorized);
    }
}

TEST_F(CatalogService, theVpcIdentifierComesFromTheServerInformation)
{
    // An empty first argument makes the client ask the service. The base URL ends in a slash here,
    // unlike in the other calls, and must lead to the same answer.
    EXPECT_EQ(runSync(client->resolveVpcId(QString(), token, service->baseURL() + QLatin1Char('/'))), QStringLiteral("FAKE-LOOP-01"));
    EXPECT_EQ(catalog(std::nullopt).size(), 51);
}

TEST_F(CatalogService, aReplyOverTheLimitIsRefused)
{
    // Small enough for an ordinary catalog reply to exceed it. The same number stands in the
    // message expected below.
    configuration.maximumReplyBytes = 4096;
    client = makeClient();
    try {
        (void)catalog();
        FAIL();
    } catch (const GamesError &error) {
        EXPECT_EQ(error.kind(), GamesError::Kind::fetchFailed);
        EXPECT_STREQ(error.what(), "Games fetch failed: the reply is larger than 4096 bytes");
    }
    // The client still works with the limit it should have.
    configuration.maximumReplyBytes = 32 * 1024 * 1024;
    client = makeClient();
    EXPECT_EQ(catalog().size(), 51);
}

FakeCatalogOptions everythingOwned()
{
    FakeCatalogOptions options;
    // Puts all 48 browse games in the library, more than the 40 that one metadata request takes.
    options.ownAll = true;
    return options;
}

class FullLibraryCatalogService : public CatalogService
{
protected:
    FullLibraryCatalogService() : CatalogService(everythingOwned()) {}
};

TEST_F(FullLibraryCatalogService, metadataLoadsInChunksAndIsCachedUntilItAges)
{
    const QList<GameInfo> first = library();
    ASSERT_EQ(first.size(), 48);
    // A reference to the service's own log, which grows with each later load, so the sizes checked
    // below are running totals.
    const QList<QStringList> &requests = service->catalog().metadataRequests();
    ASSERT_EQ(requests.size(), 2);
    // 48 identifiers are split into a full chunk of 40 and the 8 left over.
    EXPECT_EQ(requests.at(0).size(), 40);
    EXPECT_EQ(requests.at(1).size(), 8);
    // 48 games less the 7 without metadata leaves 41; the same number, 7, is asked for again after
    // an hour.
    int withMetadata = 0;
    for (const GameInfo &game : first)
        withMetadata += game.developer ? 1 : 0;
    // Every seventh game has no metadata at the service.
    EXPECT_EQ(withMetadata, 41);
    const GameInfo &game = first.at(0);
    EXPECT_EQ(game.contentRating, QStringLiteral("ESRB T"));
    EXPECT_EQ(game.screenshots.size(), 3);
    EXPECT_TRUE(game.screenshots.at(0).endsWith(QLatin1String("/shot1.png;f=webp;w=640")));

    // The cache file answers the next load.
    client = makeClient();
    // The new client shares nothing with the first but its dependencies, so an equal list without
    // a further request must have come through the store.
    EXPECT_EQ(library(), first);
    EXPECT_EQ(requests.size(), 2);

    // After an hour the games without metadata are asked for again; after a day all of them.
    now = now.addSecs(3600);
    (void)library();
    // One request more makes three. That a game has no metadata is remembered too, but for a
    // shorter time than the metadata itself.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(2).size(), 7);
    // Now 25 hours after the first load, so the metadata from it is stale as well: chunks of 40
    // and 8 bring the total from 3 to 5.
    now = now.addSecs(86400);
    (void)library();
    ASSERT_EQ(requests.size(), 5);
    EXPECT_EQ(requests.at(3).size(), 40);

    // Clearing the caches makes the next load start from nothing.
    (void)runSync(store->clearGFNCaches(CloudGamingProvider::riRodavNow));
    (void)library();
    // Two chunks again, 5 + 2 = 7. The clock has not moved since the last load, so it is the
    // clearing and not age that causes them.
    EXPECT_EQ(requests.size(), 7);
}

} // namespace
} // namespace veltrana::e2e
