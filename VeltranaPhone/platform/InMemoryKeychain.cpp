/*
 * Keeps secrets in a hash so tests can run keychain callers without a secure store. The coroutines
 * check the injected failures first and touch the items only when none applies. The item and
 * setItem methods bypass those failures and the write count, so a test can arrange or inspect
 * contents while calls are failing.
 */
#include "VeltranaPhone/platform/InMemoryKeychain.h"

namespace veltrana {

QString InMemoryKeychain::name(const QString &service, const QString &account)
{
    // The newline keeps the pair apart: "a" with "bc" and "ab" with "c" would otherwise share the
    // key "abc".
    return service + QChar(u'\n') + account;
}

void InMemoryKeychain::throwIfFailing(const std::optional<KeychainAccessError::Kind> &kind) const
{
    if (kind)
        throw KeychainAccessError(*kind);
}

QCoro::Task<QByteArray> InMemoryKeychain::read(QString service, QString account)
{
    throwIfFailing(m_failure);
    const auto found = m_items.constFind(name(service, account));
    if (found == m_items.constEnd())
        throw KeychainAccessError(KeychainAccessError::Kind::itemNotFound);
    co_return *found;
}

QCoro::Task<> InMemoryKeychain::write(QString service, QString account, QByteArray secret)
{
    throwIfFailing(m_failure);
    // Checked before the count and the insert, so a refused write leaves the old item and is not
    // counted.
    throwIfFailing(m_writeFailure);
    ++m_writes;
    m_items.insert(name(service, account), secret);
    co_return;
}

QCoro::Task<> InMemoryKeychain::remove(QString service, QString account)
{
    throwIfFailing(m_failure);
    m_items.remove(name(service, account));
    co_return;
}

std::optional<QByteArray> InMemoryKeychain::item(const QString &service, const QString &account) const
{
    const auto found = m_items.constFind(name(service, account));
    if (found == m_items.constEnd())
        return std::nullopt;
    return *found;
}

void InMemoryKeychain::setItem(const QString &service, const QString &account, const QByteArray &secret)
{
    m_items.insert(name(service, account), secret);
}

} // namespace veltrana
