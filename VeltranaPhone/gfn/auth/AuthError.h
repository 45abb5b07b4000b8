#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <chrono>
#include <exception>
#include <optional>

namespace veltrana {

// The error of every GFN sign-in operation that fails for a reason of its own; cancellation,
// transport and decoding errors pass through unchanged. Messages that carry a reply body hold it
// as loggableBodyDescription renders it, so no token or code reaches an error text.
class AuthError : public Error
{
public:
    enum class Kind {
        tokenExchangeFailed,
        tokenRefreshFailed,
        clientTokenFailed,
        deviceFlowFailed,
        requestFailed,
        noAuthCode,
        noSession,
        deviceFlowExpired,
        deviceFlowDenied,
        secureStorageUnavailable,
    };

    static AuthError tokenExchangeFailed(QString message);
    static AuthError tokenRefreshFailed(QString message);
    static AuthError clientTokenFailed(QString message);
    static AuthError deviceFlowFailed(QString message);
    static AuthError requestFailed(QString context, int statusCode, QString message);
    static AuthError noAuthCode();
    static AuthError noSession();
    static AuthError deviceFlowExpired();
    static AuthError deviceFlowDenied();
    static AuthError secureStorageUnavailable();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] const QString &context() const noexcept { return m_context; }
    [[nodiscard]] int statusCode() const noexcept { return m_statusCode; }

    // True when the login service refused the credential itself (a 4xx answer), as opposed to a
    // failure that may pass (offline, time-out, 5xx). Only a refusal justifies forgetting the
    // stored account; it does not show in the text.
    [[nodiscard]] bool isRejection() const noexcept { return m_rejection; }
    [[nodiscard]] AuthError asRejection(bool rejection) const;
    // How long the service asked to be left alone (its Retry-After) when it answered "try later";
    // the renewal's retry waits at least this long.
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const noexcept { return m_retryAfter; }
    [[nodiscard]] AuthError withRetryAfter(std::optional<std::chrono::seconds> delay) const;

private:
    AuthError(Kind kind, QString text, QString message = {}, QString context = {}, int statusCode = 0);

    Kind m_kind;
    QString m_message;
    QString m_context;
    int m_statusCode = 0;
    bool m_rejection = false;
    std::optional<std::chrono::seconds> m_retryAfter;
};

// Whether `error` is an AuthError that the login service's refusal caused.
[[nodiscard]] bool isAuthRejection(const std::exception_ptr &error);
// The Retry-After an AuthError carries; none for any other error.
[[nodiscard]] std::optional<std::chrono::seconds> authRetryAfter(const std::exception_ptr &error);

} // namespace veltrana
