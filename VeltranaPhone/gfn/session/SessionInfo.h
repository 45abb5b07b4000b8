#pragma once

#include "VeltranaPhone/model/IceServer.h"
#include "VeltranaPhone/model/SessionAdRecords.h"

#include <QList>

#include <optional>

namespace veltrana {

// A created or polled GFN session. Only the members the shared records work with so far; the
// session client adds its addresses and identifiers.
struct SessionInfo
{
    std::optional<qint64> queuePosition; // 1 is the head of the queue
    std::optional<qint64> seatSetupStep;
    QList<IceServer> iceServers;
    std::optional<MediaConnectionInfo> mediaConnectionInfo;
    std::optional<SessionAdState> adState;

    // Waiting in the queue: set-up step 1, or a place behind the first. Being first alone means
    // the seat is about to be set up, not queued.
    [[nodiscard]] bool isQueued() const;
};

} // namespace veltrana
