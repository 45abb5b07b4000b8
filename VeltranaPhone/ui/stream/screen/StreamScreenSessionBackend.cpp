/*
 * Answers the stream screen from two sources: the session, which it owns, and the stream
 * controller, which it holds weakly and which may be missing or gone. Their change signals end in
 * notifyChanged, which carries no values, so readers fetch the current ones through the getters.
 * Controller state changes also fire the start and stop hooks and give up the local peer lease
 * once the stream is over. Leaving a game parks its server session for a later resume before the
 * screen is torn down. Once the video surface has been torn down, neither a new track nor another
 * attach reaches it.
 */
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"

#include "VeltranaPhone/gfn/input/InputSender.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceStreamAdapter.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QSet>

namespace veltrana {

namespace {

// How long a left game stays on the server for a resume.
constexpr qint64 parkSeconds = 110;

} // namespace

StreamScreenSessionBackend::StreamScreenSessionBackend(std::unique_ptr<StreamViewSession> session,
                                                       GFNStreamController *controller, Hooks hooks)
    : m_session(std::move(session)), m_controller(controller), m_hooks(std::move(hooks))
{
    const auto notify = [this] { notifyChanged(); };
    m_connections << QObject::connect(m_session.get(), &StreamViewSession::loadingPhaseChanged, m_session.get(), notify)
                  << QObject::connect(m_session.get(), &StreamViewSession::isEndingSessionChanged, m_session.get(),
                                      notify);
    if (!m_controller)
        return;
    GFNStreamController *c = m_controller;
    // The context object of each connection is its sender, not this object, so nothing cuts these
    // handlers automatically when this object goes first. The destructor relies on each one being
    // kept in m_connections.
    m_connections << QObject::connect(c, &GFNStreamController::stateChanged, c, [this] { handleStateChange(); })
                  << QObject::connect(c, &GFNStreamController::sessionStartedAtChanged, c,
                                      [this] {
                                          if (m_controller)
                                              recordSessionStart(m_controller->sessionStartedAt());
                                      })
                  << QObject::connect(c, &GFNStreamController::statsModeChanged, c, notify)
                  << QObject::connect(c, &GFNStreamController::sessionCountdownChanged, c, notify)
                  << QObject::connect(c, &GFNStreamController::timeWarningChanged, c, notify)
                  << QObject::connect(c, &GFNStreamController::menuPressCountChanged, c, notify)
                  << QObject::connect(c, &GFNStreamController::textEntryRequestCountChanged, c, notify)
                  << QObject::connect(c, &GFNStreamController::videoTrackChanged, c, [this] {
                         // The static_cast holds because attachVideoSurface stores an item only
                         // after a qobject_cast to VideoSurfaceView succeeded.
                         if (m_attachedSurface && m_controller && !m_surfaceTornDown)
                             static_cast<VideoSurfaceView *>(m_attachedSurface.data())->setVideoTrack(m_controller->videoTrack());
                         notifyChanged();
                     });
}

StreamScreenSessionBackend::~StreamScreenSessionBackend()
{
    // The handlers capture this, and a controller may outlive it, so a later signal would call
    // into a destroyed object. The session is still alive here, since members are destroyed after
    // this body.
    for (const auto &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

int StreamScreenSessionBackend::sessionEndWarningMinutes() const
{
    return int(m_session->parts().settings.sessionEndWarningMinutes);
}

std::optional<SubscriptionInfo> StreamScreenSessionBackend::subscription() const
{
    const auto &games = m_session->parts().games;
    return games ? games->subscription() : std::nullopt;
}

void StreamScreenSessionBackend::begin()
{
    // Badges are worked out before the attempt starts, so the loading screen has them by the
    // notification below. A restart does the same and picks up a subscription that has changed
    // since.
    refreshLoadingBadges();
    m_session->begin();
    notifyChanged();
}

void StreamScreenSessionBackend::restartAttempt()
{
    refreshLoadingBadges();
    m_session->restartAttempt();
    notifyChanged();
}

// The order matters: the session is reported and parked first, then the local lease and the
// ownership are given up, and only then do the surface and the attempt end. Dismissal comes last,
// when nothing more is needed from the session here.
void StreamScreenSessionBackend::leaveGame()
{
    const StreamViewSessionParts &parts = m_session->parts();
    // A game left before its session was created has nothing to resume, so the hook stays silent.
    if (const auto created = m_session->createdSession(); created && m_hooks.onLeave)
        m_hooks.onLeave(parts.game, *created);
    if (const auto &lease = m_session->serverSessionLease(); lease && parts.coordinator) {
        // Leaving at 12:00:00 parks the lease with the time 12:01:50.
        const QDateTime now = parts.now();
        parts.coordinator->parkServerSession(lease->id, now.addSecs(parkSeconds));
    }
    m_session->releaseLocalPeerLease();
    // The parked lease ends the session if nobody resumes it; the screen no longer stops it.
    parts.orchestrator->releaseOwnership();
    handleDisappear();
    parts.onDismiss();
}

void StreamScreenSessionBackend::saveStatsMode(StreamStatsMode mode)
{
    if (m_hooks.saveStatsMode)
        m_hooks.saveStatsMode(mode);
}

// Without a controller this and the getters below give resting values: idle, statistics off, no
// countdown or warning, and counts of zero. The screen needs no check of its own.
StreamState StreamScreenSessionBackend::state() const
{
    return m_controller ? m_controller->state() : StreamState::idle();
}

StreamStatsMode StreamScreenSessionBackend::statsMode() const
{
    return m_controller ? m_controller->statsMode() : StreamStatsMode::off;
}

void StreamScreenSessionBackend::setStatsMode(StreamStatsMode mode)
{
    if (m_controller)
        m_controller->setStatsMode(mode);
}

std::optional<GFNSessionCountdown> StreamScreenSessionBackend::sessionCountdown() const
{
    return m_controller ? m_controller->sessionCountdown() : std::nullopt;
}

std::optional<StreamTimeWarning> StreamScreenSessionBackend::timeWarning() const
{
    return m_controller ? m_controller->timeWarning() : std::nullopt;
}

int StreamScreenSessionBackend::menuPressCount() const
{
    return m_controller ? m_controller->menuPressCount() : 0;
}

int StreamScreenSessionBackend::textEntryRequestCount() const
{
    return m_controller ? m_controller->textEntryRequestCount() : 0;
}

void StreamScreenSessionBackend::cancelControllerTextEntry()
{
    if (m_controller)
        m_controller->cancelControllerTextEntry();
}

void StreamScreenSessionBackend::submitControllerTextEntry(QString text, TextCompletion completion)
{
    // The completion is called even when there is nothing to send to; a caller that locks its
    // panel until the answer would otherwise stay locked.
    if (!m_controller) {
        completion(ControllerTextEntrySubmissionResult::sendFailed);
        return;
    }
    m_controller->submitControllerTextEntry(std::move(text), std::move(completion));
}

void StreamScreenSessionBackend::sendKey(int hidUsage)
{
    if (!m_controller || !m_controller->inputSender())
        return;
    // The release follows the press at once, so the key is not left held down in the game.
    m_controller->inputSender()->handleKeyEvent(true, hidUsage, 0);
    m_controller->inputSender()->handleKeyEvent(false, hidUsage, 0);
}

void StreamScreenSessionBackend::submitTypedText(QString text, std::function<void()> done)
{
    // The local shared pointer keeps the sender alive for the whole call, even if the controller
    // drops it meanwhile.
    const std::shared_ptr<InputSender> sender = m_controller ? m_controller->inputSender() : nullptr;
    if (!sender) {
        done();
        return;
    }
    // The sender answers on the main thread; a text it cannot type is dropped, and the queue goes on.
    auto shared = std::make_shared<std::function<void()>>(std::move(done));
    // The callback is shared because two paths can call it: the replay outcome, whatever it is,
    // and the refusal below. A refused text also counts as done, so the typing queue can take its
    // next item.
    const auto result = sender->submitText(text, false, [shared](KeyboardReplayOutcome) { (*shared)(); });
    if (result != ControllerTextEntrySubmissionResult::accepted)
        (*shared)();
}

void StreamScreenSessionBackend::handleDisappear()
{
    // The flag limits the tear-down to one run however often this is called. It is set before
    // tearDown, so a track change raised during that call already leaves the surface alone.
    if (auto *view = qobject_cast<VideoSurfaceView *>(m_attachedSurface.data()); view && !m_surfaceTornDown) {
        m_surfaceTornDown = true;
        view->tearDown();
    }
    m_session->handleDisappear();
}

void StreamScreenSessionBackend::attachVideoSurface(QQuickItem *surface, bool showOverlay)
{
    auto *view = qobject_cast<VideoSurfaceView *>(surface);
    // A torn-down surface is not used again: a new screen brings a new one.
    if (!m_controller || !view || m_surfaceTornDown)
        return;
    // Calling again with the same surface, for instance to switch the overlay, keeps its adapter
    // and only refreshes the track and the overlay state.
    if (m_attachedSurface != surface) {
        m_attachedSurface = surface;
        m_controller->attachVideoView(std::make_shared<VideoSurfaceStreamAdapter>(view));
    }
    view->setVideoTrack(m_controller->videoTrack());
    view->setOverlayVisible(showOverlay);
    if (showOverlay)
        view->resetRemoteTouch();
}

void StreamScreenSessionBackend::recordSessionStart(const std::optional<QDateTime> &startedAt)
{
    const auto &games = m_session->parts().games;
    const auto created = m_session->createdSession();
    if (!startedAt || !created || !games)
        return;
    std::optional<SavedSessionRecord> record = games->lastSession();
    // The saved record may belong to another session, whose start time must not be overwritten. An
    // equal time skips a needless save.
    if (!record || record->sessionId != created->sessionId || record->sessionStartedAt == startedAt)
        return;
    record->sessionStartedAt = startedAt;
    games->saveLastSession(*record);
}

// A game with both features on a "Priority" tier gets both badges with 10-bit hardware decoding
// and an HDR display, but only RTX when the display lacks HDR. A missing tier counts as unpaid and
// gives none.
QList<GameFeature> StreamScreenSessionBackend::badgesFor(const GameInfo &game, const std::optional<QString> &tier,
                                                         const LocalVideoCapabilities &capabilities)
{
    const QList<GameFeature> features = game.supportedFeatures.value_or(QList<GameFeature>());
    if (features.isEmpty())
        return {};
    // The tier is matched by substring in upper case, so letter case and words around the tier
    // name do not matter.
    const QString upper = tier.value_or(QString()).toUpper();
    const bool paid = upper.contains(QLatin1String("ULTIMATE")) || upper.contains(QLatin1String("PERFORMANCE"))
        || upper.contains(QLatin1String("PRIORITY"));
    QList<GameFeature> badges;
    if (features.contains(GameFeature::rtx) && paid)
        badges.append(GameFeature::rtx);
    if (features.contains(GameFeature::hdr) && capabilities.supportsHardware10BitDecode
        && capabilities.displaySupportsHDR && paid)
        badges.append(GameFeature::hdr);
    return badges;
}

void StreamScreenSessionBackend::refreshLoadingBadges()
{
    const StreamViewSessionParts &parts = m_session->parts();
    const auto subscription = this->subscription();
    const std::optional<QString> tier = subscription ? std::optional<QString>(subscription->membershipTier) : std::nullopt;
    const LocalVideoCapabilities capabilities = parts.videoCapabilities(ColorModePreference::preferSDR10);
    m_badges = badgesFor(parts.game, tier, capabilities);
}

void StreamScreenSessionBackend::handleStateChange()
{
    // The local peer stays attached while the stream connects or reconnects.
    using Case = StreamState::Case;
    const StreamState now = state();
    const bool streaming = now.is(Case::streaming);
    // Hooks fire on the edges only: streaming, reconnecting, streaming reports start, stop, start,
    // while a repeated streaming state reports nothing. The flag is updated before the hook runs,
    // so a state change raised from inside it is compared with the new value.
    if (streaming != m_wasStreaming) {
        m_wasStreaming = streaming;
        const auto &report = streaming ? m_hooks.streamDidStartStreaming : m_hooks.streamDidStopStreaming;
        if (report)
            report();
    }
    // A controller that has gone reads as idle, so it releases the lease too.
    if (now.is(Case::disconnected) || now.is(Case::failed) || now.is(Case::idle) || now.is(Case::sessionEnded))
        m_session->releaseLocalPeerLease();
    notifyChanged();
}

} // namespace veltrana
