/*
 * Runs device-code sign-ins through AuthManager with scripted API answers, and checks the
 * published session, the stored item, the login phase and the background scheduler log. Answers
 * are queued per request and used from the front, so a test changes one step by replacing or
 * adding an entry. Gates stop a sign-in at a named request, which lets a test cancel or replace it
 * there. The credential generation ties these flows together: it rises when a sign-in is cancelled
 * or replaced, and persistSession() refuses work that carries a different one.
 */
#include "VeltranaPhone/gfn/auth/AuthError.h"

#include "tests/gfn/auth/AuthManagerFixture.h"


namespace veltrana::testing {
namespace {

// The device code is derived from the user code, so the call log shows which flow is being polled:
// "CODE1" appears there as pollDeviceFlow(device-CODE1).
DeviceFlowResponse flow(const QString &code)
{
    DeviceFlowResponse response;
    response.userCode = code;
    response.deviceCode = QStringLiteral("device-") + code;
    response.verificationUri = QStringLiteral("https://nvidia.example/https://activate");
    response.verificationUriComplete = QStringLiteral("https://nvidia.example/activate?code=") + code;
    response.expiresIn = 600;
    response.interval = 5;
    return response;
}

AuthUser user(const QString &id)
{
    AuthUser result;
    result.userId = id;
    result.displayName = QStringLiteral("Name");
    return result;
}

class AuthManagerSignInTest : public AuthManagerFixture
{
protected:
    // Discovery, one code, tokens, the user, and the three client-token steps all answered.
    void scriptSuccessfulSignIn(bool grantKeepsTokens = false)
    {
        // The entries follow the order in which a sign-in asks for them. Answers that a failed or
        // cancelled sign-in did not reach stay in the queues.
        m_api->discover.push_back(value(QList<LoginProvider>{LoginProvider{
            QStringLiteral("idp-x"), QStringLiteral("X"), QStringLiteral("X"), QStringLiteral("https://x/"), 0}}));
        m_api->deviceFlow.push_back(value(flow(QStringLiteral("CODE1"))));
        // The device tokens and the granted tokens differ in name and lifetime, 3600 against 7200
        // seconds, so a test can tell which set ended up in the session.
        AuthTokens device = tokens(QStringLiteral("device-access"), in(3600));
        device.refreshToken = QStringLiteral("device-refresh");
        device.idToken = QStringLiteral("device-id");
        m_api->poll.push_back(value(device));
        m_api->userInfo.push_back(value(user(QStringLiteral("u1"))));
        // Two client tokens are queued: ct1 answers the fetch made with the device access token
        // and pays for the grant, and ct2 answers the fetch made with the granted access token.
        m_api->clientToken.push_back(value(ClientTokenGrant{QStringLiteral("ct1"), in(100)}));
        AuthTokens granted = tokens(QStringLiteral("granted-access"), in(7200));
        // With grantKeepsTokens set, the grant brings neither a refresh token nor an id token, and
        // the session has to keep those of the device flow.
        if (!grantKeepsTokens) {
            granted.refreshToken = QStringLiteral("granted-refresh");
            granted.idToken = QStringLiteral("granted-id");
        }
        m_api->clientTokenGrant.push_back(value(granted));
        m_api->clientToken.push_back(value(ClientTokenGrant{QStringLiteral("ct2"), in(200)}));
    }
};

TEST_F(AuthManagerSignInTest, AfterConstructionNothingRunsAndOneClientIsBuiltOnDemand)
{
    AuthManager &auth = manager();
    EXPECT_FALSE(auth.session());
    EXPECT_EQ(auth.loginPhase(), LoginPhase::idle());
    EXPECT_EQ(auth.startupPhase(), AuthStartupPhase::pending);
    EXPECT_EQ(auth.credentialGeneration(), 0u);
    EXPECT_EQ(auth.refreshTaskGeneration(), 0u);
    EXPECT_FALSE(auth.hasLoginClient() || auth.isLoginRunning() || auth.hasActiveRefresh() || auth.hasRefreshTimer());
    // Both calls must give the same client. The first builds it and the second reuses it, hence
    // the single build counted below.
    EXPECT_EQ(auth.currentAPI(), auth.currentAPI());
    EXPECT_EQ(m_apisBuilt, 1);
    // Clearing the session also drops the client that was built on demand; an injected client
    // stays, as the next test shows.
    auth.clearLocalSession();
    EXPECT_FALSE(auth.hasLoginClient());
}

TEST_F(AuthManagerSignInTest, AnInjectedClientSurvivesEveryReset)
{
    // The second argument injects m_api as the client. The build count of 0 at the end proves that
    // none of the resets made the manager build its own.
    AuthManager &auth = manager(sessionExpiringIn(3600), true);
    auth.cancelAllAuthWork();
    runSync(auth.signOut());
    auth.clearLocalSession();
    EXPECT_EQ(auth.currentAPI(), m_api);
    EXPECT_EQ(m_apisBuilt, 0);
}

TEST_F(AuthManagerSignInTest, LoginPhaseNotifiesOnlyOnRealChange)
{
    AuthManager &auth = manager();
    int notifications = 0;
    QObject::connect(&auth, &AuthManager::loginPhaseChanged, [&] { ++notifications; });
    m_api->deviceFlow.push_back(value(flow(QStringLiteral("A"))));
    // Polling waits on a gate that is not opened, so the sign-in rests at the code display until
    // it is cancelled.
    m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>());
    auto login = auth.startLogin(LoginProvider{});
    EXPECT_EQ(auth.loginPhase().kind, LoginPhase::Kind::showingPIN);
    EXPECT_EQ(notifications, 1); // idle → idle is no change
    auth.cancelLogin();
    EXPECT_EQ(notifications, 2);
}

TEST_F(AuthManagerSignInTest, SignInPublishesStoresAndArmsTheTriggers)
{
    AuthManager &auth = manager();
    scriptSuccessfulSignIn();
    QList<LoginPhase> phases;
    QObject::connect(&auth, &AuthManager::loginPhaseChanged, [&] { phases << auth.loginPhase(); });
    runSync(finished(auth.startLogin()));

    ASSERT_TRUE(auth.session());
    const AuthSession &session = *auth.session();
    EXPECT_EQ(session.provider.code, QStringLiteral("X"));
    EXPECT_EQ(session.tokens.accessToken, QStringLiteral("granted-access"));
    EXPECT_EQ(session.tokens.refreshToken, QStringLiteral("granted-refresh"));
    EXPECT_EQ(session.tokens.clientToken, QStringLiteral("ct2"));
    // The expiry must come from ct2, at 200 seconds, and not from ct1, at 100: token and expiry
    // are replaced together.
    EXPECT_EQ(session.tokens.clientTokenExpiresAt, in(200));
    // Pins the order and the credential used at each step. The device access token serves the user
    // lookup and the first client token, ct1 and the user id buy the granted tokens, and the
    // granted access token fetches the client token that is kept.
    EXPECT_EQ(m_api->calls, (QStringList{"discoverProviders()", "startDeviceFlow(idp-x)", "pollDeviceFlow(device-CODE1)",
                                         "fetchUserInfo(device-access)", "fetchClientToken(device-access)",
                                         "refreshWithClientToken(ct1,u1)", "fetchClientToken(granted-access)"}));
    // A hard assertion, because the checks below index into the list.
    ASSERT_GE(phases.size(), 2);
    EXPECT_EQ(phases[0], LoginPhase::showingPIN(QStringLiteral("CODE1"), QStringLiteral("nvidia.example/activate"),
                                                QStringLiteral("https://nvidia.example/activate?code=CODE1")));
    EXPECT_EQ(phases[1], LoginPhase::exchangingTokens());
    EXPECT_EQ(auth.loginPhase(), LoginPhase::idle());
    EXPECT_FALSE(auth.isLoginRunning());

    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->tokens.accessToken, QStringLiteral("granted-access"));
    EXPECT_TRUE(auth.hasRefreshTimer());
    EXPECT_EQ(m_schedulerLog, (QStringList{"submit com.brenhallow.Veltrana.tokenRefresh"}));
    // The background run is asked for 300 seconds before the access token expires: 7200 - 300 =
    // 6900 seconds from now.
    EXPECT_EQ(m_submittedDates.value(0), in(7200 - 300));
}

// No secure store on this desktop: the sign-in keeps its session for the run, fails as the store
// refused, and the manager says the session is kept for this run only; nothing is stored. A
// later save that succeeds, or the end of the session, clears it.
TEST_F(AuthManagerSignInTest, ASignInTheSecureStoreRefusesIsKeptForThisRunOnly)
{
    AuthManager &auth = manager();
    // Reads still work and only writes fail, so storedSession() below can show that nothing was
    // saved.
    m_keychain->setWriteFailure(KeychainAccessError::Kind::unavailable);
    scriptSuccessfulSignIn();
    int changes = 0;
    QObject::connect(&auth, &AuthManager::credentialKeptChanged, [&] { ++changes; });
    runSync(finished(auth.startLogin()));

    ASSERT_TRUE(auth.session());
    // The phase is failed although a session exists. Code that takes a failed phase to mean signed
    // out would be wrong here.
    EXPECT_EQ(auth.loginPhase().kind, LoginPhase::Kind::failed);
    EXPECT_TRUE(auth.isSessionKeptForThisRunOnly());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(storedSession());

    m_keychain->setWriteFailure(std::nullopt);
    // Saves the same session again under the current generation. A successful write is enough to
    // clear the flag, with no new sign-in.
    runSync(auth.persistSession(*auth.session(), auth.credentialGeneration()));
    EXPECT_FALSE(auth.isSessionKeptForThisRunOnly());
    EXPECT_TRUE(storedSession());

    m_keychain->setWriteFailure(KeychainAccessError::Kind::unavailable);
    EXPECT_ANY_THROW(runSync(auth.persistSession(*auth.session(), auth.credentialGeneration())));
    EXPECT_TRUE(auth.isSessionKeptForThisRunOnly());
    // Writes are still failing at this point, so it is the end of the session that clears the
    // flag, not a save.
    runSync(auth.signOut());
    EXPECT_FALSE(auth.isSessionKeptForThisRunOnly());
    // The four changes are set by the sign-in, cleared by the save, set by the refused save and
    // cleared by the sign-out.
    EXPECT_EQ(changes, 4);
}

TEST_F(AuthManagerSignInTest, TokenSetFollowsWhichClientTokenStepsSucceeded)
{
    struct Case
    {
        const char *name;
        int failAt; // 0: first fetch fails, 1: grant fails, 2: second fetch fails, 3: none
        QString access;
        std::optional<QString> clientToken;
        std::optional<QString> refreshToken;
    };
    // If the first fetch or the grant fails, the device access token stays in use, and in the
    // second case ct1 stays with it. If the second fetch fails, the granted access token is kept
    // without a client token: ct1 is not carried over.
    const Case cases[] = {
        {"first fetch fails", 0, "device-access", std::nullopt, "device-refresh"},
        {"grant fails", 1, "device-access", "ct1", "device-refresh"},
        {"second fetch fails", 2, "granted-access", std::nullopt, "device-refresh"},
        {"all succeed, grant without refresh or id token", 3, "granted-access", "ct2", "device-refresh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh API for each case drops the answers the one before left unread. When the first
        // fetch fails, for example, the grant and ct2 are still queued.
        m_api = std::make_shared<ScriptedAuthAPI>();
        AuthManager &auth = manager();
        scriptSuccessfulSignIn(true);
        const auto error = NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError);
        if (c.failAt == 0) {
            // The front entry is ct1, the first of the two client tokens; the back entry, replaced
            // further down, is ct2.
            m_api->clientToken.front() = failure<ClientTokenGrant>(error);
        } else if (c.failAt == 1) {
            m_api->clientTokenGrant.front() = failure<AuthTokens>(error);
        } else if (c.failAt == 2) {
            m_api->clientToken.back() = failure<ClientTokenGrant>(error);
        }
        runSync(finished(auth.startLogin()));
        ASSERT_TRUE(auth.session());
        EXPECT_EQ(auth.session()->tokens.accessToken, c.access);
        EXPECT_EQ(auth.session()->tokens.clientToken, c.clientToken);
        EXPECT_EQ(auth.session()->tokens.refreshToken, c.refreshToken);
        EXPECT_EQ(auth.session()->tokens.idToken, QStringLiteral("device-id"));
        // A failure in the client-token steps does not fail the sign-in: it ends idle, with a
        // session that is stored as well.
        EXPECT_EQ(auth.loginPhase(), LoginPhase::idle());
        ASSERT_TRUE(storedSession());
        EXPECT_EQ(storedSession()->tokens.accessToken, c.access);
    }
}

TEST_F(AuthManagerSignInTest, ExpiredCodesAreReplacedUntilTheUserConfirms)
{
    AuthManager &auth = manager();
    scriptSuccessfulSignIn();
    m_api->discover.front() = failure<QList<LoginProvider>>(AuthError::requestFailed("Provider discovery", 500, "x"));
    // Added to the front in reverse, so the codes are handed out as OLD1, OLD2, CODE1. The two
    // expired poll answers likewise come before the one with tokens.
    m_api->deviceFlow.push_front(value(flow(QStringLiteral("OLD2"))));
    m_api->deviceFlow.push_front(value(flow(QStringLiteral("OLD1"))));
    m_api->poll.push_front(failure<AuthTokens>(AuthError::deviceFlowExpired()));
    m_api->poll.push_front(failure<AuthTokens>(AuthError::deviceFlowExpired()));
    QStringList shownCodes;
    // The phase also changes to exchanging and idle, so only the changes that show a code are
    // collected.
    QObject::connect(&auth, &AuthManager::loginPhaseChanged, [&] {
        if (auth.loginPhase().kind == LoginPhase::Kind::showingPIN)
            shownCodes << auth.loginPhase().code;
    });
    runSync(finished(auth.startLogin()));
    EXPECT_EQ(shownCodes, (QStringList{"OLD1", "OLD2", "CODE1"}));
    ASSERT_TRUE(auth.session());
    // Discovery failed: the built-in provider signs in.
    EXPECT_EQ(auth.session()->provider.idpId, QStringLiteral("nvidia-idp"));
    // One device flow for each code: two that expired and the one that was confirmed.
    EXPECT_EQ(m_api->count("startDeviceFlow"), 3);
}

TEST_F(AuthManagerSignInTest, DeniedOrFailedSignInShowsTheErrorAndKeepsTheSession)
{
    const AuthSession prior = sessionExpiringIn(3600);
    AuthManager &auth = manager(prior);
    m_api->deviceFlow.push_back(value(flow(QStringLiteral("C"))));
    m_api->poll.push_back(failure<AuthTokens>(AuthError::deviceFlowDenied()));
    // The provider is passed in, so no discovery answer is scripted.
    runSync(finished(auth.startLogin(prior.provider)));
    EXPECT_EQ(auth.loginPhase(), LoginPhase::failed(QStringLiteral("Login was denied.")));
    ASSERT_TRUE(auth.session());
    // The failed attempt must leave the earlier session as it was, so the user stays signed in.
    EXPECT_EQ(auth.session()->tokens.accessToken, prior.tokens.accessToken);
    EXPECT_FALSE(auth.isLoginRunning());

    // A transport failure shows the transport's own text.
    m_api->deviceFlow.push_back(failure<DeviceFlowResponse>(NetworkError(NetworkError::Kind::cannotFindHost,
                                                                         QNetworkReply::HostNotFoundError)));
    runSync(finished(auth.startLogin(prior.provider)));
    EXPECT_EQ(auth.loginPhase().kind, LoginPhase::Kind::failed);
    EXPECT_FALSE(auth.loginPhase().message.isEmpty());

    // Dismissing the error is a cancel without a sign-in: no generation change.
    const quint64 generation = auth.credentialGeneration();
    auth.cancelLogin();
    EXPECT_EQ(auth.loginPhase(), LoginPhase::idle());
    EXPECT_EQ(auth.credentialGeneration(), generation);
}

TEST_F(AuthManagerSignInTest, CancelRestoresThePriorSessionInMemoryAndInTheStore)
{
    const AuthSession prior = sessionExpiringIn(3600);
    store(prior);
    AuthManager &auth = manager(prior);
    scriptSuccessfulSignIn();
    AsyncResult<void> gate;
    // Stops the sign-in after its tokens have arrived but before a session is published, a point
    // where cancelling has real work to undo.
    m_api->gates.insert(QStringLiteral("fetchUserInfo"), gate);
    auto login = auth.startLogin();
    ASSERT_TRUE(auth.isLoginRunning());
    const quint64 generation = auth.credentialGeneration();

    auth.cancelLogin();
    drainEvents();
    // Cancelling a running sign-in raises the generation by one, which makes stale whatever that
    // sign-in might still try to save.
    EXPECT_EQ(auth.credentialGeneration(), generation + 1);
    EXPECT_EQ(auth.loginPhase(), LoginPhase::idle());
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->tokens.accessToken, prior.tokens.accessToken);
    // The refresh timer has to run again for the restored session, or its token would expire
    // without a renewal.
    EXPECT_TRUE(auth.hasRefreshTimer());
    // The task finishes although its gate is never opened, so it is the cancellation that ends the
    // wait.
    EXPECT_TRUE(login.isDone());
    EXPECT_FALSE(auth.isLoginRunning());
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->tokens.accessToken, prior.tokens.accessToken);
}

TEST_F(AuthManagerSignInTest, CancelOfASignInStartedSignedOutRemovesWhatItStored)
{
    AuthManager &auth = manager();
    scriptSuccessfulSignIn();
    runSync(finished(auth.startLogin()));
    ASSERT_TRUE(storedSession());

    // Signed out locally, the item is still stored; a sign-in started now has no prior session,
    // so cancelling it removes the stored credential rather than leave one nobody shows.
    auth.clearLocalSession();
    scriptSuccessfulSignIn();
    m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>());
    auto login = auth.startLogin();
    // Emptied so that the comparison below sees just what the cancel does, without the submit made
    // by the first sign-in.
    m_schedulerLog.clear();
    auth.cancelLogin();
    drainEvents();
    EXPECT_FALSE(auth.session());
    EXPECT_FALSE(storedSession());
    EXPECT_FALSE(auth.hasLoginClient());
    EXPECT_EQ(m_schedulerLog, (QStringList{"cancel com.brenhallow.Veltrana.tokenRefresh"}));
}

TEST_F(AuthManagerSignInTest, NewSignInReplacesTheRunningOneAndMutationBlocksIt)
{
    const AuthSession prior = sessionExpiringIn(3600);
    AuthManager &auth = manager(prior);
    m_api->deviceFlow.push_back(value(flow(QStringLiteral("A"))));
    m_api->deviceFlow.push_back(value(flow(QStringLiteral("B"))));
    // Both sign-ins would wait at polling; the first gets there with code A before the second call
    // replaces it.
    m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>());
    auto first = auth.startLogin(prior.provider);
    const quint64 firstGeneration = auth.credentialGeneration();
    auto second = auth.startLogin(prior.provider);
    drainEvents();
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(second.isDone());
    // Replacing a running sign-in raises the generation by two, where a plain cancel raises it by
    // one.
    EXPECT_EQ(auth.credentialGeneration(), firstGeneration + 2);
    EXPECT_EQ(auth.loginPhase().code, QStringLiteral("B"));
    auth.cancelLogin();
    ASSERT_TRUE(auth.session());
    // The session restored is the one from before both sign-ins. The second must not take the
    // interrupted state of the first as its prior session.
    EXPECT_EQ(auth.session()->tokens.accessToken, prior.tokens.accessToken);

    auth.setCredentialMutationInProgress(true);
    const quint64 before = auth.credentialGeneration();
    auto blocked = auth.startLogin();
    // While a credential mutation is in progress, startLogin() returns a task that is already done
    // and leaves generation and login state alone.
    EXPECT_TRUE(blocked.isDone());
    EXPECT_EQ(auth.credentialGeneration(), before);
    EXPECT_FALSE(auth.isLoginRunning());
}

TEST_F(AuthManagerSignInTest, PersistSessionRefusesStaleWork)
{
    AuthManager &auth = manager();
    const AuthSession session = sessionExpiringIn(3600);
    // A generation that differs from the current one is refused with CancellationError before
    // anything is written.
    EXPECT_THROW(runSync(auth.persistSession(session, auth.credentialGeneration() + 1)), CancellationError);
    auth.setCredentialMutationInProgress(true);
    // Here the generation is right, and the mutation in progress is the sole reason for the
    // refusal.
    EXPECT_THROW(runSync(auth.persistSession(session, auth.credentialGeneration())), CancellationError);
    auth.setCredentialMutationInProgress(false);
    EXPECT_FALSE(storedSession());

    // The store has recorded a newer credential generation: the write is dropped silently.
    runSync(m_store->deleteAuthSession(5, m_store->authCredentialResetGeneration()));
    EXPECT_NO_THROW(runSync(auth.persistSession(session, auth.credentialGeneration())));
    EXPECT_FALSE(storedSession());
}

} // namespace
} // namespace veltrana::testing
