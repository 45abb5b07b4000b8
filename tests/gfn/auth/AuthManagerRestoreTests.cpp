/*
 * Drives AuthManager::restorePersistedSession() and its retry against the fixture's keychain,
 * persistence and API doubles. The tests follow the startup phase from pending through
 * restoringSession to ready, and check what session is left at the end. Gates hold a load or a
 * request open, so that another call can be made in the middle of it. m_persistence->loads tells a
 * real read of the store from a call that returned early, and m_api->calls shows whether the
 * network was used.
 */
#include "tests/gfn/auth/AuthManagerFixture.h"

namespace veltrana::testing {
namespace {

class AuthManagerRestoreTest : public AuthManagerFixture
{
};

TEST_F(AuthManagerRestoreTest, FirstLaunchEndsReadyWithoutSession)
{
    AuthManager &auth = manager();
    QList<AuthStartupPhase> phases;
    // Connected before the restore starts, so that the list holds each transition and not just the
    // last phase.
    QObject::connect(&auth, &AuthManager::startupPhaseChanged, [&] { phases << auth.startupPhase(); });
    runSync(auth.restorePersistedSession());
    EXPECT_EQ(phases, (QList<AuthStartupPhase>{AuthStartupPhase::restoringSession, AuthStartupPhase::ready}));
    EXPECT_FALSE(auth.session());
}

TEST_F(AuthManagerRestoreTest, CallersDuringTheLoadWaitAndSeeTheSession)
{
    const AuthSession stored = sessionExpiringIn(-86400); // long expired: published as it is
    store(stored);
    AuthManager &auth = manager();
    AsyncResult<void> gate;
    // The load waits on this gate, which keeps the restore unfinished until gate.setValue() below.
    // That leaves room for the second and third callers to arrive while the first is still
    // loading.
    m_persistence->loadGate = gate;
    QStringList order;
    // Each caller records its name together with the session state at the moment it resumes. A
    // waiter released before the session was published would add "second:signed-out".
    const auto restore = [&](QString name) -> QCoro::Task<> {
        co_await auth.restorePersistedSession();
        order << name + (auth.session() ? QStringLiteral(":signed-in") : QStringLiteral(":signed-out"));
    };
    Started<void> first(restore(QStringLiteral("first")));
    Started<void> second(restore(QStringLiteral("second")));
    Started<void> third(restore(QStringLiteral("third")));
    EXPECT_EQ(auth.startupPhase(), AuthStartupPhase::restoringSession);
    EXPECT_TRUE(order.isEmpty());
    gate.setValue();
    drainEvents();
    // The waiters resume in arrival order, each seeing the published session.
    EXPECT_EQ(order.size(), 3);
    // The position of the first caller is left open: it runs the load itself, while the order
    // check below covers the two that wait.
    EXPECT_TRUE(order.contains(QStringLiteral("first:signed-in")));
    EXPECT_LT(order.indexOf(QStringLiteral("second:signed-in")), order.indexOf(QStringLiteral("third:signed-in")));
    // indexOf() gives -1 for a missing entry, and -1 would pass the less-than check above, so the
    // entry has to be shown to exist as well.
    EXPECT_GE(order.indexOf(QStringLiteral("second:signed-in")), 0);
    EXPECT_EQ(auth.session()->tokens.expiresAt, stored.tokens.expiresAt);
    EXPECT_TRUE(m_api->calls.isEmpty()); // the restore never renews

    // Later calls return at once and load nothing, even if the item changed.
    m_keychain->setItem(secureStoreService, QStringLiteral("gfn-auth-session"), "{}");
    // The item now holds "{}", which has no session in it. The count staying at 1 and the session
    // staying set show that the store was not read again.
    runSync(auth.restorePersistedSession());
    EXPECT_EQ(m_persistence->loads, 1);
    EXPECT_TRUE(auth.session());
}

TEST_F(AuthManagerRestoreTest, AnUndecodableItemGivesNoSessionAndStays)
{
    // The item is valid JSON and its tokens last another hour, so the missing user is the one
    // reason it cannot be decoded.
    QJsonObject withoutUser = authSessionToJson(sessionExpiringIn(3600));
    withoutUser.remove(QStringLiteral("user"));
    m_keychain->setItem(secureStoreService, QStringLiteral("gfn-auth-session"), jsonBytes(withoutUser));
    AuthManager &auth = manager();
    runSync(auth.restorePersistedSession());
    EXPECT_FALSE(auth.session());
    EXPECT_TRUE(auth.isStartupReady());
    // A failed decode must not delete the item: the restore ends ready and signed out, with the
    // stored bytes still in place.
    EXPECT_TRUE(m_keychain->item(secureStoreService, QStringLiteral("gfn-auth-session")));
}

TEST_F(AuthManagerRestoreTest, ASignInDuringTheLoadWins)
{
    store(sessionExpiringIn(3600));
    AuthManager &auth = manager();
    AsyncResult<void> gate;
    m_persistence->loadGate = gate;
    Started<void> restoring(auth.restorePersistedSession());
    // Holds the sign-in at its first request, so it is still running when the load is released.
    m_api->gates.insert(QStringLiteral("startDeviceFlow"), AsyncResult<void>());
    auto login = auth.startLogin(LoginProvider{});
    gate.setValue();
    drainEvents();
    EXPECT_TRUE(restoring.isDone());
    EXPECT_TRUE(auth.isStartupReady());
    // The load found a valid session but must not publish it, because a sign-in began in the
    // meantime. The startup phase still reaches ready.
    EXPECT_FALSE(auth.session());
}

TEST_F(AuthManagerRestoreTest, ACallDuringACredentialMutationLeavesThePhasePending)
{
    store(sessionExpiringIn(3600));
    AuthManager &auth = manager();
    auth.setCredentialMutationInProgress(true);
    runSync(auth.restorePersistedSession());
    // The call returns without taking the phase forward. If it ended in ready here, the call after
    // the mutation would have nothing left to do and the stored session would stay unread.
    EXPECT_EQ(auth.startupPhase(), AuthStartupPhase::pending);
    auth.endCredentialMutation();
    runSync(auth.restorePersistedSession());
    EXPECT_TRUE(auth.isStartupReady());
    EXPECT_TRUE(auth.session());
}

TEST_F(AuthManagerRestoreTest, ALockedSecureStoreIsKeptAsTheRestoreFailureUntilARetryReadsTheItem)
{
    const AuthSession stored = sessionExpiringIn(3600);
    store(stored);
    m_keychain->setFailure(KeychainAccessError::Kind::locked);
    AuthManager &auth = manager();
    int failureNotices = 0;
    // Counts changes of the failure, not attempts: it goes to 1 when the failure is set, stays
    // there through a second locked read, and goes to 2 when the failure is cleared.
    QObject::connect(&auth, &AuthManager::restoreFailureChanged, [&] { ++failureNotices; });
    runSync(auth.restorePersistedSession());
    EXPECT_TRUE(auth.isStartupReady());
    EXPECT_FALSE(auth.session());
    EXPECT_EQ(auth.restoreFailureMessage(), "Secure storage is locked. Unlock your keyring and try again.");
    EXPECT_EQ(failureNotices, 1);

    // A retry while it is still locked reads again and keeps the failure.
    QList<AuthStartupPhase> phases;
    QObject::connect(&auth, &AuthManager::startupPhaseChanged, [&] { phases << auth.startupPhase(); });
    runSync(auth.retryPersistedSessionRestore());
    EXPECT_EQ(m_persistence->loads, 2);
    // Unlike a first restore, a retry begins from ready, so the step back to pending shows up as a
    // transition of its own.
    EXPECT_EQ(phases, (QList<AuthStartupPhase>{AuthStartupPhase::pending, AuthStartupPhase::restoringSession,
                                               AuthStartupPhase::ready}));
    EXPECT_FALSE(auth.restoreFailureMessage().isEmpty());
    EXPECT_EQ(failureNotices, 1);

    m_keychain->setFailure(std::nullopt);
    runSync(auth.retryPersistedSessionRestore());
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->user.userId, stored.user.userId);
    EXPECT_TRUE(auth.restoreFailureMessage().isEmpty());
    EXPECT_EQ(failureNotices, 2);
    EXPECT_TRUE(m_api->calls.isEmpty()) << "the restore never renews";

    // Signed in, a retry reads nothing.
    runSync(auth.retryPersistedSessionRestore());
    // Three loads are the first restore and the two retries made while signed out. The last retry
    // adds none.
    EXPECT_EQ(m_persistence->loads, 3);
}

TEST_F(AuthManagerRestoreTest, OtherRestoreFailuresKeepNoFailureAndOfferNoRetry)
{
    struct Case
    {
        const char *name;
        std::optional<KeychainAccessError::Kind> failure;
        bool stored;
    };
    // Nothing stored comes first: the later cases store the item.
    const QList<Case> cases = {
        {"nothing stored", std::nullopt, false},
        {"secure store unavailable", KeychainAccessError::Kind::unavailable, true},
        {"access denied", KeychainAccessError::Kind::accessDenied, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the failure of the case before, so that it cannot get in the way of storing the
        // item.
        m_keychain->setFailure(std::nullopt);
        if (c.stored)
            store(sessionExpiringIn(3600));
        m_keychain->setFailure(c.failure);
        m_persistence->loads = 0;
        AuthManager &auth = manager();
        runSync(auth.restorePersistedSession());
        EXPECT_FALSE(auth.session());
        EXPECT_TRUE(auth.restoreFailureMessage().isEmpty());
        runSync(auth.retryPersistedSessionRestore());
        // The one load belongs to the restore. The retry after it reads nothing, since without a
        // kept failure there is nothing to retry.
        EXPECT_EQ(m_persistence->loads, 1);
    }
}

} // namespace
} // namespace veltrana::testing
