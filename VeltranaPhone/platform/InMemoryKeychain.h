#pragma once

#include "VeltranaPhone/platform/Keychain.h"

#include <QHash>

#include <optional>

namespace veltrana {

// The keychain for tests: items in a hash, and failures on demand.
class InMemoryKeychain final : public Keychain
{
public:
    QCoro::Task<QByteArray> read(QString service, QString account) override;
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> remove(QString service, QString account) override;

    // Every call fails with `kind` until cleared with nullopt.
    void setFailure(std::optional<KeychainAccessError::Kind> kind) { m_failure = kind; }
    // Only writes fail; reads and removals keep working.
    void setWriteFailure(std::optional<KeychainAccessError::Kind> kind) { m_writeFailure = kind; }

    [[nodiscard]] std::optional<QByteArray> item(const QString &service, const QString &account) const;
    void setItem(const QString &service, const QString &account, const QByteArray &secret);
    [[nodiscard]] qsizetype itemCount() const { return m_items.size(); }
    [[nodiscard]] int writeCount() const { return m_writes; }

private:
    void throwIfFailing(const std::optional<KeychainAccessError::Kind> &kind) const;
    [[nodiscard]] static QString name(const QString &service, const QString &account);

    QHash<QString, QByteArray> m_items;
    std::optional<KeychainAccessError::Kind> m_failure;
    std::optional<KeychainAccessError::Kind> m_writeFailure;
    int m_writes = 0;
};

} // namespace veltrana
