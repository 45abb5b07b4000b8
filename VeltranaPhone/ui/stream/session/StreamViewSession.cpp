/*
 * Runs the stream screen's start attempts and decides which late results may still change the
 * screen. Each attempt gets the current generation and a token from a new cancellation source, and
 * isCurrent tests both before a result is used. A restart or a disappearing screen raises the
 * generation first, which makes work in flight stale. Poll results enter through pollUpdateHandler
 * and become loading phases; failures go through handleFailure and become a phase or a failed
 * stream. The overlay state and the input pause of the stream are changed together.
 */
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationError.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/InstallToPlay.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSessionText.h"

#include <algorithm>

namespace veltrana {

RequiredHooks StreamViewSessionParts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("StreamViewSessionParts"));
    hooks("account", account)("games", games)("coordinator", coordinator)("service", service)(
        "orchestrator", orchestrator)("stream", stream)("fetchServerInfo", fetchServerInfo)(
        "videoCapabilities", videoCapabilities)("confirmEndingSessions", confirmEndingSessions)(
        "adReportTransport", adReportTransport)("requestHeaders", requestHeaders)("onDismiss", onDismiss);
    return hooks;
}

StreamViewSession::StreamViewSession(StreamViewSessionParts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts))
{
    // Throws out of the constructor, so the destructor does not run for a screen with a missing
    // hook.
    m_parts.requiredHooks().check();
    if (!m_parts.now)
        m_parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_parts.uuid)
        m_parts.uuid = [] { return QUuid::createUuid(); };
}

StreamViewSession::~StreamViewSession()
{
    // An attempt suspended at an await learns from its token that the screen is gone.
    if (m_attemptCancellation)
        m_attemptCancellation->cancel();
}

// ---- The view task ---------------------------------------------------------------------------

void StreamViewSession::startAttemptTask()
{
    // Cancelled before it is replaced: calling begin twice keeps the same generation, so the token
    // alone then tells the old attempt from the new one.
    if (m_attemptCancellation)
        m_attemptCancellation->cancel();
    m_attemptCancellation = std::make_unique<CancellationSource>();
    // startSession runs up to its first suspension inside this call, so the generation and the
    // cancellation source must be in place before it.
    m_attemptTask = SharedTask<void>(startSession(m_attemptState.generation, m_attemptCancellation->token()));
}

void StreamViewSession::begin()
{
    startAttemptTask();
}

void StreamViewSession::restartAttempt()
{
    m_parts.orchestrator->resetAttempts(false);
    // The reconnect hook carries a generation but not the attempt's cancellation token, so raising
    // the number, say from 3 to 4, is what marks a hook of attempt 3 as stale.
    m_attemptState = {m_attemptState.generation + 1, true};
    startAttemptTask();
}

void StreamViewSession::handleDisappear()
{
    m_parts.orchestrator->resetAttempts(false);
    // Switched off as well as raised. begin does not switch it on again; restartAttempt does.
    m_attemptState = {m_attemptState.generation + 1, false};
    if (m_attemptCancellation)
        m_attemptCancellation->cancel();
    // Comes after the attempt was made stale, so whatever the disconnect sets off no longer finds
    // a current attempt. Of the two leases only the local peer's is released here.
    m_parts.stream->disconnect();
    releaseLocalPeerLease();
}

// ---- The attempt gate ------------------------------------------------------------------------

bool StreamViewSession::isCurrent(std::uint64_t generation, const CancellationToken &cancellation) const
{
    return !cancellation.isCancelled() && m_attemptState.isEnabled && m_attemptState.generation == generation;
}

void StreamViewSession::ensureCurrentAttempt(std::uint64_t generation, const CancellationToken &cancellation) const
{
    if (!isCurrent(generation, cancellation))
        throw CancellationError();
}

// ---- Overlays --------------------------------------------------------------------------------

void StreamViewSession::setOverlay(StreamOverlayState state)
{
    m_overlayState = state;
    syncOverlayInputPause(state);
}

void StreamViewSession::syncOverlayInputPause(StreamOverlayState state)
{
    const bool paused = state != StreamOverlayState::none;
    // The flag is written only on a change, but the update below runs each time, so the stream
    // works out its pause again even when the flag stayed the same.
    if (m_parts.stream->overlayInputPaused() != paused)
        m_parts.stream->setOverlayInputPaused(paused);
    m_parts.stream->updateInputPause();
}

// ---- Small reads -----------------------------------------------------------------------------

QString StreamViewSession::sessionBaseURL() const
{
    const auto session = m_parts.account->session();
    QString base = session ? session->provider.streamingServiceUrl : m_parts.defaultSessionBaseURL;
    // Lets a path that starts with a slash be appended directly.
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

std::optional<QString> StreamViewSession::appIdentifier() const
{
    if (m_parts.game.variants.isEmpty())
        return std::nullopt;
    const GameVariant &first = m_parts.game.variants.first();
    // A variant without an app identifier goes by its own.
    return first.appId.value_or(first.id);
}

std::optional<QString> StreamViewSession::currentMembershipTier() const
{
    // A known subscription decides, even when the account session names another tier.
    if (const auto subscription = m_parts.games->subscription())
        return subscription->membershipTier;
    if (const auto session = m_parts.account->session())
        return session->user.membershipTier;
    return std::nullopt;
}

std::optional<QDateTime> StreamViewSession::savedSessionStartTime(const QString &sessionId) const
{
    const auto record = m_parts.games->lastSession();
    // The saved record may belong to another session, whose start time would give this one a wrong
    // running time.
    if (record && record->sessionId == sessionId)
        return record->sessionStartedAt;
    return std::nullopt;
}

std::optional<QStringList> StreamViewSession::supportedControlsForApp(const std::optional<QString> &appId) const
{
    const GameInfo &game = m_parts.game;
    const GameVariant *played = nullptr;
    // A named app that matches no variant leaves `played` null and so gets the game's controls,
    // not those of the first variant. A variant without an app identifier can still match: with
    // its own identifier "77" it is found for "77".
    if (appId) {
        const auto named = std::find_if(game.variants.cbegin(), game.variants.cend(), [&appId](const GameVariant &variant) {
            return variant.appId == appId || variant.id == *appId;
        });
        played = named == game.variants.cend() ? nullptr : &*named;
    } else if (!game.variants.isEmpty()) {
        played = &game.variants.first();
    }
    // A variant without controls of its own plays with the game's.
    if (played && played->supportedControls)
        return played->supportedControls;
    return game.supportedControls;
}

std::optional<QStringList> StreamViewSession::supportedControlsForDirectSession() const
{
    // A listed session that names no app falls through to the checks below.
    if (m_parts.existingSession && m_parts.existingSession->appId)
        return supportedControlsForApp(m_parts.existingSession->appId);
    if (m_parts.directSession) {
        const auto record = m_parts.games->lastSession();
        if (record && record->sessionId == m_parts.directSession->sessionId)
            return supportedControlsForApp(record->appId);
    }
    return supportedControlsForApp(std::nullopt);
}

void StreamViewSession::setLoadingPhase(LoadingPhase phase)
{
    // The comparison includes the queue position: moving from 5 to 4 is announced, a repeated 5 is
    // not.
    if (m_loadingPhase == phase)
        return;
    m_loadingPhase = phase;
    Q_EMIT loadingPhaseChanged();
}

void StreamViewSession::markFailedWithKey(const QString &key)
{
    m_parts.stream->markFailed(localizedString(key));
}

// ---- Failures and progress -------------------------------------------------------------------

void StreamViewSession::handleFailure(std::exception_ptr failure, const Attempt &attempt)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        // Handled before the other kinds because a cancelled attempt is no failure to show,
        // whether it is current or not.
        return;
    } catch (const SessionOrchestrationError &error) {
        if (!isCurrent(attempt.generation, attempt.cancellation))
            return;
        // A set-up that took too long is shown as a loading phase and leaves the stream unmarked;
        // the other kinds mark the stream as failed.
        if (error.kind() == SessionOrchestrationError::Kind::setupTimedOut)
            setLoadingPhase(LoadingPhase::timedOut());
        else
            markFailedWithKey(QStringLiteral("session_ended"));
    } catch (...) {
        // A replaced attempt may fail late, and its message must not land on the stream of its
        // successor.
        if (!isCurrent(attempt.generation, attempt.cancellation))
            return;
        const QString text = failureText(std::current_exception());
        qCCritical(lcStream).noquote() << "startSession: FAILED:" << text;
        m_parts.stream->markFailed(text);
    }
}

void StreamViewSession::applyPollUpdate(const SessionInfo &session, const std::optional<SessionReadinessState> &state,
                                        std::uint64_t generation, const CancellationToken &cancellation)
{
    if (!isCurrent(generation, cancellation))
        return;
    // Stored before the phase changes, because loadingPhaseText reads this session when the signal
    // arrives.
    m_createdSession = session;
    if (!state) {
        Q_EMIT loadingPhaseChanged(); // the set-up step of the status line may have moved
        return;
    }
    switch (state->kind) {
    case SessionReadinessState::Kind::inQueue: setLoadingPhase(LoadingPhase::inQueue(state->position)); break;
    case SessionReadinessState::Kind::preparing: setLoadingPhase(LoadingPhase::preparing()); break;
    // A ready seat still has to be connected to, so the screen moves on to connecting.
    case SessionReadinessState::Kind::ready: setLoadingPhase(LoadingPhase::connecting()); break;
    case SessionReadinessState::Kind::timedOut: setLoadingPhase(LoadingPhase::timedOut()); break;
    }
}

SessionOrchestrator::ProgressHandler StreamViewSession::pollUpdateHandler(const Attempt &attempt)
{
    // The handler may be called after the screen and the attempt are gone, so it holds a weak
    // pointer and copies, with no reference to `attempt`.
    QPointer<StreamViewSession> self(this);
    const std::uint64_t generation = attempt.generation;
    const CancellationToken cancellation = attempt.cancellation;
    return [self, generation, cancellation](const SessionInfo &session, const std::optional<SessionReadinessState> &state) {
        if (self)
            self->applyPollUpdate(session, state, generation, cancellation);
    };
}

void StreamViewSession::installReconnectHandler(std::uint64_t generation, SessionAttemptToken orchestrator)
{
    QPointer<StreamViewSession> self(this);
    m_parts.stream->setOnReconnectNeeded([self, generation, orchestrator]() -> QCoro::Task<std::optional<SessionInfo>> {
        if (!self)
            co_return std::nullopt;
        // The captures belong to the stored function, not to the coroutine's frame, so they are
        // read before the first suspension and not after it.
        co_return co_await self->reclaimSession(generation, orchestrator);
    });
}

} // namespace veltrana
