#include "VeltranaPhone/platform/SecretServiceKeychain.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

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

} // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

QCoro::Task<QByteArray> SecretServiceKeychain::read(QString service, QString account)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(account);
    const auto finished = co_await runJob(job, m_timeout);
    co_return finished->binaryData();
}

QCoro::Task<> SecretServiceKeychain::write(QString service, QString account, QByteArray secret)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setBinaryData(secret);
    co_await runJob(job, m_timeout);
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
}

} // namespace veltrana
