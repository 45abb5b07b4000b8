/*
 * Drives the home page from the games view model, the account and the session coordinator. Changes
 * in the view model run rebuild(), which works out content, hero and rows afresh and signals the
 * parts that differ. Ending a session goes from requestEnd() through confirmEnd() to endSession()
 * and the runEnd() coroutine, with marks for the session awaiting confirmation, the one ending and
 * the last that failed. Those marks, the listed sessions and the coordinator's state feed the
 * extra roles of the running row, which noteEndState() has re-read. The coroutines hold guarded
 * pointers, since the page can go away while they wait.
 */
#include "VeltranaPhone/ui/screens/PhoneHomeModel.h"

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/model/GenreNames.h"

namespace veltrana {

namespace {

// Decides whether heroChanged is due. Two resumable sessions count as equal when session id and
// leftAt match, so a difference in their other fields alone neither signals nor replaces the
// stored hero.
bool sameHero(const std::optional<home::Hero> &a, const std::optional<home::Hero> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->kind != b->kind || !(a->game == b->game) || a->resumable.has_value() != b->resumable.has_value())
        return false;
    // Both sides have a resumable session or neither has, so testing one of them is enough before
    // dereferencing both.
    return !a->resumable
        || (a->resumable->session.sessionId == b->resumable->session.sessionId
            && a->resumable->leftAt == b->resumable->leftAt);
}

} // namespace

PhoneHomeModel::PhoneHomeModel(QObject *parent) : QObject(parent)
{
    m_running.setExtraRoles({{SessionIdRole, "sessionId"}, {EndLabelRole, "endLabel"}, {EndingRole, "ending"},
                             {CanEndRole, "canEnd"}},
                            [this](const GameInfo &game, int role) { return runningData(game, role); });
    // Code that changes an end mark just emits endStateChanged; this connection then refreshes the
    // buttons in the running row.
    connect(this, &PhoneHomeModel::endStateChanged, this, &PhoneHomeModel::noteEndState);
}

PhoneHomeModel::~PhoneHomeModel() = default;

QObject *PhoneHomeModel::viewModelObject() const
{
    return m_viewModel;
}

void PhoneHomeModel::setViewModelObject(QObject *object)
{
    auto *model = qobject_cast<GamesViewModel *>(object);
    if (model == m_viewModel)
        return;
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_viewModel = model;
    // Running, recent and favourite rows read lists owned by the view model. The free-to-play and
    // genre rows read this object's own sources, which rebuild() fills.
    m_running.setSources(model ? model->activeSessionGamesModel() : nullptr, model);
    m_recent.setSources(model ? model->recentlyPlayedGamesModel() : nullptr, model);
    m_favorites.setSources(model ? model->favoriteGamesModel() : nullptr, model);
    m_freeToPlay.setSources(&m_freeToPlaySource, model);
    m_genre.setSources(&m_genreSource, model);
    if (model) {
        for (auto changed : {&GamesViewModel::mainGamesChanged, &GamesViewModel::libraryGamesChanged,
                             &GamesViewModel::activeSessionsChanged, &GamesViewModel::favoriteIdsChanged,
                             &GamesViewModel::recentlyPlayedIdsChanged, &GamesViewModel::resumableSessionChanged,
                             &GamesViewModel::catalogLoadPhaseChanged})
            m_connections.append(connect(model, changed, this, &PhoneHomeModel::rebuild));
        // The end buttons name the listed session of their game.
        m_connections.append(connect(model, &GamesViewModel::activeSessionsChanged, this, &PhoneHomeModel::noteEndState));
    }
    // Runs for a null view model too, which empties the two own sources and clears hero, genre
    // title and failure message.
    rebuild();
    emit viewModelChanged();
}

QObject *PhoneHomeModel::accountObject() const
{
    return m_account;
}

void PhoneHomeModel::setAccountObject(QObject *object)
{
    auto *account = qobject_cast<GamesAccount *>(object);
    if (account == m_account)
        return;
    m_account = account;
    emit accountChanged();
}

QObject *PhoneHomeModel::coordinatorObject() const
{
    return m_coordinator;
}

void PhoneHomeModel::setCoordinatorObject(QObject *object)
{
    auto *coordinator = qobject_cast<CloudSessionCoordinator *>(object);
    if (coordinator == m_coordinator)
        return;
    for (const QMetaObject::Connection &connection : m_coordinatorConnections)
        disconnect(connection);
    m_coordinatorConnections.clear();
    m_coordinator = coordinator;
    if (coordinator) {
        m_coordinatorConnections.append(
            connect(coordinator, &CloudSessionCoordinator::serverSessionChanged, this, &PhoneHomeModel::noteEndState));
        m_coordinatorConnections.append(
            connect(coordinator, &CloudSessionCoordinator::endOperationChanged, this, &PhoneHomeModel::noteEndState));
    }
    // canEndSession() depends on the coordinator, so the buttons are refreshed on a swap,
    // including a swap to null.
    noteEndState();
    emit coordinatorChanged();
}

void PhoneHomeModel::rebuild()
{
    Content content = Content::Sections;
    QString failure;
    std::optional<home::Hero> hero;
    QString genreTitle;
    QList<GameInfo> freeToPlay;
    QList<GameInfo> genreGames;
    if (m_viewModel) {
        const DatasetLoadPhase &phase = m_viewModel->catalogLoadPhase();
        const bool empty = m_viewModel->mainGames().isEmpty();
        // A failed load takes over the page only when there is no catalog to show. With 50 games
        // already held, a failed reload leaves the sections in place, and likewise a running one
        // does not bring back the spinner.
        if (phase.kind == DatasetLoadPhase::Kind::failed && empty) {
            content = Content::Failure;
            failure = phase.message;
        } else if (empty && phase.isLoading()) {
            content = Content::Loading;
        }
        const QList<GameInfo> recent = m_viewModel->recentlyPlayedGames();
        const QList<GameInfo> favourites = m_viewModel->favoriteGames();
        // The hero is chosen even while the catalog is loading or failed, as it draws on sessions,
        // recent games and favourites instead.
        hero = home::chooseHero(m_viewModel->resumableSession(), m_viewModel->activeSessionGames(), recent, favourites);
        freeToPlay = home::gamesOfGenre(m_viewModel->mainGames(), home::freeToPlayGenre);
        if (const auto genre = home::featuredGenre(recent, favourites, m_viewModel->libraryGames())) {
            genreGames = home::gamesOfGenre(m_viewModel->mainGames(), *genre);
            // A genre without a game to show gets no row, so no title either.
            if (!genreGames.isEmpty())
                genreTitle = formatPrintf(localizedString(QStringLiteral("more_genre")), {localizedGenreName(*genre)});
        }
    }
    // Both sources are filled before the signals below, so a handler of genreChanged finds the new
    // title together with its games.
    m_freeToPlaySource.setGames(freeToPlay);
    m_genreSource.setGames(genreGames);
    if (content != m_content || failure != m_failureMessage) {
        m_content = content;
        m_failureMessage = failure;
        emit contentChanged();
    }
    if (!sameHero(hero, m_hero)) {
        m_hero = std::move(hero);
        emit heroChanged();
    }
    if (genreTitle != m_genreTitle) {
        m_genreTitle = genreTitle;
        emit genreChanged();
    }
}

PhoneHomeModel::HeroKind PhoneHomeModel::heroKind() const
{
    // No hero also reads as Recent; hasHero() tells the two cases apart.
    if (!m_hero)
        return HeroKind::Recent;
    switch (m_hero->kind) {
    case home::Hero::Kind::resume:
        return HeroKind::Resume;
    case home::Hero::Kind::running:
        return HeroKind::Running;
    case home::Hero::Kind::recent:
        break;
    }
    return HeroKind::Recent;
}

QVariant PhoneHomeModel::heroGame() const
{
    return m_hero ? QVariant::fromValue(m_hero->game) : QVariant();
}

QVariant PhoneHomeModel::heroSession() const
{
    // Holds a value just when the chosen hero carries a resumable session; otherwise the QVariant
    // is invalid.
    return m_hero && m_hero->resumable ? QVariant::fromValue(*m_hero->resumable) : QVariant();
}

QString PhoneHomeModel::heroTitle() const
{
    return m_hero ? m_hero->game.title : QString();
}

QString PhoneHomeModel::heroArtworkUrl() const
{
    return m_hero ? home::heroArtworkUrl(m_hero->game) : QString();
}

QString PhoneHomeModel::heroSubtitle() const
{
    if (!m_hero)
        return {};
    switch (m_hero->kind) {
    case home::Hero::Kind::resume:
        return localizedString(QStringLiteral("resume_where_you_left_off"));
    case home::Hero::Kind::running:
        return localizedString(QStringLiteral("session_active"));
    case home::Hero::Kind::recent:
        break;
    }
    return localizedString(QStringLiteral("jump_back_in"));
}

QString PhoneHomeModel::heroButtonTitle() const
{
    if (!m_hero)
        return {};
    // A resumable and a running hero share the "resume" label; a recent one starts afresh with
    // "play".
    return localizedString(m_hero->kind == home::Hero::Kind::recent ? QStringLiteral("play") : QStringLiteral("resume"));
}

void PhoneHomeModel::refresh()
{
    if (m_refreshing || !m_viewModel)
        return;
    // Set before the coroutine starts, since it runs at once up to its first suspension and clears
    // the flag itself at the end. Set afterwards, the flag could stay true and block every later
    // refresh.
    m_refreshing = true;
    emit refreshingChanged();
    QCoro::Task<> running = runRefresh(QPointer(this));
    Q_UNUSED(running);
}

QCoro::Task<> PhoneHomeModel::runRefresh(QPointer<PhoneHomeModel> self)
{
    // Model and account are copied out of self up front, so both steps can go on even if the page
    // is destroyed during the first.
    QPointer<GamesViewModel> model = self->m_viewModel;
    QPointer<GamesAccount> account = self->m_account;
    if (model) {
        QCoro::Task<> library = model->reloadLibrary(account);
        co_await std::move(library);
    }
    // Checked again because the view model may have been destroyed while the library was
    // reloading.
    if (model) {
        QCoro::Task<> sessions = model->refreshActiveSessions(account);
        co_await std::move(sessions);
    }
    if (self) {
        self->m_refreshing = false;
        emit self->refreshingChanged();
    }
}

void PhoneHomeModel::retry()
{
    if (!m_viewModel)
        return;
    QCoro::Task<> load = m_viewModel->loadInitialData(m_account);
    Q_UNUSED(load);
}

bool PhoneHomeModel::canEndSession(const QString &sessionId) const
{
    // One end at a time on this page, whichever session it is for.
    if (m_endingSessionId)
        return false;
    if (!m_coordinator)
        return true;
    if (m_coordinator->endOperation())
        return false;
    const std::optional<CloudServerSessionLease> lease = m_coordinator->serverSession();
    // With a lease on session A, A may be ended and B may not; without a lease either may. A lease
    // of another provider blocks both, even if the ids happen to match.
    return !lease || (lease->provider == CloudGamingProvider::riRodavNow && lease->serverSessionID == sessionId);
}

void PhoneHomeModel::requestEnd(const QString &sessionId)
{
    if (!m_viewModel || !canEndSession(sessionId))
        return;
    // The id must still be in the list: a card that outlived its session opens no confirmation.
    // The session is copied, so a later refresh of the list does not alter what the user confirms.
    for (const ActiveSessionInfo &session : m_viewModel->activeSessions()) {
        if (session.sessionId == sessionId) {
            m_sessionToEnd = session;
            emit endStateChanged();
            return;
        }
    }
}

void PhoneHomeModel::confirmEnd()
{
    // The pending session is taken out before anything is emitted or started, so a second confirm
    // finds nothing and returns.
    const std::optional<ActiveSessionInfo> session = std::exchange(m_sessionToEnd, std::nullopt);
    if (!session)
        return;
    emit endStateChanged();
    endSession(*session);
}

void PhoneHomeModel::dismissEnd()
{
    if (!m_sessionToEnd)
        return;
    m_sessionToEnd.reset();
    emit endStateChanged();
}

void PhoneHomeModel::endSession(const ActiveSessionInfo &session)
{
    // Conditions are checked anew because the account, the lease or another end may have changed
    // while the confirmation was open.
    const std::optional<AuthSession> account = m_account ? m_account->session() : std::nullopt;
    if (!account || !m_viewModel || !canEndSession(session.sessionId))
        return;
    // Marked before the task starts, so a second confirmation on any card is refused.
    m_endingSessionId = session.sessionId;
    // Clears the earlier failure, so its "retry" label does not come back after this attempt
    // unless it fails too.
    m_failedSessionId.reset();
    emit endStateChanged();
    // Session and account are passed by value: the coroutine outlives this call, and it later
    // needs the account as it was at the start.
    QCoro::Task<> ending = runEnd(QPointer(this), session, *account);
    Q_UNUSED(ending);
}

QCoro::Task<> PhoneHomeModel::runEnd(QPointer<PhoneHomeModel> self, ActiveSessionInfo session, AuthSession account)
{
    // self is valid up to the first await, so everything needed from it is copied here.
    QPointer<GamesViewModel> model = self->m_viewModel;
    QPointer<GamesAccount> manager = self->m_account;
    QPointer<CloudSessionCoordinator> coordinator = self->m_coordinator;
    bool ended = false;
    const std::optional<CloudServerSessionLease> lease = coordinator ? coordinator->serverSession() : std::nullopt;
    if (lease && lease->provider == CloudGamingProvider::riRodavNow && lease->serverSessionID == session.sessionId) {
        // This phone holds that very session: its lease's end action stops it.
        if (const auto operation = coordinator->beginEndOperation(lease->id)) {
            // If the coordinator hands out no operation, this block is skipped, ended stays false
            // and the attempt counts as failed.
            QCoro::Task<bool> awaiting = coordinator->awaitEndOperation(*operation, *lease);
            ended = co_await std::move(awaiting);
        }
    } else if (model) {
        // Reached when the phone holds no lease on this session, for example one running on
        // another device.
        QCoro::Task<bool> stopping = model->stopActiveSession(session, manager, coordinator);
        ended = co_await std::move(stopping);
    }
    // The user may have signed out or switched accounts during the wait. The outcome is applied
    // only if the same account is still signed in, so one account's result never marks another's
    // sessions.
    const std::optional<AuthSession> now = manager ? manager->session() : std::nullopt;
    const bool sameAccount = now && now->isSameAccount(account);
    if (sameAccount && ended && model) {
        model->markSessionStoppedForAccount(session.sessionId, account.provider.idpId, account.user.userId);
        // Waits for the new session list before the ending mark is cleared below, so the card
        // keeps its progress indicator until then.
        QCoro::Task<> refreshing = model->refreshActiveSessions(manager);
        co_await std::move(refreshing);
    } else if (sameAccount && !ended && self) {
        // Turns the card's button into "retry". After an account change no failure is recorded.
        self->m_failedSessionId = session.sessionId;
    }
    if (!self)
        co_return;
    // Cleared on success, failure and account change alike; a mark left behind would make
    // canEndSession() refuse every further end.
    self->m_endingSessionId.reset();
    emit self->endStateChanged();
}

void PhoneHomeModel::noteEndState()
{
    m_running.extraRolesChanged();
}

// Answers the extra roles for one card by finding the listed session of its game, then comparing
// that session's id with the marks.
QVariant PhoneHomeModel::runningData(const GameInfo &game, int role) const
{
    const std::optional<ActiveSessionInfo> session =
        m_viewModel ? home::activeSessionFor(game, m_viewModel->activeSessions()) : std::nullopt;
    // A game without a listed session still gets a value of the role's own type: false for the two
    // flags, an empty string for id and label.
    if (!session)
        return role == CanEndRole || role == EndingRole ? QVariant(false) : QVariant(QString());
    // An empty optional never equals a string, so with nothing ending this is false.
    const bool ending = m_endingSessionId == session->sessionId;
    switch (role) {
    case SessionIdRole:
        return session->sessionId;
    case EndingRole:
        return ending;
    case CanEndRole:
        return canEndSession(session->sessionId);
    case EndLabelRole:
        if (ending)
            return QString();
        return localizedString(m_failedSessionId == session->sessionId ? QStringLiteral("retry")
                                                                        : QStringLiteral("end_session"));
    default:
        return {};
    }
}

} // namespace veltrana
