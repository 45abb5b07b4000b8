#pragma once

#include "VeltranaPhone/net/HTTPTransport.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <memory>

namespace veltrana {

// The transport over Qt's QNetworkAccessManager (the "session"). The manager belongs to one thread,
// so requests must be made from that thread; each client picks the manager when it builds its
// transport and the transport never changes the manager's configuration.
class NetworkAccessHTTPTransport final : public HTTPTransport
{
public:
    explicit NetworkAccessHTTPTransport(std::shared_ptr<QNetworkAccessManager> session = sharedSession());
    // Trusts only `trustedCertificates` for HTTPS (a deployment's own CA, a test CA), or the
    // system store when the list is empty. The transport gets a manager of its own, made on the
    // calling thread: a manager reuses its connections whatever trust a later request asks for,
    // so one shared with transports of other trust would check some requests against the wrong CAs.
    explicit NetworkAccessHTTPTransport(QList<QSslCertificate> trustedCertificates);

    // The calling thread's shared manager, made on first use and kept for the thread's lifetime.
    [[nodiscard]] static std::shared_ptr<QNetworkAccessManager> sharedSession();

    [[nodiscard]] const std::shared_ptr<QNetworkAccessManager> &session() const { return m_session; }
    [[nodiscard]] const QList<QSslCertificate> &trustedCertificates() const { return m_trustedCertificates; }

    QCoro::Task<HTTPResult> data(HTTPRequest request, CancellationToken token = {}) override;
    QCoro::Task<HTTPResult> data(HTTPRequest request, qint64 maximumResponseBytes,
                                 CancellationToken token = {}) override;

private:
    std::shared_ptr<QNetworkAccessManager> m_session;
    QList<QSslCertificate> m_trustedCertificates;
};

} // namespace veltrana
