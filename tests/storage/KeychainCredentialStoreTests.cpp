/*
 * Checks that credential blobs survive saving, replacing and removal, and that each storage
 * failure reaches the caller as a KeychainError it can act on. The fixture tests run against a
 * real Secret Service and are skipped without one, while the plain tests use InMemoryKeychain,
 * whose failures can be switched on and off. In the failure tests the kind of error follows the
 * operation that failed, and its status and text follow the cause in the keychain below.
 */
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/SecretServiceKeychain.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "VeltranaPhone/storage/KeychainError.h"

#include "tests/support/TaskTesting.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace veltrana;
using veltrana::testing::runSync;

namespace {

// Returns a copy of the error so that callers can inspect it after the call. Other exception types
// pass through and fail the test; if nothing is thrown, the failure is recorded and a placeholder
// returned, so the caller's checks still run.
KeychainError keychainFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KeychainError &error) {
        return error;
    }
    ADD_FAILURE() << "call did not fail";
    return KeychainError::loadReturnedNoData();
}

// Against the real Secret Service of scripts/test: these are the items the application keeps.
class KeychainCredentialStoreOnSecretService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An unset variable counts as empty too. GTEST_SKIP returns from SetUp, so the keyring is
        // not touched.
        if (qEnvironmentVariableIsEmpty("VELTRANA_TEST_SERVICES"))
            GTEST_SKIP() << "needs the private Secret Service: run under scripts/test";
        runSync(m_gfn.remove());
        runSync(m_xbox.remove());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skip in SetUp, so the check is needed again here.
        if (qEnvironmentVariableIsEmpty("VELTRANA_TEST_SERVICES"))
            return;
        runSync(m_gfn.remove());
        runSync(m_xbox.remove());
    }

    // Tests run in parallel processes on one keyring: each uses a service of its own.
    QString m_service = QStringLiteral("com.brenhallow.Veltrana.test.") + QUuid::createUuid().toString(QUuid::Id128);
    // Must stay above the two stores, as m_service must: members are built in declaration order
    // and both stores are built from them.
    std::shared_ptr<Keychain> m_keychain = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(10));
    KeychainCredentialStore m_gfn{CloudCredentialNamespace::riRodavNow, m_keychain, m_service};
    KeychainCredentialStore m_xbox{CloudCredentialNamespace::xboxCloudGaming, m_keychain, m_service};
};

} // namespace

TEST_F(KeychainCredentialStoreOnSecretService, SavingTwiceKeepsTheSecondBlobAndOtherInstancesSeeIt)
{
    runSync(m_gfn.save("{\"first\":1}"));
    runSync(m_gfn.save("{\"second\":2}"));
    KeychainCredentialStore another(CloudCredentialNamespace::riRodavNow, m_keychain, m_service);
    EXPECT_EQ(runSync(another.load()), QByteArray("{\"second\":2}"));
    // The item is the one other tools find under the service and the namespace's account.
    EXPECT_EQ(runSync(m_keychain->read(m_service, QStringLiteral("gfn-auth-session"))), QByteArray("{\"second\":2}"));
}

TEST_F(KeychainCredentialStoreOnSecretService, DeletingNothingSucceedsAndLoadingThenReportsNotFound)
{
    // SetUp has already removed the item, so this removes nothing and must still succeed. Only
    // loading treats the missing item as an error, and one distinct from unavailable storage.
    EXPECT_NO_THROW(runSync(m_gfn.remove()));
    const auto error = keychainFailure([&] { (void)runSync(m_gfn.load()); });
    EXPECT_EQ(error.kind(), KeychainError::Kind::loadFailed);
    EXPECT_EQ(error.status(), -25300);
    EXPECT_FALSE(error.isUnavailable());
}

TEST_F(KeychainCredentialStoreOnSecretService, NamespacesAreSeparateItems)
{
    runSync(m_gfn.save("gfn"));
    runSync(m_xbox.save("xbox"));
    // Both stores share keychain and service, so only the namespace separates their items. Removal
    // is tried in both directions.
    runSync(m_xbox.remove());
    EXPECT_EQ(runSync(m_gfn.load()), QByteArray("gfn"));
    EXPECT_EQ(keychainFailure([&] { (void)runSync(m_xbox.load()); }).status(), -25300);

    runSync(m_xbox.save("xbox again"));
    runSync(m_gfn.remove());
    EXPECT_EQ(runSync(m_xbox.load()), QByteArray("xbox again"));
}

TEST(KeychainCredentialStore, AFailedSaveKeepsTheEarlierCredential)
{
    auto keychain = std::make_shared<InMemoryKeychain>();
    KeychainCredentialStore store(CloudCredentialNamespace::riRodavNow, keychain);
    runSync(store.save("old"));
    // Only writes fail from here on, which is why the load at the end still works. A save that
    // deleted the old item before writing the new one would lose "old" here.
    keychain->setWriteFailure(KeychainAccessError::Kind::failed);

    const auto error = keychainFailure([&] { runSync(store.save("new")); });
    EXPECT_EQ(error.kind(), KeychainError::Kind::saveFailed);
    EXPECT_EQ(error.status(), KeychainError::statusInternal);
    EXPECT_EQ(runSync(store.load()), QByteArray("old"));
}

TEST(KeychainCredentialStore, UnavailableSecureStorageFailsEveryCallAsUnavailable)
{
    auto keychain = std::make_shared<InMemoryKeychain>();
    keychain->setFailure(KeychainAccessError::Kind::unavailable);
    KeychainCredentialStore store(CloudCredentialNamespace::xboxCloudGaming, keychain);

    // Pairs each operation with the kind it must report; the loop then expects the same status and
    // message for all three.
    const std::vector<std::pair<KeychainError::Kind, std::function<void()>>> calls{
        {KeychainError::Kind::loadFailed, [&] { (void)runSync(store.load()); }},
        {KeychainError::Kind::saveFailed, [&] { runSync(store.save("secret")); }},
        {KeychainError::Kind::deleteFailed, [&] { runSync(store.remove()); }},
    };
    for (const auto &[kind, call] : calls) {
        const auto error = keychainFailure(call);
        EXPECT_EQ(error.kind(), kind);
        EXPECT_TRUE(error.isUnavailable());
        EXPECT_EQ(error.status(), KeychainError::statusNotAvailable);
        EXPECT_STREQ(error.what(), "Secure storage unavailable.");
    }
    // The refused save must not have left an item behind.
    EXPECT_EQ(keychain->itemCount(), 0);
}

// A locked keyring is neither "nothing stored" (a load must not read as signed out) nor gone:
// every call says so, a removal included, and nothing is dropped.
TEST(KeychainCredentialStore, ALockedSecureStorageFailsEveryCallAsLocked)
{
    auto keychain = std::make_shared<InMemoryKeychain>();
    KeychainCredentialStore store(CloudCredentialNamespace::riRodavNow, keychain);
    // Stored before the lock, so there is something that the failing save and removal could
    // damage.
    runSync(store.save("kept"));
    keychain->setFailure(KeychainAccessError::Kind::locked);

    const std::vector<std::pair<KeychainError::Kind, std::function<void()>>> calls{
        {KeychainError::Kind::loadFailed, [&] { (void)runSync(store.load()); }},
        {KeychainError::Kind::saveFailed, [&] { runSync(store.save("new")); }},
        {KeychainError::Kind::deleteFailed, [&] { runSync(store.remove()); }},
    };
    for (const auto &[kind, call] : calls) {
        const auto error = keychainFailure(call);
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.failure(), KeychainAccessError::Kind::locked);
        EXPECT_FALSE(error.isUnavailable());
        EXPECT_EQ(error.status(), KeychainError::statusInteractionNotAllowed);
        EXPECT_STREQ(error.what(), "Secure storage is locked. Unlock your keyring and try again.");
    }
    // Unlocking must bring back "kept": neither replaced by "new" nor deleted by the refused
    // removal.
    keychain->setFailure(std::nullopt);
    EXPECT_EQ(runSync(store.load()), QByteArray("kept"));
}

TEST(CloudCredentialNamespace, RawValuesMatchExactlyAndNameTheApplicationsItems)
{
    // Built without a service argument, so this pins the default name, under which existing
    // credentials are looked up.
    KeychainCredentialStore store(CloudCredentialNamespace::riRodavNow, std::make_shared<InMemoryKeychain>());
    EXPECT_EQ(store.service(), QStringLiteral("com.brenhallow.Veltrana"));
    EXPECT_EQ(cloudCredentialNamespaceFromRaw(QStringLiteral("gfn-auth-session")), CloudCredentialNamespace::riRodavNow);
    EXPECT_EQ(cloudCredentialNamespaceFromRaw(QStringLiteral("xbox-auth-session")),
              CloudCredentialNamespace::xboxCloudGaming);
    EXPECT_EQ(cloudCredentialNamespaceFromRaw(QStringLiteral("GFN-auth-session")), std::nullopt);
    EXPECT_EQ(cloudCredentialNamespaceFromRaw(QString()), std::nullopt);
}
