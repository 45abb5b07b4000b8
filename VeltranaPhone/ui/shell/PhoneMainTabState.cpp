/*
 * Holds what the main tab view shows and turns the screens' calls into changes of that state.
 * Installation builds the games view model once and wires it to saving, the resolution default and
 * the application state. A game chosen on a tile goes straight to the stream request, while one
 * chosen in the detail sheet waits as pending until the sheet reports its dismissal. Setting or
 * clearing the game to play runs the stream hooks, and clearing it also refreshes the active
 * sessions. Loads run as coroutines that hold guarded pointers, because this object may be
 * destroyed while they wait.
 */
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/shell/PhoneDefaults.h"

#include <QGuiApplication>

namespace veltrana {

RequiredHooks ShellServices::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("ShellServices::Parts"));
    hooks("account", account)("sessionCoordinator", sessionCoordinator)("makeGamesViewModel", makeGamesViewModel)(
        "streamWillOpen", streamWillOpen)("streamDidClose", streamDidClose)("defaults", defaults)(
        "screenNativeSize", screenNativeSize)("now", now);
    return hooks;
}

ShellServices::ShellServices(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    // Checks the member, since the parameter has already been moved from.
    m_parts.requiredHooks().check();
}

PhoneGameActions::PhoneGameActions(PhoneMainTabState &state) : m_state(state)
{
}

namespace {

// The card's own GameInfo is kept (a row may carry a store order of its own); the identifier
// only has to name a game the view model holds.
std::optional<GameInfo> heldGame(const PhoneMainTabState &state, const QVariant &game)
{
    // The exact type is asked for besides convertibility, so a value that could merely be
    // converted to a GameInfo is not taken for one.
    if (game.canConvert<GameInfo>() && game.metaType() == QMetaType::fromType<GameInfo>()) {
        const GameInfo info = game.value<GameInfo>();
        return state.gameWithId(info.id) ? std::optional(info) : std::nullopt;
    }
    if (game.metaType() == QMetaType::fromType<QString>())
        return state.gameWithId(game.toString());
    return std::nullopt;
}

} // namespace

void PhoneGameActions::showDetail(const QVariant &game)
{
    if (const std::optional<GameInfo> held = heldGame(m_state, game))
        m_state.showDetail(*held);
}

void PhoneGameActions::play(const QVariant &game)
{
    if (const std::optional<GameInfo> held = heldGame(m_state, game))
        m_state.play(*held);
}

// The actions object only stores the reference it is given, so nothing is called on this state
// while it is still being constructed.
PhoneMainTabState::PhoneMainTabState(QObject *parent)
    : QObject(parent), m_actions(std::make_unique<PhoneGameActions>(*this))
{
}

PhoneMainTabState::PhoneMainTabState(ShellServices *services, bool loadsRemoteData, QObject *parent)
    : PhoneMainTabState(parent)
{
    // Both values must be in place before install(), which does nothing without services. The
    // installed() signal fires inside this constructor, before a caller can connect to it;
    // listeners on the services still get tabViewInstalled().
    m_services = services;
    m_loadsRemoteData = loadsRemoteData;
    install();
}

PhoneMainTabState::~PhoneMainTabState()
{
    // Runs while the view model is still owned here, because it also cancels that model's
    // foreground refresh.
    disappear();
    // The tab view's screens go after this object (they are its siblings in the view), and their
    // bindings still read the settings' models, the game actions and the games view model until
    // then: those go once the event loop is back, in the order that each needs the next.
    if (m_settings && m_settings->parent() == this) {
        // Taken out of the children first, or the QObject destructor would delete it at once.
        m_settings->setParent(nullptr);
        m_settings->deleteLater();
    }
    if (m_actions)
        m_actions.release()->deleteLater();
    if (m_games)
        m_games.release()->deleteLater();
}

void PhoneMainTabState::componentComplete()
{
    // QML has assigned the initial properties by now, so install() sees the services and the
    // loading choice together.
    install();
}

void PhoneMainTabState::setServices(ShellServices *services)
{
    // Built once per view: services handed over later are dropped.
    if (!m_installed)
        m_services = services;
}

void PhoneMainTabState::setLoadsRemoteData(bool loads)
{
    if (!m_installed)
        m_loadsRemoteData = loads;
}

void PhoneMainTabState::install()
{
    if (m_installed || !m_services)
        return;
    m_installed = true;
    // Saving is connected before the resolution default is first tried below, so a default written
    // during installation is persisted too. The view model outlives this object until its deferred
    // deletion; passing this as context ends the connections when the state goes.
    m_games = m_services->parts().makeGamesViewModel();
    // Every change of the stream settings below this view is persisted.
    connect(m_games.get(), &GamesViewModel::streamSettingsChanged, this, [this] { m_games->saveStreamSettings(); });
    // The offered resolutions follow the membership; the default is tried whenever they change.
    m_offeredResolutions = m_games->availableResolutions();
    connect(m_games.get(), &GamesViewModel::subscriptionChanged, this, [this] {
        QStringList offered = m_games->availableResolutions();
        // A subscription change that leaves the list as it was does not try the default again.
        if (offered == m_offeredResolutions)
            return;
        m_offeredResolutions = std::move(offered);
        applyResolutionDefault();
    });
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, &PhoneMainTabState::applyApplicationState);
    // The membership may already be known at this point, in which case no change signal need
    // follow.
    applyResolutionDefault();
    emit installed();
    emit m_services->tabViewInstalled(this);
}

void PhoneMainTabState::applyResolutionDefault()
{
    const ShellServices::Parts &parts = m_services->parts();
    applyPhoneResolutionDefault(*m_games, *parts.defaults, parts.screenNativeSize());
}

void PhoneMainTabState::setWidth(double width)
{
    if (width == m_width)
        return;
    m_width = width;
    m_metrics = PhoneMetrics::forWidth(width);
    emit metricsChanged();
}

std::optional<GameInfo> PhoneMainTabState::gameWithId(const QString &gameId) const
{
    if (!m_games || gameId.isEmpty())
        return std::nullopt;
    // The first match wins, so a game found in several lists comes back as the catalog's copy.
    for (const QList<GameInfo> &list : {m_games->mainGames(), m_games->libraryGames(), m_games->activeSessionGames()}) {
        for (const GameInfo &game : list) {
            if (game.id == gameId)
                return game;
        }
    }
    return std::nullopt;
}

void PhoneMainTabState::setSelectedGame(std::optional<GameInfo> game)
{
    // The identifiers are compared only when both sides hold a game, so the dereference of the old
    // one is valid. A new value with the same identifier is stored without a signal.
    const bool changed = game.has_value() != m_selectedGame.has_value() || (game && game->id != m_selectedGame->id);
    m_selectedGame = std::move(game);
    if (changed)
        emit selectedGameChanged();
}

void PhoneMainTabState::setGameToPlay(std::optional<GameInfo> game)
{
    // Each request presents anew, even for the game shown last.
    const bool wasSet = m_gameToPlay.has_value();
    m_gameToPlay = std::move(game);
    // Clearing twice is ignored, so a repeated dismissal runs the close hook and the refresh only
    // once.
    if (!wasSet && !m_gameToPlay)
        return;
    // The hooks run before the signal, so streamWillOpen is done by the time listeners learn of
    // the new game.
    handleGameToPlayChange();
    emit gameToPlayChanged();
}

void PhoneMainTabState::showDetail(const GameInfo &game)
{
    setSelectedGame(game);
}

void PhoneMainTabState::play(const GameInfo &game)
{
    // At most one of the two resume values is set for a request: this one drops the direct
    // session, resume() drops the listed one.
    m_directSessionToResume.reset();
    std::optional<ActiveSessionInfo> match;
    if (m_games) {
        for (const ActiveSessionInfo &session : m_games->activeSessions()) {
            if (!session.appId)
                continue;
            // Any variant may match. With sessions for apps 11 and 22 and a game whose variants
            // are 22 and 33, the second session is taken.
            const bool matches = std::any_of(game.variants.begin(), game.variants.end(), [&session](const GameVariant &variant) {
                return variant.appId && *variant.appId == *session.appId;
            });
            if (matches) {
                match = session;
                break;
            }
        }
    }
    // Set before the game, because setGameToPlay() signals at once and listeners may read the
    // session to resume.
    m_sessionToResume = std::move(match);
    setGameToPlay(game);
}

void PhoneMainTabState::resume(const ResumableSession &session)
{
    m_directSessionToResume = session.session;
    m_sessionToResume.reset();
    setGameToPlay(session.game);
}

void PhoneMainTabState::resumeLeftSession()
{
    if (m_games && m_games->resumableSession())
        resume(*m_games->resumableSession());
}

void PhoneMainTabState::playFromDetail(const GameInfo &game)
{
    // The game is only parked here; detailDidDismiss() starts it, so the stream is not requested
    // while the sheet is still closing.
    m_pendingPlay = game;
    setSelectedGame(std::nullopt);
}

void PhoneMainTabState::playGameFromDetail(const QVariant &game)
{
    if (game.metaType() == QMetaType::fromType<GameInfo>()) {
        const GameInfo info = game.value<GameInfo>();
        // The sheet's own game is accepted even if the view model's lists no longer contain it.
        if ((m_selectedGame && m_selectedGame->id == info.id) || gameWithId(info.id))
            playFromDetail(info);
    }
}

void PhoneMainTabState::playFromDetail(const QString &gameId)
{
    if (m_selectedGame && m_selectedGame->id == gameId)
        playFromDetail(*m_selectedGame);
    else if (const std::optional<GameInfo> game = gameWithId(gameId))
        playFromDetail(*game);
}

void PhoneMainTabState::detailDidDismiss()
{
    if (!m_pendingPlay)
        return;
    // Copied and cleared before playing, so a second dismissal report does not start the game
    // again.
    const GameInfo game = *m_pendingPlay;
    m_pendingPlay.reset();
    play(game);
}

void PhoneMainTabState::closeDetail()
{
    setSelectedGame(std::nullopt);
}

void PhoneMainTabState::streamDidDismiss()
{
    // Clearing the game also drops the direct session in handleGameToPlayChange(); the listed
    // session is dropped here.
    setGameToPlay(std::nullopt);
    m_sessionToResume.reset();
}

void PhoneMainTabState::streamDidLeave(const GameInfo &game, const SessionInfo &session)
{
    if (!m_games)
        return;
    // The system clock stands in when the services are already gone.
    const QDateTime now = m_services ? m_services->parts().now() : QDateTime::currentDateTimeUtc();
    m_games->setResumableSession(ResumableSession{game, session, now});
}

void PhoneMainTabState::handleGameToPlayChange()
{
    const ShellServices::Parts *parts = m_services ? &m_services->parts() : nullptr;
    if (m_gameToPlay) {
        if (parts)
            parts->streamWillOpen();
        return;
    }
    if (parts)
        parts->streamDidClose();
    m_directSessionToResume.reset();
    // Nobody awaits it; the view model drops a stale result by its own generations.
    QCoro::Task<> refresh = refreshActiveSessionsAfterClose(QPointer<GamesViewModel>(m_games.get()),
                                                            parts ? parts->account : nullptr);
    // A QCoro task starts at once and keeps running after its Task object is destroyed, so
    // dropping it does not stop the refresh.
    static_cast<void>(refresh);
}

QCoro::Task<> PhoneMainTabState::refreshActiveSessionsAfterClose(QPointer<GamesViewModel> games, GamesAccount *account)
{
    if (!games)
        co_return;
    QCoro::Task<> refresh = games->refreshActiveSessions(account);
    co_await std::move(refresh);
}

void PhoneMainTabState::appear()
{
    // The cancellation source stays set after the load has finished, so further calls do nothing
    // until disappear() resets it.
    if (!m_installed || m_initialLoad)
        return;
    m_initialLoad = std::make_unique<CancellationSource>();
    QCoro::Task<> load = runInitialLoad(QPointer<PhoneMainTabState>(this), m_initialLoad->token());
    static_cast<void>(load);
}

QCoro::Task<> PhoneMainTabState::runInitialLoad(QPointer<PhoneMainTabState> self, CancellationToken token)
{
    // No check of self is needed yet: the coroutine runs inside appear() up to its first
    // suspension.
    if (self->m_loadsRemoteData) {
        QPointer<GamesViewModel> games(self->m_games.get());
        QCoro::Task<> load = games->loadInitialData(self->m_services->parts().account, token);
        co_await std::move(load);
        // During the wait the state or the view model may have been destroyed, or disappear() may
        // have cancelled the token; in each case the resumable session is left alone.
        if (self && games && !token.isCancelled()) {
            CloudSessionCoordinator *coordinator = self->m_services ? self->m_services->parts().sessionCoordinator : nullptr;
            games->refreshResumableSession(coordinator ? coordinator->serverSession() : std::nullopt);
        }
    }
    // Without remote loading nothing is awaited, so this signal fires before appear() returns.
    if (self)
        emit self->initialLoadFinished();
}

void PhoneMainTabState::disappear()
{
    if (m_initialLoad) {
        m_initialLoad->cancel();
        // Dropping the source lets the next appear() load again; the running coroutine keeps its
        // own token and sees the cancellation there.
        m_initialLoad.reset();
    }
    if (m_games)
        m_games->cancelForegroundRefresh();
}

void PhoneMainTabState::applyApplicationState(Qt::ApplicationState state)
{
    if (!m_games)
        return;
    switch (state) {
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        // Account linking, confirmation and unlinking stop; the listed stores stay.
        if (games::StoreConnectionsControl *stores = m_games->storeConnections())
            stores->cancel(false);
        break;
    case Qt::ApplicationActive:
        // No refresh while a game is set to play; closing the stream refreshes the active sessions
        // itself.
        if (m_loadsRemoteData && !m_gameToPlay)
            m_games->refreshOnForeground(m_services ? m_services->parts().account : nullptr);
        break;
    case Qt::ApplicationInactive:
        break;
    }
}

} // namespace veltrana
