/*
 * Serves scripted responses over loopback sockets, driven by the Qt event loop, which has to run
 * for anything to be answered. Bytes gather per socket in `m_pending` until the head and the
 * declared body are complete; the request is then recorded, matched to a route and answered. The
 * socket is closed after the response, or kept in `m_stalled` when the script asks for silence.
 */
#include "tests/support/LocalHTTPServer.h"

#include <stdexcept>

namespace veltrana::testing {

QByteArray LocalHTTPServer::Request::header(const QByteArray &name) const
{
    // Names match in any case; of repeated headers the first wins, and a missing one gives empty
    // bytes.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LocalHTTPServer::LocalHTTPServer()
{
    // Port 0 lets the system pick a free port, so servers running side by side don't collide.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("LocalHTTPServer: cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHTTPServer::onNewConnection);
}

LocalHTTPServer::~LocalHTTPServer()
{
    // Aborting can emit `disconnected`, whose handler erases from `m_pending`; here in the
    // destructor body that map still exists.
    for (const auto &socket : m_stalled) {
        if (socket)
            socket->abort();
    }
}

void LocalHTTPServer::route(const QByteArray &path, Handler handler)
{
    m_routes[path] = std::move(handler);
}

void LocalHTTPServer::route(const QByteArray &path, Response response)
{
    route(path, [response](const Request &) { return response; });
}

QUrl LocalHTTPServer::url(const QString &path) const
{
    // The port goes in first, so a `%20` in the path is not taken for a place marker.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

int LocalHTTPServer::openStalledConnections() const
{
    int open = 0;
    for (const auto &socket : m_stalled) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void LocalHTTPServer::onNewConnection()
{
    // One signal may stand for several waiting connections, hence the loop.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.erase(socket);
            // Deleted later because the socket is still emitting this signal.
            socket->deleteLater();
        });
    }
}

void LocalHTTPServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    buffer.append(socket->readAll());
    // A request may arrive in pieces; until the blank line is there, the bytes stay buffered for
    // the next call.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qint64 contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // With the blank line at offset 40 and a Content-Length of 10, the request is complete at 54
    // bytes.
    if (buffer.size() - (headEnd + 4) < contentLength)
        return; // the body is still on its way
    request.body = buffer.mid(headEnd + 4, contentLength);
    // This ends the life of `buffer`, a reference into the map, so the body is copied out first.
    m_pending.erase(socket);
    // Recorded before the handler runs, which therefore finds its own request in `requests()`.
    m_requests.append(request);
    respond(socket, request);
}

void LocalHTTPServer::respond(QTcpSocket *socket, const Request &request)
{
    // Routes match without the query: `/a?x=1` finds `/a`, while the handler still sees the full
    // path.
    const QByteArray pathOnly = request.path.left(request.path.indexOf('?') < 0 ? request.path.size()
                                                                               : request.path.indexOf('?'));
    const auto route = m_routes.find(pathOnly);
    Response response = route != m_routes.end() ? route->second(request)
                                                : Response{404, {}, QByteArrayLiteral("not found")};

    QByteArray body = response.body;
    // Only the bytes sent are cut. The Content-Length below still counts the whole body: 100 bytes
    // stalled after 10 announce 100, so the client keeps waiting.
    if (response.stallAfterBytes)
        body = body.left(*response.stallAfterBytes);

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    switch (response.framing) {
    case Framing::contentLength:
        head += "Content-Length: " + QByteArray::number(response.declaredLength.value_or(response.body.size())) + "\r\n";
        break;
    case Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Framing::closeDelimited:
        break;
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    if (response.framing == Framing::chunked) {
        // Several chunks, so a reader sees the body arrive in pieces.
        constexpr qsizetype chunkSize = 4096;
        for (qsizetype offset = 0; offset < body.size(); offset += chunkSize) {
            const QByteArray chunk = body.mid(offset, chunkSize);
            // Chunk sizes are hexadecimal: a body of 10000 bytes goes out as chunks of 1000, 1000
            // and 710.
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        }
        // The zero chunk ends the body, so a stalled response must not send it.
        if (!response.stallAfterBytes)
            socket->write("0\r\n\r\n");
    } else {
        socket->write(body);
    }

    if (response.stallAfterBytes) {
        m_stalled.append(socket);
        return;
    }
    // Closes only once the queued bytes are written, where `abort()` would drop them.
    socket->disconnectFromHost();
}

} // namespace veltrana::testing
