/*
 * Builds the two reply errors with fixed texts, so nothing from the server's body enters the
 * message; a bad response carries its status separately.
 */
#include "VeltranaPhone/gfn/session/ServiceReplyError.h"

namespace veltrana {

ServiceReplyError::ServiceReplyError(Kind kind, int statusCode, QString text)
    : Error(std::move(text)), m_kind(kind), m_statusCode(statusCode)
{
}

ServiceReplyError ServiceReplyError::badServerResponse(int statusCode)
{
    return ServiceReplyError(Kind::badServerResponse, statusCode,
                             QStringLiteral("The server returned a bad response."));
}

ServiceReplyError ServiceReplyError::cannotParseResponse()
{
    // No status is passed in here, so -1 is stored; read kind before statusCode.
    return ServiceReplyError(Kind::cannotParseResponse, -1,
                             QStringLiteral("The server's response could not be parsed."));
}

} // namespace veltrana
