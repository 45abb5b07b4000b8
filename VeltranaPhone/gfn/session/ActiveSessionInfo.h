#pragma once

#include <QString>

#include <optional>

namespace veltrana {

// One running session of the account, as the service lists it.
struct ActiveSessionInfo
{
    QString sessionId;
    qint64 status = 0;
    std::optional<QString> appId;
    std::optional<QString> serverIp;
    std::optional<QString> signalingUrl;
    std::optional<QString> controlServerIp;

    bool operator==(const ActiveSessionInfo &) const = default;
};

} // namespace veltrana
