// Restoring against the real Secret Service: a keyring that is locked when the application starts
// must leave the stored Xbox account where it is.

#include "tests/xbox/auth/XboxAuthManagerFixture.h"

#include "VeltranaPhone/platform/SecretServiceKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace {

// The Secret Service's secret: (session, parameters, value, content type).
struct MasterPassword
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const MasterPassword &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MasterPassword &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(MasterPassword)

namespace veltrana::xbox::testing {
namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QDBusObjectPath loginCollection(QStringLiteral("/org/freedesktop/secrets/collection/login"));

// Locks and unlocks the test keyring the way a desktop session does: Lock on the service, and
// gnome-keyring's own unlock with the keyring's password (scripts/test-services sets it).
class TestKeyring
{
public:
    bool lock()
    {
        QDBusInterface service(secretsService, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage reply =
            service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{loginCollection}));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool unlock()
    {
        qDBusRegisterMetaType<MasterPassword>();
        QDBusInterface service(secretsService, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                 QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
        QDBusInterface internal(secretsService, secretsPath,
                                QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
        const MasterPassword password{session, {}, QByteArrayLiteral("veltrana-test"),
                                      QStringLiteral("text/plain")};
        const QDBusMessage unlocked = internal.call(QStringLiteral("UnlockWithMasterPassword"),
                                                    QVariant::fromValue(loginCollection), QVariant::fromValue(password));
        return unlocked.type() == QDBusMessage::ReplyMessage;
    }
};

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
        // The Secret Service hides a locked collection's items: QtKeychain reports them as not
        // found (a keyring that cannot be reached reports unavailable). Neither may cost the item.
        EXPECT_TRUE(error.kind() == KeychainAccessError::Kind::itemNotFound
                    || error.kind() == KeychainAccessError::Kind::unavailable);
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
