// Restoring against the real Secret Service: a keyring that is locked when the application starts
// must leave the stored Xbox account where it is.

#include "tests/xbox/auth/XboxAuthManagerFixture.h"

#include "VeltranaPhone/platform/SecretServiceKeychain.h"

#include "tests/support/TestKeyring.h"

#include <QUuid>

namespace veltrana::xbox::testing {
namespace {

using veltrana::testing::TestKeyring;

// Counting removals: a restore that meets a locked keyring must not even try to delete (the
// unlocked keyring of a later launch would carry it out).
class XboxAuthManagerKeyringTest : public XboxAuthManagerTest
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("VELTRANA_TEST_SERVICES"))
            GTEST_SKIP() << "needs the private Secret Service: run under scripts/test-services";
        // A service name of this test's own, so no other test's item is touched.
        m_service = QStringLiteral("com.brenhallow.Veltrana.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        AppPersistenceStoreParts storeParts;
        storeParts.preferences = std::make_shared<InMemoryPreferencesStore>();
        storeParts.credentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, m_secrets, m_service);
        storeParts.xboxCredentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, m_counting, m_service);
        m_store = std::make_unique<AppPersistenceStore>(std::move(storeParts));
    }
    void TearDown() override
    {
        if (!m_service.isEmpty()) {
            (void)m_keyring.unlock();
            veltrana::testing::runSync(m_secrets->remove(m_service, QStringLiteral("xbox-auth-session")));
        }
    }

    std::shared_ptr<SecretServiceKeychain> m_secrets = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(5));
    std::shared_ptr<ObservedKeychain> m_counting = std::make_shared<ObservedKeychain>(m_secrets);
    TestKeyring m_keyring;
    QString m_service;
};

TEST_F(XboxAuthManagerKeyringTest, ALockedKeyringAtRestoreKeepsTheStoredAccount)
{
    const auto credential = XboxRefreshTokenCredential::fromSession(storedSession(QStringLiteral("xbox-activity-1")));
    veltrana::testing::runSync(m_secrets->write(m_service, QStringLiteral("xbox-auth-session"),
                                                QJsonDocument(credential.toJson()).toJson(QJsonDocument::Compact)));

    ASSERT_TRUE(m_keyring.lock());
    try {
        (void)veltrana::testing::runSync(m_secrets->read(m_service, QStringLiteral("xbox-auth-session")));
        ADD_FAILURE() << "the locked keyring handed out the item";
    } catch (const KeychainAccessError &error) {
        // The Secret Service hides a locked collection's items; the keychain still tells them
        // from nothing stored.
        EXPECT_EQ(error.kind(), KeychainAccessError::Kind::locked);
    }
    makeManager();
    run(m_manager->restorePersistedSession());
    EXPECT_EQ(m_manager->startupPhase(), XboxAuthStartupPhase::ready);
    EXPECT_FALSE(m_manager->session());
    EXPECT_EQ(m_counting->removals, 0);

    // Once the keyring is open again the next launch finds the account where it was.
    ASSERT_TRUE(m_keyring.unlock());
    const QByteArray item = veltrana::testing::runSync(m_secrets->read(m_service, QStringLiteral("xbox-auth-session")));
    EXPECT_EQ(XboxRefreshTokenCredential::fromJson(QJsonDocument::fromJson(item).object()), credential);
    makeManager();
    run(m_manager->restorePersistedSession());
    ASSERT_TRUE(m_manager->session());
    EXPECT_EQ(m_manager->session()->token.refreshToken, QStringLiteral("refresh-0"));
    EXPECT_EQ(m_manager->catalogAccountScopeIdentifier(), QStringLiteral("xbox-activity-1"));
}

} // namespace
} // namespace veltrana::xbox::testing
