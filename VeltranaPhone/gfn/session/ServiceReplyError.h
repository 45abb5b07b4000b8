#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// A reply of the server-information or community queue service that cannot be used: a status
// other than the one expected, or a body of the wrong shape. The status is kept for callers that
// tell a missing endpoint from a failing one; -1 when the reply was not HTTP.
class ServiceReplyError : public Error
{
public:
    enum class Kind {
        badServerResponse, // statusCode
        cannotParseResponse,
    };

    [[nodiscard]] static ServiceReplyError badServerResponse(int statusCode);
    [[nodiscard]] static ServiceReplyError cannotParseResponse();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] int statusCode() const noexcept { return m_statusCode; }

private:
    ServiceReplyError(Kind kind, int statusCode, QString text);

    Kind m_kind;
    int m_statusCode = -1;
};

} // namespace veltrana
