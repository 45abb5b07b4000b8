#pragma once

#include "VeltranaPhone/platform/Keychain.h"

#include <chrono>

namespace veltrana {

// The desktop's Secret Service (gnome-keyring, KWallet) through QtKeychain. QtKeychain's
// plaintext fallback stays off: without a Secret Service every call fails as `unavailable`.
// Jobs run asynchronously on the calling thread's event loop; a job that does not answer within
// `timeout` (a keyring waiting on an unlock prompt nobody sees) fails as `unavailable` too.
class SecretServiceKeychain final : public Keychain
{
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    QCoro::Task<QByteArray> read(QString service, QString account) override;
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> remove(QString service, QString account) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace veltrana
