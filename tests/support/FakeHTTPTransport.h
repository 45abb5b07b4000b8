#pragma once

#include "VeltranaPhone/net/HTTPTransport.h"

#include <QList>

#include <deque>
#include <functional>
#include <optional>

namespace veltrana::testing {

// A scripted transport for client tests: answers requests in order from a queue of handlers
// (which may throw to simulate failures) and records every request with the limit it came with.
// It applies the same limit rules as the real transport, so clients see the same refusals.
class FakeHTTPTransport final : public HTTPTransport
{
public:
    using Handler = std::function<HTTPResult(const HTTPRequest &)>;

    struct Sent
    {
        HTTPRequest request;
        std::optional<qint64> maximumResponseBytes;
    };

    [[nodiscard]] static HTTPResult reply(int status, QByteArray body,
                                          QList<QNetworkReply::RawHeaderPair> headers = {});

    void enqueue(Handler handler);
    void enqueue(int status, QByteArray body, QList<QNetworkReply::RawHeaderPair> headers = {});
    void enqueueFailure(std::exception_ptr error);
    // Answers requests once the queue is empty; without one, an unexpected request throws
    // NetworkError(other) so that a test sees it.
    void setFallback(Handler handler) { m_fallback = std::move(handler); }

    [[nodiscard]] const QList<Sent> &sent() const { return m_sent; }
    [[nodiscard]] std::size_t pendingHandlers() const { return m_handlers.size(); }

    QCoro::Task<HTTPResult> data(HTTPRequest request, CancellationToken token = {}) override;
    QCoro::Task<HTTPResult> data(HTTPRequest request, qint64 maximumResponseBytes,
                                 CancellationToken token = {}) override;

private:
    HTTPResult answer(const HTTPRequest &request, std::optional<qint64> limit, const CancellationToken &token);

    std::deque<Handler> m_handlers;
    Handler m_fallback;
    QList<Sent> m_sent;
};

} // namespace veltrana::testing
