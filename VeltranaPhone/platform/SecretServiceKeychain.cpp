#include "VeltranaPhone/platform/SecretServiceKeychain.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <memory>

namespace veltrana {

namespace {

KeychainAccessError::Kind kindOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::EntryNotFound:
        return KeychainAccessError::Kind::itemNotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return KeychainAccessError::Kind::accessDenied;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    // QtKeychain reports a bus or Secret Service it cannot reach as OtherError; on this
    // backend nothing else produces it, and the user must hear "unavailable", not "failed".
    case QKeychain::OtherError:
        return KeychainAccessError::Kind::unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::NoError:
        break;
    }
    return KeychainAccessError::Kind::failed;
}

// Owns the job until it finished or timed out and hands a finished job back to the caller. After
// a time-out the job may still answer later, so it deletes itself then instead of being destroyed
// mid-call.
template <typename JobT>
QCoro::Task<std::unique_ptr<JobT>> runJob(JobT *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    std::unique_ptr<JobT> owned(job);
    auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result.has_value()) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        owned.release();
        throw KeychainAccessError(KeychainAccessError::Kind::unavailable);
    }
    if (job->error() != QKeychain::NoError)
        throw KeychainAccessError(kindOf(job->error()), static_cast<int>(job->error()));
    co_return owned;
}

// ---- Telling a locked keyring from an empty one ----
// The Secret Service hides the items of a locked collection, so QtKeychain reports a stored item
// as not found, refuses a write as access denied and reports a removal that removed nothing as
// done. Each of those is checked here against the service itself.

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");

// The reply, or nothing when the service does not answer in time or answers with an error.
QCoro::Task<std::optional<QDBusMessage>> askSecretService(QDBusMessage call, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, int(timeout.count())));
    if (!watcher->isFinished()) {
        const auto finished = co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished, timeout);
        if (!finished.has_value())
            co_return std::nullopt;
    }
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

// Whether the item QtKeychain would have written for (service, account) is stored, locked. The
// attributes are the ones QtKeychain gives its items on the Secret Service.
QCoro::Task<bool> isStoredLocked(QString service, QString account, std::chrono::milliseconds timeout)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage call =
        QDBusMessage::createMethodCall(secretsService, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{{QStringLiteral("server"), service},
                                            {QStringLiteral("user"), account},
                                            {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
    call << QVariant::fromValue(attributes);
    const std::optional<QDBusMessage> reply = co_await askSecretService(call, timeout);
    if (!reply || reply->arguments().size() != 2)
        co_return false;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply->arguments().at(1));
    co_return !locked.isEmpty();
}

// Whether the collection new items go to is locked.
QCoro::Task<bool> isDefaultCollectionLocked(std::chrono::milliseconds timeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsService, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const std::optional<QDBusMessage> reply = co_await askSecretService(call, timeout);
    if (!reply || reply->arguments().size() != 1)
        co_return false;
    const QVariant value = qvariant_cast<QDBusVariant>(reply->arguments().at(0)).variant();
    co_return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

QCoro::Task<QByteArray> SecretServiceKeychain::read(QString service, QString account)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(account);
    std::unique_ptr<QKeychain::ReadPasswordJob> finished;
    try {
        finished = co_await runJob(job, m_timeout);
    } catch (const KeychainAccessError &error) {
        if (error.kind() != KeychainAccessError::Kind::itemNotFound)
            throw;
    }
    // A locked item must not read as "nothing stored": that would sign the user out and let the
    // next sign-in overwrite it.
    if (!finished) {
        if (co_await isStoredLocked(service, account, m_timeout))
            throw KeychainAccessError(KeychainAccessError::Kind::locked, static_cast<int>(QKeychain::EntryNotFound));
        throw KeychainAccessError(KeychainAccessError::Kind::itemNotFound, static_cast<int>(QKeychain::EntryNotFound));
    }
    co_return finished->binaryData();
}

QCoro::Task<> SecretServiceKeychain::write(QString service, QString account, QByteArray secret)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setBinaryData(secret);
    std::optional<KeychainAccessError> failure;
    try {
        co_await runJob(job, m_timeout);
    } catch (const KeychainAccessError &error) {
        failure = error;
    }
    if (!failure)
        co_return;
    if (failure->kind() == KeychainAccessError::Kind::accessDenied && co_await isDefaultCollectionLocked(m_timeout))
        throw KeychainAccessError(KeychainAccessError::Kind::locked, failure->backendCode());
    throw *failure;
}

QCoro::Task<> SecretServiceKeychain::remove(QString service, QString account)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(account);
    try {
        co_await runJob(job, m_timeout);
    } catch (const KeychainAccessError &error) {
        if (error.kind() != KeychainAccessError::Kind::itemNotFound)
            throw;
    }
    // On a locked keyring the removal "succeeds" and the item stays: a sign-out must hear that.
    if (co_await isStoredLocked(service, account, m_timeout))
        throw KeychainAccessError(KeychainAccessError::Kind::locked);
}

} // namespace veltrana
