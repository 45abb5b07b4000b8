#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/session/SessionAttempt.h"
#include "VeltranaPhone/gfn/session/SessionCreateRequest.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationClient.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationScheduler.h"
#include "VeltranaPhone/gfn/session/SessionReadinessState.h"
#include "VeltranaPhone/gfn/session/SessionReadinessTracker.h"
#include "VeltranaPhone/gfn/session/SessionReconnectPolicy.h"
#include "VeltranaPhone/gfn/session/SessionStopHandle.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltrana {

// Drives one GFN session attempt for the stream screen: creates the session, polls it until it is
// ready, remembers which server session the app owns, and stops sessions without ever sending two
// stops for one session at once.
//
// All work belongs to an attempt. A reset starts a new one, so work of an earlier
// attempt (a creation that answers late, a poll after the user left) ends with CancellationError
// instead of reaching the screen; a session created for an attempt that is already over is
// deleted at once rather than left running on the service. Main thread only; the tasks hold the
// orchestrator weakly, so destroying it ends them with CancellationError.
class SessionOrchestrator final : public QObject
{
    Q_OBJECT

public:
    // A nullopt state: the session was just created. Otherwise the outcome of one poll.
    using ProgressHandler =
        std::function<void(const SessionInfo &, const std::optional<SessionReadinessState> &)>;

    static constexpr double defaultPollInterval = 2.0;

    // A negative poll interval counts as 0. `uuid` names ownership periods and stops.
    SessionOrchestrator(std::shared_ptr<SessionOrchestrationClient> client,
                        SessionOrchestrationScheduler scheduler,
                        double pollIntervalSeconds = defaultPollInterval,
                        int maximumReconnectAttempts = 3, UUIDFunction uuid = {},
                        QObject *parent = nullptr);
    ~SessionOrchestrator() override;

    // Ends the current attempt and everything in flight for it; with `enabled` a new attempt may
    // begin under `currentAttempt()`, without it every start and poll fails until the next reset.
    void resetAttempts(bool enabled);

    // Creates the session and takes ownership of it. Two calls of one attempt share one creation
    // (only the first call's `onProgress` is used). Cancelling `cancellation` switches attempts
    // off, which ends the creation.
    QCoro::Task<SessionInfo> startAttempt(SessionCreateRequest request, SessionAttemptToken attempt,
                                          ProgressHandler onProgress = {},
                                          CancellationToken cancellation = {});

    // Polls every `pollInterval` until `requiredReadyResponses` consecutive replies are seat
    // ready, reporting each poll to `onProgress`. Throws SessionOrchestrationError (sessionEnded,
    // setupTimedOut), the client's first failure unchanged (no retry), or CancellationError. Two
    // calls of one attempt for one session share one polling task.
    QCoro::Task<SessionInfo> pollUntilReady(SessionInfo session, QString token,
                                            SessionAttemptToken attempt, int requiredReadyResponses,
                                            std::optional<double> setupTimeoutSeconds,
                                            ProgressHandler onProgress = {},
                                            CancellationToken cancellation = {});

    // Records the session as the one the app owns; `base` overrides where it lives (the lease's
    // record), else the owned record's base for the same session, else the session's own.
    void takeOwnership(const SessionInfo &session, const QString &token,
                       const std::optional<QString> &base = std::nullopt);
    [[nodiscard]] std::optional<SessionStopHandle> ownedStopHandle() const;
    // Forgets the owned session without stopping it (a parked session stays on the service).
    void releaseOwnership();

    // True when the session is known to be stopped. Concurrent stops of one session share one
    // request, and a session already stopped is not stopped again until it is owned again.
    QCoro::Task<bool> stopOwnedSession(SessionStopHandle handle);

    [[nodiscard]] SessionAttemptToken currentAttempt() const { return {m_attemptGeneration}; }
    [[nodiscard]] SessionAttemptState attemptState() const
    {
        return {m_attemptGeneration, m_attemptsEnabled};
    }
    [[nodiscard]] std::uint64_t attemptGeneration() const { return m_attemptGeneration; }
    [[nodiscard]] std::uint64_t connectionGeneration() const { return m_connectionGeneration; }
    // Claims the next connection: work of an earlier connection (a reclaim that answers late)
    // compares its value with the new one and drops its result.
    std::uint64_t advanceConnectionGeneration() { return ++m_connectionGeneration; }
    [[nodiscard]] bool attemptsEnabled() const { return m_attemptsEnabled; }
    [[nodiscard]] double pollInterval() const { return m_pollInterval; }
    [[nodiscard]] const SessionReconnectPolicy &reconnectPolicy() const { return m_reconnectPolicy; }
    [[nodiscard]] bool isCreating() const { return m_activeCreation.has_value(); }
    [[nodiscard]] bool isPolling() const { return m_activePolling.has_value(); }
    [[nodiscard]] bool isStopping(const QString &sessionId) const
    {
        return m_stopOperations.contains(sessionId);
    }
    [[nodiscard]] bool isKnownStopped(const QString &sessionId) const
    {
        return m_stoppedSessionIds.contains(sessionId);
    }

private:
    struct ActiveOperation
    {
        SessionAttemptToken attempt;
        std::optional<QString> sessionId; // none for a creation
        SharedTask<SessionInfo> task;
        std::shared_ptr<CancellationSource> cancellation;
    };

    struct StopOperation
    {
        QUuid id;
        SharedTask<bool> task;
    };

    struct OwnedSession
    {
        SessionStopHandle handle;
    };

    struct PollingContext
    {
        QString token;
        SessionAttemptToken attempt;
        SessionReadinessTracker tracker;
        ProgressHandler onProgress;
        CancellationToken cancellation;
    };

    [[nodiscard]] bool passesGate(SessionAttemptToken attempt) const;
    static bool passesGate(const QPointer<SessionOrchestrator> &self, SessionAttemptToken attempt,
                           const CancellationToken &cancellation);
    static void requireGate(const QPointer<SessionOrchestrator> &self, SessionAttemptToken attempt,
                            const CancellationToken &cancellation);

    static QCoro::Task<SessionInfo> runCreation(QPointer<SessionOrchestrator> self,
                                                std::shared_ptr<SessionOrchestrationClient> client,
                                                SessionCreateRequest request,
                                                SessionAttemptToken attempt,
                                                ProgressHandler onProgress,
                                                CancellationToken cancellation);
    static QCoro::Task<SessionInfo> runPolling(QPointer<SessionOrchestrator> self,
                                               std::shared_ptr<SessionOrchestrationClient> client,
                                               SessionOrchestrationScheduler scheduler,
                                               double pollInterval, SessionInfo session,
                                               PollingContext context);
    static QCoro::Task<bool> runStop(std::shared_ptr<SessionOrchestrationClient> client,
                                     SessionStopHandle handle);

    // Waits for a shared creation or polling task; a cancelled waiter switches attempts off,
    // which ends the task it waits for.
    QCoro::Task<SessionInfo> awaitOperation(SharedTask<SessionInfo> task, SessionAttemptToken attempt,
                                            CancellationToken waiter);
    QCoro::Task<bool> stopServerSession(SessionStopHandle handle);
    [[nodiscard]] static SessionStopHandle handleFor(const SessionInfo &session, QUuid ownershipID,
                                                     QString token, QString base);

    std::shared_ptr<SessionOrchestrationClient> m_client;
    SessionOrchestrationScheduler m_scheduler;
    double m_pollInterval;
    SessionReconnectPolicy m_reconnectPolicy;
    UUIDFunction m_uuid;
    std::uint64_t m_attemptGeneration = 0;
    std::uint64_t m_connectionGeneration = 0;
    bool m_attemptsEnabled = false;
    std::optional<ActiveOperation> m_activeCreation;
    std::optional<ActiveOperation> m_activePolling;
    std::optional<OwnedSession> m_ownedSession;
    std::map<QString, StopOperation> m_stopOperations;
    QSet<QString> m_stoppedSessionIds;
};

} // namespace veltrana
