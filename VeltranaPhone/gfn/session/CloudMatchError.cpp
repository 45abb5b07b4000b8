/*
 * Builds the session client's errors and decides which of them mean that the account holds too
 * many sessions. Each factory composes the display text first and then stores the parts its kind
 * carries; parts a kind doesn't carry keep their defaults. `isSessionLimitExceeded` later reads
 * those stored parts, not the display text.
 */
#include "VeltranaPhone/gfn/session/CloudMatchError.h"

namespace veltrana {

CloudMatchError::CloudMatchError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) {}

CloudMatchError CloudMatchError::sessionCreateFailed(QString message)
{
    // The text must be composed before `message` is moved into the error, since a moved-from
    // string no longer holds its content. The other factories with parts keep the same order.
    CloudMatchError error(Kind::sessionCreateFailed,
                          QStringLiteral("Session creation failed: ") + message);
    error.m_message = std::move(message);
    return error;
}

CloudMatchError CloudMatchError::missingSession(QString context)
{
    CloudMatchError error(Kind::missingSession, context + QStringLiteral(" missing session data."));
    error.m_context = std::move(context);
    return error;
}

CloudMatchError CloudMatchError::requestFailed(QString context, QString message)
{
    CloudMatchError error(Kind::requestFailed, context + QStringLiteral(" failed: ") + message);
    error.m_context = std::move(context);
    error.m_message = std::move(message);
    return error;
}

CloudMatchError CloudMatchError::apiStatus(QString context, qint64 statusCode,
                                           std::optional<QString> description)
{
    // The multi-argument `arg` fills the three places in one pass, so a "%2" inside the service's
    // description is not expanded. An absent description adds nothing to the text, but
    // `m_description` still records that it was absent.
    CloudMatchError error(Kind::apiStatus,
                          QStringLiteral("%1 rejected by CloudMatch: statusCode=%2 %3")
                              .arg(context, QString::number(statusCode),
                                   description.value_or(QString())));
    error.m_context = std::move(context);
    error.m_statusCode = statusCode;
    error.m_description = std::move(description);
    return error;
}

CloudMatchError CloudMatchError::sessionStopTimedOut()
{
    return CloudMatchError(Kind::sessionStopTimedOut,
                           QStringLiteral("Previous session is still stopping. Please try again."));
}

CloudMatchError CloudMatchError::missingServerIp()
{
    return CloudMatchError(Kind::missingServerIp,
                           QStringLiteral("CloudMatch response missing server IP."));
}

CloudMatchError CloudMatchError::invalidRequestURL(QString context)
{
    CloudMatchError error(Kind::invalidRequestURL,
                          context + QStringLiteral(" failed: the request URL is not valid."));
    error.m_context = std::move(context);
    return error;
}

CloudMatchError CloudMatchError::untrustedServiceHost(QString context)
{
    CloudMatchError error(Kind::untrustedServiceHost,
                          context
                              + QStringLiteral(" failed: the server is not part of the service."));
    error.m_context = std::move(context);
    return error;
}

bool CloudMatchError::isSessionLimitExceeded() const
{
    QString examined;
    switch (m_kind) {
    // A refusal counts only when its context is exactly "createSession", so that operation name is
    // part of the contract with whoever raises the error. The same description on another
    // operation gives false.
    case Kind::apiStatus:
        if (m_context != QLatin1String("createSession"))
            return false;
        examined = m_description.value_or(QString());
        break;
    case Kind::sessionCreateFailed:
        // This kind stores no context and is raised for creation alone, so its message is searched
        // directly.
        examined = m_message;
        break;
    default:
        return false;
    }
    // Only too many sessions: a rate limit ("REQUEST_LIMIT_EXCEEDED_STATUS") passes by itself,
    // and taking it for a session limit would end the user's running games for nothing.
    return examined.contains(QLatin1String("SESSION_LIMIT_EXCEEDED_STATUS"));
}

} // namespace veltrana
