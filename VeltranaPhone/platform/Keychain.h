#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veltrana {

// Why a keychain call failed, in the terms the callers act on: a missing item is "nothing
// stored", an unavailable or locked secure store is "secure storage unavailable" (never a reason
// to keep a secret anywhere else), the rest is a plain failure.
class KeychainAccessError : public Error
{
public:
    enum class Kind {
        itemNotFound,
        unavailable, // no Secret Service, no session bus, or a keyring that stays locked
        accessDenied,
        failed,
    };

    explicit KeychainAccessError(Kind kind, int backendCode = 0);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The backend's own error number, kept for logs only.
    [[nodiscard]] int backendCode() const noexcept { return m_backendCode; }

private:
    Kind m_kind;
    int m_backendCode;
};

// A store of secret byte blobs, each named by a service and an account. Calls run as coroutines
// because the desktop's secure store answers over D-Bus and may take a while (or prompt).
class Keychain
{
public:
    virtual ~Keychain() = default;

    // Throws KeychainAccessError (itemNotFound when nothing is stored).
    virtual QCoro::Task<QByteArray> read(QString service, QString account) = 0;
    // Replaces any item of the same name in one step: a failed write leaves the old item.
    virtual QCoro::Task<> write(QString service, QString account, QByteArray secret) = 0;
    // A missing item is no error.
    virtual QCoro::Task<> remove(QString service, QString account) = 0;
};

} // namespace veltrana
