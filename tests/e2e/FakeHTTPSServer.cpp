/*
 * Cuts HTTP/1.1 requests out of the bytes that TLS connections deliver and answers them from a
 * table of handlers. onConnection() gives a socket its own buffer in m_pending; onReadyRead()
 * appends to it and calls respond() until no further whole request is there. respond() takes one
 * request off the buffer, records it and writes what dispatch() gets from the matching handler.
 * Removing a socket's entry from m_pending ends its service: later bytes are dropped. Handlers run
 * inside the read callback, so a slow one holds up the other connections.
 */
#include "tests/e2e/FakeHTTPSServer.h"

#include <QSslSocket>
#include <QUrlQuery>

#include <stdexcept>

namespace veltrana::e2e {

namespace {

constexpr qsizetype maximumHead = 64 * 1024;
constexpr qsizetype maximumBody = 1024 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    default: return "Status";
    }
}

// A reply to HEAD carries the head that GET would have, and no body.
void writeResponse(QSslSocket *socket, const HTTPSResponse &response, bool headOnly = false, bool keepAlive = false)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (!response.body.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // A kept-alive client finds the end of the body by this length; for HEAD it is still the
    // length GET would give.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: "
          + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
    socket->write(headOnly ? head : head + response.body);
    // Qt sends what is still queued before it closes, so the response goes out whole.
    if (!keepAlive)
        socket->disconnectFromHost();
}

} // namespace

QByteArray HTTPSRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString HTTPSRequest::formValue(const QString &name) const
{
    // Forms write a space as "+", which QUrlQuery leaves as it is, while a real plus comes as %2B:
    // "a+b%2Bc" reads as "a b+c".
    return QUrlQuery(QString::fromUtf8(body).replace(QLatin1Char('+'), QStringLiteral("%20")))
        .queryItemValue(name, QUrl::FullyDecoded);
}

FakeHTTPSServer::FakeHTTPSServer(QSslConfiguration tls, QHostAddress address, quint16 port)
    : m_address(address)
{
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHTTPSServer::onConnection);
    if (!m_server.listen(address, port))
        throw std::runtime_error("fake HTTPS server cannot listen: " + m_server.errorString().toStdString());
}

void FakeHTTPSServer::route(const QByteArray &path, Handler handler)
{
    m_routes[path] = std::move(handler);
}

QString FakeHTTPSServer::baseURL() const
{
    return QStringLiteral("https://%1:%2").arg(m_address.toString()).arg(port());
}

void FakeHTTPSServer::onConnection()
{
    while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
        // As children of m_server the sockets would die with it, after m_pending; owned here, they
        // go in the QObject destructor, once the connections below are cut.
        socket->setParent(this);
        m_pending[socket] = {};
        connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            // respond() may have erased the entry already; erasing by key then does nothing. The
            // socket is emitting this signal, so its deletion has to wait.
            m_pending.erase(socket);
            socket->deleteLater();
        });
    }
}

void FakeHTTPSServer::onReadyRead(QSslSocket *socket)
{
    auto pending = m_pending.find(socket);
    if (pending == m_pending.end())
        return;
    pending->second += socket->readAll();
    // Kept alive, a client may have sent its next request behind this one; the connection's
    // entry stays while respond() says so.
    while (respond(socket, pending)) {
    }
}

bool FakeHTTPSServer::respond(QSslSocket *socket, std::map<QSslSocket *, QByteArray>::iterator pending)
{
    QByteArray &buffer = pending->second;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > maximumHead) {
            // The buffer lives in this entry and is gone after the erase.
            m_pending.erase(pending);
            writeResponse(socket, {413, {}});
        }
        return false;
    }
    HTTPSRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    const QByteArray target = start.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (length < 0 || length > maximumBody) {
        m_pending.erase(pending);
        writeResponse(socket, {413, {}});
        return false;
    }
    // Nothing has been removed yet, so the head is parsed again when more arrives: with end at 120
    // and length 10, 134 bytes are needed.
    if (buffer.size() - (end + 4) < length)
        return false;
    request.body = buffer.mid(end + 4, length);
    if (m_keepAlive)
        buffer.remove(0, end + 4 + length);
    else
        m_pending.erase(pending);
    m_requests.append(request);
    writeResponse(socket, dispatch(request), request.method == "HEAD", m_keepAlive);
    // Without keep-alive the buffer went with its entry, so m_keepAlive must be tested first.
    return m_keepAlive && !buffer.isEmpty();
}

HTTPSResponse FakeHTTPSServer::dispatch(const HTTPSRequest &request) const
{
    if (const auto exact = m_routes.find(request.path); exact != m_routes.end())
        return exact->second(request);
    // Prefixes are tried in the map's byte order, shorter first: with "/v1/" and "/v1/sync/"
    // registered, "/v1/" takes "/v1/sync/x".
    for (const auto &[path, handler] : m_routes)
        if (path.endsWith('/') && request.path.startsWith(path))
            return handler(request);
    return {404, R"({"error":"not_found"})"};
}

} // namespace veltrana::e2e
