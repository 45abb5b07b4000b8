/*
 * Gives each Xbox sign-in failure its user-facing text, chosen from the kind when the error is
 * constructed.
 */
#include "VeltranaPhone/storage/XboxAuthError.h"

namespace veltrana {

namespace {

QString xboxAuthErrorText(XboxAuthError::Kind kind)
{
    switch (kind) {
    case XboxAuthError::Kind::notConfigured:
        return QStringLiteral("Microsoft sign-in is not configured for Xbox Cloud Gaming.");
    case XboxAuthError::Kind::noSession:
        return QStringLiteral("No Microsoft account is signed in.");
    case XboxAuthError::Kind::sessionExpired:
        return QStringLiteral("The Microsoft sign-in expired. Please sign in again.");
    case XboxAuthError::Kind::persistenceUnavailable:
        // A kind added without its own case would get the storage text below, so give each new one
        // a case here.
        break;
    }
    return QStringLiteral("Secure Xbox account storage is unavailable.");
}

} // namespace

XboxAuthError::XboxAuthError(Kind kind) : Error(xboxAuthErrorText(kind)), m_kind(kind) {}

} // namespace veltrana
