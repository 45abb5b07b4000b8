#pragma once

#include "VeltranaPhone/coordination/CloudServerSessionLease.h"
#include "VeltranaPhone/core/Errors.h"

#include <optional>

namespace veltrana {

// A refusal of the one-server-session arbitration. Every kind reads the same to the user.
class CloudSessionConflict : public Error
{
public:
    enum class Kind {
        serverSessionAlreadyReserved, // carries the lease in the way
        localPeerAlreadyAttached, // carries the peer in the way
        serverSessionUnavailableForAdoption,
        serverSessionLeaseNotOwned, // the held lease is being ended
    };

    [[nodiscard]] static CloudSessionConflict serverSessionAlreadyReserved(CloudServerSessionLease lease);
    [[nodiscard]] static CloudSessionConflict localPeerAlreadyAttached(CloudLocalPeerLease peer);
    [[nodiscard]] static CloudSessionConflict serverSessionUnavailableForAdoption();
    [[nodiscard]] static CloudSessionConflict serverSessionLeaseNotOwned();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<CloudServerSessionLease> &serverSession() const { return m_serverSession; }
    [[nodiscard]] const std::optional<CloudLocalPeerLease> &localPeer() const { return m_localPeer; }
    // The text key the screens show for any conflict.
    [[nodiscard]] static QString localizationKey() { return QStringLiteral("cloud_session_in_use"); }

    bool operator==(const CloudSessionConflict &other) const
    {
        return m_kind == other.m_kind && m_serverSession == other.m_serverSession && m_localPeer == other.m_localPeer;
    }

private:
    explicit CloudSessionConflict(Kind kind);

    Kind m_kind;
    std::optional<CloudServerSessionLease> m_serverSession;
    std::optional<CloudLocalPeerLease> m_localPeer;
};

} // namespace veltrana
