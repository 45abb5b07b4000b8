#pragma once

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "tests/e2e/FakeHTTPSServer.h"
#include "tests/e2e/TestCertificateAuthority.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <memory>

namespace veltrana::xbox::testing {

// Sends every request to the local TLS server instead of the host it names, and tells the server
// which host that was in "X-Test-Host". The clients keep building and checking the service URLs
// exactly as they would for the real service; only where the bytes go changes.
class LoopbackRoutingTransport final : public HTTPTransport
{
public:
    LoopbackRoutingTransport(std::shared_ptr<HTTPTransport> inner, quint16 port) : m_inner(std::move(inner)), m_port(port) {}

    [[nodiscard]] const QList<HTTPRequest> &sent() const { return m_sent; }
    // Runs before each request leaves; may change where it goes (a closed port, say).
    std::function<void(HTTPRequest &)> beforeSend;

    QCoro::Task<HTTPResult> data(HTTPRequest request, CancellationToken token = {}) override
    {
        return m_inner->data(route(std::move(request)), std::move(token));
    }
    QCoro::Task<HTTPResult> data(HTTPRequest request, qint64 maximumResponseBytes, CancellationToken token = {}) override
    {
        return m_inner->data(route(std::move(request)), maximumResponseBytes, std::move(token));
    }

private:
    HTTPRequest route(HTTPRequest request)
    {
        m_sent.append(request);
        request.setHeader("X-Test-Host", request.url.host().toUtf8());
        request.url.setHost(QStringLiteral("127.0.0.1"));
        request.url.setPort(m_port);
        if (beforeSend)
            beforeSend(request);
        return request;
    }

    std::shared_ptr<HTTPTransport> m_inner;
    quint16 m_port;
    QList<HTTPRequest> m_sent;
};

// A TLS server on 127.0.0.1 behind the routing transport.
class LocalXboxService
{
public:
    LocalXboxService()
        : m_server(m_authority.serverConfiguration(), QHostAddress::LocalHost),
          m_transport(std::make_shared<LoopbackRoutingTransport>(
              std::make_shared<NetworkAccessHTTPTransport>(m_authority.trustStore()), m_server.port()))
    {
    }

    e2e::FakeHTTPSServer &server() { return m_server; }
    [[nodiscard]] std::shared_ptr<LoopbackRoutingTransport> transport() const { return m_transport; }

private:
    e2e::TestCertificateAuthority m_authority;
    e2e::FakeHTTPSServer m_server;
    std::shared_ptr<LoopbackRoutingTransport> m_transport;
};

inline QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Hands out one scripted XSTS credential and counts the calls.
class FakeXSTSCredentials final : public XboxXSTSCredentialProviding
{
public:
    std::function<XboxXSTSCredential(const XboxCloudAuthorizedAccount &)> make;
    int calls = 0;

    QCoro::Task<XboxXSTSCredential> credential(XboxCloudAuthorizedAccount account, XboxLiveRelyingParty, CancellationToken) override
    {
        ++calls;
        co_return make(account);
    }
};

} // namespace veltrana::xbox::testing

namespace veltrana::xbox::testing {

// A clock whose sleeps return at once and move time on by their length, so poll loops of many
// minutes run in no real time. `onSleep` may cancel or script the next reply mid-run.
class SteppingClock
{
public:
    QDateTime current = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QList<double> sleeps; // seconds
    std::function<void()> onSleep;

    [[nodiscard]] NowFunction now()
    {
        return [this] { return current; };
    }
    [[nodiscard]] SleepFunction sleep()
    {
        return [this](std::chrono::milliseconds duration, CancellationToken token) -> QCoro::Task<void> {
            token.throwIfCancelled();
            sleeps << double(duration.count()) / 1000.0;
            current = current.addMSecs(duration.count());
            if (onSleep)
                onSleep();
            token.throwIfCancelled();
            co_return;
        };
    }
};

} // namespace veltrana::xbox::testing
