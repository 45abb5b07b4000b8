/*
 * Creates a new server session for the game, retrying once when the account's session limit stands
 * in the way. It first settles the routing address from the account, the game's storage and the
 * settings, then builds the request and hands it to the orchestrator. On a limit refusal it asks
 * before ending this game's other sessions and sends the same request again. Waits are followed by
 * a check that the screen lives, usually with one that the attempt is current, so overtaken work
 * unwinds as a cancellation.
 */
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/model/InstallToPlay.h"

namespace veltrana {

namespace {

bool isInstallToPlay(const GameInfo &game)
{
    return game.playType == GamePlayType::installToPlay;
}

// The exception is rethrown because its type can only be examined in a handler. The pointer must
// not be null, which std::rethrow_exception does not allow.
bool isSessionLimitRefusal(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CloudMatchError &error) {
        return error.isSessionLimitExceeded();
    } catch (...) {
        return false;
    }
}

// Throws the same error as a cancelled attempt, so callers need no separate path for a destroyed
// screen. It is a free function taking the pointer, so it can be called when the object is gone.
void requireAlive(const QPointer<StreamViewSession> &self)
{
    if (!self)
        throw CancellationError();
}

} // namespace

// Returns the created session or throws; failures are not turned into a result. The attempt is
// taken by value so its token and cancellation stay valid across the waits.
QCoro::Task<SessionInfo> StreamViewSession::createNewSession(Attempt attempt)
{
    QPointer<StreamViewSession> self(this);
    // Run after a wait and before members are used again. The life check comes first because
    // ensureCurrentAttempt needs the object.
    const auto gate = [&] {
        requireAlive(self);
        ensureCurrentAttempt(attempt.generation, attempt.cancellation);
    };
    gate();
    const QString appId = attempt.appId.value_or(QString());

    SessionCreateRequest request;
    request.appId = appId;
    request.internalTitle = m_parts.game.title;
    request.token = attempt.token;
    request.settings = m_parts.settings;
    request.accountLinked = true;
    std::optional<QString> routing;

    const auto account = m_parts.account->session();
    // Being signed out also takes the second branch. The partner branch leaves routing unset, so
    // the attempt's base address is used.
    if (account && account->provider.idpId != m_parts.serviceIdpId) {
        // A partner account: its own service decides routing and storage.
        if (isInstallToPlay(m_parts.game))
            throw GFNInstallToPlayError(GFNInstallToPlayError::Kind::unavailable);
        request.skipNvidiaFallback = true;
    } else {
        GameInfo launch = m_parts.game;
        std::optional<GameInfo> refreshed;
        std::exception_ptr statusFailure;
        try {
            refreshed = co_await m_parts.games->fetchVariantStatus(m_parts.game);
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            // Kept rather than handled here so that gate() runs first: an overtaken attempt must
            // end as cancelled, not with a status error.
            statusFailure = std::current_exception();
        }
        gate();
        if (statusFailure) {
            // Only an install-to-play game needs the fresh status. Other games carry on with the
            // stored details when the fetch fails or finds nothing.
            if (isInstallToPlay(m_parts.game))
                std::rethrow_exception(statusFailure);
        } else if (!refreshed) {
            if (isInstallToPlay(m_parts.game))
                throw GFNInstallToPlayError(GFNInstallToPlayError::Kind::statusFailed);
        } else {
            if (isInstallToPlay(m_parts.game)
                && (!refreshed->playType || *refreshed->playType == GamePlayType::unknown))
                throw GFNInstallToPlayError(GFNInstallToPlayError::Kind::statusFailed);
            launch = *refreshed;
        }

        // Tests the refreshed details where there are any, so a game stored with another play type
        // but now reported as install-to-play is checked too.
        if (isInstallToPlay(launch)) {
            const SubscriptionInfo membership = co_await m_parts.games->refreshSubscription();
            gate();
            // The check names the store variant; the launch names its app.
            QString variantId = appId;
            // A variant without an app id is compared by its own id. With appId 100, a variant
            // with id 7 and app id 100 gives 7; if none matches, the app id itself is used.
            for (const GameVariant &variant : launch.variants)
                if (variant.appId.value_or(variant.id) == appId) {
                    variantId = variant.id;
                    break;
                }
            const std::optional<GFNCloudStorage> storage = validateInstallToPlay(launch, variantId, membership);
            // Only persistent storage with a named region can decide the routing.
            if (storage && storage->kind == GFNCloudStorage::Kind::persistent && storage->regionName
                && !storage->regionName->isEmpty()) {
                QList<GFNRegion> regions;
                try {
                    regions = (co_await m_parts.fetchServerInfo(attempt.base, attempt.token)).regions;
                } catch (const CancellationError &) {
                    throw;
                } catch (...) {
                    // Without the region list the settings' routing applies.
                }
                gate();
                if (const auto region = storage->matchingRegion(regions))
                    routing = region->address;
            }
        }
        // The storage's region takes precedence; the settings are consulted only when it gave
        // none. With serverAuto routing stays unset.
        if (!routing) {
            switch (m_parts.settings.serverRoutingMode) {
            case ServerRoutingMode::region: routing = m_parts.settings.preferredRegionAddress; break;
            case ServerRoutingMode::client: routing = m_parts.settings.preferredZoneUrl; break;
            case ServerRoutingMode::serverAuto: break;
            }
        }
    }

    // The stored settings may name any host; the session token goes only to the service's own.
    if (routing && !cloudmatch::isServiceHTTPSURL(m_parts.serviceDomain, *routing)) {
        qCWarning(lcStream).noquote() << "[Session] ignoring a routing address outside the service:"
                                      << logging::privateValue(*routing);
        routing.reset();
    }
    // With a routing address both fields carry it. Without one, or after the reset above, the base
    // address is used and the zone stays unset.
    request.streamingBaseUrl = routing.value_or(attempt.base);
    request.routingZoneUrl = routing;
    // Automatic becomes preferSDR10 only for the capability query; request.settings still carries
    // the user's choice unchanged.
    const ColorModePreference preference = m_parts.settings.colorPreference == ColorModePreference::automatic
                                               ? ColorModePreference::preferSDR10
                                               : m_parts.settings.colorPreference;
    request.localVideoCapabilities = m_parts.videoCapabilities(preference);
    if (const auto subscription = m_parts.games->subscription())
        request.accountAllowsHDR = subscription->membershipKind();
    qCInfo(lcStream).noquote() << "[Session] creating new session, appId=" << appId
                               << ", sessionBase=" << *request.streamingBaseUrl
                               << ", routingZoneUrl=" << routing.value_or(QStringLiteral("nil"));

    // C++ forbids co_await inside a catch handler, so the failure is carried out of it and the
    // clean-up that follows can wait.
    std::exception_ptr refusal;
    try {
        const SessionInfo created = co_await m_parts.orchestrator->startAttempt(
            request, attempt.orchestrator, pollUpdateHandler(attempt), attempt.cancellation);
        gate();
        qCInfo(lcStream).noquote() << "[Session] created, sessionId=" << logging::privateValue(created.sessionId)
                                   << ", status=" << created.status;
        co_return created;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        refusal = std::current_exception();
    }
    gate();
    // Anything other than the session limit goes to the caller unchanged, without a retry.
    if (!isSessionLimitRefusal(refusal))
        std::rethrow_exception(refusal);

    qCCritical(lcStream).noquote() << "[Session] active session conflict detected for appId=" << appId
                                   << ", stopping matches and retrying once";
    // Comes back normally only after the stop calls for the matching sessions have completed;
    // otherwise it throws and no second start is made.
    co_await endSessionsAfterLimit(attempt, refusal);
    gate();
    // Outside any try block, so a second limit refusal reaches the caller and the retry cannot
    // loop.
    const SessionInfo created = co_await m_parts.orchestrator->startAttempt(request, attempt.orchestrator,
                                                                            pollUpdateHandler(attempt),
                                                                            attempt.cancellation);
    gate();
    qCInfo(lcStream).noquote() << "[Session] created after conflict cleanup, sessionId="
                               << logging::privateValue(created.sessionId) << ", status=" << created.status;
    co_return created;
}

// Lists the active sessions, keeps those of this game, asks the user and stops them one by one.
// With no match, or when the user declines, it rethrows the original refusal so the caller reports
// the real cause.
QCoro::Task<> StreamViewSession::endSessionsAfterLimit(Attempt attempt, std::exception_ptr refusal)
{
    QPointer<StreamViewSession> self(this);
    // The seat goes to this game's sessions, wherever they run: one another device of the
    // account started too, so none ends before the user says so. Other games' are left alone.
    const QString appId = attempt.appId.value_or(QString());
    const QList<ActiveSessionInfo> listed =
        co_await m_parts.service->activeSessions(attempt.token, attempt.base, attempt.cancellation);
    requireAlive(self);
    ensureCurrentAttempt(attempt.generation, attempt.cancellation);
    QList<ActiveSessionInfo> ofThisGame;
    // An empty app id matches nothing, so it cannot select sessions that also lack one. For listed
    // app ids 100, 200, 100 and appId 100, two are kept.
    for (const ActiveSessionInfo &session : listed)
        if (!appId.isEmpty() && session.appId == appId)
            ofThisGame.append(session);
    if (ofThisGame.isEmpty())
        std::rethrow_exception(refusal);

    const bool confirmed = co_await m_parts.confirmEndingSessions(ofThisGame);
    // The question can stay open for long, so both checks are repeated before anything is stopped.
    requireAlive(self);
    ensureCurrentAttempt(attempt.generation, attempt.cancellation);
    if (!confirmed)
        std::rethrow_exception(refusal);

    qCInfo(lcStream).noquote() << "[Session] stopping" << ofThisGame.size() << "active session(s) for appId=" << appId;
    // An exception from one stop leaves the loop; sessions already stopped stay marked and the
    // remaining ones are not tried.
    for (const ActiveSessionInfo &session : ofThisGame) {
        // Addressed as the service lists it: whichever device started it, it is not this one's
        // saved session, which the start ended before asking for a new one.
        const std::optional<QString> server = session.controlServerIp ? session.controlServerIp : session.serverIp;
        co_await m_parts.service->stopSession(session.sessionId, attempt.token, attempt.base, server, std::nullopt,
                                              std::nullopt, attempt.cancellation);
        // Only the life check is made here, so a session that was stopped is still marked when the
        // attempt has been overtaken. The caller checks the attempt afterwards.
        requireAlive(self);
        m_parts.games->markSessionStopped(session.sessionId);
    }
}

} // namespace veltrana
