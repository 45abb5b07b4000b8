/*
 * Arbitrates the single server session and the single local peer that plays it. A session is
 * reserved as active, parked with a deadline when it is left, and then adopted again, released or
 * ended once the deadline passes. While its end runs or it is in expiry quarantine, the lease is
 * still held but cannot be adopted. The lease id links the peer, the expiry wait, the end
 * operation and the quarantine to their session, so a late call naming an older lease is ignored.
 */
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"

#include "VeltranaPhone/coordination/ObservedAssignment.h"

namespace veltrana {

CloudSessionCoordinator::CloudSessionCoordinator(TimeSource time, QObject *parent)
    : QObject(parent), m_time(std::move(time))
{
}

CloudSessionCoordinator::~CloudSessionCoordinator()
{
    // A running end task is left alone: the server session should still be stopped.
    cancelExpiryTask();
}

void CloudSessionCoordinator::throwIfExpiredParkedLease()
{
    // The deadline may have passed before the expiry wait wakes, so reserving and adopting check
    // the clock themselves. The caller is refused even though the end is started here; `expired`
    // is a copy, so the error can name the lease whatever happens to the member.
    if (auto expired = expiredParkedServerSession(m_time.now())) {
        endExpiredServerSession(*expired);
        throw CloudSessionConflict::serverSessionAlreadyReserved(*expired);
    }
}

CloudServerSessionLease CloudSessionCoordinator::reserveServerSession(CloudGamingProvider provider,
                                                                      QString serverSessionID,
                                                                      CloudServerSessionActions actions)
{
    throwIfExpiredParkedLease();
    // A parked session that is not yet due blocks a reservation too, even one for the same service
    // and session ID; that one has to be adopted instead.
    if (m_serverSession)
        throw CloudSessionConflict::serverSessionAlreadyReserved(*m_serverSession);

    const CloudServerSessionLease lease{m_time.uuid(), provider, std::move(serverSessionID),
                                        CloudServerSessionPhase::active()};
    // Set before the lease is announced, so a listener reacting to the signal finds the actions
    // that belong to it.
    m_serverSessionActions = std::move(actions);
    m_failedEndRetries = 0;
    setServerSession(lease);
    return lease;
}

CloudServerSessionLease CloudSessionCoordinator::adoptServerSession(CloudGamingProvider provider,
                                                                    QString serverSessionID,
                                                                    std::optional<CloudServerSessionActions> actions)
{
    throwIfExpiredParkedLease();
    // The empty check comes first because the other tests dereference the lease. An active lease
    // is refused as well: only a parked one can be taken over.
    if (!m_serverSession || m_serverSession->provider != provider || m_serverSession->serverSessionID != serverSessionID
        || m_serverSession->phase.isActive() || endRunsFor(m_serverSession->id)
        || m_expiryQuarantineLeaseID == m_serverSession->id)
        throw CloudSessionConflict::serverSessionUnavailableForAdoption();

    cancelExpiryTask();
    // The copy keeps its id, so whoever knows the lease by id can still park or release it; only
    // the phase changes.
    CloudServerSessionLease adopted = *m_serverSession;
    adopted.phase = CloudServerSessionPhase::active();
    setServerSession(adopted);
    // Without new actions the ones already registered stay; a given set replaces them as a whole.
    if (actions)
        m_serverSessionActions = std::move(*actions);
    return adopted;
}

CloudLocalPeerLease CloudSessionCoordinator::attachLocalPeer(CloudGamingProvider provider, QUuid id)
{
    if (m_localPeerLease)
        throw CloudSessionConflict::localPeerAlreadyAttached(*m_localPeerLease);
    // Tested before the service, so a caller for another service also learns that the held lease
    // is being ended.
    if (m_serverSession && endRunsFor(m_serverSession->id))
        throw CloudSessionConflict::serverSessionLeaseNotOwned();
    if (m_serverSession && m_serverSession->provider != provider)
        throw CloudSessionConflict::serverSessionAlreadyReserved(*m_serverSession);

    // A peer may attach with no session held. A later reservation does not fill in the lease ID,
    // so parking or releasing that session leaves this peer attached.
    CloudLocalPeerLease peer{id, provider, std::nullopt};
    if (m_serverSession)
        peer.serverSessionLeaseID = m_serverSession->id;
    setLocalPeerLease(peer);
    return peer;
}

void CloudSessionCoordinator::detachLocalPeer(QUuid id)
{
    // A late detach naming a peer that has since been replaced leaves the new one in place.
    if (m_localPeerLease && m_localPeerLease->id == id)
        setLocalPeerLease(std::nullopt);
}

void CloudSessionCoordinator::detachPeerOfLease(QUuid leaseID)
{
    if (m_localPeerLease && m_localPeerLease->serverSessionLeaseID == leaseID)
        detachLocalPeer(m_localPeerLease->id);
}

void CloudSessionCoordinator::parkServerSession(QUuid leaseID, QDateTime until)
{
    // Parking an already parked lease is allowed and gives it a new deadline, but not once its end
    // is running.
    if (!m_serverSession || m_serverSession->id != leaseID || endRunsFor(leaseID))
        return;
    setExpiryQuarantineLeaseID(std::nullopt);
    m_failedEndRetries = 0;
    CloudServerSessionLease parked = *m_serverSession;
    parked.phase = CloudServerSessionPhase::parked(until);
    // The phase must hold the new deadline before scheduleExpiry() runs, because the wait stops
    // when the lease's deadline differs from its own.
    setServerSession(parked);
    detachPeerOfLease(leaseID);
    scheduleExpiry(leaseID, std::move(until));
}

void CloudSessionCoordinator::releaseServerSession(QUuid leaseID)
{
    if (!m_serverSession || m_serverSession->id != leaseID)
        return;
    setServerSession(std::nullopt);
    m_serverSessionActions.reset();
    // The end task, if one runs, carries on: its waiters still get its flag.
    setEndOperation(std::nullopt);
    setExpiryQuarantineLeaseID(std::nullopt);
    m_failedEndRetries = 0;
    cancelExpiryTask();
    detachPeerOfLease(leaseID);
}

OptionalServerSessionLease CloudSessionCoordinator::expiredParkedServerSession(const QDateTime &at) const
{
    // The deadline itself counts as expired: one of 12:00:00 checked at exactly 12:00:00 returns
    // the lease. The parked test guards the dereference, as an active phase has no deadline.
    if (m_serverSession && m_serverSession->phase.isParked() && *m_serverSession->phase.expiresAt() <= at)
        return m_serverSession;
    return std::nullopt;
}

OptionalServerSessionLease CloudSessionCoordinator::serverSessionPendingEnd() const
{
    if (m_serverSession && (endRunsFor(m_serverSession->id) || m_expiryQuarantineLeaseID == m_serverSession->id))
        return m_serverSession;
    return std::nullopt;
}

OptionalServerSessionLease CloudSessionCoordinator::reusableServerSession() const
{
    // The phase plays no part: an active lease qualifies, and so does a parked one past its
    // deadline until its end begins or it is quarantined.
    if (m_serverSession && !serverSessionPendingEnd())
        return m_serverSession;
    return std::nullopt;
}

bool CloudSessionCoordinator::endRunsFor(QUuid leaseID) const
{
    return m_endOperation && m_endOperation->leaseID == leaseID;
}

void CloudSessionCoordinator::cancelExpiryTask()
{
    if (m_expiryTask)
        m_expiryTask->cancel();
    m_expiryTask.reset();
}

void CloudSessionCoordinator::scheduleExpiry(QUuid leaseID, QDateTime deadline)
{
    cancelExpiryTask();
    // A deadline equal to now or earlier gets no wait and goes straight to the expiry check below.
    if (deadline > m_time.now()) {
        m_expiryTask.emplace();
        expiryWait(QPointer(this), leaseID, std::move(deadline), m_expiryTask->token());
        return;
    }
    endExpiredServerSessionIfNeeded(m_time.now());
}

QCoro::Task<> CloudSessionCoordinator::expiryWait(QPointer<CloudSessionCoordinator> self, QUuid leaseID,
                                                  QDateTime deadline, CancellationToken token)
{
    std::optional<CloudServerSessionLease> lease;
    // Checks the clock again after each sleep, as a sleep may return early. Waking at 10:00:29 for
    // a deadline of 10:00:30 leads to one more sleep of 1000 ms.
    while (true) {
        if (!self || token.isCancelled())
            co_return;
        lease = self->m_serverSession;
        // A re-park with another deadline, an adoption or a release ends this wait's interest.
        if (!lease || lease->id != leaseID || lease->phase.expiresAt() != deadline)
            co_return;
        const qint64 remaining = self->m_time.now().msecsTo(deadline);
        if (remaining <= 0)
            break;
        try {
            // Copied into the coroutine, because the coordinator and its time source may be
            // destroyed while the sleep is suspended.
            const SleepFunction sleep = self->m_time.sleep;
            co_await sleep(std::chrono::milliseconds(remaining), token);
        } catch (...) {
            // A sleep that throws gives up the wait without ending the session; a later reserve or
            // adopt still notices the passed deadline.
            co_return;
        }
    }
    if (self->m_expiryQuarantineLeaseID == leaseID)
        co_return;
    // Beginning the end cancels this very task; the await below does not depend on it.
    if (auto operation = self->beginEndOperation(leaseID))
        co_await self->awaitEndOperation(*operation, *lease);
}

void CloudSessionCoordinator::setServerSession(OptionalServerSessionLease lease)
{
    if (assignIfChanged(m_serverSession, std::move(lease)))
        Q_EMIT serverSessionChanged();
}

void CloudSessionCoordinator::setLocalPeerLease(OptionalLocalPeerLease peer)
{
    if (assignIfChanged(m_localPeerLease, std::move(peer)))
        Q_EMIT localPeerLeaseChanged();
}

void CloudSessionCoordinator::setEndOperation(std::optional<EndOperation> operation)
{
    // Every write counts: a new attempt for the same lease is news to the home screen.
    m_endOperation = std::move(operation);
    Q_EMIT endOperationChanged();
}

void CloudSessionCoordinator::setExpiryQuarantineLeaseID(OptionalLeaseID leaseID)
{
    if (assignIfChanged(m_expiryQuarantineLeaseID, std::move(leaseID)))
        Q_EMIT expiryQuarantineLeaseIDChanged();
}

} // namespace veltrana
