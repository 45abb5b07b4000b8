#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"

#include <algorithm>

namespace veltrana {

std::optional<CloudSessionCoordinator::EndOperation> CloudSessionCoordinator::beginEndOperation(QUuid leaseID)
{
    if (!m_serverSession || m_serverSession->id != leaseID)
        return std::nullopt;
    if (endRunsFor(leaseID))
        return m_endOperation;
    if (!m_serverSessionActions || !m_serverSessionActions->end)
        return std::nullopt;

    setExpiryQuarantineLeaseID(leaseID);
    cancelExpiryTask();
    // Taken now: actions registered later (an adoption) do not change this attempt.
    EndOperation operation{m_time.uuid(), leaseID, SharedTask<bool>(runEndAction(m_serverSessionActions->end))};
    setEndOperation(operation);
    return operation;
}

QCoro::Task<bool> CloudSessionCoordinator::runEndAction(std::function<QCoro::Task<bool>()> end)
{
    // The action promises not to throw; if it does anyway, the session was not shown to be gone.
    try {
        co_return co_await end();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> CloudSessionCoordinator::awaitEndOperation(EndOperation operation, CloudServerSessionLease lease)
{
    QPointer<CloudSessionCoordinator> self(this);
    const bool ended = co_await operation.task;
    if (!self)
        co_return ended;

    // Only the first waiter finds its attempt still current; a newer attempt stays in place.
    const bool firstWaiter = m_endOperation && m_endOperation->id == operation.id;
    if (firstWaiter)
        setEndOperation(std::nullopt);
    if (ended && m_serverSession && m_serverSession->id == lease.id)
        releaseServerSession(lease.id);
    else if (!ended && firstWaiter)
        scheduleFailedEndRetry(lease.id);
    co_return ended;
}

QCoro::Task<bool> CloudSessionCoordinator::endServerSession(CloudServerSessionLease lease)
{
    auto operation = beginEndOperation(lease.id);
    if (!operation)
        co_return false;
    co_return co_await awaitEndOperation(*operation, lease);
}

std::optional<SharedTask<bool>> CloudSessionCoordinator::endServerSessionDetached(CloudServerSessionLease lease)
{
    auto operation = beginEndOperation(lease.id);
    if (!operation)
        return std::nullopt;
    return SharedTask<bool>(awaitEndOperation(*operation, lease));
}

void CloudSessionCoordinator::endExpiredServerSession(CloudServerSessionLease lease)
{
    if (m_expiryQuarantineLeaseID == lease.id || endRunsFor(lease.id))
        return;
    if (auto operation = beginEndOperation(lease.id))
        awaitEndOperation(*operation, lease); // runs on by itself; it re-checks the coordinator
}

void CloudSessionCoordinator::endExpiredServerSessionIfNeeded(std::optional<QDateTime> at)
{
    if (auto expired = expiredParkedServerSession(at.value_or(m_time.now())))
        endExpiredServerSession(*expired);
}

bool CloudSessionCoordinator::isParkedAndQuarantined(QUuid leaseID) const
{
    return m_serverSession && m_serverSession->id == leaseID && m_serverSession->phase.isParked()
           && m_expiryQuarantineLeaseID == leaseID && !endRunsFor(leaseID);
}

void CloudSessionCoordinator::scheduleFailedEndRetry(QUuid leaseID)
{
    // An active lease still has its screen, which sees the failure and ends it again. A parked
    // one has nobody: without this its server session would run on until the service drops it.
    if (!isParkedAndQuarantined(leaseID))
        return;
    const int doublings = std::min(m_failedEndRetries, 4);
    const auto delay = std::min<std::chrono::milliseconds>(failedEndRetryDelay * (1 << doublings),
                                                           failedEndRetryDelayCap);
    ++m_failedEndRetries;
    // Shares the expiry task's slot, so every change of the lease's phase or end cancels it.
    cancelExpiryTask();
    m_expiryTask.emplace();
    failedEndRetry(QPointer(this), leaseID, delay, m_expiryTask->token());
}

QCoro::Task<> CloudSessionCoordinator::failedEndRetry(QPointer<CloudSessionCoordinator> self, QUuid leaseID,
                                                      std::chrono::milliseconds delay, CancellationToken token)
{
    try {
        const SleepFunction sleep = self->m_time.sleep;
        co_await sleep(delay, token);
    } catch (...) {
        co_return;
    }
    if (!self || token.isCancelled() || !self->isParkedAndQuarantined(leaseID))
        co_return;
    const CloudServerSessionLease lease = *self->m_serverSession;
    if (auto operation = self->beginEndOperation(leaseID))
        co_await self->awaitEndOperation(*operation, lease);
}

} // namespace veltrana
