/*
 * Drives GFNLibrarySyncClient against a fake transport that answers with canned replies and
 * records what was sent, so nothing reaches a network. A test builds a Fixture, serves or queues
 * replies, runs a client task to its end with runSync, then checks the returned lists, the kind of
 * LibrarySyncError thrown or the recorded request. Replies have to be in place before the task
 * runs, because they are consumed while it runs. Locale and clock are passed in as functions with
 * fixed results, which keeps the encoded addresses and the date arithmetic exact.
 */
#include "VeltranaPhone/gfn/library/GFNLibrarySyncClient.h"
#include "VeltranaPhone/storage/AccountScope.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::runSync;
using Kind = LibrarySyncError::Kind;

// Sunday noon in UTC, handed to the client as its clock. The Retry-After dates below are measured
// from this instant, so moving it changes the expected seconds.
const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The two query hashes use different letters, so a comparison of whole addresses notices when the
// static and the account query swap them.
LibrarySyncContract contract()
{
    LibrarySyncContract c;
    c.lcarsURL = QUrl(QStringLiteral("https://apps.test/graphql"));
    c.alsBaseURL = QUrl(QStringLiteral("https://als.test"));
    c.clientId = QStringLiteral("11111111-2222-4333-8444-555555555555");
    c.staticAppDataHash = QString(64, QLatin1Char('a'));
    c.userAccountHash = QString(64, QLatin1Char('b'));
    c.webClientOrigin = QStringLiteral("https://play.test");
    return c;
}

// Members are initialised in order of declaration, so transport has to stand above client, whose
// initializer uses it. The shared pointer lets a test read sent() after the client has used the
// same transport.
struct Fixture
{
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    GFNLibrarySyncClient client{transport, contract(), [] { return QStringLiteral("en_US"); }, [] { return now; }};
    QByteArray definitions = R"({"data":{"appStoreDefinitions":[]}})";
    QByteArray account = R"({"data":{"userAccount":{"storesData":[]}}})";

    // Answers each persisted query by its request type, whichever of the two goes out first.
    void serve()
    {
        // The lambda holds this and reads definitions and account when a request arrives, so a
        // test can replace either body up to that moment. The Fixture must therefore stay at the
        // same address while requests run.
        transport->setFallback([this](const HTTPRequest &request) {
            const bool isStatic = QUrlQuery(request.url).queryItemValue(QStringLiteral("requestType")) == QLatin1String("staticAppData");
            return FakeHTTPTransport::reply(200, isStatic ? definitions : account);
        });
    }
};

// Turns the outcome of a task into a value that fits a table: nullopt for success, the kind for a
// LibrarySyncError. An exception of an unrelated type passes through and fails the test instead of
// being taken for a kind.
template <typename T>
std::optional<Kind> failureOf(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task));
    } catch (const LibrarySyncError &e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST(LibrarySyncClient, PersistedQueriesAreSentInTheServicesForm)
{
    Fixture f;
    f.serve();
    runSync(f.client.fetchStoreConnections(QStringLiteral("jwt"), QStringLiteral("user-7")));
    // One fetch of store connections costs two requests. The indexes below also pin their order,
    // static data first and the account second, although serve() would answer them either way
    // round.
    ASSERT_EQ(f.transport->sent().size(), 2);
    const auto &first = f.transport->sent().at(0);
    const QByteArray encoded = first.request.url.toEncoded();
    const QByteArray huId = sha256HexString(QStringLiteral("user-7")).toLatin1();
    // Compares encoded bytes, since the escaping itself is under test: braces, quotes and brackets
    // are escaped, while colons and commas stay literal. The order of the parameters counts too.
    // huId carries the SHA-256 of the user id in hex, not the id.
    EXPECT_EQ(encoded, "https://apps.test/graphql?requestType=staticAppData"
                       "&extensions=%7B%22persistedQuery%22:%7B%22sha256Hash%22:%22" + QByteArray(64, 'a') + "%22%7D%7D"
                       "&huId=" + huId +
                       "&variables=%7B%22locale%22:%22en_US%22,%22stringsKey%22:%5B%5D%7D");
    // The account query differs in its hash and in having no variables parameter at all, rather
    // than an empty one.
    EXPECT_EQ(f.transport->sent().at(1).request.url.toEncoded(),
              "https://apps.test/graphql?requestType=userAccount"
              "&extensions=%7B%22persistedQuery%22:%7B%22sha256Hash%22:%22" + QByteArray(64, 'b') + "%22%7D%7D&huId=" + huId);
    EXPECT_EQ(first.request.method, "GET");
    EXPECT_EQ(first.request.timeout, std::chrono::seconds(17));
    EXPECT_EQ(first.request.header("Authorization"), "GFNJWT jwt");
    EXPECT_EQ(first.request.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(first.request.header("Content-Type"), "application/graphql");
    EXPECT_EQ(first.request.header("nv-client-id"), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(first.request.header("Origin"), "https://play.test");
    EXPECT_EQ(first.request.header("Referer"), "https://play.test/");
    EXPECT_FALSE(first.request.header("User-Agent").isEmpty());
    EXPECT_EQ(first.maximumResponseBytes, GFNLibrarySyncClient::maximumGraphQLReplyBytes);
}

TEST(LibrarySyncClient, MergesDefinitionsAndLinkedAccounts)
{
    Fixture f;
    // Each entry sets up one merge rule. " epic " repeats EPIC once trimmed and upper-cased, and
    // its sortOrder of 0 would move the store to the front if the second definition won. STEAM has
    // a blank label, an unusable icon address and a syncing feature that lacks its supported flag.
    f.definitions = R"({"data":{"appStoreDefinitions":[
        {"store":"EPIC","label":"Epic Games","sortOrder":2,"smallImageUrl":" https://img.test/epic.png ",
         "features":[{"__typename":"AccountGamesSyncing","supported":true}]},
        {"store":" epic ","label":"Second definition","sortOrder":0,"features":[]},
        {"store":"STEAM","label":"  ","sortOrder":1,"smallImageUrl":"::not a url",
         "features":[{"__typename":"AccountGamesSyncing"},{"__typename":"AccountLinkingSso","supported":true}]},
        {"store":"UNKNOWN","features":[]},
        {"store":"UPLAY","label":"Ubisoft","sortOrder":3,"smallImageUrl":"http://img.test/uplay.png","features":[]}]}})";
    // "steam" and "STEAM " fold to the same code, with different names and expiry values, to show
    // which link is kept. ZZZ is linked but has no definition, and UPLAY is defined but has a null
    // link.
    f.account = R"({"data":{"userAccount":{"storesData":[
        {"store":"steam","accountLinkingData":{"userDisplayName":"old","expiresIn":-2}},
        {"store":"STEAM ","accountLinkingData":{"userDisplayName":" gabe ","expiresIn":"-1",
         "accountSyncingData":{"syncState":"SYNC_DENIED","totalNumberOfSyncedGfnGames":"12","syncDate":1700000000}}},
        {"store":"EPIC","accountLinkingData":{"expiresIn":-2,"accountSyncingData":{"syncState":"SYNC_SUCCESS"}}},
        {"store":"ZZZ","accountLinkingData":{}},
        {"store":"UPLAY","accountLinkingData":null}]}}})";
    f.serve();

    const QList<StoreConnection> stores = runSync(f.client.fetchStoreConnections(QStringLiteral("t"), QStringLiteral("u")));
    QStringList codes;
    for (const StoreConnection &s : stores)
        codes.append(s.code);
    // Sorted by sortOrder, not by reply order: STEAM 1, EPIC 2, UPLAY 3, then ZZZ with the value
    // for undefined stores. UPLAY stays in the list without a link, and ZZZ stays without a
    // definition, while UNKNOWN does not appear.
    EXPECT_EQ(codes, (QStringList{QStringLiteral("STEAM"), QStringLiteral("EPIC"), QStringLiteral("UPLAY"), QStringLiteral("ZZZ")}));

    const StoreConnection &steam = stores.at(0);
    EXPECT_EQ(steam.displayName, QStringLiteral("STEAM")) << "a blank label falls back to the code";
    EXPECT_EQ(steam.accountDisplayName, QStringLiteral("gabe")) << "the later link wins";
    EXPECT_FALSE(steam.iconURL);
    EXPECT_FALSE(steam.supportsSync) << "a feature without supported=true does not count";
    EXPECT_TRUE(steam.supportsAutomaticSignIn);
    EXPECT_TRUE(steam.supportsLinking);
    // The first STEAM link had -2, which would count as expired, so this also shows that the whole
    // later link replaced it. The "-1" arrives as text and is still read as a number.
    EXPECT_FALSE(steam.isExpired) << "-1 is not expired";
    EXPECT_TRUE(steam.requiresReconnect) << "a denied sync needs a relink";
    ASSERT_TRUE(steam.snapshot);
    // The count is sent as the text "12" and the date as bare epoch seconds; both pass through the
    // tolerant readers for numbers and dates.
    EXPECT_EQ(steam.snapshot->totalSyncedGames, 12);
    EXPECT_EQ(steam.snapshot->syncDate, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));

    const StoreConnection &epic = stores.at(1);
    EXPECT_EQ(epic.displayName, QStringLiteral("Epic Games")) << "the first definition of a code wins";
    EXPECT_EQ(epic.iconURL, QUrl(QStringLiteral("https://img.test/epic.png")));
    // An expiresIn of -2 marks the link as expired. That alone calls for a reconnect, even though
    // the sync state of this link is SYNC_SUCCESS.
    EXPECT_TRUE(epic.isExpired);
    EXPECT_TRUE(epic.requiresReconnect);
    EXPECT_EQ(epic.sortOrder, 2);

    EXPECT_FALSE(stores.at(2).iconURL) << "an icon over plain HTTP is not offered";
    EXPECT_FALSE(stores.at(2).isConnected);
    EXPECT_FALSE(stores.at(2).snapshot);
    const StoreConnection &undefined = stores.at(3);
    EXPECT_EQ(undefined.sortOrder, undefinedStoreSortOrder);
    EXPECT_FALSE(undefined.supportsLinking);
    // The link object of ZZZ is empty, so a snapshot exists but holds the default state. A null
    // link, as for UPLAY, gives no snapshot.
    EXPECT_EQ(undefined.snapshot->state, ProviderAccountSyncState{});

    const QList<ConnectedGameLibrary> libraries =
        runSync(f.client.fetchConnectedLibraries(QStringLiteral("t"), QStringLiteral("u")));
    // UPLAY drops out because its link is null, whereas the empty link object of ZZZ is enough to
    // count as connected. The two STEAM entries are still merged into one.
    ASSERT_EQ(libraries.size(), 3) << "only linked stores";
    EXPECT_EQ(libraries.at(0).code, QStringLiteral("STEAM"));
    EXPECT_EQ(libraries.at(1).code, QStringLiteral("EPIC"));
    EXPECT_TRUE(libraries.at(1).supportsSync);
    EXPECT_EQ(libraries.at(2).code, QStringLiteral("ZZZ"));

    const QList<ProviderSyncSnapshot> snapshots = runSync(f.client.fetchSyncSnapshots(QStringLiteral("t"), QStringLiteral("u")));
    // Unlike the two fetches above, snapshots are not merged: steam, "STEAM ", EPIC and ZZZ give
    // four, with the codes already in canonical form. A caller that wants one per store has to
    // choose among the duplicates.
    ASSERT_EQ(snapshots.size(), 4) << "one per linked entry, duplicates kept, in reply order";
    EXPECT_EQ(snapshots.at(0).providerCode, QStringLiteral("STEAM"));
    EXPECT_EQ(snapshots.at(1).providerCode, QStringLiteral("STEAM"));
    EXPECT_EQ(snapshots.at(1).state.kind, ProviderAccountSyncState::Kind::denied);
}

TEST(LibrarySyncClient, RepliesThatCannotBeUsedAreSchemaErrors)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        std::optional<Kind> expected;
    };
    // Errors win over usable data in the same reply, but an empty errors list changes nothing.
    // Among the statuses, 201 is refused although it is a success code, and 404, 405 and 410 count
    // as schema errors, apart from the 500 that keeps its status kind.
    const Case cases[] = {
        {"ok", 200, R"({"data":{"userAccount":{"storesData":[]}}})", std::nullopt},
        {"errors beside data", 200, R"({"data":{"userAccount":{"storesData":[]}},"errors":[{"extensions":{"code":"FORBIDDEN"}}]})",
         Kind::forbidden},
        {"empty errors", 200, R"({"data":{"userAccount":{"storesData":[]}},"errors":[]})", std::nullopt},
        {"null data", 200, R"({"data":null})", Kind::schema},
        {"no user account", 200, R"({"data":{}})", Kind::schema},
        {"not JSON", 200, "<html>", Kind::schema},
        {"too large", 200, QByteArray(GFNLibrarySyncClient::maximumGraphQLReplyBytes + 1, ' '), Kind::schema},
        {"201", 201, "{}", Kind::schema},
        {"404", 404, "", Kind::schema},
        {"405", 405, "", Kind::schema},
        {"410", 410, "", Kind::schema},
        {"500", 500, "", Kind::httpStatus},
        {"401", 401, "", Kind::unauthorized},
        {"403", 403, "", Kind::forbidden},
    };
    for (const Case &c : cases) {
        Fixture f;
        // One queued reply is enough, because a snapshot fetch needs just the account query. The
        // new Fixture in each round keeps a leftover reply from reaching the next case.
        f.transport->enqueue(c.status, c.body);
        EXPECT_EQ(failureOf(f.client.fetchSyncSnapshots(QStringLiteral("t"), QStringLiteral("u"))), c.expected) << c.name;
    }
    Fixture broken;
    // A timeout on this read is a plain network failure. Compare the lost connection on a sync
    // trigger below, which is reported as ambiguous.
    broken.transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    EXPECT_EQ(failureOf(broken.client.fetchSyncSnapshots(QStringLiteral("t"), QStringLiteral("u"))), Kind::network);
}

TEST(LibrarySyncClient, RetryAfterSeconds)
{
    Fixture f;
    struct Case
    {
        std::optional<QString> header;
        std::optional<double> expected;
    };
    // Whole digits are taken after trimming, while a sign, a fraction or a number too large to
    // hold gives no value. A date is turned into the distance from the fixed clock: 12:00:30 minus
    // 12:00:00 is 30, and 11:00:00 is an hour past, so it is held at 0 instead of -3600.
    const Case cases[] = {
        {QStringLiteral("120"), 120.0},
        {QStringLiteral("  120 "), 120.0},
        {QStringLiteral("0"), 0.0},
        {QStringLiteral("+120"), std::nullopt},
        {QStringLiteral("2.5"), std::nullopt},
        {QStringLiteral("99999999999999999999"), std::nullopt},
        {QStringLiteral("Sun, 01 Mar 2026 12:00:30 GMT"), 30.0},
        {QStringLiteral("Sun, 01 Mar 2026 11:00:00 GMT"), 0.0},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.client.retryAfterSeconds(c.header), c.expected) << c.header.value_or(QStringLiteral("<absent>")).toStdString();

    // Carries the same header through a real 429 reply, so the parsed seconds must end up inside
    // the error that is thrown.
    f.transport->enqueue(429, "", {{"Retry-After", "120"}});
    try {
        runSync(f.client.fetchSyncSnapshots(QStringLiteral("t"), QStringLiteral("u")));
        ADD_FAILURE() << "expected a rate limit";
    } catch (const LibrarySyncError &e) {
        EXPECT_EQ(e, LibrarySyncError::rateLimited(120.0));
    }
}

TEST(LibrarySyncClient, SyncTriggerSendsTheCodeAsGivenAndAcceptsOnly202)
{
    Fixture f;
    f.transport->enqueue(202, "");
    runSync(f.client.triggerSync(QStringLiteral(" steam/x"), QStringLiteral("bearer-token")));
    const HTTPRequest &request = f.transport->sent().at(0).request;
    // The code is neither trimmed nor upper-cased. The leading space becomes %20 and the slash
    // %2F, so the code stays a single path segment and cannot add another one.
    EXPECT_EQ(request.url.toEncoded(), "https://als.test/v1/sync/%20steam%2Fx");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.header("Authorization"), "Bearer bearer-token");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    f.transport->enqueue(200, "");
    EXPECT_EQ(failureOf(f.client.triggerSync(QStringLiteral("STEAM"), QStringLiteral("t"))), Kind::schema);
    // When the connection drops during a POST, the service may already have taken the request, so
    // the failure has a kind of its own and the caller can avoid treating it as a plain refusal.
    f.transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::networkConnectionLost,
                                                                     QNetworkReply::RemoteHostClosedError)));
    EXPECT_EQ(failureOf(f.client.triggerSync(QStringLiteral("STEAM"), QStringLiteral("t"))), Kind::networkAmbiguous);
    // Taken after the failed requests above, which are recorded as well, so that the last check
    // sees just what the empty code adds.
    const auto sent = f.transport->sent().size();
    EXPECT_EQ(failureOf(f.client.triggerSync(QString(), QStringLiteral("t"))), Kind::schema);
    EXPECT_EQ(f.transport->sent().size(), sent) << "an empty code sends nothing";
}

TEST(LibrarySyncClient, CancellationStaysCancellation)
{
    Fixture f;
    CancellationSource source;
    // Cancelled before the task starts, while serve() has good replies ready: without the token
    // the fetch would succeed. The exception must arrive as CancellationError and not be turned
    // into a LibrarySyncError of the network kind.
    source.cancel();
    f.serve();
    EXPECT_THROW(runSync(f.client.fetchConnectedLibraries(QStringLiteral("t"), QStringLiteral("u"), source.token())),
                 CancellationError);
}

} // namespace
} // namespace veltrana
