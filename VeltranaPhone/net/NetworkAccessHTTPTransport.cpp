/*
 * Sends HTTP requests through a QNetworkAccessManager and returns each outcome as a coroutine
 * task. Both data overloads hand the session, the certificates and the request to one coroutine,
 * which checks its input, builds the Qt request, sends it and waits on a ReplyReader for the
 * result. The overloads differ only in the size limit they pass on.
 */
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"

#include "VeltranaPhone/net/ReplyReader.h"

#include <QBuffer>
#include <QSslConfiguration>
#include <QThreadStorage>

namespace veltrana {

namespace {

QNetworkRequest toNetworkRequest(const HTTPRequest &request, const QList<QSslCertificate> &trusted)
{
    QNetworkRequest networkRequest(request.url);
    // With an empty list no configuration is set, so Qt's default applies. Otherwise only the CA
    // list differs from that default.
    if (!trusted.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(trusted);
        networkRequest.setSslConfiguration(tls);
    }
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // Limits a stall, not the whole transfer: the time starts again whenever bytes move. Zero
    // turns it off.
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    return networkRequest;
}

// Parameters are taken by value because the coroutine may outlive the caller's arguments and the
// transport itself; its frame keeps the session alive until the reader, a local, has been
// discarded.
QCoro::Task<HTTPResult> perform(std::shared_ptr<QNetworkAccessManager> session, QList<QSslCertificate> trusted,
                                HTTPRequest request, std::optional<qint64> limit, CancellationToken token)
{
    // A limit of 0 is valid and lets only an empty body through. These throws surface when the
    // task is awaited, not at the call.
    if (limit && *limit < 0)
        throw HTTPTransportError(HTTPTransportError::Kind::invalidResponseSizeLimit);
    token.throwIfCancelled();
    if (!request.url.isValid())
        throw NetworkError(NetworkError::Kind::badURL, QNetworkReply::ProtocolUnknownError);

    const QNetworkRequest networkRequest = toNetworkRequest(request, trusted);
    QNetworkReply *reply = request.body.isEmpty()
        ? session->sendCustomRequest(networkRequest, request.method)
        : session->sendCustomRequest(networkRequest, request.method, request.body);
    // Cancellation ends the wait; unwinding this frame discards the reader, which aborts the
    // reply and drops the partial body.
    const std::unique_ptr<ReplyReader, ReplyReader::Discard> reader(new ReplyReader(reply, limit));
    co_return co_await reader->result().wait(std::move(token));
}

} // namespace

NetworkAccessHTTPTransport::NetworkAccessHTTPTransport(std::shared_ptr<QNetworkAccessManager> session)
    : m_session(std::move(session))
{
}

NetworkAccessHTTPTransport::NetworkAccessHTTPTransport(QList<QSslCertificate> trustedCertificates)
    : m_session(std::make_shared<QNetworkAccessManager>()), m_trustedCertificates(std::move(trustedCertificates))
{
}

std::shared_ptr<QNetworkAccessManager> NetworkAccessHTTPTransport::sharedSession()
{
    static QThreadStorage<std::shared_ptr<QNetworkAccessManager>> perThread;
    if (!perThread.hasLocalData())
        perThread.setLocalData(std::make_shared<QNetworkAccessManager>());
    return perThread.localData();
}

QCoro::Task<HTTPResult> NetworkAccessHTTPTransport::data(HTTPRequest request, CancellationToken token)
{
    return perform(m_session, m_trustedCertificates, std::move(request), std::nullopt, std::move(token));
}

QCoro::Task<HTTPResult> NetworkAccessHTTPTransport::data(HTTPRequest request, qint64 maximumResponseBytes,
                                                         CancellationToken token)
{
    return perform(m_session, m_trustedCertificates, std::move(request), maximumResponseBytes, std::move(token));
}

} // namespace veltrana
