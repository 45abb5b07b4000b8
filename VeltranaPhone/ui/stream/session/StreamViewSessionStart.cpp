/*
 * Runs one attempt to bring up a cloud stream, from clearing away older sessions to connecting
 * WebRTC. startSession ends a held server session that is not the one to resume, then either takes
 * the direct road or goes on to freshStart, which claims a listed session, resumes the saved one
 * or creates a new one. A session won by freshStart passes through holdSession, waitAndHandOff and
 * handOff. An Attempt travels by value and carries the token, base, settings and cancellation. The
 * object may be deleted or the attempt replaced while a coroutine is suspended, so members are
 * used again only after checks on both.
 */
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationError.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSessionText.h"

namespace veltrana {

namespace {

// Status 1 counts as queued even when isQueued() says no. In waitAndHandOff a true result means
// the session has to be claimed again.
bool claimedSessionIsQueued(const SessionInfo &session)
{
    return session.status == 1 || session.isQueued();
}

// Lets an empty field reach claimSession or the saved record as an absent value instead of as an
// empty string.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A stale attempt ends without a trace; the caller returns at once.
void requireAlive(const QPointer<StreamViewSession> &self)
{
    // A QPointer turns null once its object is destroyed. The throw unwinds to the handlers in
    // directReconnect and freshStart, which touch no member of a dead object.
    if (!self)
        throw CancellationError();
}

} // namespace

bool StreamViewSession::isResumeTarget(const CloudServerSessionLease &lease, const std::optional<SessionInfo> &direct,
                                       const std::optional<ActiveSessionInfo> &existing) const
{
    // A parked lease of the very session this attempt is about to take over is adopted later;
    // ending it here would delete the session the user came back for.
    if (!lease.phase.isParked())
        return false;
    // The session named by the caller is compared first, then the listed one; either match is
    // enough.
    if (direct && direct->sessionId == lease.serverSessionID)
        return true;
    if (existing && existing->sessionId == lease.serverSessionID)
        return true;
    // The saved record counts only when the caller named no session at all and the record is of
    // this game. With direct naming session A and the record naming B, a parked lease on B is not
    // a target, so startSession may end it.
    const auto record = m_parts.games->lastSession();
    const auto appId = appIdentifier();
    return !direct && !existing && record && appId && record->appId == *appId
        && record->sessionId == lease.serverSessionID;
}

// Picks the road for the attempt. The generation and the cancellation token together tell whether
// the attempt still counts, and a stale one returns without reporting anything.
QCoro::Task<> StreamViewSession::startSession(std::uint64_t generation, CancellationToken cancellation)
{
    // The coroutine frame can outlive this object across a co_await, so self has to be tested
    // after each wait before a member is read.
    QPointer<StreamViewSession> self(this);
    if (!isCurrent(generation, cancellation))
        co_return;

    // The reset comes before currentAttempt() is read. The other way round, attempt.orchestrator
    // would hold the value from before the reset, and handOff compares it with currentAttempt()
    // again.
    m_parts.orchestrator->resetAttempts(true);
    Attempt attempt;
    attempt.generation = generation;
    attempt.orchestrator = m_parts.orchestrator->currentAttempt();
    // Normalised once, so that the claims and the final connect of this attempt work from the same
    // settings.
    attempt.settings = m_parts.settings.normalized();
    attempt.cancellation = cancellation;
    attempt.appId = appIdentifier();

    qCInfo(lcStream).noquote() << QStringLiteral("startSession: game=%1, existingSession=%2, directSession=%3")
                                      .arg(m_parts.game.title)
                                      .arg(m_parts.existingSession ? 1 : 0)
                                      .arg(m_parts.directSession ? 1 : 0);

    m_parts.stream->disconnect();
    installReconnectHandler(generation, attempt.orchestrator);

    // Local copies, because a session that gets ended below must be dropped from this attempt
    // while m_parts stays as it was.
    std::optional<SessionInfo> direct = m_parts.directSession;
    std::optional<ActiveSessionInfo> existing = m_parts.existingSession;

    // A server session the app still holds from an earlier stream.
    if (const auto held = m_parts.coordinator ? m_parts.coordinator->reusableServerSession() : std::nullopt;
        held && held->provider == CloudGamingProvider::riRodavNow && !isResumeTarget(*held, direct, existing)) {
        setLoadingPhase(LoadingPhase::cleaningUp());
        // Waits for the outcome before anything else is claimed or created. If the old session
        // cannot be ended, the attempt stops with an error and no second session is requested
        // beside it.
        const bool ended = co_await m_parts.coordinator->endServerSession(*held);
        if (!self || !isCurrent(generation, cancellation))
            co_return;
        if (!ended) {
            markFailedWithKey(QStringLiteral("previous_session_still_active"));
            co_return;
        }
        m_parts.games->markSessionStopped(held->serverSessionID);
        // A lease that is not parked fails isResumeTarget even when its id matches, so the session
        // just ended can be the very one named by direct or existing. Left in place, it would send
        // the code below to claim a session that is gone.
        if (direct && direct->sessionId == held->serverSessionID)
            direct.reset();
        if (existing && existing->sessionId == held->serverSessionID)
            existing.reset();
    }

    if (direct) {
        qCInfo(lcStream).noquote() << "startSession: direct reconnect path, sessionId=" << logging::privateValue(direct->sessionId);
        setLoadingPhase(LoadingPhase::preparing());
        // The outcome "ended" covers success, cancellation and a reported failure alike. Only
        // RoadOutcome::freshStart lets control run on to the last line of this method.
        const RoadOutcome outcome = co_await directReconnect(attempt, *direct);
        if (!self || outcome == RoadOutcome::ended)
            co_return;
    } else if (m_createdSession && m_sessionToken && !existing) {
        // This object still has a session and token from an earlier run and no listed session was
        // chosen, so the old session is stopped before another is sought.
        const bool stopped = co_await stopPreviousSession(attempt);
        if (!self || !stopped)
            co_return;
    }
    // Reached with nothing to clear, after a successful stop, or after the direct road gave up. In
    // the last case existing may still hold a listed session, which freshStart then tries first.
    co_await freshStart(attempt, existing);
}

// Claims the given session, waits until it is ready and hands it to the stream. It returns
// freshStart only after the claim or connection failed, the session was stopped and what was kept
// about it was cleared; otherwise startSession has nothing left to do.
QCoro::Task<StreamViewSession::RoadOutcome> StreamViewSession::directReconnect(Attempt attempt, SessionInfo direct)
{
    QPointer<StreamViewSession> self(this);
    try {
        // A failure to get the token is reported here and ends the attempt. Falling back would
        // gain nothing, as freshStart needs a token from the same call.
        attempt.token = co_await m_parts.account->validServiceToken(attempt.cancellation);
    } catch (const CancellationError &) {
        co_return RoadOutcome::ended;
    } catch (...) {
        if (self && isCurrent(attempt.generation, attempt.cancellation)) {
            const QString text = failureText(std::current_exception());
            qCCritical(lcStream).noquote() << "startSession: resume authentication failed:" << logging::privateValue(text);
            m_parts.stream->markFailed(text);
        }
        co_return RoadOutcome::ended;
    }
    if (!self || !isCurrent(attempt.generation, attempt.cancellation))
        co_return RoadOutcome::ended;
    qCInfo(lcStream) << "startSession: token resolved";
    m_sessionToken = attempt.token;
    attempt.base = sessionBaseURL();

    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // cleanup that has to wait runs after the try block.
    std::exception_ptr failure;
    try {
        const SessionInfo claimed = co_await m_parts.service->claimSession(
            direct.sessionId, direct.serverIp, attempt.token, attempt.base, nonEmpty(direct.zone),
            nonEmpty(direct.clientId), nonEmpty(direct.deviceId), attempt.appId.value_or(QString()), attempt.settings,
            attempt.cancellation);
        requireAlive(self);
        ensureCurrentAttempt(attempt.generation, attempt.cancellation);
        qCInfo(lcStream) << "startSession: claimed session, status=" << claimed.status;
        m_createdSession = claimed;
        // Ownership is taken before the lease is reserved. If the lease is refused,
        // ownedStopHandle() can then supply the handle for stopping the session just claimed.
        m_parts.orchestrator->takeOwnership(claimed, attempt.token);
        if (!reserveServerSessionLease(claimed, true)) {
            if (const auto handle = m_parts.orchestrator->ownedStopHandle())
                co_await m_parts.orchestrator->stopOwnedSession(*handle);
            co_return RoadOutcome::ended;
        }
        const SessionInfo ready =
            co_await m_parts.orchestrator->pollUntilReady(claimed, attempt.token, attempt.orchestrator, 1, std::nullopt,
                                                          pollUpdateHandler(attempt), attempt.cancellation);
        // A deleted object or a replaced attempt leaves through the CancellationError handler
        // below, so neither one starts the fallback.
        requireAlive(self);
        ensureCurrentAttempt(attempt.generation, attempt.cancellation);
        qCInfo(lcStream) << "startSession: direct path ready, connecting WebRTC";
        co_await handOff(attempt, ready, supportedControlsForDirectSession());
        co_return RoadOutcome::ended;
    } catch (const CancellationError &) {
        co_return RoadOutcome::ended;
    } catch (const SessionOrchestrationError &) {
        // An orchestration error goes to handleFailure and ends the attempt; other errors,
        // cancellation aside, lead to the fallback below.
        if (self)
            handleFailure(std::current_exception(), attempt);
        co_return RoadOutcome::ended;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(attempt.generation, attempt.cancellation))
        co_return RoadOutcome::ended;

    qCCritical(lcStream).noquote() << "startSession: direct path failed:" << logging::privateValue(failureText(failure))
                                   << "; falling back to a fresh session";
    // The session may have been claimed before the failure, so it is stopped before a new one is
    // requested. When the stop fails, the attempt ends with an error rather than risk two running
    // sessions.
    const bool stopped = co_await stopOwnedSessionAndReleaseLease();
    if (!self || !isCurrent(attempt.generation, attempt.cancellation))
        co_return RoadOutcome::ended;
    if (!stopped) {
        markFailedWithKey(QStringLiteral("cloud_service_unavailable"));
        co_return RoadOutcome::ended;
    }
    // Cleared before control returns to startSession, because freshStart consults lastSession()
    // and would try to resume a record of this game once more.
    releaseParkedLeaseOf(direct.sessionId);
    m_parts.games->clearResumableSession();
    m_createdSession.reset();
    co_return RoadOutcome::freshStart;
}

// Needs m_createdSession to hold a value, which startSession has checked, as the log line reads it
// at once. Returns false for a stale attempt, silently, and for a failed stop, after reporting it.
QCoro::Task<bool> StreamViewSession::stopPreviousSession(Attempt attempt)
{
    QPointer<StreamViewSession> self(this);
    qCInfo(lcStream).noquote() << "startSession: stopping previous session" << logging::privateValue(m_createdSession->sessionId);
    // Starts out true: without an owned handle there is nothing to stop, and that counts as
    // success.
    bool stopped = true;
    if (const auto handle = m_parts.orchestrator->ownedStopHandle())
        stopped = co_await m_parts.orchestrator->stopOwnedSession(*handle);
    if (!self || !isCurrent(attempt.generation, attempt.cancellation))
        co_return false;
    if (!stopped) {
        markFailedWithKey(QStringLiteral("cloud_service_unavailable"));
        co_return false;
    }
    // Released only after the stop succeeded, so a session that may still be running keeps its
    // lease.
    releaseServerSessionLease();
    co_return true;
}

// Tries three roads in order: the listed session if it has a server address, the saved session of
// this game, then a new session. The waiting is done inside one try block, so what the helpers
// throw ends in handleFailure, while a false result from holdSession simply ends the coroutine.
QCoro::Task<> StreamViewSession::freshStart(Attempt attempt, std::optional<ActiveSessionInfo> existing)
{
    QPointer<StreamViewSession> self(this);
    m_createdSession.reset();
    setLoadingPhase(LoadingPhase::finding());
    try {
        // Fetched here even after directReconnect, which stored its token in its own copy of the
        // Attempt.
        attempt.token = co_await m_parts.account->validServiceToken(attempt.cancellation);
        requireAlive(self);
        ensureCurrentAttempt(attempt.generation, attempt.cancellation);
        qCInfo(lcStream) << "startSession: token resolved";
        m_sessionToken = attempt.token;
        attempt.base = sessionBaseURL();
        qCInfo(lcStream).noquote() << "startSession: base=" << attempt.base;

        // A listed session the user chose.
        if (existing && existing->serverIp && !existing->serverIp->isEmpty()) {
            // A listed session without a server address does not get here; it falls through to the
            // saved session or a new one.
            qCInfo(lcStream).noquote() << "startSession: resume path, sessionId=" << logging::privateValue(existing->sessionId);
            // These details come from the saved record, and only when it is about the same
            // session. Otherwise the claim goes out without them rather than with those of another
            // session.
            std::optional<QString> zone, clientId, deviceId;
            if (const auto record = m_parts.games->lastSession(); record && record->sessionId == existing->sessionId) {
                zone = record->routingZoneUrl;
                clientId = record->clientId;
                deviceId = record->deviceId;
            }
            // The app id is the listed session's own if it has one, else this game's, else empty.
            // With no id on the listing and 123 for the game, 123 is sent.
            const SessionInfo claimed = co_await m_parts.service->claimSession(
                existing->sessionId, *existing->serverIp, attempt.token, attempt.base, zone, clientId, deviceId,
                existing->appId.value_or(attempt.appId.value_or(QString())), attempt.settings, attempt.cancellation);
            requireAlive(self);
            ensureCurrentAttempt(attempt.generation, attempt.cancellation);
            qCInfo(lcStream) << "startSession: claimed, status=" << claimed.status;
            // The record is saved before the wait, while addresses may still be unknown;
            // refreshSavedAddresses completes it once the session is ready.
            if (!co_await holdSession(attempt, claimed, true))
                co_return;
            requireAlive(self);
            co_await waitAndHandOff(attempt, claimed, claimedSessionIsQueued(claimed));
            co_return;
        }

        // Tested only now because a listed session can be claimed without an app id, whereas the
        // saved record has to be compared with one.
        if (!attempt.appId) {
            // Nothing to start; saying so beats a loading screen that never moves.
            qCCritical(lcStream) << "startSession: no appId found for game";
            markFailedWithKey(QStringLiteral("cloud_play_unavailable"));
            co_return;
        }
        const QString appId = *attempt.appId;

        // The saved session: resumed when it is this game's, else stopped and forgotten.
        std::optional<SessionInfo> resumed;
        if (const auto record = m_parts.games->lastSession()) {
            // Two cases lead to a stop. A record for app 100 when the game is app 200 is stopped
            // without a claim; a record for app 200 is claimed first and stopped only if that
            // claim fails.
            bool stopIt = record->appId != appId;
            if (!stopIt) {
                qCInfo(lcStream).noquote() << "[Resume] found saved session" << logging::privateValue(record->sessionId)
                                           << "for appId=" << appId << ", trying resume";
                std::exception_ptr claimFailure;
                try {
                    resumed = co_await m_parts.service->claimSession(record->sessionId, record->serverIp, attempt.token,
                                                                     record->base, record->routingZoneUrl,
                                                                     record->clientId, record->deviceId, record->appId,
                                                                     attempt.settings, attempt.cancellation);
                } catch (const CancellationError &) {
                    // Cancellation must not be taken for a failed claim, or leaving the screen
                    // would stop a session the user could still resume.
                    throw;
                } catch (...) {
                    claimFailure = std::current_exception();
                }
                // Checked before claimFailure is looked at, so a stale attempt does not go on to
                // stop the saved session.
                requireAlive(self);
                ensureCurrentAttempt(attempt.generation, attempt.cancellation);
                if (claimFailure) {
                    qCCritical(lcStream).noquote() << "[Resume] claim failed:" << logging::privateValue(failureText(claimFailure))
                                                   << ", stopping old session and creating new";
                    stopIt = true;
                } else {
                    qCInfo(lcStream) << "[Resume] claimed session, status=" << resumed->status;
                }
            } else {
                qCInfo(lcStream).noquote() << "[Resume] saved session appId=" << record->appId << "!= game appId=" << appId
                                           << ", stopping it";
            }
            if (stopIt) {
                const bool stopped = co_await stopSavedSession(*record, attempt.token);
                requireAlive(self);
                if (!stopped)
                    co_return;
                ensureCurrentAttempt(attempt.generation, attempt.cancellation);
                // Forgotten only after a successful stop. If the stop fails, the method has
                // already returned and this code leaves the record in place.
                m_parts.games->clearLastSession();
                releaseParkedLeaseOf(record->sessionId);
            }
        }

        if (resumed) {
            // A resumed session is held as claimed, so the orchestrator takes ownership of it, and
            // whether it is queued is read from the claim's own reply.
            if (!co_await holdSession(attempt, *resumed, true))
                co_return;
            requireAlive(self);
            co_await waitAndHandOff(attempt, *resumed, claimedSessionIsQueued(*resumed));
            co_return;
        }

        const SessionInfo created = co_await createNewSession(attempt);
        requireAlive(self);
        if (!co_await holdSession(attempt, created, false))
            co_return;
        requireAlive(self);
        // A new session passes true although no claim has reported it queued, so it is claimed at
        // least once after its first ready poll and before the stream connects.
        co_await waitAndHandOff(attempt, created, true);
    } catch (...) {
        // The throw from requireAlive lands here too, so self has to be tested before the member
        // call.
        if (self)
            handleFailure(std::current_exception(), attempt);
    }
}

// Makes the session this object's own: remembers it, reserves the lease and writes the record a
// later start resumes from. A false result means the lease was refused and any owned session was
// asked to stop; callers must then go no further.
QCoro::Task<bool> StreamViewSession::holdSession(Attempt attempt, SessionInfo session, bool claimed)
{
    m_createdSession = session;
    // Has to precede the lease, since the refusal branch below stops whatever the orchestrator
    // owns.
    if (claimed)
        m_parts.orchestrator->takeOwnership(session, attempt.token);
    if (!reserveServerSessionLease(session, claimed)) {
        // No member is used after this wait, so no test of the object's life is needed here.
        if (const auto handle = m_parts.orchestrator->ownedStopHandle())
            co_await m_parts.orchestrator->stopOwnedSession(*handle);
        co_return false;
    }
    // Without an app id nothing is saved, as freshStart could not match such a record to a game.
    if (attempt.appId) {
        const auto account = m_parts.account->session();
        SavedSessionRecord record;
        record.sessionId = session.sessionId;
        record.serverIp = session.serverIp;
        record.controlServerIp = session.controlServerIp;
        record.appId = *attempt.appId;
        record.base = session.streamingBaseUrl;
        record.routingZoneUrl = nonEmpty(session.zone);
        record.clientId = session.clientId;
        record.deviceId = session.deviceId;
        record.createdAt = m_parts.now();
        record.sessionStartedAt = savedSessionStartTime(session.sessionId);
        // With no signed-in account the provider id comes from m_parts and userId keeps its
        // default.
        record.idpId = account ? account->provider.idpId : m_parts.serviceIdpId;
        if (account)
            record.userId = account->user.userId;
        m_parts.games->saveLastSession(record);
    }
    co_return true;
}

void StreamViewSession::refreshSavedAddresses(const SessionInfo &ready)
{
    // A session saved while still queued has no server yet; without its address a later resume
    // could not reach it, so the record learns it once the seat is ready.
    auto record = m_parts.games->lastSession();
    // The record may be missing or belong to another session by now; in both cases it is left
    // alone.
    if (!record || record->sessionId != ready.sessionId)
        return;
    // Starting from a copy keeps the app id, times and user of the record; only what can change
    // once a server is assigned is replaced.
    SavedSessionRecord updated = *record;
    updated.serverIp = ready.serverIp;
    updated.controlServerIp = ready.controlServerIp;
    updated.base = ready.streamingBaseUrl;
    updated.routingZoneUrl = nonEmpty(ready.zone);
    updated.clientId = ready.clientId;
    updated.deviceId = ready.deviceId;
    // Skips the write when the ready session brought nothing new.
    if (!(updated == *record))
        m_parts.games->saveLastSession(updated);
}

// Polls until the session is ready and, if it was queued, claims and polls again until a claim no
// longer comes back queued. Say queued is true: poll, claim with status 1, poll, claim that is not
// queued, poll, done. With queued false the first poll is enough.
QCoro::Task<> StreamViewSession::waitAndHandOff(Attempt attempt, SessionInfo session, bool queued)
{
    QPointer<StreamViewSession> self(this);
    SessionInfo current = co_await m_parts.orchestrator->pollUntilReady(
        session, attempt.token, attempt.orchestrator, 2, std::nullopt, pollUpdateHandler(attempt), attempt.cancellation);
    requireAlive(self);
    ensureCurrentAttempt(attempt.generation, attempt.cancellation);
    while (queued) {
        const SessionInfo claimed = co_await m_parts.service->claimSession(
            current.sessionId, current.serverIp, attempt.token, attempt.base, nonEmpty(current.zone),
            nonEmpty(current.clientId), nonEmpty(current.deviceId), attempt.appId.value_or(QString()), attempt.settings,
            attempt.cancellation);
        requireAlive(self);
        ensureCurrentAttempt(attempt.generation, attempt.cancellation);
        // Taken from the claim, not from the poll. The poll below still runs after the flag
        // clears, so the loop ends with current holding that poll's result.
        queued = claimedSessionIsQueued(claimed);
        m_createdSession = claimed;
        // Renewed after each claim, so that a stop during the next wait works from the latest
        // session data.
        m_parts.orchestrator->takeOwnership(claimed, attempt.token);
        current = co_await m_parts.orchestrator->pollUntilReady(claimed, attempt.token, attempt.orchestrator, 2,
                                                                std::nullopt, pollUpdateHandler(attempt),
                                                                attempt.cancellation);
        requireAlive(self);
        ensureCurrentAttempt(attempt.generation, attempt.cancellation);
    }
    refreshSavedAddresses(current);
    qCInfo(lcStream) << "startSession: queue cleared after confirmed ready responses, connecting WebRTC";
    qCInfo(lcStream).noquote() << "startSession: serverIp=" << logging::privateValue(current.serverIp)
                               << ", signalingUrl=" << logging::privateValue(current.signalingUrl);
    co_await handOff(attempt, current, supportedControlsForApp(attempt.appId));
}

// The last step of both roads. If the peer lease cannot be attached, the session is stopped and
// the method returns without throwing, so its callers finish just as they do after a connection.
QCoro::Task<> StreamViewSession::handOff(Attempt attempt, SessionInfo session, std::optional<QStringList> controls)
{
    QPointer<StreamViewSession> self(this);
    m_parts.games->markRecentlyPlayed(m_parts.game);
    SessionOrchestrator &orchestrator = *m_parts.orchestrator;
    // Advanced only while this attempt is still the orchestrator's current one; otherwise the step
    // would count against a newer attempt.
    if (orchestrator.attemptsEnabled() && orchestrator.currentAttempt() == attempt.orchestrator)
        orchestrator.advanceConnectionGeneration();
    if (!attachLocalPeerLease()) {
        co_await stopOwnedSessionAndReleaseLease();
        co_return;
    }
    // Worked out before the await: g++ 12 mishandles conditional temporaries inside co_await.
    std::optional<bool> membershipKind;
    if (const auto subscription = m_parts.games->subscription())
        membershipKind = subscription->membershipKind();
    const std::optional<QString> tier = currentMembershipTier();
    const std::optional<QDateTime> startedAt = savedSessionStartTime(session.sessionId);
    // The local shared_ptr keeps the connection alive through the wait even if this object, and
    // m_parts with it, is destroyed meanwhile.
    const std::shared_ptr<StreamConnection> stream = m_parts.stream;
    co_await stream->connect(session, attempt.settings, membershipKind, tier, startedAt, controls);
    requireAlive(self);
}

} // namespace veltrana
