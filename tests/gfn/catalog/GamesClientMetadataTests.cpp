/*
 * Checks how game metadata is loaded, cached and laid over a list of browsed games. Stale or
 * unknown identifiers are asked for in chunks of at most 40, the replies update the cache entries,
 * and the merged list is returned. Titles show where a value came from: "Browse" is the untouched
 * game, "Meta" a fresh reply, and "Cached" or "Old" an entry stored by the test. The default
 * transport handler reads the identifiers out of each request and answers with exactly those, so
 * tests replace it only to make chunks fail or differ. Entry ages are measured against the
 * fixture's fixed clock.
 */
#include "VeltranaPhone/gfn/catalog/CachedGameMetadata.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include "tests/gfn/catalog/CatalogTestSupport.h"
#include "tests/gfn/session/LogCapture.h"

#include <QRegularExpression>

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace veltrana::testing;

// Both title and developer are derived from the identifier, so a test can tell which item ended up
// on which game.
QByteArray metadataReply(const QStringList &ids)
{
    QJsonArray items;
    for (const QString &id : ids)
        items.append(QJsonObject{{"id", id}, {"title", "Meta " + id}, {"developerName", "Dev " + id}});
    return QJsonDocument(QJsonObject{{"data", QJsonObject{{"apps", QJsonObject{{"items", items}}}}}}).toJson(QJsonDocument::Compact);
}

// Reads the identifiers back from the query string, since metadata requests carry no body. The
// variables are percent-encoded JSON and must be fully decoded before parsing. A request without
// them gives an empty list.
QStringList askedIds(const HTTPRequest &request)
{
    const QUrlQuery query(request.url);
    const QJsonObject variables =
        QJsonDocument::fromJson(query.queryItemValue("variables", QUrl::FullyDecoded).toUtf8()).object();
    QStringList ids;
    for (const QJsonValue &id : variables.value("appIds").toArray())
        ids.append(id.toString());
    return ids;
}

class Metadata : public ::testing::Test, public CatalogClientFixture
{
protected:
    std::unique_ptr<GamesClient> client = makeClient();
    const QString locale = QStringLiteral("en_GB");
    const QString vpc = QStringLiteral("VPC-1");

    void SetUp() override
    {
        // Every metadata request is answered with an item for each asked identifier.
        transport->setFallback([](const HTTPRequest &request) { return FakeHTTPTransport::reply(200, metadataReply(askedIds(request))); });
    }

    // Sets nothing but the identifier and the title, so a developer name seen after a load must
    // have come from metadata.
    static QList<GameInfo> games(const QStringList &ids)
    {
        QList<GameInfo> list;
        for (const QString &id : ids) {
            GameInfo game;
            game.id = id;
            game.title = "Browse " + id;
            list.append(game);
        }
        return list;
    }

    // The second argument is the first number, not the last: range(5, 81) gives 81 to 85.
    static QStringList range(int count, int from = 1)
    {
        QStringList ids;
        for (int i = from; i < from + count; ++i)
            ids.append(QString::number(i));
        return ids;
    }

    QList<GameInfo> load(const QStringList &ids, std::uint64_t generation = 0)
    {
        return runSync(client->loadMetadata(QStringLiteral("tok"), vpc, locale, generation, games(ids)));
    }

    // Returns a reference into the fake cache under the key made of locale and network, the same
    // one the client reads. Asking for it creates an empty file when there is none.
    GameMetadataEntries &file() { return cache->files[locale + "|" + vpc]; }

    // Without a title the entry has no metadata but still has a refresh time, which records that
    // the service was asked and had nothing. A negative age puts the refresh time in the future.
    void store(const QString &id, std::optional<QString> title, qint64 ageSeconds)
    {
        std::optional<QJsonObject> metadata;
        if (title) {
            CachedGameMetadata m;
            m.title = title;
            metadata = m.toJson();
        }
        file().insert(id, GameMetadataCacheEntry{metadata, now.addSecs(-ageSeconds)});
    }

    // Assumes that each recorded request is a metadata request, so it does not suit a test that
    // also browses.
    [[nodiscard]] QList<QStringList> metadataRequests() const
    {
        QList<QStringList> requests;
        for (const auto &sent : transport->sent())
            requests.append(askedIds(sent.request));
        return requests;
    }
};

// The load returns before it even reads the cache, which is why the load count stays at zero.
TEST_F(Metadata, anEmptyLibraryTouchesNothing)
{
    EXPECT_TRUE(load({}).isEmpty());
    EXPECT_EQ(cache->loads, 0);
    EXPECT_TRUE(transport->sent().isEmpty());
}

// Metadata is fresh for less than 86400 seconds and an entry without metadata for less than 3600;
// an age equal to the limit already counts as stale. An entry dated in the future is not trusted
// either and is fetched again.
TEST_F(Metadata, freshnessDecidesWhatIsFetched)
{
    struct Case
    {
        const char *name;
        bool withMetadata;
        qint64 age;
        bool fetched;
    };
    const Case cases[] = {
        {"metadata, two hours", true, 2 * 3600, false},
        {"metadata, 25 hours", true, 25 * 3600, true},
        {"metadata, exactly a day", true, 86400, true},
        {"metadata, just under a day", true, 86399, false},
        {"no metadata, 30 minutes", false, 1800, false},
        {"no metadata, exactly an hour", false, 3600, true},
        {"31 days counts as missing", true, 31 * 86400, true},
        {"a minute in the future", true, -60, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<FakeHTTPTransport>();
        // The new transport has no handler yet, so the setup is run again by hand before the
        // client is made.
        SetUp();
        client = makeClient();
        cache->files.clear();
        store("1", c.withMetadata ? std::optional<QString>("Cached") : std::nullopt, c.age);
        const QList<GameInfo> result = load({"1"});
        EXPECT_EQ(transport->sent().size(), c.fetched ? 1 : 0);
        // A fetch gives the replied title. Without one, the cached title wins if there is any, and
        // an entry without metadata leaves the browsed title alone.
        const QString expectedTitle = c.fetched ? "Meta 1" : (c.withMetadata ? "Cached" : "Browse 1");
        EXPECT_EQ(result.at(0).title, expectedTitle);
    }
}

// The list has 86 entries because 3 occurs at index 2 and again at index 10. The 85 distinct
// identifiers go out as 1 to 40, 41 to 80 and 81 to 85, yet the result keeps all 86 games and both
// copies of 3 receive the metadata. The cache is saved once for the whole load, not once per
// chunk.
TEST_F(Metadata, identifiersGoInChunksOfFortyInOrder)
{
    QStringList ids = range(85);
    ids.insert(10, QStringLiteral("3")); // a repeat is asked for once
    const QList<GameInfo> result = load(ids);
    const QList<QStringList> requests = metadataRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(0), range(40));
    EXPECT_EQ(requests.at(1), range(40, 41));
    EXPECT_EQ(requests.at(2), range(5, 81));
    ASSERT_EQ(result.size(), 86);
    EXPECT_EQ(result.at(10).title, QStringLiteral("Meta 3"));
    EXPECT_EQ(result.at(2).title, QStringLiteral("Meta 3"));
    EXPECT_EQ(file().size(), 85);
    EXPECT_EQ(cache->saves, 1);

    // Fresh now: no request at all, the cached metadata is laid over the games.
    const QList<GameInfo> again = load(range(85));
    EXPECT_EQ(transport->sent().size(), 3);
    EXPECT_EQ(again.at(84).developer, QStringLiteral("Dev 85"));
}

// The second chunk, 41 to 80, fails while the first and third succeed. Game 45 falls back to its
// stale entry, and game 51, which has none, keeps its browsed title.
TEST_F(Metadata, aFailedChunkKeepsItsEntriesAndTheOthersGoOn)
{
    store("45", QStringLiteral("Old 45"), 2 * 86400);
    int request = 0;
    transport->setFallback([&](const HTTPRequest &r) {
        if (++request == 2)
            return FakeHTTPTransport::reply(500, "oops");
        return FakeHTTPTransport::reply(200, metadataReply(askedIds(r)));
    });
    LogCapture log;
    const QList<GameInfo> result = load(range(85));
    EXPECT_EQ(log.all().count(QLatin1String("[Games] metadata chunk failed for 40 apps:")), 1);
    EXPECT_EQ(result.at(0).title, QStringLiteral("Meta 1"));
    EXPECT_EQ(result.at(44).title, QStringLiteral("Old 45"));
    EXPECT_EQ(result.at(50).title, QStringLiteral("Browse 51"));
    EXPECT_EQ(result.at(84).title, QStringLiteral("Meta 85"));
    EXPECT_TRUE(file().contains("1"));
    EXPECT_TRUE(file().contains("85"));
    EXPECT_FALSE(file().contains("51"));
    // The refresh time stays at two days ago, so the entry is still stale and the next load will
    // ask for it again.
    EXPECT_EQ(file().value("45").refreshedAt, now.addSecs(-2 * 86400));
}

// Unlike other failures, a 401 is not confined to its chunk. The third chunk is never sent, and
// the first one, although it succeeded, is not saved.
TEST_F(Metadata, unauthorizedFailsTheWholeLoadAndWritesNothing)
{
    int request = 0;
    transport->setFallback([&](const HTTPRequest &r) {
        if (++request == 2)
            return FakeHTTPTransport::reply(401, "");
        return FakeHTTPTransport::reply(200, metadataReply(askedIds(r)));
    });
    try {
        (void)load(range(85));
        FAIL();
    } catch (const GamesError &error) {
        EXPECT_EQ(error.kind(), GamesError::Kind::unauthorized);
    }
    EXPECT_EQ(cache->saves, 0);
    EXPECT_EQ(request, 2);
}

TEST_F(Metadata, anAbortedRequestIsACancellationAndOtherNetworkFailuresPassOver)
{
    // The first chunk times out and is passed over. The second is reported as cancelled by the
    // network layer, which ends the load as a cancellation, so the third is not sent.
    transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::other, QNetworkReply::OperationCanceledError)));
    EXPECT_THROW((void)load(range(85)), CancellationError);
    EXPECT_EQ(transport->sent().size(), 2);
    EXPECT_EQ(cache->saves, 0);

    // Here the token is cancelled while the first request is being answered. The reply itself is
    // good, but the load still ends before another chunk goes out: the total is 3, the two
    // requests from above and this one.
    CancellationSource source;
    transport->setFallback([&](const HTTPRequest &r) {
        source.cancel();
        return FakeHTTPTransport::reply(200, metadataReply(askedIds(r)));
    });
    EXPECT_THROW((void)runSync(client->loadMetadata("tok", vpc, locale, 0, games(range(85)), source.token())), CancellationError);
    EXPECT_EQ(transport->sent().size(), 3);
    EXPECT_EQ(cache->saves, 0);
}

// The reply leaves out 1, which was asked for, and adds 99, which was not. The old metadata of 1
// is replaced by an entry without metadata dated now, so its stale title is no longer shown. The
// unasked item is not stored.
TEST_F(Metadata, missingAndUnaskedItems)
{
    store("1", QStringLiteral("Cached 1"), 2 * 86400);
    transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, metadataReply({"2", "99"})); });
    const QList<GameInfo> result = load({"1", "2"});
    EXPECT_EQ(result.at(0).title, QStringLiteral("Browse 1"));
    EXPECT_EQ(result.at(1).title, QStringLiteral("Meta 2"));
    EXPECT_FALSE(file().value("1").metadata);
    EXPECT_EQ(file().value("1").refreshedAt, now);
    EXPECT_FALSE(file().contains("99"));
}

TEST_F(Metadata, aResetDuringTheLoadKeepsTheCacheUntouched)
{
    store("1", QStringLiteral("Cached"), 60);
    // The hook moves the generation on while the cache is being read, so it no longer matches the
    // 0 that was passed in. The load then gives the games back unchanged: even the entry that is
    // only 60 seconds old is not applied, and nothing is sent or saved.
    cache->onLoad = [&] { ++cache->generation; };
    const QList<GameInfo> result = load({"1", "2"});
    EXPECT_EQ(result.at(0).title, QStringLiteral("Browse 1"));
    EXPECT_TRUE(transport->sent().isEmpty());
    EXPECT_EQ(cache->saves, 0);
}

TEST_F(Metadata, theRequestIsAPersistedQuery)
{
    (void)load({"1", "2"});
    ASSERT_EQ(transport->sent().size(), 1);
    const HTTPRequest request = transport->sent().at(0).request;
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_EQ(request.header("nv-client-type"), QByteArray("NATIVE"));
    EXPECT_EQ(request.url.path(), QStringLiteral("/graphql"));
    // The order of the four items is checked as well as their content. The JSON values are
    // compared as parsed objects, so the order of keys inside them does not matter.
    const QList<std::pair<QString, QString>> items = QUrlQuery(request.url).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(0), (std::pair<QString, QString>("requestType", "appMetaData")));
    EXPECT_EQ(items.at(1).first, QStringLiteral("extensions"));
    EXPECT_EQ(QJsonDocument::fromJson(items.at(1).second.toUtf8()).object(),
              (QJsonObject{{"persistedQuery", QJsonObject{{"sha256Hash", QString(64, 'a')}}}}));
    EXPECT_EQ(items.at(2).first, QStringLiteral("huId"));
    // The value is the clock in milliseconds written in hexadecimal, followed directly by 32
    // hexadecimal digits without dashes.
    EXPECT_EQ(items.at(2).second, QString::number(now.toMSecsSinceEpoch(), 16) + "123456789abc4def8123456789abcdef");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]+[0-9a-f]{32}$").match(items.at(2).second).hasMatch());
    EXPECT_EQ(items.at(3).first, QStringLiteral("variables"));
    EXPECT_EQ(QJsonDocument::fromJson(items.at(3).second.toUtf8()).object(),
              (QJsonObject{{"vpcId", "VPC-1"}, {"locale", "en_GB"}, {"appIds", QJsonArray{"1", "2"}}}));
    // Reserved characters travel percent-encoded, so "+" can never read as a blank.
    EXPECT_FALSE(request.url.toString(QUrl::FullyEncoded).contains('{'));
}

// The same reply is seen at two levels. A full load only logs the failed chunk and carries on,
// while a direct call to the persisted query lets the error reach the caller.
TEST_F(Metadata, aMetadataReplyWithoutDataIsAFailedChunk)
{
    transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, R"({"data":null})"); });
    LogCapture log;
    (void)load({"1"});
    EXPECT_TRUE(log.all().contains(QLatin1String("[Games] metadata chunk failed for 1 apps:")));
    try {
        (void)runSync(client->fetchPersistedAppMetadata("tok", {"1"}, vpc, locale));
        FAIL();
    } catch (const GamesError &error) {
        EXPECT_STREQ(error.what(), "Games fetch failed: GraphQL response did not contain app metadata");
    }
}

TEST_F(Metadata, theLibraryBrowsesWithTheLibraryFilter)
{
    // The library needs two kinds of request: the browse goes out as POST and the metadata as GET,
    // so the method is enough to tell them apart. The browse comes first, because its games supply
    // the identifiers for the metadata.
    transport->setFallback([](const HTTPRequest &request) {
        if (request.method == "POST")
            return FakeHTTPTransport::reply(200, browsePage(QStringList{"1", "2"}));
        return FakeHTTPTransport::reply(200, metadataReply(askedIds(request)));
    });
    const QList<GameInfo> library = runSync(client->fetchLibrary("tok", "https://base.test", vpc));
    EXPECT_EQ(library.at(1).title, QStringLiteral("Meta 2"));
    const HTTPRequest browse = transport->sent().at(0).request;
    EXPECT_EQ(requestVariables(browse).value("filters").toObject(), GamesClient::libraryFilter());
    EXPECT_EQ(QJsonDocument(GamesClient::libraryFilter()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"variants":{"gfn":{"library":{"status":{"notEquals":"NOT_OWNED"}}}}})"));
}

} // namespace
} // namespace veltrana
