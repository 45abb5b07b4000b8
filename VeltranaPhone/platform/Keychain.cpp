/*
 * Gives each kind of keychain failure its message, which KeychainAccessError passes to its Error
 * base while keeping the kind and backend code for the caller.
 */
#include "VeltranaPhone/platform/Keychain.h"

namespace veltrana {

namespace {

QString keychainErrorText(KeychainAccessError::Kind kind)
{
    switch (kind) {
    case KeychainAccessError::Kind::itemNotFound:
        return QStringLiteral("No item is stored in secure storage.");
    case KeychainAccessError::Kind::unavailable:
        return QStringLiteral("Secure storage is unavailable.");
    case KeychainAccessError::Kind::locked:
        return QStringLiteral("Secure storage is locked. Unlock your keyring and try again.");
    case KeychainAccessError::Kind::accessDenied:
        return QStringLiteral("Access to secure storage was denied.");
    // Leaves the switch for the general text below, which also covers a value outside the
    // enumerators.
    case KeychainAccessError::Kind::failed:
        break;
    }
    return QStringLiteral("Secure storage failed.");
}

} // namespace

KeychainAccessError::KeychainAccessError(Kind kind, int backendCode)
    : Error(keychainErrorText(kind)), m_kind(kind), m_backendCode(backendCode)
{
}

} // namespace veltrana
