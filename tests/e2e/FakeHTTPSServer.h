#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QUrl>

#include <functional>
#include <map>

class QSslSocket;

namespace veltrana::e2e {

struct HTTPSRequest
{
    QByteArray method;
    QByteArray path; // without the query
    QByteArray query;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray &name) const;
    // A field of an application/x-www-form-urlencoded body.
    [[nodiscard]] QString formValue(const QString &name) const;
};

struct HTTPSResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Extra response headers, in order (Cache-Control for what a CDN would let clients keep).
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

// An HTTP/1.1 server over TLS on a loopback address: one request per connection, closed after
// the response, unless kept alive as a content server keeps it. Routes match the path exactly,
// or as a prefix when registered with a trailing "/"; anything else gets 404. A request head over
// 64 KiB or a body over 1 MiB is refused (413).
class FakeHTTPSServer : public QObject
{
public:
    using Handler = std::function<HTTPSResponse(const HTTPSRequest &)>;

    FakeHTTPSServer(QSslConfiguration tls, QHostAddress address, quint16 port = 0);

    void route(const QByteArray &path, Handler handler);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] QString baseURL() const;
    [[nodiscard]] const QList<HTTPSRequest> &requests() const { return m_requests; }
    // Connections stay open for the client's next requests, as a content delivery network's do;
    // a client of many small files then makes a few connections, not one per file.
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }

private:
    void onConnection();
    void onReadyRead(QSslSocket *socket);
    // Answers the request at the head of the connection's buffer, if it is whole; true when
    // another may follow it there.
    bool respond(QSslSocket *socket, std::map<QSslSocket *, QByteArray>::iterator pending);
    [[nodiscard]] HTTPSResponse dispatch(const HTTPSRequest &request) const;

    QSslServer m_server;
    QHostAddress m_address;
    std::map<QByteArray, Handler> m_routes;
    std::map<QSslSocket *, QByteArray> m_pending;
    QList<HTTPSRequest> m_requests;
    bool m_keepAlive = false;
};

} // namespace veltrana::e2e
