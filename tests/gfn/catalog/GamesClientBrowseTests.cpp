/*
 * Exercises the paged catalogue browse through a fake transport: each test scripts the replies,
 * runs the client synchronously, then checks the games or the error together with the requests
 * that were recorded. Queued replies are used in order, while a fallback handler answers requests
 * from the code under test when a test needs the same behaviour every time. The requested page
 * sizes are the main evidence of a retry, because a second attempt asks for 200 items instead of
 * 500. A client works with the transport and configuration it was made with, so a test that
 * replaces either must make the client again before browsing.
 */
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include "tests/gfn/catalog/CatalogTestSupport.h"
#include "tests/gfn/session/LogCapture.h"

#include <QLoggingCategory>

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace veltrana::testing;

// The fixture base is constructed before the client member, so makeClient already finds a
// transport and a configuration to work with.
class Browse : public ::testing::Test, public CatalogClientFixture
{
protected:
    std::unique_ptr<GamesClient> client = makeClient();

    QList<GameInfo> browse(int pageLimit = 15, BrowseQueryForm form = {}, std::optional<QString> search = std::nullopt)
    {
        return runSync(client->browseCatalogWithFallback(QStringLiteral("tok"), QStringLiteral("VPC-1"),
                                                         QStringLiteral("en_GB"), QJsonObject(), search, pageLimit, form));
    }

    // Turns the expected exception into a value, so a test can check several of its properties.
    // Other exception types pass straight through, and a browse that succeeds raises a
    // runtime_error, which fails the test instead of returning a meaningless error.
    GamesError browseFailure(BrowseQueryForm form = {})
    {
        try {
            (void)browse(15, form);
        } catch (const GamesError &error) {
            return error;
        }
        throw std::runtime_error("browse did not fail with GamesError");
    }

    // Lists fetchCount for each GraphQL request recorded so far, in sending order. The record
    // grows over the whole life of a transport, so a test that browses twice has to check the
    // sizes before the second browse or expect both runs in the list. A request without the
    // variable would show up as 0.
    [[nodiscard]] QList<qint64> pageSizes() const
    {
        QList<qint64> sizes;
        for (const HTTPRequest &request : graphQLRequests())
            sizes.append(requestVariables(request).value(QLatin1String("fetchCount")).toInteger());
        return sizes;
    }
};

TEST_F(Browse, pageLimitZeroSendsNothing)
{
    // The expected log line is a debug message, so its category has to be switched on before the
    // call or the capture would not see it.
    QLoggingCategory::setFilterRules(QStringLiteral("com.brenhallow.Veltrana2.Games.debug=true"));
    LogCapture log;
    EXPECT_TRUE(runSync(client->browseCatalog(QStringLiteral("tok"), QStringLiteral("V"), QStringLiteral("en_GB"), {},
                                              std::nullopt, 0, 500, {}))
                    .isEmpty());
    // Filter rules apply to the whole process, so they are cleared again for the tests that
    // follow.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(transport->sent().isEmpty());
    EXPECT_TRUE(log.all().contains(QLatin1String("[GamesClient] browseCatalog: 0 games fetched")));
}

// Three pages arrive as 1, (no id), 2, then 3, 1, then 4. The item without an identifier is
// skipped and the second 1 is dropped, which leaves 1, 2, 3, 4 with the title of the first copy.
// Each request carries the cursor of the page before it.
TEST_F(Browse, pagesFollowTheCursorAndKeepTheFirstOccurrence)
{
    QJsonArray first{browseItem("1", "First copy"), QJsonObject{{"title", "no id"}}, browseItem("2")};
    transport->enqueue(200, browsePage(first, QStringLiteral("X")));
    transport->enqueue(200, browsePage(QStringList{"3", "1"}, QStringLiteral("Y")));
    transport->enqueue(200, browsePage(QStringList{"4"}, QStringLiteral("")));
    const QList<GameInfo> games = browse();
    EXPECT_EQ(gameIds(games), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(games.at(0).title, QStringLiteral("First copy"));
    const QList<HTTPRequest> requests = graphQLRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requestVariables(requests.at(0)).value("cursor"), QStringLiteral(""));
    EXPECT_EQ(requestVariables(requests.at(1)).value("cursor"), QStringLiteral("X"));
    EXPECT_EQ(requestVariables(requests.at(2)).value("cursor"), QStringLiteral("Y"));
    EXPECT_EQ(pageSizes(), (QList<qint64>{500, 500, 500}));
}

// The reply promises another page but gives no cursor for it. Going on would only ask for the
// first page again, so one request is expected and its games are kept.
TEST_F(Browse, aNextPageWithoutCursorEndsTheBrowse)
{
    transport->enqueue(200, R"({"data":{"apps":{"items":[{"id":"1"}],"pageInfo":{"hasNextPage":true}}}})");
    EXPECT_EQ(gameIds(browse()), QStringList{"1"});
    EXPECT_EQ(graphQLRequests().size(), 1);
}

TEST_F(Browse, thePageLimitBoundsAnEndlessService)
{
    // The counter doubles as the identifier, so each page brings a new game and the removal of
    // duplicates cannot hide a page. With one game per page, a limit of 15 gives 15 games and 15
    // requests.
    int served = 0;
    transport->setFallback([&](const HTTPRequest &) {
        ++served;
        return FakeHTTPTransport::reply(200, browsePage(QStringList{QString::number(served)}, QStringLiteral("more")));
    });
    EXPECT_EQ(browse(15).size(), 15);
    EXPECT_EQ(served, 15);
}

// An empty result at page size 500 is not believed at once: the browse is repeated at 200. If that
// is empty too, the caller gets an empty list and no error. If it finds something, as with 9 in
// the second half, that is the result.
TEST_F(Browse, anEmptyFirstAttemptIsTriedOnceWithTheSmallerPage)
{
    transport->enqueue(200, browsePage(QStringList{}));
    transport->enqueue(200, browsePage(QStringList{}));
    EXPECT_TRUE(browse().isEmpty());
    EXPECT_EQ(pageSizes(), (QList<qint64>{500, 200}));

    transport->enqueue(200, browsePage(QStringList{}));
    transport->enqueue(200, browsePage(QStringList{"9"}));
    EXPECT_EQ(gameIds(browse()), QStringList{"9"});
}

// Only 400 and 404 lead to a second attempt with 200 items. For 403, 500 and 401 the size would
// not help, so one request is expected, and 401 has its own error kind instead of httpStatus.
TEST_F(Browse, statusCodesDecideTheRetry)
{
    struct Case
    {
        int status;
        QList<qint64> sizes;
        GamesError::Kind kind;
    };
    for (const Case &c : {Case{404, {500, 200}, GamesError::Kind::httpStatus}, Case{400, {500, 200}, GamesError::Kind::httpStatus},
                          Case{403, {500}, GamesError::Kind::httpStatus}, Case{500, {500}, GamesError::Kind::httpStatus},
                          Case{401, {500}, GamesError::Kind::unauthorized}}) {
        SCOPED_TRACE(c.status);
        // A new transport starts with an empty record, so pageSizes covers this case alone. The
        // client has to be rebuilt as well, or it would keep sending through the previous
        // transport.
        transport = std::make_shared<FakeHTTPTransport>();
        client = makeClient();
        transport->setFallback([&](const HTTPRequest &) {
            return FakeHTTPTransport::reply(c.status, R"({"error":"no","access_token":"secret"})");
        });
        const GamesError error = browseFailure();
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(pageSizes(), c.sizes);
        if (c.kind == GamesError::Kind::httpStatus) {
            EXPECT_EQ(error.statusCode(), c.status);
            // The token value must not reach the error text. The keys appear in a different order
            // than in the reply because QJsonObject keeps them sorted, so the body was parsed and
            // written out again.
            EXPECT_EQ(error.message(), QStringLiteral(R"({"access_token":"<redacted>","error":"no"})"));
        }
    }
}

// Once the smaller page has been tried, its error replaces the first one: the caller sees 503 and
// not the 404 that caused the retry.
TEST_F(Browse, aSmallerPageThatFailsIsTheResult)
{
    transport->enqueue(404, "");
    transport->enqueue(503, "");
    const GamesError error = browseFailure();
    EXPECT_EQ(error.statusCode(), 503);
    EXPECT_EQ(pageSizes(), (QList<qint64>{500, 200}));
}

TEST_F(Browse, installToPlayErrorWithDataDropsThoseFields)
{
    LogCapture log;
    // The second argument puts data next to the error. That data is not used here: the query is
    // sent again and only game 5 from the second reply comes back.
    transport->enqueue(200, graphQLErrors({QStringLiteral("Cannot query field \"playStatus\" on type \"GfnLibrary\".")}, true));
    transport->enqueue(200, browsePage(QStringList{"5"}));
    EXPECT_EQ(gameIds(browse()), QStringList{"5"});
    const QList<HTTPRequest> requests = graphQLRequests();
    ASSERT_EQ(requests.size(), 2);
    const QString retried = requestQuery(requests.at(1));
    // An error that names just playStatus removes this whole group of fields, while genres, which
    // belongs to another part of the query, stays in.
    for (const char *field : {"installed", "playStatus", "minimumSizeInBytes", "cloudSaveSupported", "playType"})
        EXPECT_FALSE(retried.contains(QLatin1String(field))) << field;
    EXPECT_TRUE(retried.contains(QLatin1String("genres")));
    EXPECT_TRUE(log.all().contains(QLatin1String("[GamesClient] Install-to-Play metadata unavailable; retrying compatible query")));
}

// Each reply blames one part, and the next query leaves that part out while keeping the earlier
// removals: first genres, then subscriptions, then the group with playType. By the fourth reply
// nothing is left to switch off, so the error is final. Four requests also show that a GraphQL
// error does not start the attempt with the smaller page.
TEST_F(Browse, eachSchemaErrorSwitchesOnePartOffInTurn)
{
    transport->enqueue(200, graphQLErrors({QStringLiteral("Unknown argument genre on apps")}));
    transport->enqueue(200, graphQLErrors({QStringLiteral("Cannot query field \"subscriptions\" on type \"Variant\"")}));
    transport->enqueue(200, graphQLErrors({QStringLiteral("Cannot query field \"minimumSizeInBytes\" on type \"Variant\"")}));
    transport->enqueue(200, graphQLErrors({QStringLiteral("Cannot query field \"genres\" on type \"App\""),
                                           QStringLiteral("Cannot query field \"subscriptions\"")}));
    const GamesError error = browseFailure();
    EXPECT_EQ(error.kind(), GamesError::Kind::graphql);
    // Only the second of the two messages is expected here, not both joined.
    EXPECT_EQ(error.message(), QStringLiteral("Cannot query field \"subscriptions\""));
    const QList<HTTPRequest> requests = graphQLRequests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_TRUE(requestQuery(requests.at(0)).contains(QLatin1String("genres")));
    EXPECT_FALSE(requestQuery(requests.at(1)).contains(QLatin1String("genres")));
    EXPECT_TRUE(requestQuery(requests.at(1)).contains(QLatin1String("subscriptions")));
    EXPECT_FALSE(requestQuery(requests.at(2)).contains(QLatin1String("subscriptions")));
    EXPECT_TRUE(requestQuery(requests.at(2)).contains(QLatin1String("playType")));
    EXPECT_FALSE(requestQuery(requests.at(3)).contains(QLatin1String("playType")));
}

// The form starts with genres switched off, so a complaint about genres offers nothing more to
// remove. Sending the same query again would be pointless, hence the single request.
TEST_F(Browse, aGenreErrorWithGenresAlreadyOffIsTheResult)
{
    transport->enqueue(200, graphQLErrors({QStringLiteral("Field 'genres' is broken")}));
    const GamesError error = browseFailure({false, true, true});
    EXPECT_EQ(error.kind(), GamesError::Kind::graphql);
    EXPECT_EQ(graphQLRequests().size(), 1);
}

// An error that matches none of the optional parts is passed over when the page also has data.
// Without data it ends the browse, and the messages are joined with a semicolon, so A and B become
// "A; B".
TEST_F(Browse, otherErrorsStopOnlyAPageWithoutData)
{
    transport->enqueue(200, graphQLErrors({QStringLiteral("Something minor")}, true));
    EXPECT_EQ(gameIds(browse()), QStringList{"1"});

    transport->enqueue(200, graphQLErrors({QStringLiteral("A"), QStringLiteral("B")}));
    const GamesError error = browseFailure();
    EXPECT_EQ(error.message(), QStringLiteral("A; B"));
}

// Such a reply counts as the end of the list, not as a failure, so the game from the first page is
// returned.
TEST_F(Browse, aReplyWithNeitherDataNorErrorsEndsWithTheGamesSoFar)
{
    transport->enqueue(200, browsePage(QStringList{"1"}, QStringLiteral("c")));
    transport->enqueue(200, "{}");
    EXPECT_EQ(gameIds(browse()), QStringList{"1"});
}

// An identifier of the wrong type is a decoding error, unlike a missing one, which only drops its
// item. The exception ends the whole browse, so game 1 from the first page is not returned.
TEST_F(Browse, aLaterPageFailureDiscardsTheEarlierPages)
{
    transport->enqueue(200, browsePage(QStringList{"1"}, QStringLiteral("c")));
    transport->enqueue(200, R"({"data":{"apps":{"items":[{"id":true}]}}})");
    EXPECT_THROW(browse(), JSONDecodeError);
}

TEST_F(Browse, repliesOverTheLimitAreRefused)
{
    // The limit has to be set before the client is made. The identifier alone is 2048 characters,
    // so the reply exceeds 1024 bytes whatever surrounds it. The refusal is not retried with a
    // smaller page, and the same limit is handed to the transport with the request.
    configuration.maximumReplyBytes = 1024;
    client = makeClient();
    transport->enqueue(200, browsePage(QStringList{QString(2048, QLatin1Char('x'))}));
    const GamesError error = browseFailure();
    EXPECT_EQ(error.kind(), GamesError::Kind::fetchFailed);
    EXPECT_STREQ(error.what(), "Games fetch failed: the reply is larger than 1024 bytes");
    ASSERT_EQ(transport->sent().size(), 1);
    EXPECT_EQ(transport->sent().at(0).maximumResponseBytes, 1024);
}

// A search text changes both the sort order, with relevance first and the name to break ties, and
// the name of the query operation.
TEST_F(Browse, searchAsksByRelevance)
{
    transport->enqueue(200, browsePage(QStringList{"1"}));
    (void)browse(15, {}, QStringLiteral("forge"));
    const HTTPRequest request = graphQLRequests().at(0);
    const QJsonObject variables = requestVariables(request);
    EXPECT_EQ(variables.value("searchString"), QStringLiteral("forge"));
    EXPECT_EQ(variables.value("sortString"), QStringLiteral("itemMetadata.relevance:DESC,sortName:ASC"));
    EXPECT_TRUE(requestQuery(request).startsWith(QLatin1String("query GetSearchFilterResults(")));

    // A search that is given but has no text counts as no search, so the variable is left out. The
    // new request is at index 1 because the record still holds the first one.
    transport->enqueue(200, browsePage(QStringList{"1"}));
    (void)browse(15, {}, QString());
    EXPECT_FALSE(requestVariables(graphQLRequests().at(1)).contains("searchString"));
}

// The public list is an addition to the browse result, never a condition for it. Its own games
// follow the browsed ones, giving 1, 2, p. Text that is not JSON, or a connection that fails,
// leaves just 1 and 2 and raises no error.
TEST_F(Browse, catalogMergesThePublicListAndSurvivesItsFailure)
{
    for (const char *publicReply : {"[{\"status\":\"AVAILABLE\",\"title\":\"Public Only\",\"id\":\"p\"}]", "not json", ""}) {
        SCOPED_TRACE(publicReply);
        transport = std::make_shared<FakeHTTPTransport>();
        client = makeClient();
        const bool valid = QByteArray(publicReply).startsWith('[');
        transport->setFallback([&](const HTTPRequest &request) {
            if (request.url.path().startsWith(QLatin1String("/supported-public-game-list/"))) {
                // A text with no characters makes the handler throw, which stands in for a
                // transport failure as opposed to an unreadable reply.
                if (!*publicReply)
                    throw NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError);
                return FakeHTTPTransport::reply(200, publicReply);
            }
            return FakeHTTPTransport::reply(200, browsePage(QStringList{"1", "2"}));
        });
        const QList<GameInfo> games = runSync(client->fetchCatalog(QStringLiteral("tok"), QStringLiteral("https://base.test"),
                                                                   QStringLiteral("VPC-9")));
        EXPECT_EQ(gameIds(games), valid ? (QStringList{"1", "2", "p"}) : (QStringList{"1", "2"}));
        const QList<HTTPRequest> requests = graphQLRequests();
        // The request for the public list is not a GraphQL one, so a single entry here means one
        // browse page and no retry.
        ASSERT_EQ(requests.size(), 1);
        const QJsonObject variables = requestVariables(requests.at(0));
        EXPECT_FALSE(variables.contains("searchString"));
        EXPECT_EQ(variables.value("filters"), QJsonObject());
        EXPECT_EQ(variables.value("sortString"), QStringLiteral("sortName:ASC"));
        EXPECT_EQ(variables.value("vpcId"), QStringLiteral("VPC-9"));
        EXPECT_EQ(variables.value("locale"), QStringLiteral("en_GB"));
        EXPECT_EQ(requests.at(0).method, QByteArray("POST"));
        EXPECT_EQ(requests.at(0).header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(requests.at(0).header("nv-client-type"), QByteArray("NATIVE"));
        EXPECT_EQ(requests.at(0).timeout, std::chrono::seconds(60));
    }
}

} // namespace
} // namespace veltrana
