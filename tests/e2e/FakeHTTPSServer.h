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
// the response. Routes match the path exactly, or as a prefix when registered with a trailing
// "/"; anything else gets 404. A request head over 64 KiB or a body over 1 MiB is refused (413).
class FakeHTTPSServer : public QObject
{
public:
    using Handler = std::function<HTTPSResponse(const HTTPSRequest &)>;

    FakeHTTPSServer(QSslConfiguration tls, QHostAddress address, quint16 port = 0);

    void route(const QByteArray &path, Handler handler);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] QString baseURL() const;
    [[nodiscard]] const QList<HTTPSRequest> &requests() const { return m_requests; }

private:
    void onConnection();
    void onReadyRead(QSslSocket *socket);
    [[nodiscard]] HTTPSResponse dispatch(const HTTPSRequest &request) const;

    QSslServer m_server;
    QHostAddress m_address;
    std::map<QByteArray, Handler> m_routes;
    std::map<QSslSocket *, QByteArray> m_pending;
    QList<HTTPSRequest> m_requests;
};

} // namespace veltrana::e2e
