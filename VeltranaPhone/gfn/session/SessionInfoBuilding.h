#pragma once

#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/CloudMatchReplies.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Turning decoded session replies into the values the rest of the program works with.
namespace veltrana::cloudmatch {

// The SDR/HDR mode the service accepted, remembered per session: a poll reply that leaves the
// monitor settings out keeps the mode of the create reply; a reply for another session forgets it.
struct AcceptedSdrHdrMemory
{
    std::optional<QString> sessionId;
    std::optional<qint64> mode;

    void remember(const QString &replySessionId, std::optional<qint64> parsedMode);
};

// Throws CloudMatchError::missingSession("CloudMatch response") for a reply without a session.
[[nodiscard]] SessionInfo makeSessionInfo(const CloudMatchConfiguration &configuration,
                                          const QString &baseURL,
                                          const std::optional<QString> &routingZoneURL,
                                          const CloudMatchResponse &reply, const QByteArray &body,
                                          const QString &clientId, const QString &deviceId,
                                          AcceptedSdrHdrMemory &memory);

[[nodiscard]] ActiveSessionInfo makeActiveSessionInfo(const CloudMatchSessionEntry &entry);

// "wss://…" for the session's signaling server from its address and the endpoint's path.
[[nodiscard]] QString signalingURL(const QString &serverIp, const QString &path);
[[nodiscard]] std::optional<QString> connectionHost(const std::optional<QString> &address,
                                                    const std::optional<QString> &resourcePath);
// "10-1-2-3.example" → "10.1.2.3".
[[nodiscard]] std::optional<QString> dottedQuadHost(const QString &host);
[[nodiscard]] std::optional<MediaConnectionInfo>
selectMediaConnection(const QList<CloudMatchConnectionInfo> &endpoints, const QString &serverIp);
// 0, 1 or 2 from "session"."monitorSettings"[0]."sdrHdrMode"; none for anything else.
[[nodiscard]] std::optional<qint64> parseAcceptedSdrHdrMode(const QByteArray &body);
[[nodiscard]] QString connectionInfoLogLine(const CloudMatchConnectionInfo &endpoint);
[[nodiscard]] bool urlHostDiffers(const QString &url, const QString &host);

} // namespace veltrana::cloudmatch
