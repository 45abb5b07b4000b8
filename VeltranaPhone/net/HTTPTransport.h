#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>

namespace veltrana {

// A request as the clients build it: the transport sends exactly this and adds nothing of its own
// (no retry, no headers, no status interpretation).
struct HTTPRequest
{
    using Header = std::pair<QByteArray, QByteArray>;

    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    QList<Header> headers;
    QByteArray body;
    // Idle time-out: the request fails with NetworkError::timedOut when nothing arrives for this
    // long. Every client sets its own; 60 s is the common one.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);

    HTTPRequest() = default;
    explicit HTTPRequest(QUrl requestUrl, QByteArray requestMethod = QByteArrayLiteral("GET"))
        : url(std::move(requestUrl)), method(std::move(requestMethod))
    {
    }

    // Replaces any header of the same name (names compare case-insensitively).
    void setHeader(const QByteArray &name, const QByteArray &value);
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
};

// The response head. `statusCode` is 0 when the response is not HTTP (a file: or data: URL);
// callers that need a status check `isHTTP()` first.
struct HTTPResponse
{
    QUrl url;
    int statusCode = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    // As declared by Content-Length; -1 when the response declares none.
    qint64 expectedContentLength = -1;

    [[nodiscard]] bool isHTTP() const { return statusCode > 0; }
    [[nodiscard]] QByteArray header(const QByteArray &name) const;
};

struct HTTPResult
{
    QByteArray body;
    HTTPResponse response;
};

// The transport's own refusals; they carry no text of their own beyond a plain description.
class HTTPTransportError : public Error
{
public:
    enum class Kind {
        invalidResponseSizeLimit, // the bounded request was given a negative limit
        responseTooLarge, // the response declared or delivered more bytes than the limit
    };

    explicit HTTPTransportError(Kind kind);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const HTTPTransportError &a, const HTTPTransportError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// A failure of the network below HTTP: no response head, or the body broke off. Clients map the
// kinds to their own errors (a time-out is retried, an unknown host is shown).
class NetworkError : public Error
{
public:
    enum class Kind {
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        secureConnectionFailed,
        badURL,
        other,
    };

    // The text is fixed per kind: Qt's own error strings can carry the URL, and with it a token.
    NetworkError(Kind kind, QNetworkReply::NetworkError code);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] QNetworkReply::NetworkError code() const noexcept { return m_code; }

private:
    Kind m_kind;
    QNetworkReply::NetworkError m_code;
};

// Sends one request and hands back the whole body with the response head. Both operations resume
// on the caller's thread; any number may run at once.
class HTTPTransport
{
public:
    virtual ~HTTPTransport() = default;

    // Reads the whole body. Network failures throw NetworkError; cancellation throws
    // CancellationError. A 4xx/5xx response is a normal result: the caller decides.
    virtual QCoro::Task<HTTPResult> data(HTTPRequest request, CancellationToken token = {}) = 0;

    // Reads at most `maximumResponseBytes` bytes of body, refusing (HTTPTransportError) a body
    // that declares or delivers more; a negative limit is refused before anything is sent.
    virtual QCoro::Task<HTTPResult> data(HTTPRequest request, qint64 maximumResponseBytes,
                                         CancellationToken token = {}) = 0;
};

} // namespace veltrana
