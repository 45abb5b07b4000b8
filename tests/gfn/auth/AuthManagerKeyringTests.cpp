// Restoring against the real Secret Service: a keyring that is locked when the application starts
// leaves the stored GFN account where it is and says so, and a retry after unlocking finds it.

#include "tests/gfn/auth/AuthManagerFixture.h"

#include "VeltranaPhone/platform/SecretServiceKeychain.h"

#include "tests/support/TestKeyring.h"

#include <QUuid>

namespace veltrana::testing {
namespace {

class AuthManagerKeyringTest : public AuthManagerFixture
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("VELTRANA_TEST_SERVICES"))
            GTEST_SKIP() << "needs the private Secret Service: run under scripts/test-services";
        // A service name of this test's own, so no other test's item is touched.
        m_service = QStringLiteral("com.brenhallow.Veltrana.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        AppPersistenceStoreParts parts;
        parts.preferences = std::make_shared<InMemoryPreferencesStore>();
        parts.credentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, m_secrets, m_service);
        parts.xboxCredentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, m_secrets, m_service);
        m_store = std::make_shared<AppPersistenceStore>(std::move(parts));
        m_persistence = std::make_shared<GatedPersistence>(m_store);
    }
    void TearDown() override
    {
        if (!m_service.isEmpty()) {
            (void)m_keyring.unlock();
            runSync(m_secrets->remove(m_service, QStringLiteral("gfn-auth-session")));
        }
    }

    std::shared_ptr<SecretServiceKeychain> m_secrets = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(5));
    TestKeyring m_keyring;
    QString m_service;
};

TEST_F(AuthManagerKeyringTest, ALockedKeyringAtStartUpIsNamedAndARetryAfterUnlockingRestores)
{
    const AuthSession stored = sessionExpiringIn(3600);
    runSync(m_secrets->write(m_service, QStringLiteral("gfn-auth-session"),
                             QJsonDocument(authSessionToJson(stored)).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(m_keyring.lock());
    AuthManager &auth = manager();
    runSync(auth.restorePersistedSession());
    EXPECT_TRUE(auth.isStartupReady());
    EXPECT_FALSE(auth.session());
    EXPECT_EQ(auth.restoreFailureMessage(), "Secure storage is locked. Unlock your keyring and try again.");

    ASSERT_TRUE(m_keyring.unlock());
    runSync(auth.retryPersistedSessionRestore());
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->user.userId, stored.user.userId);
    EXPECT_TRUE(auth.restoreFailureMessage().isEmpty());
}

} // namespace
} // namespace veltrana::testing
