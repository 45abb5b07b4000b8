#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veltrana {

// Why a keychain call failed, in the terms the callers act on: a missing item is "nothing
// stored"; an unavailable secure store is "secure storage unavailable" and a locked one "secure
// storage locked" (neither a reason to keep a secret anywhere else, nor proof that nothing is
// stored); the rest is a plain failure.
class KeychainAccessError : public Error
{
public:
    enum class Kind {
        itemNotFound,
        unavailable, // no Secret Service, no session bus, or one that does not answer
        locked, // the keyring holding (or to hold) the item is locked: the item, if any, is kept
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

    // Throws KeychainAccessError (itemNotFound when nothing is stored, locked when an item is
    // stored but locked away).
    virtual QCoro::Task<QByteArray> read(QString service, QString account) = 0;
    // Replaces any item of the same name in one step: a failed write leaves the old item.
    virtual QCoro::Task<> write(QString service, QString account, QByteArray secret) = 0;
    // A missing item is no error; a locked one that stays is (locked).
    virtual QCoro::Task<> remove(QString service, QString account) = 0;
};

} // namespace veltrana
