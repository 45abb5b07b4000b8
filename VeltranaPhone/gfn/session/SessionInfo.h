#pragma once

#include "VeltranaPhone/model/IceServer.h"
#include "VeltranaPhone/model/SessionAdRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// A created or polled GFN session, as the session client builds it from the service's reply:
// what the orchestrator polls and owns and the stream layer connects to.
struct SessionInfo
{
    QString sessionId;
    qint64 status = 0; // 1 queued or setting up, 2 and 3 seat ready, 4 ended
    QString zone; // "https://<host>/" of the routing zone; empty for none
    QString streamingBaseUrl; // where the request went
    QString serverIp; // empty while unknown
    QString signalingServer; // host:port
    QString signalingUrl;
    std::optional<QString> gpuType;
    std::optional<qint64> queuePosition; // 1 is the head of the queue
    std::optional<qint64> seatSetupStep;
    std::optional<qint64> seatSetupEtaMs;
    QList<IceServer> iceServers;
    std::optional<MediaConnectionInfo> mediaConnectionInfo;
    QString clientId; // "nv-client-id" of the session's requests
    QString deviceId; // "x-device-id" of the session's requests
    std::optional<SessionAdState> adState;
    std::optional<QString> controlServerIp;
    std::optional<qint64> acceptedSdrHdrMode; // 0 SDR, 1 HDR, 2 10-bit SDR as the server accepted

    // Waiting in the queue: set-up step 1, or a place behind the first. Being first alone means
    // the seat is about to be set up, not queued.
    [[nodiscard]] bool isQueued() const;
};

} // namespace veltrana
