/*
 * Builds the message text of a WebSocketError from a fixed phrase for its kind and the caller's
 * detail. The finished text goes to the Error base, while kind and detail are also stored
 * separately, so code can branch on the kind without parsing text.
 */
#include "VeltranaPhone/gfn/stream/WebSocketError.h"

namespace veltrana {

namespace {
QString describe(WebSocketError::Kind kind)
{
    switch (kind) {
    case WebSocketError::Kind::connectionFailed:
        return QStringLiteral("WebSocket connection failed");
    case WebSocketError::Kind::timedOut:
        return QStringLiteral("WebSocket connection timed out");
    case WebSocketError::Kind::handshakeRejected:
        return QStringLiteral("WebSocket handshake was rejected");
    case WebSocketError::Kind::protocolError:
        return QStringLiteral("WebSocket protocol error");
    case WebSocketError::Kind::messageTooBig:
        return QStringLiteral("WebSocket message too big");
    case WebSocketError::Kind::connectionLost:
        return QStringLiteral("WebSocket connection lost");
    case WebSocketError::Kind::closed:
        return QStringLiteral("WebSocket connection closed");
    }
    return {};
}

// With no detail, timedOut reads "WebSocket connection timed out."; connectionFailed with
// "Connection refused" reads "WebSocket connection failed: Connection refused".
QString withDetail(WebSocketError::Kind kind, const QString &detail)
{
    return detail.isEmpty() ? describe(kind) + QLatin1Char('.')
                            : describe(kind) + QStringLiteral(": ") + detail;
}
} // namespace

// The base is initialised before the members, so withDetail reads detail before it is moved from.
WebSocketError::WebSocketError(Kind kind, QString detail)
    : Error(withDetail(kind, detail)), m_kind(kind), m_detail(std::move(detail))
{
}

} // namespace veltrana
