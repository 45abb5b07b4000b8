/*
 * Checks how the GS session provider joins callers into one login, keeps finished sessions and
 * drops them again. A call to session() first gets an XSTS credential from SlowCredentials, then
 * logs in through the transport, and the resulting session is stored under the account's
 * identifier. One VirtualClock drives the credential delay, the expiry times and the provider's
 * idea of now, so a login stays in flight until a test advances the clock. Replies have to be
 * queued or routed before a login reaches the transport. Most tests use the fake transport; the
 * first one goes over local HTTPS.
 */
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/session/XboxCloudGSSessionProvider.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QJsonArray>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using Kind = XboxCloudOfferingServiceError::Kind;

// Both sides use this value: the provider is configured to expect it and SlowCredentials returns
// it by default. A test gets a mismatch by changing only the credential's party.
const XboxLiveRelyingParty cloudGaming{QStringLiteral("http://gssv.xboxlive.com/")};

// The single region is marked as default because login decoding refuses a reply without a default
// region. The standard lifetime of 14400 s is the figure the freshness test counts down from.
QByteArray loginReply(const QString &token, qint64 seconds = 14400)
{
    const QJsonObject region{{QStringLiteral("name"), QStringLiteral("East")},
                             {QStringLiteral("baseUri"), QStringLiteral("https://east.gssv-play-prod.xboxlive.com")},
                             {QStringLiteral("isDefault"), true},
                             {QStringLiteral("fallbackPriority"), 0}};
    return testing::jsonBody({{QStringLiteral("gsToken"), token},
                              {QStringLiteral("durationInSeconds"), seconds},
                              {QStringLiteral("market"), QStringLiteral("US")},
                              {QStringLiteral("offeringSettings"), QJsonObject{{QStringLiteral("regions"), QJsonArray{region}}}}});
}

// Credentials whose arrival the test controls: each call waits on the virtual clock.
class SlowCredentials final : public XboxXSTSCredentialProviding
{
public:
    explicit SlowCredentials(VirtualClock &clock) : m_clock(clock) {}
    // Raised before the wait, so a call that is cancelled while sleeping is counted too.
    int calls = 0;
    // Zero answers without touching the clock; a positive delay keeps the login pending until the
    // test advances the clock or the login is cancelled.
    std::chrono::milliseconds delay{0};
    qint64 credentialSeconds = 3600;
    // Returned whatever party was asked for, which lets a test hand the provider a credential for
    // the wrong one.
    XboxLiveRelyingParty party = cloudGaming;

    // The account and the requested party are ignored. The token goes on to the sleep, so a
    // cancelled login can end there without the clock moving.
    QCoro::Task<XboxXSTSCredential> credential(XboxCloudAuthorizedAccount, XboxLiveRelyingParty, CancellationToken cancel) override
    {
        ++calls;
        if (delay.count() > 0)
            co_await m_clock.sleep(delay, cancel);
        // The expiry is counted from the time after the sleep, so a delay takes nothing off the
        // credential's lifetime.
        co_return XboxXSTSCredential{QStringLiteral("XSTS"), QStringLiteral("uhs"), party, m_clock.now().addSecs(credentialSeconds), {}};
    }

private:
    VirtualClock &m_clock;
};

class GSSessionProviderTest : public ::testing::Test
{
protected:
    // The credentials and the transport have to exist before makeProvider, which puts
    // m_credentials as it is at that moment into the provider's dependencies.
    GSSessionProviderTest()
    {
        m_credentials = std::make_shared<SlowCredentials>(m_clock);
        m_transport = std::make_shared<FakeHTTPTransport>();
        m_provider = makeProvider(m_transport);
    }
    // Lets a test swap the transport while the credentials and the clock stay the same. The time
    // function captures the fixture, so the provider must not be called after the fixture is gone.
    std::shared_ptr<XboxCloudGSSessionProvider> makeProvider(std::shared_ptr<HTTPTransport> transport)
    {
        return XboxCloudGSSessionProvider::make(
            {m_credentials, XboxCloudOfferingServiceConfiguration::production(XboxCloudCompatibilityProfile::production()),
             std::move(transport), [this] { return m_clock.now(); }, cloudGaming});
    }
    // The expiry is 30 days from the current virtual time, so two accounts built before and after
    // an advance differ in it. They still share a stored session, because sessions are found by
    // identifier.
    XboxCloudAuthorizedAccount account(const QString &identifier = QStringLiteral("AUTH-1"))
    {
        return {identifier, QStringLiteral("scope"), std::nullopt, m_clock.now().addDays(30)};
    }
    // Gives nullopt when the login succeeds, so a comparison with an expected error then fails.
    // Exceptions of another type pass through and fail the test.
    std::optional<XboxCloudOfferingServiceError> failure(XboxCloudAuthorizedAccount who)
    {
        try {
            (void)runSync(m_provider->session(who));
        } catch (const XboxCloudOfferingServiceError &error) {
            return error;
        }
        return std::nullopt;
    }

    // Declared first so that it is destroyed last: SlowCredentials holds a reference to it and the
    // provider's time function reads it.
    VirtualClock m_clock;
    std::shared_ptr<SlowCredentials> m_credentials;
    std::shared_ptr<FakeHTTPTransport> m_transport;
    std::shared_ptr<XboxCloudGSSessionProvider> m_provider;
};

TEST_F(GSSessionProviderTest, ConcurrentCallersOverHTTPSShareOneLogin)
{
    testing::LocalXboxService service;
    int logins = 0;
    service.server().route("/v2/login/user", [&logins](const e2e::HTTPSRequest &) {
        ++logins;
        return e2e::HTTPSResponse{200, loginReply(QStringLiteral("GS-1"))};
    });
    // Replaces the provider from the constructor, which is bound to the fake transport and would
    // never reach the routed server.
    m_provider = makeProvider(service.transport());
    // Both tasks are started before events are processed, so the second call finds the first login
    // still waiting for its reply and joins it.
    Started<XboxCloudGSSession> first(m_provider->session(account()));
    Started<XboxCloudGSSession> second(m_provider->session(account()));
    EXPECT_TRUE(m_provider->hasPendingLogin(QStringLiteral("AUTH-1")));
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return first.isDone() && second.isDone(); }, std::chrono::seconds(10)));
    EXPECT_EQ(first.value().gsToken, QStringLiteral("GS-1"));
    EXPECT_EQ(first.value(), second.value());
    EXPECT_EQ(m_credentials->calls, 1);
    EXPECT_EQ(logins, 1);
    // The pending entry has to go once the login ends, so that the next call is answered from the
    // store and not by a finished login.
    EXPECT_FALSE(m_provider->hasPendingLogin(QStringLiteral("AUTH-1")));
    // And the stored session answers the next caller without any request.
    EXPECT_EQ(runSync(m_provider->session(account())), first.value());
    EXPECT_EQ(logins, 1);
}

TEST_F(GSSessionProviderTest, EveryCallerJoiningALoginInFlightGetsItsSession)
{
    // Several joiners, so that every second one is covered too: the join branch once lost its
    // result for some callers under the compiler this builds with.
    m_credentials->delay = std::chrono::seconds(5);
    // One reply is queued for five callers, so a second login among them would find no reply
    // waiting.
    m_transport->enqueue(200, loginReply(QStringLiteral("GS-1")));
    Started<XboxCloudGSSession> starter(m_provider->session(account()));
    std::vector<std::unique_ptr<Started<XboxCloudGSSession>>> joiners;
    for (int caller = 0; caller < 4; ++caller)
        joiners.push_back(std::make_unique<Started<XboxCloudGSSession>>(m_provider->session(account())));
    ASSERT_TRUE(m_provider->hasPendingLogin(QStringLiteral("AUTH-1")));
    // Exactly the credential delay: the one sleeping login wakes, and its result then reaches the
    // starter and all four joiners.
    m_clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(veltrana::testing::processEventsUntil(
        [&] {
            return starter.isDone() && std::all_of(joiners.begin(), joiners.end(), [](const auto &j) { return j->isDone(); });
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(starter.value().gsToken, QStringLiteral("GS-1"));
    for (const auto &joiner : joiners)
        EXPECT_EQ(joiner->value(), starter.value());
    EXPECT_EQ(m_credentials->calls, 1);
    EXPECT_EQ(m_transport->sent().size(), 1);

    // A joiner whose own caller gives up ends alone; the login and the others go on.
    runSync(m_provider->invalidateSession(account()));
    // The invalidation above is needed first: with GS-1 still stored, the next calls would be
    // answered at once and there would be no login to join.
    m_transport->enqueue(200, loginReply(QStringLiteral("GS-2")));
    CancellationSource leaving;
    // The order matters: this call starts the login, and the two after it join. Only the quitter
    // carries the cancellable token.
    Started<XboxCloudGSSession> second(m_provider->session(account()));
    Started<XboxCloudGSSession> quitter(m_provider->session(account(), leaving.token()));
    Started<XboxCloudGSSession> stayer(m_provider->session(account()));
    // Cancelled before the clock moves, so the quitter leaves while the login is still waiting for
    // its credential.
    leaving.cancel();
    m_clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(veltrana::testing::processEventsUntil(
        [&] { return second.isDone() && quitter.isDone() && stayer.isDone(); }, std::chrono::seconds(5)));
    EXPECT_THROW(quitter.rethrow(), CancellationError);
    EXPECT_EQ(second.value().gsToken, QStringLiteral("GS-2"));
    EXPECT_EQ(stayer.value(), second.value());
    // The count covers the whole test: one request for GS-1 and one for GS-2, with none added by
    // the quitter.
    EXPECT_EQ(m_transport->sent().size(), 2);
}

TEST_F(GSSessionProviderTest, AStoredSessionIsFreshOnlyWithMoreThanTheMinimumLifetimeLeft)
{
    m_transport->enqueue(200, loginReply(QStringLiteral("GS-1")));
    m_transport->enqueue(200, loginReply(QStringLiteral("GS-2")));
    EXPECT_EQ(runSync(m_provider->session(account())).gsToken, QStringLiteral("GS-1"));
    // 14400 - 301 = 14099 s have passed, which leaves 301 s, one second more than the minimum of
    // 300.
    m_clock.advance(std::chrono::seconds(14400 - 301));
    // Every caller, not just the next one, is answered from the stored session.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(runSync(m_provider->session(account())).gsToken, QStringLiteral("GS-1"));
    EXPECT_EQ(m_transport->sent().size(), 1);
    m_clock.advance(std::chrono::seconds(1)); // exactly 300 s left is not enough
    EXPECT_EQ(runSync(m_provider->session(account())).gsToken, QStringLiteral("GS-2"));
    EXPECT_EQ(m_transport->sent().size(), 2);
    // The sequence moved once for each of the two logins; the three answers from the store left it
    // alone.
    EXPECT_EQ(m_provider->sequence(), 2u);
}

TEST_F(GSSessionProviderTest, AtMostTwoSessionsStayStoredTheOldestLoginGoing)
{
    // The same reply serves all three logins, since only the account keys matter here.
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, loginReply(QStringLiteral("GS"))); });
    for (const char *id : {"A", "B", "C"})
        (void)runSync(m_provider->session(account(QString::fromLatin1(id))));
    // The third login pushes out A, whose login is the oldest; B and C remain.
    EXPECT_EQ(m_provider->storedAccountKeys(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
}

// The refusals come in two stages. A bad account is turned away before a credential is asked for,
// and a bad credential before a request is sent.
TEST_F(GSSessionProviderTest, UnusableAccountsAndCredentialsAreRefusedBeforeAnyLogin)
{
    // An identifier made only of spaces counts as missing.
    XboxCloudAuthorizedAccount spaces = account(QStringLiteral("   "));
    EXPECT_EQ(failure(spaces), XboxCloudOfferingServiceError(Kind::accountUnavailable));
    XboxCloudAuthorizedAccount expired = account();
    // An expiry equal to the current time already counts as expired.
    expired.expiresAt = m_clock.now();
    EXPECT_EQ(failure(expired), XboxCloudOfferingServiceError(Kind::accountUnavailable));
    EXPECT_EQ(m_credentials->calls, 0);

    m_credentials->credentialSeconds = 30; // exactly 30 s ahead is too little
    EXPECT_EQ(failure(account()), XboxCloudOfferingServiceError(Kind::accountUnavailable));
    // The lifetime is put back to a good value so that only the wrong party can cause the next
    // refusal.
    m_credentials->credentialSeconds = 3600;
    m_credentials->party = XboxLiveRelyingParty{QStringLiteral("http://other.xboxlive.com/")};
    EXPECT_EQ(failure(account()), XboxCloudOfferingServiceError(Kind::accountUnavailable));
    EXPECT_TRUE(m_transport->sent().isEmpty());
    EXPECT_FALSE(m_provider->hasPendingLogin(QStringLiteral("AUTH-1")));
}

TEST_F(GSSessionProviderTest, AFailedLoginIsNotKeptAndTheNextCallTriesAgain)
{
    // The default login fails, then the offerings list has nothing preferred.
    m_transport->enqueue(503, {});
    // This answers the second request of the same call: after the 503 the service asks which
    // offerings the account has. The caller therefore sees noSupportedOffering and not the HTTP
    // status.
    m_transport->enqueue(200, R"({"offerings":[]})");
    EXPECT_EQ(failure(account()), XboxCloudOfferingServiceError(Kind::noSupportedOffering));
    EXPECT_FALSE(m_provider->hasPendingLogin(QStringLiteral("AUTH-1")));
    // The retry starts over with the default login, so one good reply is enough.
    m_transport->enqueue(200, loginReply(QStringLiteral("GS-OK")));
    EXPECT_EQ(runSync(m_provider->session(account())).gsToken, QStringLiteral("GS-OK"));
}

TEST_F(GSSessionProviderTest, InvalidatingLocalCredentialsEndsTheLoginInFlightAndStoresNothing)
{
    // The clock is not advanced while this login waits, so only the invalidation can end it.
    m_credentials->delay = std::chrono::seconds(5);
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, loginReply(QStringLiteral("GS"))); });
    Started<XboxCloudGSSession> starter(m_provider->session(account()));
    // Shows that the login really is in flight; otherwise the invalidation would have nothing to
    // end.
    ASSERT_FALSE(starter.isDone());
    runSync(static_cast<XboxLocalCredentialLifecycle &>(*m_provider).invalidateLocalCredentials());
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return starter.isDone(); }, std::chrono::seconds(5)));
    EXPECT_THROW(starter.rethrow(), CancellationError);
    EXPECT_TRUE(m_provider->storedAccountKeys().isEmpty());
    // Dropping all local credentials moves the generation from 0 to 1, whereas forgetting a single
    // account leaves it at 0.
    EXPECT_EQ(m_provider->generation(), 1u);

    m_credentials->delay = std::chrono::milliseconds(0);
    EXPECT_EQ(runSync(m_provider->session(account())).gsToken, QStringLiteral("GS"));
    // One call belongs to the login that was ended and one to the retry, which shows that the
    // provider can still be used after an invalidation.
    EXPECT_EQ(m_credentials->calls, 2);
}

// A login does not belong to the caller that started it. The starter gets CancellationError, yet
// the login runs to its end and its session is kept for later callers.
TEST_F(GSSessionProviderTest, ACancelledCallerLeavesItsLoginsSessionStored)
{
    m_credentials->delay = std::chrono::seconds(5);
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, loginReply(QStringLiteral("GS"))); });
    CancellationSource caller;
    Started<XboxCloudGSSession> starter(m_provider->session(account(), caller.token()));
    caller.cancel();
    // The advance comes after the cancellation, so the session stored below comes from a login
    // that finished without its caller.
    m_clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return starter.isDone(); }, std::chrono::seconds(5)));
    EXPECT_THROW(starter.rethrow(), CancellationError);
    EXPECT_EQ(m_provider->storedAccountKeys(), QStringList{QStringLiteral("AUTH-1")});
}

TEST_F(GSSessionProviderTest, InvalidatingOneAccountForgetsOnlyThatAccount)
{
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, loginReply(QStringLiteral("GS"))); });
    (void)runSync(m_provider->session(account(QStringLiteral("A"))));
    (void)runSync(m_provider->session(account(QStringLiteral("B"))));
    runSync(m_provider->invalidateSession(account(QStringLiteral("A"))));
    EXPECT_EQ(m_provider->storedAccountKeys(), QStringList{QStringLiteral("B")});
    // Still 0, because forgetting one account is not a reset of the local credentials.
    EXPECT_EQ(m_provider->generation(), 0u);
}

} // namespace
} // namespace veltrana::xbox
