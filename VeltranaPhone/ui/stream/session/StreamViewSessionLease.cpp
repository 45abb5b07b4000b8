/*
 * Ties the server session and the local connection to leases held by a shared coordinator.
 * Reserving first makes the orchestrator owner of the session, then gives the coordinator an end
 * action built from the resulting handle, which works without the screen. A refused lease marks
 * the screen as failed with the conflict message. Releasing gives a lease back without stopping
 * the session, so the owned session is stopped first and its lease released only on success.
 */
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include "VeltranaPhone/core/Logging.h"

namespace veltrana {

namespace {

// Ends the server session when the coordinator ends the lease: stops it through the handle taken
// at reservation and, when the same account is still signed in, tells the games view model. It
// holds what it needs itself: a parked lease expires long after its screen and that screen's
// orchestrator are gone, and its session must still be deleted then.
struct LeaseEndRecord
{
    std::shared_ptr<SessionOrchestrator> orchestrator;
    SessionStopHandle handle;
    // Account at the time of reservation; both ids stay empty when nobody was signed in, and the
    // games model is then not told.
    std::optional<QString> idpId;
    std::optional<QString> userId;
    std::shared_ptr<StreamAccount> account;
    std::shared_ptr<StreamGamesModel> games;
    QString sessionId;
};

// Returns whether the session stopped, whoever is signed in by then. The record is a copy in the
// coroutine frame, independent of the lease.
QCoro::Task<bool> endOwnedServerSession(LeaseEndRecord record)
{
    const bool stopped = co_await record.orchestrator->stopOwnedSession(record.handle);
    if (!stopped || !record.idpId || !record.userId)
        co_return stopped;
    // Read after the stop because the account may change during the wait. If user A reserved and
    // user B is now signed in, B's games are left alone.
    const auto session = record.account->session();
    if (session && session->provider.idpId == *record.idpId && session->user.userId == *record.userId)
        record.games->markSessionStoppedForAccount(record.sessionId, *record.idpId, *record.userId);
    co_return stopped;
}

} // namespace

CloudServerSessionActions StreamViewSession::leaseActions(const SessionStopHandle &handle) const
{
    LeaseEndRecord record;
    record.orchestrator = m_parts.orchestrator;
    record.handle = handle;
    if (const auto session = m_parts.account->session()) {
        record.idpId = session->provider.idpId;
        record.userId = session->user.userId;
    }
    record.account = m_parts.account;
    record.games = m_parts.games;
    record.sessionId = handle.sessionID;
    CloudServerSessionActions actions;
    // The lambda holds its own copy of the record and passes another to the coroutine, so the task
    // does not depend on the lambda staying alive.
    actions.end = [record]() { return endOwnedServerSession(record); };
    return actions;
}

// Returns true when the screen holds a lease for this session, whether kept, adopted or newly
// reserved. Every refusal marks the screen as failed.
bool StreamViewSession::reserveServerSessionLease(const SessionInfo &session, bool allowsAdoption)
{
    CloudSessionCoordinator *coordinator = m_parts.coordinator.data();
    const auto refuse = [this] {
        markFailedWithKey(CloudSessionConflict::localizationKey());
        return false;
    };
    if (!coordinator)
        return refuse();
    // Comparing ids shows whether the coordinator still holds our lease. If it does, for this
    // provider and session, a repeated call changes nothing.
    const auto held = coordinator->serverSession();
    if (m_serverSessionLease && held && held->id == m_serverSessionLease->id
        && held->provider == CloudGamingProvider::riRodavNow && held->serverSessionID == session.sessionId)
        return true;

    if (!m_sessionToken)
        return refuse();
    // Must come before the handle is read, since the end action needs one for this very session; a
    // missing or different handle is refused.
    m_parts.orchestrator->takeOwnership(session, *m_sessionToken, sessionBaseURL());
    const auto handle = m_parts.orchestrator->ownedStopHandle();
    if (!handle || handle->sessionID != session.sessionId)
        return refuse();
    CloudServerSessionActions actions = leaseActions(*handle);

    try {
        // Adoption needs both permission and a session already held. With permission but nothing
        // held, a normal reservation is made.
        if (allowsAdoption && coordinator->serverSession()) {
            m_serverSessionLease = coordinator->adoptServerSession(CloudGamingProvider::riRodavNow, session.sessionId,
                                                                   std::move(actions));
            return true;
        }
        m_serverSessionLease =
            coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, session.sessionId, std::move(actions));
        return true;
    } catch (const CloudSessionConflict &conflict) {
        // The assignment was not reached, so m_serverSessionLease keeps its earlier value.
        qCWarning(lcStream) << "server-session lease refused, conflict" << int(conflict.kind());
        return refuse();
    }
}

// Can be called repeatedly: an existing lease is kept and counts as success.
bool StreamViewSession::attachLocalPeerLease()
{
    if (m_localPeerLease)
        return true;
    CloudSessionCoordinator *coordinator = m_parts.coordinator.data();
    if (!coordinator) {
        markFailedWithKey(CloudSessionConflict::localizationKey());
        return false;
    }
    try {
        m_localPeerLease = coordinator->attachLocalPeer(CloudGamingProvider::riRodavNow, m_parts.uuid());
        return true;
    } catch (const CloudSessionConflict &) {
        markFailedWithKey(CloudSessionConflict::localizationKey());
        return false;
    }
}

// Also drops the local peer lease, but only when a server lease was held; without one it returns
// before reaching it.
void StreamViewSession::releaseServerSessionLease()
{
    if (!m_serverSessionLease)
        return;
    if (m_parts.coordinator)
        m_parts.coordinator->releaseServerSession(m_serverSessionLease->id);
    // Cleared even when the coordinator is gone, and only after its id has been used above.
    m_serverSessionLease.reset();
    releaseLocalPeerLease();
}

void StreamViewSession::releaseLocalPeerLease()
{
    if (!m_localPeerLease)
        return;
    if (m_parts.coordinator)
        m_parts.coordinator->detachLocalPeer(m_localPeerLease->id);
    m_localPeerLease.reset();
}

// Releases a lease only if it is for this provider and session and is parked, so one in active use
// is left in place.
void StreamViewSession::releaseParkedLeaseOf(const QString &sessionId)
{
    CloudSessionCoordinator *coordinator = m_parts.coordinator.data();
    if (!coordinator)
        return;
    const auto held = coordinator->reusableServerSession();
    if (held && held->provider == CloudGamingProvider::riRodavNow && held->serverSessionID == sessionId
        && held->phase.isParked())
        coordinator->releaseServerSession(held->id);
}

// Having no owned handle counts as stopped, so the lease is released then too.
QCoro::Task<bool> StreamViewSession::stopOwnedSessionAndReleaseLease()
{
    QPointer<StreamViewSession> self(this);
    const auto handle = m_parts.orchestrator->ownedStopHandle();
    bool stopped = true;
    if (handle)
        stopped = co_await m_parts.orchestrator->stopOwnedSession(*handle);
    // After a failed stop the lease is kept, because the server session may still exist. The life
    // check guards the member call after the wait.
    if (self && stopped)
        releaseServerSessionLease();
    co_return stopped;
}

} // namespace veltrana
