#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Why a WebSocket connection could not be opened or ended. `detail` carries the socket's own
// reason where there is one ("Connection refused").
class WebSocketError : public Error
{
public:
    enum class Kind {
        connectionFailed, // TCP or TLS could not be set up
        timedOut, // connecting or the opening handshake took too long
        handshakeRejected, // the server's HTTP reply was not a valid upgrade
        protocolError, // a frame that breaks RFC 6455
        messageTooBig, // an assembled message over the size cap
        connectionLost, // the transport ended without a close frame
        closed, // the connection was closed or aborted by us
    };

    explicit WebSocketError(Kind kind, QString detail = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &detail() const noexcept { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

} // namespace veltrana
