/*
 * Ends, stops and reclaims the server session of a stream screen, and sends its advert reports.
 * Ending works in two halves: the screen's own state is torn down at once, while the slower server
 * stop runs in a coroutine that owns everything it needs. Stopping a saved session and reclaiming
 * the current one stay tied to the screen, so after each wait they check that it still exists
 * before touching its members. Attempt and connection generations let a late answer be recognised
 * as stale and dropped.
 */
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/ui/stream/session/QueueAdReport.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSessionText.h"

namespace veltrana {

namespace {

// What the clean-up after the end is handed; it holds no reference to the screen.
struct CleanupInputs
{
    // Set only when there was both a lease and a coordinator to end it, which is why hadLease is
    // kept separately.
    std::optional<SharedTask<bool>> endTask;
    bool hadLease = false;
    std::shared_ptr<SessionOrchestrator> orchestrator;
    // Empty when the screen had created no session; the games model is then neither marked nor
    // refreshed.
    std::optional<QString> sessionId;
    std::shared_ptr<StreamGamesModel> games;
};

// Picks one of three ways to learn whether the session stopped: the coordinator's end task, giving
// up when a lease had no coordinator, or a direct stop through the orchestrator. The inputs are
// taken by value so they live in the coroutine frame after the caller returns.
QCoro::Task<> runBackgroundSessionCleanup(CleanupInputs inputs)
{
    bool stopped = false;
    if (inputs.endTask) {
        stopped = co_await *inputs.endTask;
    } else if (inputs.hadLease) {
        qCCritical(lcStream) << "Background session cleanup remains pending; the next launch can retry";
        co_return;
    } else {
        inputs.orchestrator->resetAttempts(false);
        // With no owned handle there is nothing to stop, and that counts as success; otherwise the
        // stop's own answer replaces this value.
        stopped = true;
        if (const auto handle = inputs.orchestrator->ownedStopHandle())
            stopped = co_await inputs.orchestrator->stopOwnedSession(*handle);
    }
    // A session that may still be running must not be marked as stopped, so a failed stop leaves
    // the games model untouched.
    if (!stopped) {
        qCCritical(lcStream) << "Background session cleanup remains pending; the next launch can retry";
        co_return;
    }
    if (!inputs.sessionId)
        co_return;
    inputs.games->markSessionStopped(*inputs.sessionId);
    try {
        co_await inputs.games->refreshActiveSessions();
    } catch (...) {
        // The list refreshes again on the next foreground; nothing to tell the user.
    }
}

// Transport and request are taken by value, so the report can finish without the screen.
// Exceptions end here and never reach the stored task.
QCoro::Task<> sendAdReport(std::shared_ptr<HTTPTransport> transport, HTTPRequest request)
{
    try {
        co_await transport->data(std::move(request), qint64(64 * 1024));
    } catch (...) {
        // Fire and forget: the report changes nothing the user sees.
    }
}

} // namespace

// Rebuilds a session description from the saved record, makes the orchestrator its owner, then
// stops it by the handle the orchestrator gives back. Returns true as well when there is no handle
// to stop.
QCoro::Task<bool> StreamViewSession::stopSavedSession(SavedSessionRecord record, QString token)
{
    QPointer<StreamViewSession> self(this);
    SessionStopHandle handle;
    const auto owned = m_parts.orchestrator->ownedStopHandle();
    handle.ownershipID = owned && owned->sessionID == record.sessionId ? owned->ownershipID : m_parts.uuid();
    handle.sessionID = record.sessionId;
    handle.token = token;
    handle.base = sessionBaseURL();
    // The control address wins, then a non-empty server address; otherwise the field stays unset.
    // A record with control address A and server address B is stopped through A.
    if (record.controlServerIp)
        handle.serverIP = record.controlServerIp;
    else if (!record.serverIp.isEmpty())
        handle.serverIP = record.serverIp;
    handle.clientID = record.clientId.value_or(QString());
    handle.deviceID = record.deviceId.value_or(QString());

    // Owning the record's session forgets that it was stopped once, so it is stopped again.
    SessionInfo asSession;
    asSession.sessionId = record.sessionId;
    asSession.streamingBaseUrl = handle.base;
    asSession.serverIp = handle.serverIP.value_or(QString());
    asSession.controlServerIp = handle.serverIP;
    asSession.clientId = handle.clientID;
    asSession.deviceId = handle.deviceID;
    m_parts.orchestrator->takeOwnership(asSession, token, handle.base);

    bool stopped = true;
    // The handle is read again because takeOwnership has just run; the one read at the top may
    // belong to another session.
    if (const auto ownedNow = m_parts.orchestrator->ownedStopHandle())
        stopped = co_await m_parts.orchestrator->stopOwnedSession(*ownedNow);
    // The screen may be destroyed during the wait, so the failure is shown only if it still
    // exists. The result is a local and can be returned either way.
    if (self && !stopped)
        markFailedWithKey(QStringLiteral("cloud_service_unavailable"));
    co_return stopped;
}

// Closes the screen without waiting for the server: it invalidates running attempts, gathers the
// clean-up inputs, drops the local connection, starts the background clean-up and dismisses.
void StreamViewSession::endSession()
{
    if (m_isEndingSession)
        return;
    // Set before the signal is emitted, so a slot that calls endSession again returns at the check
    // above.
    m_isEndingSession = true;
    Q_EMIT isEndingSessionChanged();
    m_parts.orchestrator->resetAttempts(false);
    // Changing both parts makes older work stale. An attempt begun at generation 4 finds 5 here
    // and attempts disabled, so its next check fails.
    m_attemptState = {m_attemptState.generation + 1, false};
    if (m_attemptCancellation)
        m_attemptCancellation->cancel();

    CleanupInputs inputs;
    inputs.hadLease = m_serverSessionLease.has_value();
    // Takes the task now, while the lease and coordinator are at hand; the clean-up only awaits
    // it.
    if (m_serverSessionLease && m_parts.coordinator)
        inputs.endTask = m_parts.coordinator->endServerSessionDetached(*m_serverSessionLease);
    m_parts.stream->disconnect();
    releaseLocalPeerLease();
    inputs.orchestrator = m_parts.orchestrator;
    if (m_createdSession)
        inputs.sessionId = m_createdSession->sessionId;
    inputs.games = m_parts.games;
    // A QCoro task runs at the call up to its first suspension, so the clean-up has already begun
    // when onDismiss is called.
    m_backgroundCleanup = SharedTask<void>(runBackgroundSessionCleanup(std::move(inputs)));
    // Kept last because no member is used after it, in case the callback destroys the screen.
    m_parts.onDismiss();
}

// Claims the created session again and, on success, stores the answer and takes ownership of it. A
// stale attempt, a missing session or token, a cancellation and a failed claim all give nullopt.
QCoro::Task<std::optional<SessionInfo>> StreamViewSession::reclaimSession(std::uint64_t generation,
                                                                          SessionAttemptToken orchestratorAttempt)
{
    QPointer<StreamViewSession> self(this);
    const std::shared_ptr<SessionOrchestrator> orchestrator = m_parts.orchestrator;
    // The order matters: self is tested before any member is read. The orchestrator is a local
    // shared pointer, so the lambda can run after the screen is gone.
    const auto stillCurrent = [&] {
        return self && m_attemptState.isEnabled && m_attemptState.generation == generation
            && orchestrator->attemptsEnabled() && orchestrator->currentAttempt() == orchestratorAttempt;
    };
    if (!stillCurrent())
        co_return std::nullopt;
    // Each reclaim takes a new connection generation, so the latest one wins. If this call gets 8
    // and another advances it to 9 during the claim, fresh() fails here and the answer is dropped.
    const std::uint64_t connection = orchestrator->advanceConnectionGeneration();
    if (!m_createdSession || !m_sessionToken)
        co_return std::nullopt;
    // Session and token are copied because the members may change or disappear while the claim is
    // awaited.
    const SessionInfo session = *m_createdSession;
    const QString token = *m_sessionToken;
    qCInfo(lcStream).noquote() << "reclaimSession: attempting to reclaim" << logging::privateValue(session.sessionId);
    const auto fresh = [&] { return stillCurrent() && orchestrator->connectionGeneration() == connection; };
    const auto nonEmpty = [](const QString &text) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    const std::optional<QString> zone = nonEmpty(session.zone);
    const std::optional<QString> clientId = nonEmpty(session.clientId);
    const std::optional<QString> deviceId = nonEmpty(session.deviceId);
    const QString appId = appIdentifier().value_or(QString());
    const StreamSettings settings = m_parts.settings.normalized();
    const std::shared_ptr<StreamSessionService> service = m_parts.service;
    try {
        const SessionInfo claimed = co_await service->claimSession(session.sessionId, session.serverIp, token,
                                                                   session.streamingBaseUrl, zone, clientId, deviceId,
                                                                   appId, settings, CancellationToken());
        // Must precede the writes below, which would otherwise touch a destroyed screen or
        // overwrite the state of a newer attempt.
        if (!fresh())
            co_return std::nullopt;
        m_createdSession = claimed;
        orchestrator->takeOwnership(claimed, token);
        qCInfo(lcStream) << "reclaimSession: success, status=" << claimed.status;
        co_return claimed;
    } catch (const CancellationError &) {
        co_return std::nullopt;
    } catch (...) {
        // A failure is logged only for the current reclaim; one that was overtaken ends quietly.
        if (fresh())
            qCCritical(lcStream).noquote() << "reclaimSession: failed:" << failureText(std::current_exception());
        co_return std::nullopt;
    }
}

// Sends an advert report unless it repeats the last action recorded for that advert. For actions
// A, A, B, A the second is dropped and the other three pass, since only the latest action is
// remembered.
void StreamViewSession::reportAdAction(const QString &adId, AdAction action, std::optional<qint64> watchedTimeMs)
{
    if (const auto found = m_adReportedAction.constFind(adId); found != m_adReportedAction.cend() && *found == action)
        return;
    // Recorded before the checks below, so an action that cannot be sent is not tried again when
    // it repeats.
    m_adReportedAction.insert(adId, action);
    if (!m_createdSession || !m_sessionToken)
        return;
    const SessionInfo &session = *m_createdSession;
    const auto request = makeQueueAdReport(session, adId, action, watchedTimeMs, m_parts.now(),
                                           m_parts.requestHeaders(*m_sessionToken, session.clientId, session.deviceId),
                                           m_parts.sessionServerPort);
    if (!request) {
        qCWarning(lcStream) << "queue advert report not sent: the session gives no usable address";
        return;
    }
    m_adReports.append(SharedTask<void>(sendAdReport(m_parts.adReportTransport, *request)));
}

} // namespace veltrana
