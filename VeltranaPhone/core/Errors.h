#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace veltrana {

// Base of every error the program throws. Each error enumeration of the system is one subclass
// with a `kind` and the associated values as fields; `what()` is the fixed English text, never a
// localised one (what users read is looked up by key elsewhere).
class Error : public std::exception
{
public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}

    [[nodiscard]] const char *what() const noexcept override { return m_utf8.c_str(); }
    [[nodiscard]] const QString &text() const noexcept { return m_text; }

private:
    QString m_text;
    std::string m_utf8;
};

// One cancellation type for the whole program: a cancelled sleep, request, wait or stale result
// ending its work all throw this, so callers can tell "stopped on purpose" from a failure.
class CancellationError : public Error
{
public:
    CancellationError() : Error(QStringLiteral("The operation was cancelled.")) {}
};

// A record that failed to decode; `path` names the offending key ("tokens.expiresAt").
class JSONDecodeError : public Error
{
public:
    explicit JSONDecodeError(QString path, QString reason)
        : Error(QStringLiteral("Could not decode %1: %2").arg(path, reason)),
          m_path(std::move(path)), m_reason(std::move(reason))
    {
    }

    [[nodiscard]] const QString &path() const noexcept { return m_path; }
    [[nodiscard]] const QString &reason() const noexcept { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

// The HTTP status classes that error enumerations must keep apart: a rejected token is renewed, a
// refusal is shown, a rate limit is waited out.
enum class HTTPStatusClass {
    success,
    unauthorized, // 401
    forbidden, // 403
    rateLimited, // 429
    clientError, // other 4xx
    serverError, // 5xx
    other, // 1xx, 3xx that reached us, or nonsense
};

[[nodiscard]] HTTPStatusClass classifyHTTPStatus(int status);

// Retry-After as delta-seconds ("120") or an HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT").
// A date in the past means "now" (zero); anything unreadable gives no value.
[[nodiscard]] std::optional<std::chrono::seconds> parseRetryAfter(const QString &header,
                                                                  const QDateTime &now);

// For code that keeps an error to act on it outside its catch handler (coroutines must).
[[nodiscard]] bool isCancellationError(const std::exception_ptr &error);
// The error's fixed text; `fallback` for anything that is not a std::exception.
[[nodiscard]] QString describeError(const std::exception_ptr &error, const QString &fallback);

} // namespace veltrana
