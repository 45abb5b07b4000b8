/*
 * Builds the errors that refuse a server session or a local peer. The private constructor gives
 * them all one message, so callers tell them apart by kind. The named factories fill in the lease
 * or peer that stands in the way, where the kind has one.
 */
#include "VeltranaPhone/coordination/CloudSessionConflict.h"

namespace veltrana {

CloudSessionConflict::CloudSessionConflict(Kind kind)
    : Error(QStringLiteral("Another cloud session is already active.")), m_kind(kind)
{
}

CloudSessionConflict CloudSessionConflict::serverSessionAlreadyReserved(CloudServerSessionLease lease)
{
    CloudSessionConflict conflict(Kind::serverSessionAlreadyReserved);
    conflict.m_serverSession = std::move(lease);
    return conflict;
}

CloudSessionConflict CloudSessionConflict::localPeerAlreadyAttached(CloudLocalPeerLease peer)
{
    CloudSessionConflict conflict(Kind::localPeerAlreadyAttached);
    conflict.m_localPeer = std::move(peer);
    return conflict;
}

// Carries neither lease nor peer, so both accessors return an empty optional.
CloudSessionConflict CloudSessionConflict::serverSessionUnavailableForAdoption()
{
    return CloudSessionConflict(Kind::serverSessionUnavailableForAdoption);
}

CloudSessionConflict CloudSessionConflict::serverSessionLeaseNotOwned()
{
    return CloudSessionConflict(Kind::serverSessionLeaseNotOwned);
}

} // namespace veltrana
