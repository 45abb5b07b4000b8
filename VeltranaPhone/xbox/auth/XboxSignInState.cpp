/*
 * Turns a sign-in failure into the English sentence for the user, taking the text of a Microsoft
 * failure from the error it wraps.
 */
#include "VeltranaPhone/xbox/auth/XboxSignInState.h"

namespace veltrana::xbox {

QString XboxSignInFailure::text() const
{
    switch (m_kind) {
    case Kind::microsoft:
        // Empty when the failure was made from the bare kind, which leaves no wrapped error.
        return m_microsoft ? m_microsoft->text() : QString();
    case Kind::notConfigured:
        return QStringLiteral("Microsoft sign-in is not configured for Xbox Cloud Gaming.");
    case Kind::xboxCloudAuthorizationUnavailable:
        return QStringLiteral("Microsoft sign-in completed, but Xbox Cloud authorization is not available yet.");
    case Kind::xboxCloudAuthorizationFailed:
        return QStringLiteral("Microsoft could not verify Xbox Cloud Gaming access for this account.");
    case Kind::secureStorageUnavailable:
        break;
    }
    return QStringLiteral("Veltrana could not securely store the Microsoft account.");
}

} // namespace veltrana::xbox
