/*
 * Tests the content access client and the caching store that sits in front of such a client. The
 * client tests take an account from a credential vault, send a request either to a local HTTPS
 * server or to a fake transport, and check the snapshot or the error that comes back. The store
 * tests replace the client with an upstream that holds its lookups until a gate opens, which makes
 * overlapping, cancelled and invalidated lookups repeatable. Both fixtures supply a virtual clock,
 * so expiry is tested without waiting.
 */
#include "VeltranaPhone/xbox/auth/XboxContentAccessClient.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccessStore.h"
#include "VeltranaPhone/xbox/auth/XboxLiveCredentialVault.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/auth/ContentAccessWire.h"
#include "tests/xbox/auth/XboxAuthTestSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

namespace wire = testing::wire;
using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using Kind = XboxContentAccessError::Kind;

const XboxLiveRelyingParty storeParty{QStringLiteral("http://licensing.example/")};

// Starts from the production profile but fixes the offerings and the tier table, so the expected
// results do not change when the production tables do.
XboxCloudCompatibilityProfile profile()
{
    XboxCloudCompatibilityProfile value = XboxCloudCompatibilityProfile::production();
    value.contentAccessOfferingIDs = {QStringLiteral("cloud-gaming")};
    value.membershipTierByProductID = {{QStringLiteral("ULT"), XboxMembershipTier::ultimate}};
    return value;
}

class ContentAccessTest : public ::testing::Test
{
protected:
    // Returned by value so that a test can change one part, such as a limit or a header value,
    // before it builds a client from it.
    XboxContentAccessClient::Parts parts(std::shared_ptr<HTTPTransport> transport)
    {
        XboxContentAccessClient::Parts parts;
        parts.credentialProvider = m_vault;
        parts.transport = std::move(transport);
        parts.callingAppName = QStringLiteral("Veltrana");
        parts.callingAppVersion = QStringLiteral("1.0");
        parts.now = [this] { return m_clock.now(); };
        // A constant value lets the server route compare the header exactly. It has the same shape
        // as a generated one: 22 characters and ".0".
        parts.makeCorrelationVector = [] { return QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA.0"); };
        parts.storeRelyingParty = storeParty;
        parts.profile = profile();
        return parts;
    }
    // Stores two credentials for one account, one for a game relying party and one for the store,
    // and only the store one varies in token and lifetime. The counter gives each authorization
    // its own identifier, so a later call does not reuse an earlier account.
    XboxCloudAuthorizedAccount authorize(qint64 storeCredentialSeconds = 3600, QString token = QStringLiteral("store-token"))
    {
        const XboxLiveRelyingParty game{QStringLiteral("http://gssv.example/")};
        return m_vault->storeAuthorization(
            QStringLiteral("AUTH-%1").arg(++m_authorizations),
            {{QStringLiteral("game-token"), QStringLiteral("uhs"), game, m_clock.now().addSecs(7200), {}},
             {token, QStringLiteral("uhs"), storeParty, m_clock.now().addSecs(storeCredentialSeconds), {}}},
            QSet{game}, {}, {});
    }
    // Runs one lookup to its end and returns its error, or nullopt if it succeeds. Callers
    // dereference the result directly, so they must expect a failure. Errors of other types pass
    // through and fail the test.
    std::optional<XboxContentAccessError> failure(XboxContentAccessClient &client, XboxCloudAuthorizedAccount account,
                                                  QString market = QStringLiteral("US"),
                                                  QString offering = QStringLiteral("cloud-gaming"))
    {
        try {
            (void)runSync(client.snapshot(std::move(account), std::move(market), std::move(offering)));
        } catch (const XboxContentAccessError &error) {
            return error;
        }
        return std::nullopt;
    }

    // Declared before the vault because the vault reads this clock through its callback; members
    // are destroyed in reverse order, so the clock outlives it.
    VirtualClock m_clock;
    std::shared_ptr<XboxLiveCredentialVault> m_vault =
        std::make_shared<XboxLiveCredentialVault>([this] { return m_clock.now(); });
    int m_authorizations = 0;
};

TEST_F(ContentAccessTest, FetchesAndDecodesTheAccountsAccessOverHTTPS)
{
    testing::LocalHTTPSService service;
    // The expectations run inside the route, on the request as it came over the wire. The market
    // arrives without its spaces and the offering in the configured spelling, although the caller
    // wrote it in capitals. The authorization header must carry the store credential and not the
    // game token that is kept beside it.
    service.server().route("/all/v1", [](const e2e::HTTPSRequest &request) {
        EXPECT_EQ(request.query, QByteArray("market=us&offering=cloud-gaming"));
        EXPECT_EQ(request.header("Authorization"), QByteArray("XBL3.0 x=uhs;store-token"));
        EXPECT_EQ(request.header("MS-CV"), QByteArray("AAAAAAAAAAAAAAAAAAAAAA.0"));
        EXPECT_EQ(request.header("Calling-App-Name"), QByteArray("Veltrana"));
        EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-store"));
        const QByteArray reply = wire::user(QStringLiteral("puid"), wire::subscription(QStringLiteral("ult")))
                                 + wire::product(QStringLiteral("game-a"),
                                                 wire::productUser(QStringLiteral("puid"), wire::access(3, 7)));
        return e2e::HTTPSResponse{200, reply, "application/x-protobuf"};
    });
    auto clientParts = parts(service.transport());
    // The host and port are the only parts of the profile that are redirected; the path the route
    // expects still comes from the client.
    clientParts.profile.contentAccessServiceHost = QStringLiteral("127.0.0.1");
    clientParts.profile.contentAccessServicePort = service.server().port();
    XboxContentAccessClient client(std::move(clientParts));
    const auto snapshot = runSync(client.snapshot(authorize(), QStringLiteral(" us "), QStringLiteral("CLOUD-GAMING")));
    EXPECT_EQ(snapshot.membershipTier, XboxMembershipTier::ultimate);
    EXPECT_EQ(snapshot.activeSubscriptionProductIDs, QStringList{QStringLiteral("ULT")});
    // The second number given to access in the reply, 7, is the aggregate value; the first, 3,
    // belongs to the user.
    EXPECT_EQ(snapshot.productAccessByProductID.at(QStringLiteral("GAME-A")).aggregateAccessTypes, 7u);
    EXPECT_EQ(snapshot.fetchedAt, m_clock.now());
}

TEST_F(ContentAccessTest, RefusesBadRequestsCredentialsAndReplies)
{
    auto transport = std::make_shared<FakeHTTPTransport>();
    XboxContentAccessClient client(parts(transport));
    const auto account = authorize();
    EXPECT_EQ(failure(client, account, QString(33, u'u'))->kind(), Kind::invalidMarket);
    EXPECT_EQ(failure(client, account, QStringLiteral("u.s"))->kind(), Kind::invalidMarket);
    EXPECT_EQ(failure(client, account, QStringLiteral("   "))->text(), QStringLiteral("Xbox Content Access requires a valid market."));
    EXPECT_EQ(failure(client, account, QStringLiteral("US"), QStringLiteral("other"))->kind(), Kind::unsupportedOffering);
    auto badHeader = parts(transport);
    // A header value with a space at its edge is refused, not trimmed, unlike the market.
    badHeader.callingAppName = QStringLiteral(" Veltrana");
    // The temporary client lives until the end of this statement, and failure runs the lookup to
    // completion before returning, so the reference stays valid throughout.
    EXPECT_EQ(failure(*std::make_unique<XboxContentAccessClient>(badHeader), account)->kind(), Kind::invalidConfiguration);
    auto badLimit = parts(transport);
    // One byte above the largest allowed limit is a configuration error; the limit is not quietly
    // lowered.
    badLimit.maximumResponseBytes = XboxContentAccessClient::largestResponseBytes + 1;
    EXPECT_EQ(failure(*std::make_unique<XboxContentAccessClient>(badLimit), account)->kind(), Kind::invalidConfiguration);
    // A stranger's account has no credential, nor has one whose token is not a token.
    EXPECT_EQ(failure(client, authorize(3600, QStringLiteral("a b")))->kind(), Kind::credentialUnavailable);
    XboxCloudAuthorizedAccount stranger = account;
    stranger.authorizationIdentifier = QStringLiteral("unknown");
    EXPECT_EQ(failure(client, stranger)->text(), QStringLiteral("Xbox membership information is unavailable for this account."));
    // The refusals so far must all have happened before anything reached the transport.
    EXPECT_TRUE(transport->sent().isEmpty());

    transport->enqueue(204, {});
    // Status 204 has no body and is read as an account without membership, not as an error.
    const auto empty = runSync(client.snapshot(account, QStringLiteral("US"), QStringLiteral("cloud-gaming")));
    EXPECT_EQ(empty.membershipTier, std::nullopt);
    EXPECT_TRUE(empty.productAccessByProductID.empty());
    EXPECT_EQ(transport->sent().last().maximumResponseBytes, XboxContentAccessClient::largestResponseBytes);
    EXPECT_EQ(transport->sent().last().request.timeout, std::chrono::seconds(30));

    transport->enqueue(403, "denied");
    EXPECT_EQ(*failure(client, account), XboxContentAccessError::httpFailure(403));
    EXPECT_EQ(failure(client, account)->kind(), Kind::transportFailure); // nothing queued: the fake fails
    // The body is a zero written in two bytes, which the reader refuses as over-long; the client
    // reports that with its own error.
    transport->enqueue(200, QByteArray::fromHex("8000"));
    EXPECT_EQ(failure(client, account)->text(), QStringLiteral("Xbox Content Access returned invalid membership data."));
    transport->enqueue(0, {});
    EXPECT_EQ(failure(client, account)->kind(), Kind::invalidResponse);
    auto small = parts(transport);
    // Five bytes against a limit of four. The body is also malformed, so the kind shows that size
    // is judged before content.
    small.maximumResponseBytes = 4;
    transport->enqueue(200, QByteArray(5, '\0'));
    EXPECT_EQ(failure(*std::make_unique<XboxContentAccessClient>(small), account)->kind(), Kind::responseTooLarge);

    // Exactly 30 s left on the store credential is not enough.
    const auto expiring = authorize(60);
    // 60 s minus 30 s leaves exactly 30 s. The number of requests is noted first, to show that the
    // refusal sends nothing.
    m_clock.advance(std::chrono::seconds(30));
    const auto sent = transport->sent().size();
    EXPECT_EQ(failure(client, expiring)->kind(), Kind::credentialUnavailable);
    EXPECT_EQ(transport->sent().size(), sent);

    EXPECT_EQ(XboxContentAccessClient::makeCorrelationVector().size(), 24);
    EXPECT_TRUE(XboxContentAccessClient::makeCorrelationVector().endsWith(QStringLiteral(".0")));
}

// An upstream whose lookups end only when the test says so.
class GatedUpstream final : public XboxContentAccessProviding
{
public:
    QCoro::Task<XboxContentAccessSnapshot> snapshot(XboxCloudAuthorizedAccount account, QString market, QString offering,
                                                    CancellationToken cancel) override
    {
        // Counted and recorded before the first wait, so a test can see which lookups were started
        // even while the gate is closed.
        ++calls;
        keys << account.authorizationIdentifier + QLatin1Char('|') + market + QLatin1Char('|') + offering;
        // The copy shares its state with the gate, so opening the gate later releases this lookup,
        // while a test that then installs a new gate leaves the lookup on the one it started with.
        const AsyncResult<void> open = gate;
        if (!open.isDone())
            co_await open.wait(cancel);
        // Needed for the case where the gate was already open and the wait, with its cancellation,
        // was skipped.
        cancel.throwIfCancelled();
        if (failWith)
            throw *failWith;
        // The call count goes into the identifier so that snapshots of separate requests differ.
        // It is read after the wait: two lookups held at the same gate would both carry the later
        // count.
        co_return XboxContentAccessSnapshot::make(std::nullopt, {QStringLiteral("P%1").arg(calls)}, {}, {});
    }
    QCoro::Task<> invalidateAccount(XboxCloudAuthorizedAccount) override
    {
        ++invalidations;
        co_return;
    }

    AsyncResult<void> gate;
    std::optional<XboxContentAccessError> failWith;
    int calls = 0;
    int invalidations = 0;
    QStringList keys;
};

class ContentAccessStoreTest : public ::testing::Test
{
protected:
    // Releases the waiting lookups and lets later ones pass without waiting, until a test assigns
    // a new gate.
    void open() { m_upstream->gate.setValue(); }
    XboxCloudAuthorizedAccount account(const QString &identifier)
    {
        return XboxCloudAuthorizedAccount{identifier, QStringLiteral("scope"), std::nullopt, m_clock.now().addSecs(3600)};
    }
    QCoro::Task<XboxContentAccessSnapshot> lookUp(const QString &identifier, QString market = QStringLiteral("US"),
                                                  QString offering = QStringLiteral("cloud"), CancellationToken cancel = {})
    {
        return m_store->snapshot(account(identifier), std::move(market), std::move(offering), std::move(cancel));
    }

    VirtualClock m_clock;
    std::shared_ptr<GatedUpstream> m_upstream = std::make_shared<GatedUpstream>();
    // Holds two entries for 300 s each. The clock and the upstream are declared first because this
    // initializer uses them.
    std::unique_ptr<XboxContentAccessStore> m_store =
        std::make_unique<XboxContentAccessStore>(m_upstream, 2, [this] { return m_clock.now(); }, 300);
};

TEST_F(ContentAccessStoreTest, ConcurrentLookupsShareOneRequestAndTheEntryLivesItsTime)
{
    // The two lookups differ only in spaces and letter case, so they must come to the same key.
    // Both are started while the gate is closed; otherwise the second could be served from the
    // cache and would not show that a running request is shared.
    Started<XboxContentAccessSnapshot> first(lookUp(QStringLiteral("A"), QStringLiteral(" us")));
    Started<XboxContentAccessSnapshot> second(lookUp(QStringLiteral("A"), QStringLiteral("US "), QStringLiteral("CLOUD")));
    open();
    veltrana::testing::drainEvents();
    // Checked with an assertion that ends the test, because the values read below exist only once
    // both lookups are done.
    ASSERT_TRUE(first.isDone() && second.isDone());
    EXPECT_EQ(m_upstream->calls, 1);
    EXPECT_EQ(m_upstream->keys, QStringList{QStringLiteral("A|US|cloud")});
    EXPECT_EQ(first.value(), second.value());
    EXPECT_EQ(m_store->entryCount(), 1);

    EXPECT_EQ(runSync(lookUp(QStringLiteral("A"))), first.value());
    m_clock.advance(std::chrono::seconds(300)); // expiry equal to now counts as expired
    // The expired entry leads to a second request, whose snapshot holds P2 where the first held
    // P1.
    EXPECT_NE(runSync(lookUp(QStringLiteral("A"))), first.value());
    EXPECT_EQ(m_upstream->calls, 2);
}

TEST_F(ContentAccessStoreTest, KeepsTheTwoMostRecentlyUsedEntries)
{
    open();
    (void)runSync(lookUp(QStringLiteral("A")));
    (void)runSync(lookUp(QStringLiteral("B")));
    (void)runSync(lookUp(QStringLiteral("A"))); // a hit makes A the most recent
    (void)runSync(lookUp(QStringLiteral("C")));
    // The calls are A, B and C, with the second A served from the cache. C then pushes out B, the
    // entry unused for longest, so A and C remain.
    EXPECT_EQ(m_store->entryCount(), 2);
    EXPECT_EQ(m_upstream->calls, 3);
    (void)runSync(lookUp(QStringLiteral("A")));
    EXPECT_EQ(m_upstream->calls, 3);
    (void)runSync(lookUp(QStringLiteral("B")));
    // B was pushed out and has to be fetched again, which makes the fourth call.
    EXPECT_EQ(m_upstream->calls, 4);

    // The entry limit is held between 1 and 2: asking for 10 gives 2 and asking for 0 gives 1. A
    // negative lifetime becomes 0 and an infinite one becomes 300.
    EXPECT_EQ(XboxContentAccessStore(m_upstream, 10, [this] { return m_clock.now(); }, 300).maximumEntryCount(), 2);
    EXPECT_EQ(XboxContentAccessStore(m_upstream, 0, [this] { return m_clock.now(); }, 300).maximumEntryCount(), 1);
    EXPECT_EQ(XboxContentAccessStore(m_upstream, 2, [this] { return m_clock.now(); }, -5).timeToLive(), 0);
    EXPECT_EQ(XboxContentAccessStore(m_upstream, 2, [this] { return m_clock.now(); }, INFINITY).timeToLive(), 300);
}

TEST_F(ContentAccessStoreTest, InvalidationCancelsRunningLookupsAndKeepsTheirResultsOut)
{
    Started<XboxContentAccessSnapshot> revoked(lookUp(QStringLiteral("A")));
    Started<XboxContentAccessSnapshot> other(lookUp(QStringLiteral("B")));
    // Both lookups are still held at the gate here. Only A's may be cancelled; B's has to go on
    // waiting and finish normally.
    runSync(m_store->invalidateAccount(account(QStringLiteral("A"))));
    veltrana::testing::drainEvents();
    ASSERT_TRUE(revoked.isDone());
    EXPECT_THROW(revoked.rethrow(), CancellationError);
    // The store passes the invalidation on, so an upstream with its own state hears of it too.
    EXPECT_EQ(m_upstream->invalidations, 1);
    open();
    veltrana::testing::drainEvents();
    ASSERT_TRUE(other.isDone());
    // The one entry is B's; A's cancelled lookup has left nothing behind.
    EXPECT_EQ(m_store->entryCount(), 1);

    // A lookup overtaken by invalidateAll still answers its waiters but is not kept.
    m_upstream->gate = AsyncResult<void>();
    Started<XboxContentAccessSnapshot> overtaken(lookUp(QStringLiteral("C")));
    m_store->invalidateAll();
    // B's entry from the earlier lookup is gone at once, before any event has been processed.
    EXPECT_EQ(m_store->entryCount(), 0);
    veltrana::testing::drainEvents();
    EXPECT_THROW(overtaken.rethrow(), CancellationError);
    EXPECT_EQ(m_store->inFlightCount(), 0);

    // Errors are not cached, and a waiter's own cancellation does not stop the others.
    m_upstream->gate = AsyncResult<void>();
    m_upstream->failWith = XboxContentAccessError(Kind::transportFailure);
    Started<XboxContentAccessSnapshot> failing(lookUp(QStringLiteral("D")));
    open();
    veltrana::testing::drainEvents();
    EXPECT_THROW(failing.rethrow(), XboxContentAccessError);
    EXPECT_EQ(m_store->entryCount(), 0);
    // The error and the opened gate are both replaced, so the next lookups wait again and then
    // succeed.
    m_upstream->failWith.reset();
    m_upstream->gate = AsyncResult<void>();
    CancellationSource leaving;
    // The leaver comes first and therefore starts the shared request, which makes this the harder
    // case: its cancellation must not end the request the other lookup is waiting for.
    Started<XboxContentAccessSnapshot> leaver(lookUp(QStringLiteral("E"), QStringLiteral("US"), QStringLiteral("cloud"), leaving.token()));
    Started<XboxContentAccessSnapshot> stayer(lookUp(QStringLiteral("E")));
    leaving.cancel();
    veltrana::testing::drainEvents();
    EXPECT_FALSE(leaver.isDone()); // answered only when the shared lookup ends
    open();
    veltrana::testing::drainEvents();
    EXPECT_THROW(leaver.rethrow(), CancellationError);
    EXPECT_NO_THROW(stayer.rethrow());
    EXPECT_EQ(m_store->entryCount(), 1); // the leaver's lookup was kept all the same
}

} // namespace
} // namespace veltrana::xbox
