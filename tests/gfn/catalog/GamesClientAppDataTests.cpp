/*
 * The operations that concern a single game or variant are tested here: fetching its app data,
 * fetching its availability and changing its ownership. Each test queues replies on the fake
 * transport, runs an operation to its end and checks the result or the type of failure, often with
 * the request that was sent. Replies are queued before the call that uses them. The last three
 * tests cover cancellation before sending, cancellation during the reply and release of the client
 * during the reply.
 */
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include "tests/gfn/catalog/CatalogTestSupport.h"

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace veltrana::testing;

class AppDataOperations : public ::testing::Test, public CatalogClientFixture
{
protected:
    // The fixture is a base class, so its transport, cache and configuration exist before this
    // initializer runs. The client is also destroyed before them, which keeps its callbacks into
    // the fixture valid for its whole life.
    std::unique_ptr<GamesClient> client = makeClient();
    const QString token = QStringLiteral("tok");
    const QString base = QStringLiteral("https://base.test");

    // The default token belongs to no source, so calls that don't pass one run uncancelled.
    // runSync drives the task to its end and passes on what it throws, which lets the tests use
    // ordinary exception checks.
    std::optional<GameInfo> appData(const QString &appId, CancellationToken cancellation = {})
    {
        return runSync(client->fetchAppData(token, appId, base, QStringLiteral("VPC-1"), cancellation));
    }
    QMap<QString, GFNGameAvailability> availability(const QString &appId)
    {
        return runSync(client->fetchAvailability(token, appId, base, QStringLiteral("VPC-1")));
    }
    QString setOwned(const QString &variantId, bool owned, CancellationToken cancellation = {})
    {
        return runSync(client->setVariantOwned(token, variantId, owned, cancellation));
    }
};

// Only GamesError is translated into a kind; a decode error or a cancellation passes through and
// fails the test that didn't expect it. An operation that succeeds throws as well, since there is
// no kind to return.
GamesError::Kind failureKind(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const GamesError &error) {
        return error.kind();
    }
    throw std::runtime_error("no GamesError");
}

TEST_F(AppDataOperations, appDataPicksTheAskedItem)
{
    // The wanted item is last, behind one without an id and one with another id, so taking the
    // first item would fail. Its id is the number 100 while the caller asks with text, so the
    // match is made on the decoded text.
    transport->enqueue(200, R"({"data":{"apps":{"items":[{"title":"no id"},{"id":200,"title":"Other"},{"id":100,"title":"Wanted",
        "variants":[{"id":"v1","appStore":"STEAM","storeUrl":"https://store/1","gfn":{"status":"AVAILABLE","library":{"status":"MANUAL","installed":true}}}],
        "gfn":{"playType":"INSTALL_TO_PLAY"}}]}}})");
    const std::optional<GameInfo> game = appData(QStringLiteral("100"));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->title, QStringLiteral("Wanted"));
    EXPECT_TRUE(game->isInLibrary);
    EXPECT_EQ(game->playType, GamePlayType::installToPlay);
    EXPECT_EQ(game->variants.at(0).storeUrl, QStringLiteral("https://store/1"));
    // Genres and images were not in the reply, and the game keeps them absent. This separates "not
    // asked for" from "none".
    EXPECT_FALSE(game->genres);
    EXPECT_FALSE(game->boxArtUrl);

    const HTTPRequest request = graphQLRequests().at(0);
    EXPECT_EQ(requestVariables(request),
              (QJsonObject{{"vpcId", "VPC-1"}, {"locale", "en_GB"}, {"appIds", QJsonArray{"100"}}}));
    EXPECT_TRUE(requestQuery(request).startsWith(QLatin1String("query GetAppDataQueryForAppId(")));
    EXPECT_EQ(request.header("Authorization"), QByteArray("GFNJWT tok"));

    // A reply without the wanted game is an empty result, not a failure, and so is one whose
    // "apps" has no items.
    transport->enqueue(200, R"({"data":{"apps":{"items":[{"id":"200"}]}}})");
    EXPECT_FALSE(appData(QStringLiteral("100")));
    transport->enqueue(200, R"({"data":{"apps":{}}})");
    EXPECT_FALSE(appData(QStringLiteral("100")));
}

// Here an error fails the operation even when usable data comes with it. Each reply holds data
// that would have succeeded alone, so the error list is the sole cause.
TEST_F(AppDataOperations, anyGraphQLErrorFailsTheSingleGameOperations)
{
    const QByteArray withData = R"({"data":{"apps":{"items":[{"id":"100"}]}},"errors":[{"message":"minor"}]})";
    transport->enqueue(200, withData);
    EXPECT_EQ(failureKind([&] { (void)appData(QStringLiteral("100")); }), GamesError::Kind::graphql);
    transport->enqueue(200, withData);
    EXPECT_EQ(failureKind([&] { (void)availability(QStringLiteral("100")); }), GamesError::Kind::graphql);
    transport->enqueue(200, R"({"data":{"addOwnedVariant":{"app":{"id":"1"}}},"errors":[{"message":"minor"}]})");
    EXPECT_EQ(failureKind([&] { (void)setOwned(QStringLiteral("v"), true); }), GamesError::Kind::graphql);
}

TEST_F(AppDataOperations, statusFailuresAreFetchFailedOrUnauthorized)
{
    const std::function<void()> operations[] = {
        [&] { (void)appData(QStringLiteral("1")); },
        [&] { (void)availability(QStringLiteral("1")); },
        [&] { (void)setOwned(QStringLiteral("v"), false); },
    };
    // Each round queues one reply for each call, in the same order, so an operation that sent an
    // extra request would take the next step's reply.
    for (const auto &operation : operations) {
        transport->enqueue(503, R"({"message":"down"})");
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const GamesError &error) {
            EXPECT_EQ(error.kind(), GamesError::Kind::fetchFailed);
            // The raw body of the failed reply becomes the message; the JSON inside it is not
            // taken apart.
            EXPECT_EQ(error.message(), QStringLiteral(R"({"message":"down"})"));
        }
        transport->enqueue(401, "");
        EXPECT_EQ(failureKind(operation), GamesError::Kind::unauthorized);
        // A successful status with a body of the wrong shape surfaces as the decoder's own
        // exception and is not wrapped in a GamesError.
        transport->enqueue(200, "[1]");
        EXPECT_THROW(operation(), JSONDecodeError);
    }
}

// Variants without an id or without "gfn" are left out, so 8 does not appear. An empty "gfn"
// object is enough to be listed, as 9 shows. When an id occurs twice the later entry wins, so 7
// ends as MAINTENANCE, not PATCHING.
TEST_F(AppDataOperations, availabilityIndexesTheVariantsWithServiceState)
{
    transport->enqueue(200, R"({"data":{"apps":{"items":[{"id":"100","variants":[
        {"id":"7","gfn":{"status":"PATCHING"}},{"id":"8"},{"gfn":{"status":"X"}},
        {"id":"7","gfn":{"status":"MAINTENANCE","stateDetails":{"subType":"PLANNED"}}},{"id":"9","gfn":{}}]}]}}})");
    const auto index = availability(QStringLiteral("100"));
    EXPECT_EQ(index.keys(), (QStringList{"7", "9"}));
    EXPECT_EQ(index.value("7").status, QStringLiteral("MAINTENANCE"));
    EXPECT_EQ(index.value("7").stateDetails->subType, QStringLiteral("PLANNED"));
    EXPECT_TRUE(requestQuery(graphQLRequests().at(0)).contains(QLatin1String("VariantGfnMaintenanceMetadata")));
    EXPECT_EQ(requestVariables(graphQLRequests().at(0)).value("appIds"), QJsonArray{"100"});

    // Variants are taken only from the game that was asked for; another game's variants yield an
    // empty map.
    transport->enqueue(200, R"({"data":{"apps":{"items":[{"id":"200","variants":[{"id":"1","gfn":{}}]}]}}})");
    EXPECT_TRUE(availability(QStringLiteral("100")).isEmpty());
}

TEST_F(AppDataOperations, ownershipMutations)
{
    transport->enqueue(200, R"({"data":{"addOwnedVariant":{"app":{"id":" 42 "}}}})");
    // The id is returned just as it was sent, spaces included. Trimming matters only for the blank
    // check tested below.
    EXPECT_EQ(setOwned(QStringLiteral("v-1"), true), QStringLiteral(" 42 "));
    const HTTPRequest add = graphQLRequests().at(0);
    EXPECT_TRUE(requestQuery(add).startsWith(QLatin1String("mutation AddOwnedVariant($cmsId: String!, $locale: String!)")));
    EXPECT_EQ(requestVariables(add), (QJsonObject{{"cmsId", "v-1"}, {"locale", "en_GB"}}));

    transport->enqueue(200, R"({"data":{"removeOwnedVariant":{"app":{"id":7}}}})");
    EXPECT_EQ(setOwned(QStringLiteral("v-1"), false), QStringLiteral("7"));
    EXPECT_TRUE(requestQuery(graphQLRequests().at(1)).startsWith(QLatin1String("mutation RemoveOwnedVariant(")));

    // Success needs a usable app id under the mutation that was sent. The three replies break this
    // in turn: an id of spaces only, a good id under the opposite mutation, and no data at all.
    // All three end in the same message.
    for (const char *reply : {R"({"data":{"addOwnedVariant":{"app":{"id":"  "}}}})",
                              R"({"data":{"removeOwnedVariant":{"app":{"id":"42"}}}})", R"({"data":null})"}) {
        transport->enqueue(200, reply);
        try {
            (void)setOwned(QStringLiteral("v-1"), true);
            ADD_FAILURE() << reply;
        } catch (const GamesError &error) {
            EXPECT_STREQ(error.what(), "Games fetch failed: Library change did not return an app");
        }
    }
}

// The tokens are cancelled before the calls and no reply is queued. The empty transport record
// proves that the check comes before sending, so a cancelled ownership change never reaches the
// service.
TEST_F(AppDataOperations, aCancelledCallerSendsNothing)
{
    CancellationSource source;
    source.cancel();
    EXPECT_THROW((void)setOwned(QStringLiteral("v"), true, source.token()), CancellationError);
    EXPECT_THROW((void)appData(QStringLiteral("1"), source.token()), CancellationError);
    EXPECT_TRUE(transport->sent().isEmpty());
}

// The handler cancels while the request is being answered and then returns a valid reply. The
// request has gone out, as the count of one shows, but its result must not reach a caller who has
// given up.
TEST_F(AppDataOperations, aCancellationWhileTheReplyArrivesDropsIt)
{
    CancellationSource source;
    transport->enqueue([&](const HTTPRequest &) {
        source.cancel();
        return FakeHTTPTransport::reply(200, R"({"data":{"apps":{"items":[{"id":"1"}]}}})");
    });
    EXPECT_THROW((void)appData(QStringLiteral("1"), source.token()), CancellationError);
    EXPECT_EQ(transport->sent().size(), 1);
}

TEST_F(AppDataOperations, aClientReleasedWhileWaitingEndsWithACancellation)
{
    // Resetting the pointer inside the handler destroys the client while its own operation waits
    // for the reply. The operation must notice this afterwards and end with a cancellation,
    // without touching the client's members.
    transport->enqueue([&](const HTTPRequest &) {
        client.reset();
        return FakeHTTPTransport::reply(200, R"({"data":{"addOwnedVariant":{"app":{"id":"1"}}}})");
    });
    // The task is held in a local variable, apart from the client, so it can still be awaited
    // after the client is gone.
    QCoro::Task<QString> pending = client->setVariantOwned(token, QStringLiteral("v"), true);
    EXPECT_THROW((void)runSync(std::move(pending)), CancellationError);
}

} // namespace
} // namespace veltrana
