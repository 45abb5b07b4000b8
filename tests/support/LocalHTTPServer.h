#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>

namespace veltrana::testing {

// A real HTTP/1.1 server on 127.0.0.1 with scripted routes, for exercising transports and clients
// through actual sockets. One request per connection; the server closes after each response.
class LocalHTTPServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path; // with the query
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        [[nodiscard]] QByteArray header(const QByteArray &name) const;
    };

    enum class Framing {
        contentLength, // Content-Length: body size (or `declaredLength` when set)
        chunked, // Transfer-Encoding: chunked
        closeDelimited, // no length at all: the body ends when the connection closes
    };

    struct Response
    {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Framing framing = Framing::contentLength;
        std::optional<qint64> declaredLength; // a Content-Length that disagrees with the body
        // Send only this many body bytes, then keep the connection open and silent.
        std::optional<qint64> stallAfterBytes;
    };

    using Handler = std::function<Response(const Request &)>;

    LocalHTTPServer();
    ~LocalHTTPServer() override;

    void route(const QByteArray &path, Handler handler);
    void route(const QByteArray &path, Response response);

    [[nodiscard]] QUrl url(const QString &path) const;
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    // Connections whose stalled response is still open.
    [[nodiscard]] int openStalledConnections() const;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);

    QTcpServer m_server;
    std::map<QByteArray, Handler> m_routes;
    std::map<QTcpSocket *, QByteArray> m_pending;
    QList<QPointer<QTcpSocket>> m_stalled;
    QList<Request> m_requests;
};

} // namespace veltrana::testing
