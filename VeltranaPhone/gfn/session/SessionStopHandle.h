#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace veltrana {

// Everything needed to delete a server session later, even after the screen that started it has
// gone: the server-session lease keeps one as its end action.
struct SessionStopHandle
{
    // One period of ownership: taking the same session again keeps it, so a stop of an earlier
    // period can tell it must not clear a newer one.
    QUuid ownershipID;
    QString sessionID;
    QString token;
    QString base; // the session service base URL the session lives at
    std::optional<QString> serverIP; // control server, else server address; none while unknown
    QString clientID;
    QString deviceID;

    friend bool operator==(const SessionStopHandle &, const SessionStopHandle &) = default;
};

} // namespace veltrana
