#pragma once

#include "VeltranaPhone/coordination/CloudServerSessionLease.h"
#include "VeltranaPhone/coordination/CloudSessionConflict.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace veltrana {

using OptionalServerSessionLease = std::optional<CloudServerSessionLease>;
using OptionalLocalPeerLease = std::optional<CloudLocalPeerLease>;
using OptionalLeaseID = std::optional<QUuid>;

// Arbitrates the one cloud server session the app may run: screens reserve it, come back to it
// (adopt), attach the local stream peer, leave it parked until a deadline and release it. Ending
// it runs the registered end action once per attempt however many ask; once an end has begun the
// lease is quarantined (not adoptable, reported as pending its end) until it is parked anew or
// released. Main thread only; time comes from the injected TimeSource.
class CloudSessionCoordinator final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(veltrana::OptionalServerSessionLease serverSession READ serverSession NOTIFY serverSessionChanged)
    Q_PROPERTY(veltrana::OptionalLocalPeerLease localPeerLease READ localPeerLease NOTIFY localPeerLeaseChanged)
    Q_PROPERTY(bool isEndingServerSession READ isEndingServerSession NOTIFY endOperationChanged)
    Q_PROPERTY(veltrana::OptionalLeaseID expiryQuarantineLeaseID READ expiryQuarantineLeaseID NOTIFY
                   expiryQuarantineLeaseIDChanged)

public:
    // One attempt at ending the held lease; every requester awaits the same task.
    struct EndOperation
    {
        QUuid id; // tells this attempt from a later one for the same lease
        QUuid leaseID;
        SharedTask<bool> task;

        bool operator==(const EndOperation &other) const { return id == other.id; }
    };

    // How long a parked lease whose end failed waits before the coordinator tries again, doubling
    // up to the cap. Nobody else would end it: its screen has let go of it.
    static constexpr std::chrono::seconds failedEndRetryDelay{30};
    static constexpr std::chrono::seconds failedEndRetryDelayCap{300};

    // The app passes TimeSource::systemCountingSuspend(): the wall clock that the stream screen
    // stamps its parking deadline with, and sleeps that keep counting through a suspend, so a
    // parked lease still ends at its deadline when the machine slept meanwhile.
    explicit CloudSessionCoordinator(TimeSource time, QObject *parent = nullptr);
    ~CloudSessionCoordinator() override;

    [[nodiscard]] OptionalServerSessionLease serverSession() const { return m_serverSession; }
    [[nodiscard]] OptionalLocalPeerLease localPeerLease() const { return m_localPeerLease; }
    [[nodiscard]] const std::optional<CloudServerSessionActions> &serverSessionActions() const
    {
        return m_serverSessionActions;
    }
    [[nodiscard]] const std::optional<EndOperation> &endOperation() const { return m_endOperation; }
    [[nodiscard]] bool isEndingServerSession() const { return m_endOperation.has_value(); }
    [[nodiscard]] OptionalLeaseID expiryQuarantineLeaseID() const { return m_expiryQuarantineLeaseID; }
    // Whether a timer (deadline or retry) is armed for the held parked lease.
    [[nodiscard]] bool hasExpiryTask() const { return m_expiryTask.has_value(); }

    // Throw CloudSessionConflict before changing anything, except that finding an expired parked
    // lease starts its end first.
    CloudServerSessionLease reserveServerSession(CloudGamingProvider provider, QString serverSessionID,
                                                 CloudServerSessionActions actions);
    // Absent actions keep the ones registered at reservation.
    CloudServerSessionLease adoptServerSession(CloudGamingProvider provider, QString serverSessionID,
                                               std::optional<CloudServerSessionActions> actions);
    CloudLocalPeerLease attachLocalPeer(CloudGamingProvider provider, QUuid id);
    void detachLocalPeer(QUuid id);

    // Silently does nothing for another lease, or while the lease is being ended.
    void parkServerSession(QUuid leaseID, QDateTime until);
    void releaseServerSession(QUuid leaseID);

    [[nodiscard]] OptionalServerSessionLease expiredParkedServerSession(const QDateTime &at) const;
    // The held lease while its end runs or once one was begun (until it is parked anew or released).
    [[nodiscard]] OptionalServerSessionLease serverSessionPendingEnd() const;
    // The held lease when nothing is ending it and it is not quarantined: one a screen may take up.
    [[nodiscard]] OptionalServerSessionLease reusableServerSession() const;

    // The running attempt for that lease, a new one, or nothing when nothing can be ended.
    std::optional<EndOperation> beginEndOperation(QUuid leaseID);
    // True when the end action reported success; the lease is then released.
    QCoro::Task<bool> awaitEndOperation(EndOperation operation, CloudServerSessionLease lease);
    QCoro::Task<bool> endServerSession(CloudServerSessionLease lease);
    // Already running; await it later. Nothing when there is nothing to end.
    std::optional<SharedTask<bool>> endServerSessionDetached(CloudServerSessionLease lease);
    void endExpiredServerSession(CloudServerSessionLease lease);
    void endExpiredServerSessionIfNeeded(std::optional<QDateTime> at = std::nullopt);

Q_SIGNALS:
    void serverSessionChanged();
    void localPeerLeaseChanged();
    void endOperationChanged();
    void expiryQuarantineLeaseIDChanged();

private:
    static QCoro::Task<bool> runEndAction(std::function<QCoro::Task<bool>()> end);
    static QCoro::Task<> expiryWait(QPointer<CloudSessionCoordinator> self, QUuid leaseID, QDateTime deadline,
                                    CancellationToken token);
    static QCoro::Task<> failedEndRetry(QPointer<CloudSessionCoordinator> self, QUuid leaseID,
                                        std::chrono::milliseconds delay, CancellationToken token);

    void scheduleExpiry(QUuid leaseID, QDateTime deadline);
    void scheduleFailedEndRetry(QUuid leaseID);
    [[nodiscard]] bool isParkedAndQuarantined(QUuid leaseID) const;
    void cancelExpiryTask();
    void detachPeerOfLease(QUuid leaseID);
    [[nodiscard]] bool endRunsFor(QUuid leaseID) const;
    void throwIfExpiredParkedLease();

    void setServerSession(OptionalServerSessionLease lease);
    void setLocalPeerLease(OptionalLocalPeerLease peer);
    void setEndOperation(std::optional<EndOperation> operation);
    void setExpiryQuarantineLeaseID(OptionalLeaseID leaseID);

    TimeSource m_time;
    OptionalServerSessionLease m_serverSession;
    OptionalLocalPeerLease m_localPeerLease;
    std::optional<CloudServerSessionActions> m_serverSessionActions;
    std::optional<CancellationSource> m_expiryTask;
    std::optional<EndOperation> m_endOperation;
    OptionalLeaseID m_expiryQuarantineLeaseID;
    int m_failedEndRetries = 0; // of the held lease since it was last parked
};

} // namespace veltrana
