/*
 * Builds the sign-in errors and reads their retry facts back out of a caught exception. Each
 * factory fixes the kind and composes the full text handed to the Error base, while the bare
 * message, context and status stay available separately. A new error is no rejection and carries
 * no delay; asRejection and withRetryAfter add those on copies, which the two free functions later
 * query through an exception_ptr.
 */
#include "VeltranaPhone/gfn/auth/AuthError.h"

namespace veltrana {

AuthError::AuthError(Kind kind, QString text, QString message, QString context, int statusCode)
    : Error(std::move(text)), m_kind(kind), m_message(std::move(message)), m_context(std::move(context)),
      m_statusCode(statusCode)
{
}

AuthError AuthError::tokenExchangeFailed(QString message)
{
    return AuthError(Kind::tokenExchangeFailed, QStringLiteral("Token exchange failed: ") + message, message);
}

AuthError AuthError::tokenRefreshFailed(QString message)
{
    return AuthError(Kind::tokenRefreshFailed, QStringLiteral("Token refresh failed: ") + message, message);
}

AuthError AuthError::clientTokenFailed(QString message)
{
    return AuthError(Kind::clientTokenFailed, QStringLiteral("Failed to obtain client token: ") + message, message);
}

AuthError AuthError::deviceFlowFailed(QString message)
{
    return AuthError(Kind::deviceFlowFailed, QStringLiteral("Device login failed: ") + message, message);
}

AuthError AuthError::requestFailed(QString context, int statusCode, QString message)
{
    // The text is composed before the return because message and context are moved from there.
    // Context "Login", status 503 and message "busy" give "Login failed: HTTP 503: busy".
    const QString text = context + QStringLiteral(" failed: HTTP ") + QString::number(statusCode)
        + QStringLiteral(": ") + message;
    return AuthError(Kind::requestFailed, text, std::move(message), std::move(context), statusCode);
}

AuthError AuthError::noAuthCode()
{
    return AuthError(Kind::noAuthCode, QStringLiteral("No authorization code received."));
}

AuthError AuthError::noSession()
{
    return AuthError(Kind::noSession, QStringLiteral("No authenticated session."));
}

AuthError AuthError::deviceFlowExpired()
{
    return AuthError(Kind::deviceFlowExpired, QStringLiteral("Login code expired. Please try again."));
}

AuthError AuthError::deviceFlowDenied()
{
    return AuthError(Kind::deviceFlowDenied, QStringLiteral("Login was denied."));
}

AuthError AuthError::secureStorageUnavailable()
{
    return AuthError(Kind::secureStorageUnavailable, QStringLiteral("Secure account storage is unavailable."));
}

AuthError AuthError::asRejection(bool rejection) const
{
    // Works on a copy, so the call can be chained with withRetryAfter and neither loses what the
    // other set.
    AuthError copy = *this;
    copy.m_rejection = rejection;
    return copy;
}

AuthError AuthError::withRetryAfter(std::optional<std::chrono::seconds> delay) const
{
    AuthError copy = *this;
    copy.m_retryAfter = delay;
    return copy;
}

std::optional<std::chrono::seconds> authRetryAfter(const std::exception_ptr &error)
{
    // Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be
    // null, as rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &authError) {
        return authError.retryAfter();
    } catch (...) {
        return std::nullopt;
    }
}

bool isAuthRejection(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &authError) {
        return authError.isRejection();
    } catch (...) {
        // Any other exception counts as no refusal, so a cancellation or transport error does not
        // pass for one.
        return false;
    }
}

} // namespace veltrana
