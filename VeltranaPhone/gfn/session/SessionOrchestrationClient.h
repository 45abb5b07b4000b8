#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/session/SessionCreateRequest.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrana {

// The three session-service operations that one session attempt needs; the orchestrator is
// written against this so that its attempt rules are tested without a service.
class SessionOrchestrationClient
{
public:
    virtual ~SessionOrchestrationClient() = default;

    virtual QCoro::Task<SessionInfo> createSession(SessionCreateRequest request,
                                                   CancellationToken cancellation = {}) = 0;

    virtual QCoro::Task<SessionInfo> pollSession(QString sessionId, QString token, QString base,
                                                 std::optional<QString> serverIp,
                                                 std::optional<QString> zone, QString clientId,
                                                 QString deviceId,
                                                 CancellationToken cancellation = {}) = 0;

    // Returns once the service has ended the session; throws otherwise.
    virtual QCoro::Task<void> stopSession(QString sessionId, QString token, QString base,
                                          std::optional<QString> serverIp,
                                          std::optional<QString> clientId,
                                          std::optional<QString> deviceId,
                                          CancellationToken cancellation = {}) = 0;
};

} // namespace veltrana
