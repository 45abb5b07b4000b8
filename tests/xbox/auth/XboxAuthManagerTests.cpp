/*
 * Drives the Xbox account manager through restore, refresh, scheduling, deactivation and data
 * reset, with scripted doubles for OAuth, authorisation, keychain and clock. A typical test puts a
 * session in the store or hands it over as an initial part, builds the manager, queues the answers
 * the doubles will give, runs a refresh and then compares the manager's state with what the store
 * and the doubles recorded. Answers and gates have to be in place before the refresh that meets
 * them starts. A gate holds a call open until its value is set, which lets a test act in the
 * middle of an operation. Scheduled work is checked through the recorded sleeps and released by
 * advancing the clock and settling.
 */
#include "tests/xbox/auth/XboxAuthManagerFixture.h"

#include "tests/support/FakeHTTPTransport.h"


namespace veltrana::xbox::testing {
namespace {

using Phase = XboxAuthStartupPhase;
using StateKind = XboxSignInState::Kind;
using namespace std::chrono_literals;

// Builds the whole expected state from a failure kind, so a test can compare with one equality.
// Tests whose failure carries a Microsoft error check the kind and the error separately instead.
XboxSignInState failedWith(XboxSignInFailure::Kind kind)
{
    return XboxSignInState::failed(XboxSignInFailure(kind));
}

// The first restore moves the phase from pending through restoringSession to ready, hence two
// change signals. The padded scope in the stored session also shows that the catalog identifier is
// handed out trimmed.
TEST_F(XboxAuthManagerTest, RestoreLoadsTheStoredAccountOnceAndReachesReady)
{
    storeSession(storedSession(QStringLiteral("  xbox-activity-stored ")));
    makeManager();
    EXPECT_EQ(m_manager->startupPhase(), Phase::pending);
    int phases = 0;
    QObject::connect(m_manager.get(), &XboxAuthManager::startupPhaseChanged, [&] { ++phases; });
    run(m_manager->restorePersistedSession());
    EXPECT_EQ(m_manager->startupPhase(), Phase::ready);
    EXPECT_EQ(phases, 2);
    ASSERT_TRUE(m_manager->session());
    EXPECT_EQ(m_manager->session()->token.refreshToken, QStringLiteral("refresh-0"));
    EXPECT_EQ(m_manager->catalogAccountScopeIdentifier(), QStringLiteral("xbox-activity-stored"));
    // Restoring neither renews nor authorises.
    EXPECT_EQ(m_oauth->calls, 0);
    EXPECT_EQ(m_manager->authorizedAccount(), std::nullopt);
    EXPECT_EQ(m_manager->signInState(), XboxSignInState::idle());

    // The item is overwritten with bytes that do not decode. A second restore that read it would
    // lose the session, so the unchanged session and signal count show that a manager already in
    // the ready phase does not load again.
    m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"), "changed");
    run(m_manager->restorePersistedSession());
    EXPECT_EQ(phases, 2);
    EXPECT_TRUE(m_manager->session());
}

// Separates two outcomes that both end without a session: an item that was read but does not match
// this client, scope set or schema is deleted, while an item that could not be read stays.
// Confusing them would either lose an account over a temporary keychain error or keep a useless
// credential.
TEST_F(XboxAuthManagerTest, RestoreDeletesOnlyWhatCannotBeOurCredential)
{
    const auto configuration = MicrosoftDeviceCodeOAuthConfiguration::production();
    // Makes a well-formed credential that differs from the production configuration just in the
    // arguments given, so a deletion can be put down to that one difference.
    const auto credential = [&](QString client, QStringList scopes, int schema = 1) {
        return QJsonDocument(XboxRefreshTokenCredential{schema, configuration.tenant(), client, scopes,
                                                        QStringLiteral("r"), std::nullopt}
                                 .toJson())
            .toJson();
    };
    // Scopes are compared as a set. With scopes a, b, c this list becomes c, b, a, c, which has
    // another order, another length and a duplicate, and must still be accepted.
    QStringList reordered = configuration.scopes();
    std::reverse(reordered.begin(), reordered.end());
    reordered << reordered.first();
    struct Case
    {
        const char *name;
        std::optional<QByteArray> item;
        std::optional<KeychainAccessError::Kind> keychainFailure;
        bool restored;
        // Whether the item is still in the keychain after the restore. It is independent of
        // restored: the two keychain failures give no session and yet keep the item.
        bool kept;
    };
    const std::vector<Case> cases{
        {"scopes in another order and repeated", credential(configuration.clientID(), reordered), {}, true, true},
        {"another client", credential(QStringLiteral("other-client"), configuration.scopes()), {}, false, false},
        {"another scope set", credential(configuration.clientID(), {QStringLiteral("openid")}), {}, false, false},
        {"schema 2", credential(configuration.clientID(), configuration.scopes(), 2), {}, false, false},
        {"not JSON", QByteArray("garbage"), {}, false, false},
        {"nothing stored", std::nullopt, {}, false, false},
        // A locked or unreachable secure store keeps the item for the next launch.
        {"secure store unavailable", credential(configuration.clientID(), configuration.scopes()),
         KeychainAccessError::Kind::unavailable, false, true},
        {"secure store refused", credential(configuration.clientID(), configuration.scopes()),
         KeychainAccessError::Kind::accessDenied, false, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Cases that keep their item would otherwise leave it for the next one, and "nothing
        // stored" must begin with an empty entry.
        m_keychain->remove(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"));
        if (testCase.item)
            m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"), *testCase.item);
        // The failure is set after the item has been placed and lifted again before the item is
        // inspected, so it covers the restore and not the test's own access to the keychain.
        m_keychain->setFailure(testCase.keychainFailure);
        rebuildStore();
        makeManager();
        run(m_manager->restorePersistedSession());
        m_keychain->setFailure(std::nullopt);
        EXPECT_EQ(m_manager->startupPhase(), Phase::ready);
        EXPECT_EQ(m_manager->session().has_value(), testCase.restored);
        const auto item = m_keychain->item(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"));
        EXPECT_EQ(item.has_value(), testCase.kept);
    }

    // Without a Microsoft configuration nothing is read at all.
    storeSession(storedSession());
    auto unconfigured = parts();
    unconfigured.configuration.reset();
    m_keychain->setFailure(KeychainAccessError::Kind::failed);
    makeManager(std::move(unconfigured));
    run(m_manager->restorePersistedSession());
    m_keychain->setFailure(std::nullopt);
    EXPECT_EQ(m_manager->startupPhase(), Phase::ready);
    EXPECT_FALSE(m_manager->session());
}

// Follows one account from the first refresh after a restore to the scheduled one. The stored
// credential holds a refresh token but no access token, so the first refresh has to renew before
// it can authorise.
TEST_F(XboxAuthManagerTest, RefreshRenewsAuthorizesBindsTheScopeAndSchedulesTheNext)
{
    storeSession(storedSession());
    makeManager();
    run(m_manager->restorePersistedSession());
    answerRenewal(QStringLiteral("access-1"));
    answerAuthorization(QStringLiteral("AUTH-1"), 3600);
    int signedIn = 0;
    QObject::connect(m_manager.get(), &XboxAuthManager::authorizedAccountChanged, [&] { ++signedIn; });
    run(m_manager->refreshAuthorizedAccount());

    EXPECT_EQ(m_oauth->calls, 1);
    EXPECT_EQ(m_authorizer->tokens, QStringList{QStringLiteral("access-1")});
    EXPECT_EQ(m_manager->signInState(), XboxSignInState::of(StateKind::authorized));
    EXPECT_TRUE(m_manager->isSignedIn());
    EXPECT_EQ(signedIn, 1);
    // The session had no scope: it takes the account's and keeps it in the store.
    EXPECT_EQ(m_manager->session()->activityScopeIdentifier, QStringLiteral("xbox-activity-computed"));
    EXPECT_EQ(m_manager->catalogAccountScopeIdentifier(), QStringLiteral("xbox-activity-computed"));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->refreshToken, QStringLiteral("refresh-1"));
    EXPECT_EQ(stored()->activityScopeIdentifier, QStringLiteral("xbox-activity-computed"));
    EXPECT_TRUE(m_catalog->removed.isEmpty());

    // An hour's account is refreshed 300 s before it expires, forced, renewing the token that
    // by then has less than 600 s left.
    ASSERT_TRUE(m_manager->hasScheduledRefresh());
    // The account lives 3600 s and the lead is 300 s, so the requested sleep is 3600 - 300 = 3300
    // s. The same sum applies again after the second authorisation below.
    EXPECT_EQ(m_sleeps.last(), 3300s);
    answerRenewal(QStringLiteral("access-2"));
    answerAuthorization(QStringLiteral("AUTH-2"), 3600);
    // Taken before the clock moves, because the scheduled refresh runs during settle and its
    // writes are counted against this number.
    const int writes = m_keychain->writeCount();
    m_clock.advance(3300s);
    settle();
    EXPECT_EQ(m_manager->authorizedAccount()->authorizationIdentifier, QStringLiteral("AUTH-2"));
    EXPECT_EQ(m_authorizer->tokens.last(), QStringLiteral("access-2"));
    EXPECT_EQ(m_keychain->writeCount(), writes + 1); // the renewal; the scope is bound already
    EXPECT_EQ(m_sleeps.last(), 3300s);

    // An unforced refresh of a valid account only re-arms the schedule.
    run(m_manager->refreshAuthorizedAccount());
    // The two calls are those for AUTH-1 and AUTH-2; the unforced refresh added none.
    EXPECT_EQ(m_authorizer->calls, 2);
}

// Pins the renewal threshold from both sides: a token with exactly 600 s left is used as it is,
// one with 599 s left is renewed first. The second half covers tokens that cannot be renewed.
TEST_F(XboxAuthManagerTest, TheTokenIsRenewedOnlyWithLessThanTenMinutesLeft)
{
    for (const qint64 left : {600, 599}) {
        SCOPED_TRACE(left);
        auto given = parts();
        XboxAuthSession session = storedSession(QStringLiteral("xbox-activity-computed"));
        session.token = renewedToken(QStringLiteral("current"), left);
        // A manager given an initial session is ready from construction, so these cases skip the
        // keychain load and can set the token's remaining life exactly, which a restored
        // credential does not carry.
        given.initialSession = session;
        // The OAuth double outlives the manager of the previous round, so its counter has to start
        // from zero for the check of 0 or 1 calls to hold.
        m_oauth->calls = 0;
        makeManager(std::move(given));
        EXPECT_EQ(m_manager->startupPhase(), Phase::ready);
        if (left < 600)
            answerRenewal(QStringLiteral("renewed"));
        answerAuthorization(QStringLiteral("AUTH"));
        run(m_manager->refreshAuthorizedAccount());
        EXPECT_EQ(m_oauth->calls, left < 600 ? 1 : 0);
        EXPECT_EQ(m_authorizer->tokens.last(), left < 600 ? QStringLiteral("renewed") : QStringLiteral("current"));
    }

    // Without a refresh token an unexpired token is used as it is, an expired one ends the account.
    auto given = parts();
    XboxAuthSession session = storedSession();
    // 100 s is below the renewal threshold, but with no refresh token there is nothing to renew
    // with, so the token goes to the authoriser unchanged.
    session.token = renewedToken(QStringLiteral("no-refresh"), 100, std::nullopt);
    given.initialSession = session;
    makeManager(std::move(given));
    answerAuthorization(QStringLiteral("AUTH"), 3600);
    run(m_manager->refreshAuthorizedAccount());
    EXPECT_EQ(m_authorizer->tokens.last(), QStringLiteral("no-refresh"));
    // 200 s take the token past its 100 s life while the account, good for 3600 s, still has 3400
    // s. The refresh must therefore be forced; an unforced one would find a valid account and stop
    // at re-arming the schedule.
    m_clock.advance(200s);
    run(m_manager->refreshAuthorizedAccount(true));
    EXPECT_EQ(m_manager->signInState(), failedWith(XboxSignInFailure::Kind::xboxCloudAuthorizationFailed));
    EXPECT_TRUE(m_manager->isSignedIn()); // a failed forced refresh keeps the account it had
}

// An invalid_grant answer to a renewal is final: session, authorised account, stored credential,
// catalog data of the scope and the schedule all go together, while the failure stays visible in
// the sign-in state.
TEST_F(XboxAuthManagerTest, ARevokedRefreshTokenClearsEverything)
{
    storeSession(storedSession(QStringLiteral("xbox-activity-stored")));
    makeManager();
    run(m_manager->restorePersistedSession());
    // The mixed case is deliberate input: the code is recognised as a revocation regardless of
    // case, yet the message shows it as the server spelled it.
    failRenewal(MicrosoftDeviceCodeOAuthError::server(400, QStringLiteral("Invalid_Grant")));
    run(m_manager->refreshAuthorizedAccount());

    EXPECT_EQ(m_manager->session(), std::nullopt);
    EXPECT_EQ(m_manager->authorizedAccount(), std::nullopt);
    EXPECT_EQ(m_manager->catalogAccountScopeIdentifier(), std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(m_catalog->removed, QStringList{QStringLiteral("xbox-activity-stored")});
    EXPECT_EQ(m_lifecycle->discards, 1);
    EXPECT_FALSE(m_manager->hasScheduledRefresh());
    EXPECT_EQ(m_manager->signInState().kind, StateKind::failed);
    EXPECT_EQ(m_manager->signInState().failure->text(),
              QStringLiteral("Microsoft OAuth request failed with Invalid_Grant (HTTP 400)."));
}

TEST_F(XboxAuthManagerTest, AClearingWhoseDeleteFailsSaysSoAndEndsTheClearing)
{
    storeSession(storedSession());
    makeManager();
    run(m_manager->restorePersistedSession());
    failRenewal(MicrosoftDeviceCodeOAuthError::server(400, QStringLiteral("invalid_grant")));
    // The gate parks the refresh inside the renewal. The keychain can then be made to fail in
    // between, so that the delete following the revocation is what meets the failure.
    m_oauth->gate = AsyncResult<void>();
    veltrana::testing::Started<void> refreshing(m_manager->refreshAuthorizedAccount());
    settle();
    m_keychain->setFailure(KeychainAccessError::Kind::unavailable);
    m_oauth->gate->setValue();
    settle();
    ASSERT_TRUE(refreshing.isDone());
    m_keychain->setFailure(std::nullopt);
    // The storage failure takes the place of the Microsoft error that started the clearing, since
    // the credential may still be in the keychain and the user has to learn that.
    EXPECT_EQ(m_manager->signInState(), failedWith(XboxSignInFailure::Kind::secureStorageUnavailable));
    EXPECT_EQ(m_manager->signInState().failure->text(),
              QStringLiteral("Veltrana could not securely store the Microsoft account."));
    // Not stuck clearing: a later deactivation does its whole work.
    run(m_manager->deactivate());
    EXPECT_EQ(m_manager->signInState(), XboxSignInState::idle());
}

// A failed renewal is tried again while the account still lives. 600 s left minus the 300 s lead
// gives 300 s; 200 s left is already inside the lead and waits 60 s; 30 s left is shorter than
// that wait, so the retry comes after 30 s.
TEST_F(XboxAuthManagerTest, OtherFailuresRetryWithinTheAccountsRemainingLife)
{
    struct Case
    {
        qint64 accountLeft;
        std::chrono::seconds retry;
    };
    for (const auto &testCase : {Case{30, 30s}, Case{200, 60s}, Case{600, 300s}}) {
        SCOPED_TRACE(testCase.accountLeft);
        auto given = parts();
        XboxAuthSession session = storedSession(QStringLiteral("xbox-activity-computed"));
        session.token.expiresAt = m_clock.now(); // so the next refresh renews
        given.initialSession = session;
        given.initialAccount = account(QStringLiteral("AUTH-0"), testCase.accountLeft);
        makeManager(std::move(given));
        failRenewal(MicrosoftDeviceCodeOAuthError::httpFailure(503));
        // Forced because the initial account is still valid in all three cases; without it the
        // expired token would not be looked at.
        run(m_manager->refreshAuthorizedAccount(true));
        EXPECT_EQ(m_manager->signInState().kind, StateKind::failed);
        EXPECT_EQ(m_manager->signInState().failure->kind(), XboxSignInFailure::Kind::microsoft);
        EXPECT_EQ(m_sleeps.last(), testCase.retry);
    }
    // A server error other than a revocation is shown and retried, not cleared.
    failRenewal(MicrosoftDeviceCodeOAuthError::server(400, QStringLiteral("invalid_request")));
    // Continues with the manager of the last case. The clock has not moved and its token is still
    // expired, so this refresh asks for a renewal again and receives the new error.
    run(m_manager->refreshAuthorizedAccount(true));
    EXPECT_TRUE(m_manager->session());
    EXPECT_EQ(m_manager->signInState().failure->microsoftError()->code(), QStringLiteral("invalid_request"));
}

// The second caller joins the refresh under way instead of starting its own. Two renewals with one
// refresh token could make the second fail where the server replaces the token on use.
TEST_F(XboxAuthManagerTest, ConcurrentRefreshesShareOneRenewalAndOneAuthorization)
{
    storeSession(storedSession());
    makeManager();
    run(m_manager->restorePersistedSession());
    answerRenewal(QStringLiteral("access-1"));
    answerAuthorization(QStringLiteral("AUTH-1"));
    m_oauth->gate = AsyncResult<void>();
    m_authorizer->gate = AsyncResult<void>();
    veltrana::testing::Started<void> first(m_manager->refreshAuthorizedAccount());
    veltrana::testing::Started<void> second(m_manager->refreshAuthorizedAccount());
    settle();
    m_oauth->gate->setValue();
    settle();
    // Renewal is through and the authoriser's gate is still closed, so neither step may have let
    // the callers go early.
    EXPECT_FALSE(first.isDone());
    m_authorizer->gate->setValue();
    settle();
    ASSERT_TRUE(first.isDone() && second.isDone());
    EXPECT_EQ(m_oauth->calls, 1);
    EXPECT_EQ(m_authorizer->calls, 1);
    EXPECT_TRUE(m_manager->isSignedIn());
}

// Deactivation ends the authorised account but not the sign-in: session and stored credential
// stay, so the provider can be selected again without a new device code. Compare the revocation
// and reset tests, where the lifecycle double records a discard rather than an invalidation.
TEST_F(XboxAuthManagerTest, DeactivateDropsStaleResultsAndKeepsTheStoredAccount)
{
    storeSession(storedSession());
    makeManager();
    run(m_manager->restorePersistedSession());
    answerRenewal(QStringLiteral("access-1"));
    answerAuthorization(QStringLiteral("AUTH-1"));
    m_authorizer->gate = AsyncResult<void>();
    veltrana::testing::Started<void> refreshing(m_manager->refreshAuthorizedAccount());
    settle();
    EXPECT_EQ(m_manager->signInState(), XboxSignInState::of(StateKind::validatingXboxCloudAccess));

    run(m_manager->deactivate());
    // The authorisation answers after the deactivation. Its result belongs to an outdated refresh
    // and must be dropped, though the waiting caller still has to complete.
    m_authorizer->gate->setValue();
    settle();
    ASSERT_TRUE(refreshing.isDone());
    EXPECT_EQ(m_manager->signInState(), XboxSignInState::idle());
    EXPECT_FALSE(m_manager->isSignedIn());
    EXPECT_TRUE(m_manager->session());
    EXPECT_TRUE(stored());
    EXPECT_EQ(m_lifecycle->invalidations, 1);
    EXPECT_TRUE(m_manager->hasOAuthClient()); // injected, so kept

    // Selecting Xbox again authorises anew from a fresh client.
    m_authorizer->gate.reset();
    // Emptied so that AUTH-2 is the sole answer available and seeing it proves a new
    // authorisation.
    m_authorizer->answers.clear();
    answerAuthorization(QStringLiteral("AUTH-2"));
    run(m_manager->refreshAuthorizedAccount());
    EXPECT_EQ(m_manager->authorizedAccount()->authorizationIdentifier, QStringLiteral("AUTH-2"));
    EXPECT_EQ(m_factoryCalls, 2);

    // A lazily made OAuth client is dropped with the rest.
    auto lazy = parts();
    lazy.oauthClient.reset();
    auto unreachable = std::make_shared<veltrana::testing::FakeHTTPTransport>();
    // With no client injected, the manager makes one from this transport when a renewal first
    // needs it. Such a client belongs to the manager, which is why deactivation drops it, unlike
    // the injected one above.
    lazy.makeOAuthTransport = [unreachable] { return unreachable; };
    lazy.initialSession = storedSession();
    makeManager(std::move(lazy));
    run(m_manager->refreshAuthorizedAccount()); // the renewal fails: nothing answers
    EXPECT_EQ(unreachable->sent().size(), 1);
    EXPECT_TRUE(m_manager->hasOAuthClient());
    run(m_manager->deactivate());
    EXPECT_FALSE(m_manager->hasOAuthClient());
}

// The reset goes to the persistence store, not to the manager, which has to follow by itself:
// clear its memory, cancel the schedule and outdate a refresh in flight.
TEST_F(XboxAuthManagerTest, AResetOfTheStoredDataEndsTheAccountInMemoryAndItsWork)
{
    storeSession(storedSession());
    makeManager();
    run(m_manager->restorePersistedSession());
    answerRenewal(QStringLiteral("access-1"));
    answerAuthorization(QStringLiteral("AUTH-1"));
    run(m_manager->refreshAuthorizedAccount());
    ASSERT_TRUE(m_manager->isSignedIn());
    ASSERT_TRUE(m_manager->hasScheduledRefresh());

    // A renewal is under way when the reset comes: it must neither store the credential again
    // nor sign the account back in.
    m_clock.advance(3100s);
    answerRenewal(QStringLiteral("access-2"));
    answerAuthorization(QStringLiteral("AUTH-2"));
    m_oauth->gate = AsyncResult<void>();
    veltrana::testing::Started<void> refreshing(m_manager->refreshAuthorizedAccount(true));
    settle();

    const ProviderDataReset outcome = veltrana::testing::runSync(m_store->resetProviderData(CloudGamingProvider::xboxCloudGaming));
    EXPECT_TRUE(outcome.credentialRemoved);
    EXPECT_FALSE(m_manager->session());
    EXPECT_FALSE(m_manager->authorizedAccount());
    EXPECT_FALSE(m_manager->isSignedIn());
    EXPECT_EQ(m_manager->catalogAccountScopeIdentifier(), std::nullopt);
    EXPECT_EQ(m_manager->signInState(), XboxSignInState::idle());
    EXPECT_FALSE(m_manager->hasScheduledRefresh());
    EXPECT_EQ(m_lifecycle->discards, 1);

    // The renewal now succeeds with a usable token. Writing it would bring back the credential
    // just removed, so the late result must end here.
    m_oauth->gate->setValue();
    settle();
    ASSERT_TRUE(refreshing.isDone());
    EXPECT_FALSE(m_manager->session());
    EXPECT_FALSE(m_manager->isSignedIn());
    EXPECT_FALSE(stored());
    // Nothing is left to renew after the reset.
    m_clock.advance(std::chrono::hours(48));
    settle();
    EXPECT_FALSE(stored());
    EXPECT_FALSE(m_manager->session());

    // A GFN reset leaves the Xbox account alone.
    storeSession(storedSession());
    // A new manager is needed, since the earlier one is past its restore and would not read the
    // session stored again.
    makeManager();
    run(m_manager->restorePersistedSession());
    (void)veltrana::testing::runSync(m_store->resetProviderData(CloudGamingProvider::riRodavNow));
    EXPECT_TRUE(m_manager->session());
    EXPECT_TRUE(stored());
}

// Long waits are cut into sleeps of at most 86400 s, and waking from a partial one computes the
// rest instead of refreshing. A three-day account is due after 259200 - 300 = 258900 s, slept as
// 86400, 86400 and 86100 s.
TEST_F(XboxAuthManagerTest, ScheduledRefreshSleepsAtMostADayAtATime)
{
    auto given = parts();
    given.initialSession = storedSession(QStringLiteral("xbox-activity-computed"));
    // The token outlasts the account by a day. When the refresh comes due it still has 86700 s, so
    // no renewal is needed and none is queued.
    given.initialSession->token = renewedToken(QStringLiteral("t"), 4 * 86400);
    given.initialAccount = account(QStringLiteral("AUTH-0"), 3 * 86400);
    makeManager(std::move(given));
    EXPECT_EQ(m_sleeps.last(), 86400s);
    m_clock.advance(86400s);
    settle();
    EXPECT_EQ(m_sleeps.last(), 86400s);
    m_clock.advance(86400s);
    settle();
    EXPECT_EQ(m_sleeps.last(), std::chrono::seconds(86400 - 300));
    EXPECT_EQ(m_authorizer->calls, 0);
    answerAuthorization(QStringLiteral("AUTH-1"), 3600);
    m_clock.advance(std::chrono::seconds(86400 - 300));
    settle();
    EXPECT_EQ(m_authorizer->calls, 1);
    EXPECT_EQ(m_manager->authorizedAccount()->authorizationIdentifier, QStringLiteral("AUTH-1"));

    // An account with less than the lead left is refreshed at once.
    auto soon = parts();
    soon.initialSession = storedSession(QStringLiteral("xbox-activity-computed"));
    soon.initialSession->token = renewedToken(QStringLiteral("t"), 4000);
    soon.initialAccount = account(QStringLiteral("AUTH-S"), 200);
    makeManager(std::move(soon));
    // 200 s left minus the 300 s lead is -100 s, which is clamped to no sleep at all.
    EXPECT_EQ(m_sleeps.last(), 0s);

    EXPECT_EQ(XboxAuthManager::clampedSleepDuration(-5), 0ms);
    // NaN compares false with everything, so a clamp built on plain comparisons could let it
    // through; it has to count as zero before it becomes a duration.
    EXPECT_EQ(XboxAuthManager::clampedSleepDuration(std::nan("")), 0ms);
    EXPECT_EQ(XboxAuthManager::clampedSleepDuration(1e12), 86400s);
}

// The scope already stored with the session takes precedence over the one the authorisation
// computes, which keeps catalog data tied to one identifier across authorisations.
TEST_F(XboxAuthManagerTest, ANewScopeDropsTheOldScopesCatalogAfterAuthorizing)
{
    auto given = parts();
    given.initialSession = storedSession(QStringLiteral("  xbox-activity-stored "));
    given.initialSession->token = renewedToken(QStringLiteral("t"), 4000);
    makeManager(std::move(given));
    answerAuthorization(QStringLiteral("AUTH-1"), 3600, QStringLiteral("xbox-activity-other"));
    // The token has 4000 s left and is not renewed, so the one write counted below is the trimmed
    // scope being saved.
    const int writes = m_keychain->writeCount();
    run(m_manager->refreshAuthorizedAccount());
    // The stored scope wins over the computed one and is saved trimmed, once.
    EXPECT_EQ(m_manager->authorizedAccount()->activityScopeIdentifier, QStringLiteral("xbox-activity-stored"));
    EXPECT_EQ(m_keychain->writeCount(), writes + 1);
    EXPECT_TRUE(m_catalog->removed.isEmpty());

    // An expired account is dropped with its catalog data before a new authorisation.
    m_clock.advance(3600s);
    answerAuthorization(QStringLiteral("AUTH-2"), 3600);
    run(m_manager->refreshAuthorizedAccount());
    EXPECT_EQ(m_catalog->removed, QStringList{QStringLiteral("xbox-activity-stored")});
    EXPECT_EQ(m_keychain->writeCount(), writes + 1);
}

// A missing factory is reported as unavailable, apart from an authorisation that was tried and
// failed, and no retry is scheduled because waiting would not supply one. The rest checks which
// initial accounts are refused.
TEST_F(XboxAuthManagerTest, WithoutAnAuthorizationFactoryTheStateSaysSo)
{
    auto given = parts();
    given.accountAuthorizationClientFactory = nullptr;
    given.initialSession = storedSession();
    makeManager(std::move(given));
    run(m_manager->refreshAuthorizedAccount());
    EXPECT_EQ(m_manager->signInState(), failedWith(XboxSignInFailure::Kind::xboxCloudAuthorizationUnavailable));
    EXPECT_FALSE(m_manager->hasScheduledRefresh());

    // An authorisation identifier of nothing but spaces counts as missing, so the account is not
    // taken on despite its full hour of life.
    XboxCloudAuthorizedAccount blank = account(QStringLiteral("  "), 3600);
    auto withBlank = parts();
    withBlank.initialSession = storedSession();
    withBlank.initialAccount = blank;
    makeManager(std::move(withBlank));
    EXPECT_FALSE(m_manager->isSignedIn());
    auto atNow = parts();
    atNow.initialSession = storedSession();
    // An account expiring at this very moment is no longer valid; the remaining life must be
    // greater than zero.
    atNow.initialAccount = account(QStringLiteral("A"), 0);
    makeManager(std::move(atNow));
    EXPECT_FALSE(m_manager->isSignedIn());
}

} // namespace
} // namespace veltrana::xbox::testing

namespace veltrana::xbox::testing {
namespace {

// A load overtaken by a deactivation may neither adopt a good credential nor delete a bad one.
// Both variants are needed, because success and failure of the load lead to different actions.
TEST_F(XboxAuthManagerTest, ADeactivationDuringTheLoadOutdatesWhatTheLoadBrings)
{
    for (const bool loadable : {true, false}) {
        SCOPED_TRACE(loadable);
        m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"),
                            loadable ? QJsonDocument(XboxRefreshTokenCredential::fromSession(storedSession()).toJson()).toJson()
                                     : QByteArray("undecodable"));
        // Wraps the shared keychain to hold reads at a gate and count removals. The item itself
        // stays in the inner keychain, where the test can look at it without passing the gate.
        auto gated = std::make_shared<ObservedKeychain>(m_keychain);
        gated->readGate = AsyncResult<void>();
        AppPersistenceStoreParts storeParts;
        storeParts.preferences = std::make_shared<InMemoryPreferencesStore>();
        storeParts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, gated);
        storeParts.xboxCredentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, gated);
        // The manager goes first, while the store it was built with still exists; replacing the
        // store comes after.
        m_manager.reset();
        m_store = std::make_unique<AppPersistenceStore>(std::move(storeParts));
        makeManager();

        veltrana::testing::Started<void> restoring(m_manager->restorePersistedSession());
        settle();
        EXPECT_EQ(m_manager->startupPhase(), XboxAuthStartupPhase::restoringSession);
        run(m_manager->deactivate());
        gated->readGate->setValue();
        settle();
        ASSERT_TRUE(restoring.isDone());
        // The result is dropped but the phase still has to reach ready, or whoever waits for
        // startup would wait forever.
        EXPECT_EQ(m_manager->startupPhase(), XboxAuthStartupPhase::ready);
        EXPECT_FALSE(m_manager->session());
        EXPECT_EQ(gated->removals, 0);
        EXPECT_TRUE(m_keychain->item(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session")));
    }
}

// The counterpart of the test above: no deactivation comes between, so a load that fails to decode
// does delete the item. The JSON is valid and has the right schema number but lacks the remaining
// fields, so the failure lies in the credential and not in the parsing.
TEST_F(XboxAuthManagerTest, AFailingLoadWithAnUnchangedGenerationDeletesOnce)
{
    m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"),
                        QByteArray(R"({"schemaVersion":1,"tenant":"consumers"})"));
    makeManager();
    const int writesBefore = m_keychain->writeCount();
    run(m_manager->restorePersistedSession());
    EXPECT_EQ(stored(), std::nullopt);
    // Removing the item must not involve writing a replacement; the count was taken after the
    // test's own setItem.
    EXPECT_EQ(m_keychain->writeCount(), writesBefore);
    // Later restores find the phase ready and touch nothing.
    storeSession(storedSession());
    run(m_manager->restorePersistedSession());
    EXPECT_TRUE(stored());
}

} // namespace
} // namespace veltrana::xbox::testing
