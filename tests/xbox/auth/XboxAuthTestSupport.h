#pragma once

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "tests/e2e/FakeHTTPSServer.h"
#include "tests/e2e/TestCertificateAuthority.h"

#include <QHostAddress>
#include <QJsonDocument>

#include <memory>

namespace veltrana::xbox::testing {

inline QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A TLS server on 127.0.0.1 whose certificate only the transport it hands out trusts: the
// clients run over real HTTPS exactly as in production, against scripted routes.
class LocalHTTPSService
{
public:
    LocalHTTPSService()
        : m_server(m_authority.serverConfiguration(), QHostAddress::LocalHost),
          m_transport(std::make_shared<NetworkAccessHTTPTransport>(m_authority.trustStore()))
    {
    }

    e2e::FakeHTTPSServer &server() { return m_server; }
    [[nodiscard]] QUrl url(const QString &path) const { return QUrl(m_server.baseURL() + path); }
    [[nodiscard]] std::shared_ptr<HTTPTransport> transport() const { return m_transport; }

private:
    e2e::TestCertificateAuthority m_authority;
    e2e::FakeHTTPSServer m_server;
    std::shared_ptr<NetworkAccessHTTPTransport> m_transport;
};

// "2026-01-01T01:00:00.0000000Z": the form the Xbox services write, seven fractional digits.
inline QString xboxDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("0000Z");
}

} // namespace veltrana::xbox::testing
