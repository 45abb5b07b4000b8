#include "VeltranaPhone/platform/SecretServiceKeychain.h"

#include "tests/support/TaskTesting.h"
#include "tests/support/TestKeyring.h"

#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace veltrana;
using veltrana::testing::runSync;

namespace {

const QString service = QStringLiteral("com.brenhallow.Veltrana.tests");

// The real Secret Service runs only under scripts/test (private bus, unlocked keyring). Outside
// it these tests would talk to the developer's own keyring, or to none.
class SecretServiceKeychainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("VELTRANA_TEST_SERVICES"))
            GTEST_SKIP() << "needs the private Secret Service: run under scripts/test";
        m_account = QStringLiteral("account-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    void TearDown() override
    {
        if (!m_account.isEmpty())
            runSync(m_keychain.remove(service, m_account));
    }

    SecretServiceKeychain m_keychain{std::chrono::seconds(10)};
    QString m_account;
};

KeychainAccessError::Kind failureKind(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KeychainAccessError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "call did not fail";
    return KeychainAccessError::Kind::failed;
}

} // namespace

TEST_F(SecretServiceKeychainTest, WritesReplacesReadsAndRemovesBinarySecrets)
{
    // Bytes that are not valid UTF-8 and hold NULs must come back unchanged.
    const QByteArray first("\x00\xff{\"a\":1}\x80", 11);
    runSync(m_keychain.write(service, m_account, first));
    EXPECT_EQ(runSync(m_keychain.read(service, m_account)), first);

    runSync(m_keychain.write(service, m_account, QByteArray("second")));
    EXPECT_EQ(runSync(m_keychain.read(service, m_account)), QByteArray("second"));

    runSync(m_keychain.remove(service, m_account));
    EXPECT_EQ(failureKind([&] { (void)runSync(m_keychain.read(service, m_account)); }),
              KeychainAccessError::Kind::itemNotFound);
    // Removing again is no error.
    EXPECT_NO_THROW(runSync(m_keychain.remove(service, m_account)));
}

TEST_F(SecretServiceKeychainTest, AccountsAndServicesNameSeparateItems)
{
    const QString other = m_account + QStringLiteral("-other");
    runSync(m_keychain.write(service, m_account, QByteArray("mine")));
    runSync(m_keychain.write(service, other, QByteArray("theirs")));
    runSync(m_keychain.remove(service, other));

    EXPECT_EQ(runSync(m_keychain.read(service, m_account)), QByteArray("mine"));
    EXPECT_EQ(failureKind([&] { (void)runSync(m_keychain.read(service + QStringLiteral(".x"), m_account)); }),
              KeychainAccessError::Kind::itemNotFound);
}

// A locked keyring hides its items; reading one must not look like "nothing stored" (sign-in
// would start signed out and the next sign-in overwrite the item), and neither a write nor a
// removal may pass for done. The item is there again once the keyring opens.
TEST_F(SecretServiceKeychainTest, ALockedKeyringIsToldApartFromNothingStoredAndKeepsTheItem)
{
    veltrana::testing::TestKeyring keyring;
    runSync(m_keychain.write(service, m_account, QByteArray("session")));
    ASSERT_TRUE(keyring.lock());
    struct Unlock
    {
        veltrana::testing::TestKeyring &keyring;
        ~Unlock() { (void)keyring.unlock(); }
    } unlockAtEnd{keyring};

    EXPECT_EQ(failureKind([&] { (void)runSync(m_keychain.read(service, m_account)); }), KeychainAccessError::Kind::locked);
    EXPECT_EQ(failureKind([&] { runSync(m_keychain.write(service, m_account, "other")); }), KeychainAccessError::Kind::locked);
    EXPECT_EQ(failureKind([&] { runSync(m_keychain.remove(service, m_account)); }), KeychainAccessError::Kind::locked);
    // What is not stored at all still reads as not found, locked keyring or not.
    EXPECT_EQ(failureKind([&] { (void)runSync(m_keychain.read(service, m_account + QStringLiteral("-none"))); }),
              KeychainAccessError::Kind::itemNotFound);
    try {
        (void)runSync(m_keychain.read(service, m_account));
    } catch (const KeychainAccessError &error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Secure storage is locked. Unlock your keyring and try again."));
    }

    ASSERT_TRUE(keyring.unlock());
    EXPECT_EQ(runSync(m_keychain.read(service, m_account)), QByteArray("session"));
}

// Runs in a child process whose session bus address points at nothing, so no Secret Service can
// be reached; the parent test below starts it.
TEST(SecretServiceKeychainWithoutBus, EveryCallFailsAsUnavailable)
{
    if (qEnvironmentVariableIsEmpty("VELTRANA_KEYCHAIN_DEAD_BUS_CHILD"))
        GTEST_SKIP() << "runs only as the child of SecretServiceKeychainUnavailable";
    // Unless the parent asks for a short one, every call must fail at once, not by time-out.
    const int timeoutMs = qEnvironmentVariableIntValue("VELTRANA_KEYCHAIN_CHILD_TIMEOUT_MS");
    SecretServiceKeychain keychain(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 20000));
    const QString account = QStringLiteral("gfn-auth-session");
    EXPECT_EQ(failureKind([&] { (void)runSync(keychain.read(service, account)); }),
              KeychainAccessError::Kind::unavailable);
    EXPECT_EQ(failureKind([&] { runSync(keychain.write(service, account, "secret")); }),
              KeychainAccessError::Kind::unavailable);
    EXPECT_EQ(failureKind([&] { runSync(keychain.remove(service, account)); }),
              KeychainAccessError::Kind::unavailable);
}

namespace {

// Runs the child test with `busAddress` as its session bus and a HOME of its own; returns what
// stayed under HOME, which must be nothing: no plaintext fallback.
QStringList runChildWithoutSecretService(const QString &busAddress, const QString &home, int timeoutMs = 0)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (timeoutMs > 0)
        environment.insert(QStringLiteral("VELTRANA_KEYCHAIN_CHILD_TIMEOUT_MS"), QString::number(timeoutMs));
    environment.insert(QStringLiteral("VELTRANA_KEYCHAIN_DEAD_BUS_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.remove(QStringLiteral("DISPLAY"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretServiceKeychainWithoutBus.*")});
    EXPECT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

    QStringList written;
    QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        written << files.next();
    return written;
}

} // namespace

TEST(SecretServiceKeychainUnavailable, NoSessionBusReportsUnavailableInsteadOfStoringElsewhere)
{
    if (!qEnvironmentVariableIsEmpty("VELTRANA_KEYCHAIN_DEAD_BUS_CHILD"))
        GTEST_SKIP() << "this is the child";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QStringList written =
        runChildWithoutSecretService(QStringLiteral("unix:path=%1/no-bus-here").arg(home.path()), home.path());
    EXPECT_TRUE(written.isEmpty()) << written.join(QStringLiteral(", ")).toStdString();
}

// A private session bus without any service on it. `answering` false gives a bus that swallows
// every reply, like a keyring that waits forever on an unlock prompt nobody sees.
class PrivateBus
{
public:
    explicit PrivateBus(bool answering)
    {
        const QString policy = answering
                                   ? QStringLiteral(R"(<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>)")
                                   : QStringLiteral(R"(<allow send_destination="*"/><allow own="*"/>)");
        QFile config(m_root.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>
<policy context="default">%2</policy></busconfig>)")
                         .arg(socket(), policy)
                         .toUtf8());
        config.close();
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config.fileName()});
        if (!m_daemon.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(5000);
        while (!QFile::exists(socket()) && !deadline.hasExpired())
            QThread::msleep(10);
    }
    ~PrivateBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    [[nodiscard]] bool isUp() const { return QFile::exists(socket()); }
    [[nodiscard]] QString address() const { return QStringLiteral("unix:path=") + socket(); }

private:
    [[nodiscard]] QString socket() const { return m_root.filePath(QStringLiteral("bus")); }

    QTemporaryDir m_root;
    QProcess m_daemon;
};

// A desktop whose session bus runs but offers no Secret Service (no keyring installed). The bus
// has no activation, so nothing can start a keyring behind the test's back.
TEST(SecretServiceKeychainUnavailable, ABusWithoutSecretServiceReportsUnavailable)
{
    if (!qEnvironmentVariableIsEmpty("VELTRANA_KEYCHAIN_DEAD_BUS_CHILD"))
        GTEST_SKIP() << "this is the child";
    const PrivateBus bus(true);
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon could not be started";
    QTemporaryDir home;
    const QStringList written = runChildWithoutSecretService(bus.address(), home.path());
    EXPECT_TRUE(written.isEmpty()) << written.join(QStringLiteral(", ")).toStdString();
}

TEST(SecretServiceKeychainUnavailable, ASecretServiceThatNeverAnswersTimesOutAsUnavailable)
{
    if (!qEnvironmentVariableIsEmpty("VELTRANA_KEYCHAIN_DEAD_BUS_CHILD"))
        GTEST_SKIP() << "this is the child";
    const PrivateBus bus(false);
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon could not be started";
    QTemporaryDir home;
    const QStringList written = runChildWithoutSecretService(bus.address(), home.path(), 300);
    EXPECT_TRUE(written.isEmpty()) << written.join(QStringLiteral(", ")).toStdString();
}
