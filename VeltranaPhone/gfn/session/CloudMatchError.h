#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QString>

#include <optional>

namespace veltrana {

// Every refusal or failure of the session service client. `what()` is the fixed English text that
// user interfaces show; the stream screen recognises `sessionStopTimedOut` by it.
class CloudMatchError : public Error
{
public:
    enum class Kind {
        sessionCreateFailed, // message
        missingSession, // context
        requestFailed, // context, message
        apiStatus, // context, statusCode, description
        sessionStopTimedOut,
        missingServerIp,
        // A base URL, server address or session identifier that does not make a request URL.
        invalidRequestURL, // context
        // A base or zone URL outside the service's domain: the session token is not sent there.
        untrustedServiceHost, // context
    };

    [[nodiscard]] static CloudMatchError sessionCreateFailed(QString message);
    [[nodiscard]] static CloudMatchError missingSession(QString context);
    [[nodiscard]] static CloudMatchError requestFailed(QString context, QString message);
    [[nodiscard]] static CloudMatchError apiStatus(QString context, qint64 statusCode,
                                                   std::optional<QString> description);
    [[nodiscard]] static CloudMatchError sessionStopTimedOut();
    [[nodiscard]] static CloudMatchError missingServerIp();
    [[nodiscard]] static CloudMatchError invalidRequestURL(QString context);
    [[nodiscard]] static CloudMatchError untrustedServiceHost(QString context);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &context() const noexcept { return m_context; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] qint64 statusCode() const noexcept { return m_statusCode; }
    [[nodiscard]] const std::optional<QString> &description() const noexcept { return m_description; }

    // The service refused a new session because the account holds too many sessions; the caller
    // then stops the account's sessions and tries once more. Too many requests is not this.
    [[nodiscard]] bool isSessionLimitExceeded() const;

private:
    CloudMatchError(Kind kind, QString text);

    Kind m_kind;
    QString m_context;
    QString m_message;
    qint64 m_statusCode = 0;
    std::optional<QString> m_description;
};

} // namespace veltrana
