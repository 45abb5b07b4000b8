#pragma once

#include "VeltranaPhone/net/HTTPTransport.h"

#include <QNetworkAccessManager>

#include <memory>

namespace veltrana {

// The transport over Qt's QNetworkAccessManager (the "session"). The manager belongs to one thread,
// so requests must be made from that thread; each client picks the manager when it builds its
// transport and the transport never changes the manager's configuration.
class NetworkAccessHTTPTransport final : public HTTPTransport
{
public:
    explicit NetworkAccessHTTPTransport(std::shared_ptr<QNetworkAccessManager> session = sharedSession());

    // The calling thread's shared manager, made on first use and kept for the thread's lifetime.
    [[nodiscard]] static std::shared_ptr<QNetworkAccessManager> sharedSession();

    [[nodiscard]] const std::shared_ptr<QNetworkAccessManager> &session() const { return m_session; }

    QCoro::Task<HTTPResult> data(HTTPRequest request, CancellationToken token = {}) override;
    QCoro::Task<HTTPResult> data(HTTPRequest request, qint64 maximumResponseBytes,
                                 CancellationToken token = {}) override;

private:
    std::shared_ptr<QNetworkAccessManager> m_session;
};

} // namespace veltrana
