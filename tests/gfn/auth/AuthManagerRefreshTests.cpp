/*
 * Checks how AuthManager renews, keeps or ends a session: when renewal triggers, which credential
 * it presents, what a failure does and how sign-out cuts across it. Most tests queue answers on
 * the scripted client, start a call with runSync or Started, and compare the requests made with
 * the session in memory and the one in the keychain. Time moves only when a test advances the
 * virtual clock, so deadlines are exact to the second. The "try later" tests put the real login
 * client over a fake transport instead, because there HTTP status and headers decide the outcome.
 */
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"

#include "tests/gfn/auth/AuthManagerFixture.h"
#include "tests/support/FakeHTTPTransport.h"

#include <QLocale>

namespace veltrana::testing {
namespace {

// Stands for a failure that may pass: the session is kept and the renewal can be tried again.
const NetworkError offline(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError);
// The rejection mark, not the error type or its text, is what makes a failure final. The same
// tokenRefreshFailed without it counts as passing.
const AuthError rejected =
    AuthError::tokenRefreshFailed(QStringLiteral("Refresh token rejected by all known client IDs.")).asRejection(true);

class AuthManagerRefreshTest : public AuthManagerFixture
{
protected:
    // Queues two answers because a renewal makes two requests: the token grant, then a client
    // token fetched with the new access token. Expiry is counted from the moment of queueing, not
    // from the moment the answer is used, so a test that advances the clock in between has to add
    // that time to lifetime.
    void answerRefresh(const QString &access, qint64 lifetime = 3600)
    {
        AuthTokens renewed = tokens(access, in(lifetime));
        m_api->refresh.push_back(value(renewed));
        m_api->clientToken.push_back(value(ClientTokenGrant{QStringLiteral("ct-new"), in(lifetime)}));
    }
};

// ---- Timers and the background request ----

TEST_F(AuthManagerRefreshTest, TimerWakesFiveMinutesBeforeExpiryAndRenews)
{
    AuthManager &auth = manager(sessionExpiringIn(3600));
    auth.scheduleRefreshTimer();
    auth.scheduleBackgroundRefresh();
    // The wake-up is expiry less 300 seconds: 3600 - 300 = 3300.
    EXPECT_EQ(m_submittedDates, (QList<QDateTime>{in(3300)}));
    answerRefresh(QStringLiteral("renewed"), 3300 + 3600); // an hour from the wake-up

    const QDateTime start = m_clock.now();
    // Wakes the sleeping timer, and the whole renewal runs before the checks below.
    ASSERT_TRUE(m_clock.advanceToNextDeadline());
    EXPECT_EQ(start.secsTo(m_clock.now()), 3300);
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("renewed"));
    EXPECT_EQ(auth.session()->tokens.refreshToken, QStringLiteral("refresh-old")); // kept: the grant gave none
    EXPECT_EQ(auth.session()->tokens.clientToken, QStringLiteral("ct-new"));
    EXPECT_EQ(storedSession()->tokens.accessToken, QStringLiteral("renewed"));
    // Keys of nested objects follow their parent's, so displayName appears twice, once under
    // provider and once under user. No idToken key is written for a session that has none.
    EXPECT_EQ(storedKeys(), (QStringList{"provider", "idpId", "code", "displayName", "streamingServiceUrl", "priority",
                                         "tokens", "accessToken", "refreshToken", "expiresAt", "clientToken",
                                         "clientTokenExpiresAt", "user", "userId", "displayName", "membershipTier"}));
    // The renewal re-armed both triggers from the new expiry.
    EXPECT_EQ(m_clock.nextDeadline(), m_clock.now().addSecs(3300));
    // The new token expires 6900 seconds after the start. Less the 300 of lead time and the 3300
    // already gone, 3300 remain.
    EXPECT_EQ(m_submittedDates.last(), m_clock.now().addSecs(3300));
}

TEST_F(AuthManagerRefreshTest, TriggersForAnAlmostExpiredTokenOrWithoutSession)
{
    // The wake-up would be at 200 - 300 = -100 seconds, already past. No timer is armed for it,
    // yet the background request is still submitted with that past date as its earliest start.
    AuthManager &auth = manager(sessionExpiringIn(200));
    auth.scheduleRefreshTimer();
    auth.scheduleBackgroundRefresh();
    EXPECT_FALSE(auth.hasRefreshTimer());
    EXPECT_EQ(m_submittedDates, (QList<QDateTime>{in(-100)}));

    // While a credential change is in progress no background request goes out, so the count stays
    // at one.
    auth.setCredentialMutationInProgress(true);
    auth.scheduleBackgroundRefresh();
    EXPECT_EQ(m_submittedDates.size(), 1);
    auth.clearLocalSession();
    auth.scheduleRefreshTimer();
    EXPECT_FALSE(auth.hasRefreshTimer());
    EXPECT_EQ(m_clock.sleeperCount(), 0u);
}

TEST_F(AuthManagerRefreshTest, CancelAllAuthWorkKeepsTheSessionButStopsEverything)
{
    AuthManager &auth = manager(sessionExpiringIn(3600));
    auth.scheduleRefreshTimer();
    auth.cancelAllAuthWork();
    EXPECT_TRUE(auth.session());
    EXPECT_FALSE(auth.hasRefreshTimer() || auth.hasActiveRefresh());
    EXPECT_EQ(m_schedulerLog.last(), QStringLiteral("cancel com.brenhallow.Veltrana.tokenRefresh"));
    // Two hours pass both the wake-up at 3300 seconds and the expiry at 3600, so a timer that had
    // survived would show as a request.
    m_clock.advance(std::chrono::hours(2));
    EXPECT_TRUE(m_api->calls.isEmpty());
}

// The application ends without signing out: the renewal timer asleep for hours must end with
// the manager, not stay behind it to the end of the process.
TEST_F(AuthManagerRefreshTest, AManagerThatGoesEndsItsSleepingRenewalTimer)
{
    manager(sessionExpiringIn(3600)).scheduleRefreshTimer();
    ASSERT_EQ(m_clock.sleeperCount(), 1u);
    // Destroyed without cancelAllAuthWork, unlike in the fixture's teardown, so the destructor
    // alone has to end the sleep.
    m_manager.reset();
    // A cancelled sleep leaves the clock only when the event loop resumes it.
    drainEvents();
    EXPECT_EQ(m_clock.sleeperCount(), 0u);
    m_clock.advance(std::chrono::hours(2));
    EXPECT_TRUE(m_api->calls.isEmpty());
}

// ---- Service token ----

TEST_F(AuthManagerRefreshTest, ServiceTokenRenewsOnlyInsideTheWindow)
{
    // Renewal starts below 600 seconds. With 601 left the token is handed out without a request;
    // two seconds later 599 are left and it is renewed.
    AuthSession session = sessionExpiringIn(601);
    session.tokens.idToken = QStringLiteral("id-old");
    AuthManager &auth = manager(session);
    EXPECT_EQ(runSync(auth.validServiceToken()), QStringLiteral("id-old"));
    EXPECT_TRUE(m_api->calls.isEmpty());

    m_clock.advance(std::chrono::seconds(2));
    answerRefresh(QStringLiteral("renewed"));
    // The grant returned no ID token: the old one is kept and still preferred.
    EXPECT_EQ(runSync(auth.validServiceToken()), QStringLiteral("id-old"));
    EXPECT_EQ(m_api->count("refreshTokens"), 1);

    // With a credential change in progress no token is handed out, even though the session still
    // holds a valid one. The caller sees a cancellation, not an authentication error.
    auth.setCredentialMutationInProgress(true);
    EXPECT_THROW(runSync(auth.validServiceToken()), CancellationError);
    // The test never switches the mutation flag off, yet the missing session is what gets reported
    // from here on.
    auth.clearLocalSession();
    try {
        runSync(auth.validServiceToken());
        ADD_FAILURE() << "a token without session";
    } catch (const AuthError &error) {
        EXPECT_EQ(error.text(), QStringLiteral("No authenticated session."));
    }
}

TEST_F(AuthManagerRefreshTest, OneRenewalServesEveryCaller)
{
    AuthManager &auth = manager(sessionExpiringIn(100));
    // One set of answers for three callers: a second renewal would find the queue empty.
    answerRefresh(QStringLiteral("renewed"));
    AsyncResult<void> gate;
    // Holds the first request open, so that the other two callers arrive while the renewal is
    // running and join it.
    m_api->gates.insert(QStringLiteral("refreshTokens"), gate);
    Started<void> onDemand(auth.refreshSessionIfNeeded());
    Started<QString> service(auth.validServiceToken());
    Started<void> again(auth.refreshAndReschedule());
    // The generation counts renewals started, not callers: three calls, one renewal.
    EXPECT_EQ(auth.refreshTaskGeneration(), 1u);
    gate.setValue();
    drainEvents();
    ASSERT_TRUE(onDemand.isDone() && service.isDone() && again.isDone());
    EXPECT_EQ(service.value(), QStringLiteral("renewed"));
    EXPECT_EQ(m_api->count("refreshTokens"), 1);
    EXPECT_FALSE(auth.hasActiveRefresh());

    // Once it has ended, the next caller starts afresh.
    answerRefresh(QStringLiteral("third"));
    // Called directly, singleFlightRefresh does not look at the time left: this token still has an
    // hour and is renewed all the same.
    EXPECT_EQ(runSync(auth.singleFlightRefresh(*auth.session(), false)).tokens.accessToken, QStringLiteral("third"));
    EXPECT_EQ(auth.refreshTaskGeneration(), 2u);
}

TEST_F(AuthManagerRefreshTest, AnAccessTokenWith600SecondsLeftIsNotRenewed)
{
    // Pins the edge of the window: exactly 600 seconds left is outside it, 599 is inside.
    AuthManager &auth = manager(sessionExpiringIn(600));
    runSync(auth.refreshSessionIfNeeded());
    EXPECT_TRUE(m_api->calls.isEmpty());
    m_clock.advance(std::chrono::seconds(1));
    answerRefresh(QStringLiteral("renewed"));
    runSync(auth.refreshSessionIfNeeded());
    EXPECT_EQ(m_api->count("refreshTokens"), 1);
}

TEST_F(AuthManagerRefreshTest, FallbackToTheCurrentCredentialIsForTheCallerThatAllowsIt)
{
    AuthSession session = sessionExpiringIn(300);
    // The ID token outlives the access token, 400 seconds against 300, and its own "exp" claim
    // decides whether it can serve as a fallback.
    session.tokens.idToken = makeJWT({{"sub", "user-1"}, {"exp", in(400).toSecsSinceEpoch()}});
    AuthManager &auth = manager(session);
    // Both callers below share this single failure, so the difference in outcome comes from the
    // caller and not from the renewal.
    m_api->refresh.push_back(failure<AuthTokens>(offline));
    AsyncResult<void> gate;
    m_api->gates.insert(QStringLiteral("refreshTokens"), gate);
    Started<QString> withFallback(auth.validServiceToken());
    Started<QString> withoutFallback(auth.refreshAfterRejectedToken(*session.tokens.idToken));
    gate.setValue();
    drainEvents();
    ASSERT_TRUE(withFallback.isDone() && withoutFallback.isDone());
    EXPECT_EQ(withFallback.value(), *session.tokens.idToken);
    // This caller has just had the token refused, so handing the same one back would be no help.
    // It gets the renewal's error instead.
    EXPECT_THROW(withoutFallback.rethrow(), NetworkError);

    // An ID token whose "exp" has passed gives no fallback.
    session.tokens.idToken = makeJWT({{"sub", "user-1"}, {"exp", in(-1).toSecsSinceEpoch()}});
    // The access token still has 300 seconds here, but that does not count once an ID token is
    // present and out of date. An ID token that cannot be decoded, as below, is treated the same
    // way.
    EXPECT_FALSE(auth.hasUnexpiredCredential(session));
    session.tokens.idToken = QStringLiteral("not-a-jwt");
    EXPECT_FALSE(auth.hasUnexpiredCredential(session));
}

TEST_F(AuthManagerRefreshTest, RejectedTokenIsReplacedOnlyWhenItIsStillCurrent)
{
    AuthSession session = sessionExpiringIn(3600);
    session.tokens.idToken = QStringLiteral("id-rejected");
    AuthManager &auth = manager(session);
    // The refused token is not the current one, so it has been replaced already. The caller gets
    // the current token and no request is made.
    EXPECT_EQ(runSync(auth.refreshAfterRejectedToken(QStringLiteral("something-older"))), QStringLiteral("id-rejected"));
    EXPECT_TRUE(m_api->calls.isEmpty());

    // The renewal returns no ID token, so the refused one would survive the merge: it is
    // dropped and the access token is handed out instead.
    answerRefresh(QStringLiteral("access-new"));
    EXPECT_EQ(runSync(auth.refreshAfterRejectedToken(QStringLiteral("id-rejected"))), QStringLiteral("access-new"));
    EXPECT_FALSE(auth.session()->tokens.idToken);
    // The refused ID token has to leave the keychain too, or the next restore would bring it back.
    EXPECT_FALSE(storedSession()->tokens.idToken);
}

// ---- Failure policy ----

TEST_F(AuthManagerRefreshTest, DefinitiveRejectionAfterExpiryEndsTheSession)
{
    const AuthSession session = sessionExpiringIn(-10);
    // Puts the item in the keychain first, so that its absence afterwards proves a deletion.
    store(session);
    AuthManager &auth = manager(session);
    m_api->refresh.push_back(failure<AuthTokens>(rejected));
    // The rejection ends the session without throwing: callers of refreshSessionIfNeeded see the
    // outcome in session() and loginPhase().
    runSync(auth.refreshSessionIfNeeded());
    EXPECT_FALSE(auth.session());
    EXPECT_FALSE(storedSession());
    EXPECT_FALSE(auth.hasRefreshTimer());
    // The sign-in screen the user lands on says why.
    EXPECT_EQ(auth.loginPhase().kind, LoginPhase::Kind::failed);
    EXPECT_FALSE(auth.loginPhase().message.isEmpty());
}

// A service refused the token and the login service refuses to renew it: the account cannot be
// used again, so it ends and sign-in says why, whatever time the token had left. A renewal that
// fails for a passing reason keeps it.
TEST_F(AuthManagerRefreshTest, ARejectedTokenThatCannotBeRenewedEndsTheSessionOnlyWhenRefused)
{
    {
        const AuthSession session = sessionExpiringIn(3600);
        store(session);
        AuthManager &auth = manager(session);
        // The token has an hour left by the clock, but a service has refused it. Being offline
        // proves nothing about the account, so session, stored item and login phase stay as they
        // were.
        m_api->refresh.push_back(failure<AuthTokens>(offline));
        EXPECT_THROW(runSync(auth.refreshAfterRejectedToken(session.tokens.serviceToken())), std::exception);
        EXPECT_TRUE(auth.session());
        EXPECT_TRUE(storedSession());
        EXPECT_EQ(auth.loginPhase().kind, LoginPhase::Kind::idle);
    }
    m_api = std::make_shared<ScriptedAuthAPI>();
    const AuthSession session = sessionExpiringIn(3600);
    store(session);
    AuthManager &auth = manager(session);
    m_api->refresh.push_back(failure<AuthTokens>(rejected));
    // The caller still gets the error, although the session has ended by the time it arrives.
    EXPECT_THROW(runSync(auth.refreshAfterRejectedToken(session.tokens.serviceToken())), std::exception);
    EXPECT_FALSE(auth.session());
    EXPECT_FALSE(storedSession());
    EXPECT_EQ(auth.loginPhase().kind, LoginPhase::Kind::failed);
    EXPECT_FALSE(auth.loginPhase().message.isEmpty());
}

TEST_F(AuthManagerRefreshTest, PassingFailuresKeepTheSessionAndRetry)
{
    struct Case
    {
        const char *name;
        std::function<AuthTokens()> failure;
    };
    // The last case uses the same error type as a refusal but without the rejection mark, so a
    // server error does not sign anybody out.
    const Case cases[] = {
        {"offline", failure<AuthTokens>(offline)},
        {"time-out", failure<AuthTokens>(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError))},
        {"server error", failure<AuthTokens>(AuthError::tokenRefreshFailed(QStringLiteral("HTTP 503: (empty)")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_api = std::make_shared<ScriptedAuthAPI>();
        const AuthSession session = sessionExpiringIn(-10);
        store(session);
        AuthManager &auth = manager(session);
        QStringList reported;
        // The slot holds a reference to a list that ends with this pass, while the manager lives
        // on until the next manager() call. That is why the pass ends by cancelling all work.
        QObject::connect(&auth, &AuthManager::tokenRefreshFailed, [&](const QString &m) { reported << m; });
        m_api->refresh.push_back(c.failure);
        // Does not throw on a passing failure: it reports through the signal and arms a retry.
        runSync(auth.refreshAndReschedule());
        ASSERT_TRUE(auth.session());
        EXPECT_TRUE(storedSession());
        EXPECT_EQ(reported.size(), 1);
        // The token is already expired, so this timer cannot be the usual one ahead of expiry: it
        // is the retry.
        ASSERT_TRUE(auth.hasRefreshTimer());

        // The retry comes after the configured delay and succeeds once the service answers.
        answerRefresh(QStringLiteral("back-online"));
        // The retry falls due at exactly 60 seconds. Its answer was queued before the wait, so the
        // new token then has 3540 seconds left.
        m_clock.advance(std::chrono::seconds(60));
        ASSERT_TRUE(auth.session());
        EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("back-online"));
        auth.cancelAllAuthWork();
    }
}

TEST_F(AuthManagerRefreshTest, FailureWhileTheTokenIsStillValidKeepsTheSession)
{
    // With 120 seconds left the renewal is attempted and refused. The same refusal ten seconds
    // after expiry ends the session, as DefinitiveRejectionAfterExpiryEndsTheSession shows.
    AuthManager &auth = manager(sessionExpiringIn(120));
    m_api->refresh.push_back(failure<AuthTokens>(rejected));
    runSync(auth.refreshSessionIfNeeded());
    EXPECT_TRUE(auth.session());
    // A refusal will not pass by retrying; the session ends at the first renewal after expiry.
    EXPECT_FALSE(auth.hasRefreshTimer());
}

TEST_F(AuthManagerRefreshTest, SignOutDuringARenewalMakesItHarmless)
{
    const AuthSession session = sessionExpiringIn(-10);
    store(session);
    AuthManager &auth = manager(session);
    answerRefresh(QStringLiteral("late"));
    AsyncResult<void> gate;
    m_api->gates.insert(QStringLiteral("refreshTokens"), gate);
    Started<QString> waiting(auth.validServiceToken());
    // Sign-out completes while the renewal is still held at the gate, so it does not wait for it.
    runSync(auth.signOut());
    gate.setValue();
    drainEvents();
    ASSERT_TRUE(waiting.isDone());
    // The grant does arrive after the gate opens, but it belongs to a session that is gone. It is
    // neither published nor stored, and the waiting caller is cancelled.
    EXPECT_THROW(waiting.rethrow(), CancellationError);
    EXPECT_FALSE(auth.session());
    EXPECT_FALSE(storedSession());
}

TEST_F(AuthManagerRefreshTest, StoreFailureAfterPublishingReachesTheCaller)
{
    AuthManager &auth = manager(sessionExpiringIn(100));
    answerRefresh(QStringLiteral("published"));
    // Only writes fail. The new tokens are published in memory before they are stored, so the
    // caller gets the store's error while the session already holds them.
    m_keychain->setWriteFailure(KeychainAccessError::Kind::unavailable);
    EXPECT_ANY_THROW(runSync(auth.validServiceToken()));
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("published"));
}

// ---- The renewal cascade ----

TEST_F(AuthManagerRefreshTest, CascadeTakesTheFirstUsablePath)
{
    // Each case shapes the session's credentials and scripts the answers. It then names the exact
    // requests, in order and with their arguments, that the cascade may make.
    struct Case
    {
        const char *name;
        std::function<void(AuthSession &)> shape;
        std::function<void(ScriptedAuthAPI &)> script;
        QStringList calls;
        bool succeeds;
    };
    const auto grant = [](const char *access) { return value(AuthTokens{access, {}, {}, QDateTime::currentDateTimeUtc().addSecs(3600), {}, {}}); };
    const auto fresh = value(ClientTokenGrant{QStringLiteral("ct-fresh"), QDateTime::currentDateTimeUtc().addSecs(600)});
    const Case cases[] = {
        {"client token still valid for one second",
         [&](AuthSession &s) {
             // One second of validity is enough: an unexpired client token comes before the
             // refresh token, and its replacement is fetched with the access token it bought.
             s.tokens.clientToken = QStringLiteral("ct-old");
             s.tokens.clientTokenExpiresAt = in(1);
         },
         [&](ScriptedAuthAPI &api) {
             api.clientTokenGrant.push_back(grant("a1"));
             api.clientToken.push_back(fresh);
         },
         {"refreshWithClientToken(ct-old,user-1)", "fetchClientToken(a1)"}, true},
        {"client token without expiry is skipped",
         [&](AuthSession &s) { s.tokens.clientToken = QStringLiteral("ct-old"); },
         [&](ScriptedAuthAPI &api) {
             api.refresh.push_back(grant("a2"));
             api.clientToken.push_back(fresh);
         },
         {"refreshTokens(refresh-old)", "fetchClientToken(a2)"}, true},
        {"client-token grant fails, refresh token fails: no bootstrap",
         [&](AuthSession &s) {
             s.tokens.clientToken = QStringLiteral("ct-old");
             s.tokens.clientTokenExpiresAt = in(100);
             // An ID token is present as well, but it is not tried: the bootstrap is for a session
             // without a refresh token.
             s.tokens.idToken = QStringLiteral("id-old");
         },
         [&](ScriptedAuthAPI &api) {
             api.clientTokenGrant.push_back(failure<AuthTokens>(offline));
             api.refresh.push_back(failure<AuthTokens>(rejected));
         },
         {"refreshWithClientToken(ct-old,user-1)", "refreshTokens(refresh-old)"}, false},
        {"ID-token bootstrap drops its client token and fetches another",
         [&](AuthSession &s) {
             // With no refresh token the ID token buys a temporary client token, which buys the
             // access token. A last request then fetches the client token that is kept.
             s.tokens.refreshToken.reset();
             s.tokens.idToken = QStringLiteral("id-old");
         },
         [&](ScriptedAuthAPI &api) {
             api.clientToken.push_back(value(ClientTokenGrant{QStringLiteral("ct-boot"), QDateTime::currentDateTimeUtc()}));
             api.clientTokenGrant.push_back(grant("a3"));
             api.clientToken.push_back(fresh);
         },
         {"fetchClientToken(id-old)", "refreshWithClientToken(ct-boot,user-1)", "fetchClientToken(a3)"}, true},
        {"only an access token: exhausted without requests",
         [&](AuthSession &s) { s.tokens.refreshToken.reset(); }, [](ScriptedAuthAPI &) {}, {}, false},
        {"failed re-bootstrap does not fail the renewal",
         [](AuthSession &) {},
         [&](ScriptedAuthAPI &api) {
             // The access token is already won at this point. Failing to get a client token
             // afterwards costs only that token, not the renewal.
             api.refresh.push_back(grant("a4"));
             api.clientToken.push_back(failure<ClientTokenGrant>(offline));
         },
         {"refreshTokens(refresh-old)", "fetchClientToken(a4)"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client for each case, so the recorded calls start empty. It is replaced before
        // manager() builds the next one, whose factory then picks it up.
        m_api = std::make_shared<ScriptedAuthAPI>();
        AuthSession session = sessionExpiringIn(100);
        c.shape(session);
        AuthManager &auth = manager(session);
        c.script(*m_api);
        std::optional<AuthSession> renewed;
        std::exception_ptr error;
        try {
            renewed = runSync(auth.singleFlightRefresh(session, false));
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(m_api->calls, c.calls);
        EXPECT_EQ(renewed.has_value(), c.succeeds);
        if (renewed) {
            // Returned, published and stored session have to agree. The keychain carries over
            // between cases, but each successful one expects an access token of its own, so a
            // leftover item cannot pass.
            EXPECT_EQ(auth.session()->tokens.accessToken, renewed->tokens.accessToken);
            EXPECT_EQ(storedSession()->tokens.accessToken, renewed->tokens.accessToken);
            EXPECT_NE(renewed->tokens.clientToken, QStringLiteral("ct-boot"));
        } else {
            // A failed cascade leaves the published session untouched.
            EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("access-old"));
        }
        auth.cancelAllAuthWork();
    }
}

TEST_F(AuthManagerRefreshTest, ExhaustionIsARejectionOnlyWhenNothingFailedForAPassingReason)
{
    AuthSession session = sessionExpiringIn(-5);
    // Leaves only the ID-token bootstrap, so the one client-token request decides the outcome.
    session.tokens.refreshToken.reset();
    session.tokens.idToken = QStringLiteral("id-old");
    AuthManager &auth = manager(session);
    m_api->clientToken.push_back(failure<ClientTokenGrant>(offline));
    try {
        runSync(auth.singleFlightRefresh(session, false));
        ADD_FAILURE() << "bootstrap without a client token";
    } catch (const AuthError &error) {
        EXPECT_EQ(error.text(), QStringLiteral("Token refresh failed: All refresh mechanisms exhausted."));
        // Every path is used up, but the last one failed because the machine was offline, so the
        // error is not marked as a rejection and the account is not condemned.
        EXPECT_FALSE(error.isRejection());
    }
    // The same path now ends in a refusal. With the access token five seconds past expiry, the
    // session ends.
    m_api->clientToken.push_back(
        failure<ClientTokenGrant>(AuthError::clientTokenFailed(QStringLiteral("HTTP 401: (empty)")).asRejection(true)));
    runSync(auth.refreshSessionIfNeeded());
    EXPECT_FALSE(auth.session());
}

TEST_F(AuthManagerRefreshTest, ARefusedRefreshTokenAfterAnOfflineClientTokenGrantKeepsTheAccount)
{
    AuthSession session = sessionExpiringIn(-5);
    session.tokens.clientToken = QStringLiteral("ct-old");
    session.tokens.clientTokenExpiresAt = in(600);
    store(session);
    AuthManager &auth = manager(session);
    // Two paths fail in turn, the first offline and the second refused. One passing reason is
    // enough to keep the account, even though the access token has expired: the client token,
    // valid for another 600 seconds, may still work later.
    m_api->clientTokenGrant.push_back(failure<AuthTokens>(offline));
    m_api->refresh.push_back(failure<AuthTokens>(rejected));
    runSync(auth.refreshSessionIfNeeded());
    EXPECT_TRUE(auth.session());
    EXPECT_TRUE(storedSession());
}

// ---- The login service's "try later" ----

// The manager over the real login client, whose requests a scripted transport answers.
class TryLaterRenewalTest : public AuthManagerRefreshTest
{
protected:
    TryLaterRenewalTest() { useFreshTransport(); }
    // Replaces transport and login client together. Call it before manager(), so the new manager
    // gets a client over the new transport and requests() counts from zero.
    void useFreshTransport()
    {
        GFNAuthConfiguration configuration;
        configuration.loginServiceBaseURL = QUrl(QStringLiteral("https://login.example"));
        configuration.primaryClientID = QStringLiteral("primary");
        // A second client ID gives the client something else to try, so a request count of one
        // proves that it held back.
        configuration.secondaryClientID = QStringLiteral("secondary");
        m_transport = std::make_shared<FakeHTTPTransport>();
        // Shares the manager's virtual clock, so a Retry-After date is measured against the same
        // present as the retry timer.
        m_loginClient = std::make_shared<NVIDIAAuthAPI>(configuration, m_transport, m_clock.timeSource());
    }
    void answerRenewal(const QString &access)
    {
        // The grant carries a lifetime instead of a date, so unlike in answerRefresh the time of
        // queueing does not matter.
        m_transport->enqueue(200, jsonBytes({{"access_token", access}, {"expires_in", 3600}}));
        m_transport->enqueue(200, jsonBytes({{"client_token", "ct-new"}}));
    }
    [[nodiscard]] qsizetype requests() const { return m_transport->sent().size(); }

    std::shared_ptr<FakeHTTPTransport> m_transport;
};

TEST_F(TryLaterRenewalTest, KeepsTheCredentialAndRenewsWhenTheServiceAsks)
{
    struct Case
    {
        const char *name;
        int status;
        std::optional<QByteArray> retryAfter; // "@" and seconds: an HTTP date that far ahead
        qint64 wait; // seconds until the retry
    };
    // The 408 case has no header and falls back to the 60 seconds of a first retry. The others
    // wait as long as the header says, even when that is shorter, as with 30.
    const Case cases[] = {
        {"rate limit with Retry-After", 429, "120", 120},
        {"rate limit with an HTTP date", 429, "@300", 300},
        {"request time-out", 408, std::nullopt, 60},
        {"unavailable", 503, "30", 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useFreshTransport();
        const AuthSession session = sessionExpiringIn(-10);
        store(session);
        AuthManager &auth = manager(session);
        QList<QNetworkReply::RawHeaderPair> headers;
        // Writes the date in the C locale, so day and month names are English whatever the
        // system's language. "@300" becomes the virtual present plus 300 seconds.
        if (c.retryAfter && c.retryAfter->startsWith('@'))
            headers.append({"Retry-After", QLocale::c()
                                               .toString(in(c.retryAfter->mid(1).toLongLong()),
                                                         QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                               .toLatin1()});
        else if (c.retryAfter)
            headers.append({"Retry-After", *c.retryAfter});
        m_transport->enqueue(c.status, "", headers);
        runSync(auth.refreshAndReschedule());

        // Not a refusal: nobody is signed out, the credential stays, the other client ID is
        // left alone and a retry waits as long as the service asked.
        ASSERT_TRUE(auth.session());
        EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("access-old"));
        EXPECT_TRUE(storedSession());
        EXPECT_EQ(requests(), 1);
        ASSERT_EQ(m_clock.nextDeadline(), m_clock.now().addSecs(c.wait));

        answerRenewal(QStringLiteral("renewed"));
        // Stops one second short, then takes the last one. For a wait of 120 nothing is sent at
        // 119, and the renewal goes out at 120.
        m_clock.advance(std::chrono::seconds(c.wait - 1));
        EXPECT_EQ(requests(), 1) << "no request before the wait is over";
        m_clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(auth.session());
        EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("renewed"));
        ASSERT_TRUE(storedSession());
        EXPECT_EQ(storedSession()->tokens.accessToken, QStringLiteral("renewed"));
        auth.cancelAllAuthWork();
    }
}

TEST_F(TryLaterRenewalTest, RetriesFurtherApartEachTimeAndNotForever)
{
    const AuthSession session = sessionExpiringIn(-10);
    store(session);
    AuthManager &auth = manager(session);
    // Answers every request with 503, so no retry can succeed and only the manager's own limit
    // ends the series.
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(503, ""); });
    runSync(auth.refreshAndReschedule());

    QList<qint64> waits;
    // The bound of 20 keeps the test from hanging if the retries never stopped.
    for (int i = 0; i < 20 && m_clock.nextDeadline(); ++i) {
        const QDateTime before = m_clock.now();
        m_clock.advanceToNextDeadline();
        waits << before.secsTo(m_clock.now());
    }
    // The wait doubles from 60 seconds until the next step, 1920, would pass the cap of 1800. It
    // then stays there, and the series ends after ten retries.
    EXPECT_EQ(waits, (QList<qint64>{60, 120, 240, 480, 960, 1800, 1800, 1800, 1800, 1800}));
    EXPECT_FALSE(m_clock.nextDeadline()) << "the retries stop";
    // The first attempt and ten retries.
    EXPECT_EQ(requests(), 11);
    // Giving up on retries is not a sign-out: session and stored item wait for the next trigger.
    EXPECT_TRUE(auth.session());
    EXPECT_TRUE(storedSession());

    // The next trigger starts over, and its success ends the failures' count.
    m_transport->setFallback({});
    answerRenewal(QStringLiteral("renewed"));
    runSync(auth.refreshAndReschedule());
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("renewed"));
}

TEST_F(TryLaterRenewalTest, SigningOutCancelsTheWaitingRetry)
{
    const AuthSession session = sessionExpiringIn(-10);
    store(session);
    AuthManager &auth = manager(session);
    m_transport->enqueue(429, "", {{"Retry-After", "600"}});
    runSync(auth.refreshAndReschedule());
    ASSERT_TRUE(auth.hasRefreshTimer());

    runSync(auth.signOut());
    EXPECT_FALSE(auth.hasRefreshTimer());
    // An hour runs well past the 600 seconds asked for, so a retry that was still armed would show
    // as a second request.
    m_clock.advance(std::chrono::hours(1));
    EXPECT_EQ(requests(), 1);
    EXPECT_FALSE(auth.session());
}

// ---- Sign-out ----

TEST_F(AuthManagerRefreshTest, SignOutRemovesTheCredentialOrKeepsEverythingWhenTheStoreRefuses)
{
    const AuthSession session = sessionExpiringIn(3600);
    store(session);
    AuthManager &auth = manager(session);
    // Makes the keychain refuse, so the credential cannot be removed. Ending the session anyway
    // would leave an account behind that the next start brings back.
    m_keychain->setFailure(KeychainAccessError::Kind::unavailable);
    try {
        runSync(auth.signOut());
        ADD_FAILURE() << "sign-out with a refusing store";
    } catch (const AuthError &error) {
        EXPECT_EQ(error.text(), QStringLiteral("Secure account storage is unavailable."));
    }
    EXPECT_TRUE(auth.session());
    // A session that is kept needs its renewal timer. The mutation flag has to be cleared as well,
    // or validServiceToken would go on throwing CancellationError.
    EXPECT_TRUE(auth.hasRefreshTimer());
    EXPECT_FALSE(auth.isCredentialMutationInProgress());

    m_keychain->setFailure(std::nullopt);
    AsyncResult<void> gate;
    m_persistence->deleteGate = gate;
    Started<void> first(auth.signOut());
    // The second call finds a sign-out in progress and returns at once, without waiting for it or
    // deleting again.
    Started<void> second(auth.signOut());
    EXPECT_TRUE(second.isDone());
    EXPECT_FALSE(first.isDone());
    gate.setValue();
    drainEvents();
    ASSERT_TRUE(first.isDone());
    // Passes on an error the first sign-out may have ended with, which isDone alone would hide.
    first.rethrow();
    EXPECT_FALSE(auth.session());
    EXPECT_FALSE(storedSession());
    EXPECT_FALSE(auth.hasRefreshTimer() || auth.hasLoginClient());
}

TEST_F(AuthManagerRefreshTest, SignOutDuringADataResetDeletesNothingButClearsTheSession)
{
    const AuthSession session = sessionExpiringIn(3600);
    store(session);
    AuthManager &auth = manager(session);
    AsyncResult<void> gate;
    // Holds the deletion after sign-out has taken its generation and reset numbers, so that the
    // data reset below makes them stale.
    m_persistence->deleteGate = gate;
    Started<void> signingOut(auth.signOut());
    runSync(m_store->resetProviderData(CloudGamingProvider::riRodavNow));
    // Stale numbers must not remove this newer item. Once the gate opens the deletion does nothing
    // and raises no error, while the session in memory is cleared all the same.
    store(session); // written back meanwhile by someone with a newer right to it
    gate.setValue();
    drainEvents();
    ASSERT_TRUE(signingOut.isDone());
    signingOut.rethrow();
    EXPECT_FALSE(auth.session());
    EXPECT_TRUE(storedSession());
}

} // namespace
} // namespace veltrana::testing
