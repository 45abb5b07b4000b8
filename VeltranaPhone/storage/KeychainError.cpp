/*
 * Derives a keychain failure's message and numeric status from the operation and the underlying
 * cause. The public constructor translates the cause and delegates to the private one, which
 * loadReturnedNoData() calls directly because it has no cause to translate.
 */
#include "VeltranaPhone/storage/KeychainError.h"

namespace veltrana {

namespace {

QString keychainErrorText(KeychainError::Kind kind, std::optional<KeychainAccessError::Kind> failure)
{
    // These two causes outrank the operation, so a locked store reads the same for a save and a
    // load. An empty optional equals neither and goes on to the switch.
    if (failure == KeychainAccessError::Kind::unavailable)
        return QStringLiteral("Secure storage unavailable.");
    if (failure == KeychainAccessError::Kind::locked)
        return QStringLiteral("Secure storage is locked. Unlock your keyring and try again.");
    switch (kind) {
    case KeychainError::Kind::saveFailed:
        return QStringLiteral("Could not save the credential to secure storage.");
    case KeychainError::Kind::loadFailed:
        return QStringLiteral("Could not load the credential from secure storage.");
    case KeychainError::Kind::deleteFailed:
        // A kind added without its own case would get the deletion text.
        break;
    }
    return QStringLiteral("Could not delete the credential from secure storage.");
}

} // namespace

KeychainError::KeychainError(Kind kind, std::int32_t status, std::optional<KeychainAccessError::Kind> failure)
    : Error(keychainErrorText(kind, failure)), m_kind(kind), m_status(status), m_failure(failure)
{
}

KeychainError::KeychainError(Kind kind, KeychainAccessError::Kind failure)
    : KeychainError(kind, statusOf(failure), failure)
{
}

KeychainError KeychainError::loadReturnedNoData()
{
    // With no underlying failure, isUnavailable() is false and the text is the general load
    // message.
    return KeychainError(Kind::loadFailed, 0, std::nullopt);
}

std::int32_t KeychainError::statusOf(KeychainAccessError::Kind failure)
{
    switch (failure) {
    case KeychainAccessError::Kind::itemNotFound:
        return statusItemNotFound;
    case KeychainAccessError::Kind::unavailable:
        return statusNotAvailable;
    case KeychainAccessError::Kind::locked:
        return statusInteractionNotAllowed;
    case KeychainAccessError::Kind::accessDenied:
        return statusAuthFailed;
    case KeychainAccessError::Kind::failed:
        // This cause, and one added without a case, is reported as statusInternal.
        break;
    }
    return statusInternal;
}

} // namespace veltrana
