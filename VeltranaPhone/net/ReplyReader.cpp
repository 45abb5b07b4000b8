#include "VeltranaPhone/net/ReplyReader.h"

namespace veltrana {

namespace {

// Qt reports HTTP error statuses as reply errors too; those still carry a response, which the
// caller must see like any other.
bool isHTTPStatusError(QNetworkReply::NetworkError code)
{
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError)
        || code == QNetworkReply::ProtocolInvalidOperationError;
}

NetworkError::Kind kindOf(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // a transfer time-out ends this way
        return NetworkError::Kind::timedOut;
    case QNetworkReply::HostNotFoundError:
        return NetworkError::Kind::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return NetworkError::Kind::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return NetworkError::Kind::networkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkError::Kind::secureConnectionFailed;
    case QNetworkReply::ProtocolUnknownError:
        return NetworkError::Kind::badURL;
    default:
        return NetworkError::Kind::other;
    }
}

// While bounded, hold at most this much inside Qt's own buffer, so the process never keeps much
// more than the limit in memory, whatever the server sends.
constexpr qint64 boundedReadBufferSize = 64 * 1024;

} // namespace

ReplyReader::ReplyReader(QNetworkReply *reply, std::optional<qint64> maximumResponseBytes)
    : m_reply(reply), m_limit(maximumResponseBytes)
{
    if (m_limit)
        m_reply->setReadBufferSize(std::min(boundedReadBufferSize, *m_limit + 1));
    // The head alone can settle a bounded read: a body declared too long is refused before any
    // byte of it is read, even when the server then sends nothing.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ReplyReader::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &ReplyReader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ReplyReader::onFinished);
    if (m_reply->isFinished())
        QMetaObject::invokeMethod(this, &ReplyReader::onFinished, Qt::QueuedConnection);
}

ReplyReader::~ReplyReader()
{
    if (m_reply)
        m_reply->deleteLater();
}

void ReplyReader::Discard::operator()(ReplyReader *reader) const
{
    if (reader->m_reply) {
        reader->m_reply->disconnect(reader);
        if (!reader->m_reply->isFinished())
            reader->m_reply->abort();
    }
    reader->m_body.clear();
    reader->deleteLater();
}

HTTPResponse ReplyReader::responseHead() const
{
    HTTPResponse head;
    head.url = m_reply->url();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    head.statusCode = status.isValid() ? status.toInt() : 0;
    head.headers = m_reply->rawHeaderPairs();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    head.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    return head;
}

bool ReplyReader::declaredLengthExceedsLimit()
{
    if (m_checkedDeclaredLength)
        return false;
    const HTTPResponse head = responseHead();
    // A redirect's own head says nothing about the body that will follow it.
    if (head.statusCode >= 300 && head.statusCode < 400 && !m_reply->isFinished())
        return false;
    m_checkedDeclaredLength = true;
    const qint64 declared = head.expectedContentLength;
    if (m_limit && declared > *m_limit)
        return true;
    // Only a bounded read trusts the declared length enough to allocate it up front; a plain read
    // would let any server make us allocate whatever it claims.
    if (m_limit && declared > 0)
        m_body.reserve(declared);
    return false;
}

bool ReplyReader::drainWithinLimit()
{
    if (!m_limit) {
        m_body.append(m_reply->readAll());
        return true;
    }
    // Read one byte past the room left: seeing it is how a body one byte too long is caught.
    const qint64 room = *m_limit - m_body.size();
    const QByteArray chunk = m_reply->read(room + 1);
    if (chunk.size() > room)
        return false;
    m_body.append(chunk);
    return m_reply->bytesAvailable() == 0 || drainWithinLimit();
}

void ReplyReader::fail(std::exception_ptr error)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    m_body.clear();
    m_result.setException(std::move(error));
}

void ReplyReader::onMetaDataChanged()
{
    if (!m_result.isDone() && declaredLengthExceedsLimit())
        fail(std::make_exception_ptr(HTTPTransportError(HTTPTransportError::Kind::responseTooLarge)));
}

void ReplyReader::onReadyRead()
{
    if (m_result.isDone())
        return;
    if (declaredLengthExceedsLimit() || !drainWithinLimit())
        fail(std::make_exception_ptr(HTTPTransportError(HTTPTransportError::Kind::responseTooLarge)));
}

void ReplyReader::onFinished()
{
    if (m_result.isDone() || !m_reply)
        return;
    const QNetworkReply::NetworkError code = m_reply->error();
    const bool hasResponse = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (code != QNetworkReply::NoError && !(hasResponse && isHTTPStatusError(code))) {
        fail(std::make_exception_ptr(NetworkError(kindOf(code), code)));
        return;
    }
    if (declaredLengthExceedsLimit() || !drainWithinLimit()) {
        fail(std::make_exception_ptr(HTTPTransportError(HTTPTransportError::Kind::responseTooLarge)));
        return;
    }
    HTTPResult result{std::move(m_body), responseHead()};
    m_body = {};
    m_result.setValue(std::move(result));
}

} // namespace veltrana
