/*
 * Plays back scripted HTTP answers without a network. Each enqueue form ends as a handler in one
 * queue, and both `data` overloads go through `answer`, which checks the limit and the token,
 * records the request, picks a handler and then checks the body size.
 */
#include "tests/support/FakeHTTPTransport.h"

namespace veltrana::testing {

HTTPResult FakeHTTPTransport::reply(int status, QByteArray body, QList<QNetworkReply::RawHeaderPair> headers)
{
    HTTPResult result;
    result.response.statusCode = status;
    result.response.headers = std::move(headers);
    // Read before the body is moved away on the next line.
    result.response.expectedContentLength = body.size();
    result.body = std::move(body);
    return result;
}

void FakeHTTPTransport::enqueue(Handler handler)
{
    m_handlers.push_back(std::move(handler));
}

void FakeHTTPTransport::enqueue(int status, QByteArray body, QList<QNetworkReply::RawHeaderPair> headers)
{
    // The result is built once, then copied for the request so that its URL can be filled in.
    enqueue([result = reply(status, std::move(body), std::move(headers))](const HTTPRequest &request) {
        HTTPResult copy = result;
        copy.response.url = request.url;
        return copy;
    });
}

void FakeHTTPTransport::enqueueFailure(std::exception_ptr error)
{
    // The error surfaces when the request is answered, not when it is queued.
    enqueue([error](const HTTPRequest &) -> HTTPResult { std::rethrow_exception(error); });
}

HTTPResult FakeHTTPTransport::answer(const HTTPRequest &request, std::optional<qint64> limit,
                                     const CancellationToken &token)
{
    // A request refused here or by the token is neither recorded nor takes a handler from the
    // queue.
    if (limit && *limit < 0)
        throw HTTPTransportError(HTTPTransportError::Kind::invalidResponseSizeLimit);
    token.throwIfCancelled();
    m_sent.append({request, limit});

    Handler handler;
    if (!m_handlers.empty()) {
        // Taken off the queue before it runs, so a handler may enqueue others itself.
        handler = std::move(m_handlers.front());
        m_handlers.pop_front();
    } else if (m_fallback) {
        handler = m_fallback;
    } else {
        throw NetworkError(NetworkError::Kind::other, QNetworkReply::UnknownNetworkError);
    }
    HTTPResult result = handler(request);
    // The limit is inclusive: with 10, a body of 10 bytes passes and one of 11 throws.
    if (limit && result.body.size() > *limit)
        throw HTTPTransportError(HTTPTransportError::Kind::responseTooLarge);
    return result;
}

QCoro::Task<HTTPResult> FakeHTTPTransport::data(HTTPRequest request, CancellationToken token)
{
    co_return answer(request, std::nullopt, token);
}

QCoro::Task<HTTPResult> FakeHTTPTransport::data(HTTPRequest request, qint64 maximumResponseBytes,
                                                CancellationToken token)
{
    co_return answer(request, maximumResponseBytes, token);
}

} // namespace veltrana::testing
