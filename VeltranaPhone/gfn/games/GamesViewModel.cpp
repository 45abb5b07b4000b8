/*
 * Holds the state behind the games screens and keeps the lists derived from it in step. Setters
 * store a value, start the follow-up work it calls for (facets, filter requests, home rows) and
 * emit the change signal. Filter results come back through the apply methods, which hand the list
 * and its difference to the model. Queued writes carry the cache generation and loads carry a pair
 * of generations, so moving a counter makes outstanding work stale. The clearing methods combine
 * those counters with cancellations, from a cache clear up to a full wipe.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"

#include "VeltranaPhone/coordination/CloudServerSessionLease.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/localization/PreferredLanguages.h"
#include "VeltranaPhone/localization/SupportedLocale.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>

#include <algorithm>

namespace veltrana {

namespace {

constexpr int maximumRecentlyPlayed = 10;
// A session stopped here is kept out of fetched lists for this long, so a list that still names it
// does not bring it back.
constexpr qint64 recentlyStoppedSeconds = 60;
// Subtracted from the lease's expiry when a resume is offered: an expiry at 12:01:50 gives
// 12:00:00.
constexpr qint64 parkingSeconds = 110;

// The values point into the list passed in, so the index must not outlive that list or a change to
// it. Looking up an unknown id with value() gives null, which the callers take as not found.
template <typename T>
QHash<QString, const GameInfo *> indexById(const QList<T> &games)
{
    QHash<QString, const GameInfo *> index;
    index.reserve(games.size());
    for (const GameInfo &game : games) {
        if (!index.contains(game.id))
            index.insert(game.id, &game); // the first of a repeated id wins
    }
    return index;
}

// Fallback for services that bring no locale provider. QLocale() is read on each call, so a later
// change of the default locale is picked up.
QString defaultLocaleCode()
{
    return serviceLocaleCode(supportedLocaleIdentifier(QLocale().name()));
}

} // namespace

GamesViewModelConfiguration GamesViewModelConfiguration::fromDeployment(const GFNAuthConfiguration &auth,
                                                                        const CloudMatchConfiguration &sessions)
{
    // The sign-in's own default session service wins: it is where a built-in account streams.
    const QString base = auth.defaultStreamingServiceUrl.isEmpty() ? sessions.defaultBaseURL
                                                                   : auth.defaultStreamingServiceUrl;
    return {auth.nvidiaIdpId, base};
}

GamesViewModel::GamesViewModel(GamesViewModelServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Empty providers are filled in first, because localeCode(), screenLimit() and now() call them
    // without a check.
    if (!m_services.localeCodeProvider)
        m_services.localeCodeProvider = defaultLocaleCode;
    if (!m_services.screenMaximumFramesPerSecond)
        m_services.screenMaximumFramesPerSecond = [] { return veltrana::screenMaximumFramesPerSecond(); };
    if (!m_services.now)
        m_services.now = [] { return QDateTime::currentDateTimeUtc(); };

    // A link or unlink closes the library gate while it runs.
    if (m_services.storeConnections)
        m_services.storeConnections->observeBusy([self = QPointer<GamesViewModel>(this)] {
            // The observer may be called after this object is gone; the weak pointer turns such a
            // call into nothing.
            if (self)
                self->noteCanRefreshLibrary();
        });

    // The setters for the games and favorites do their follow-up work even for an unchanged value,
    // so these calls build the first facets and request the first filter runs.
    setPersistenceEnabled(true);
    setMainGames({});
    setLibraryGames({});
    setFavoriteIds({});
    setHasCompletedInitialLoad(false);
}

GamesViewModel::~GamesViewModel()
{
    cancelForegroundRefresh();
    cancelRequests();
}

// ---- Tracked setters ----

namespace {

// Returns whether the value differed, so that callers can limit their signal to real changes. T is
// deduced from both arguments, which must therefore have the same type.
template <typename T>
bool storeIfChanged(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

// The facets and home rows are brought up to date before the signal, so its handlers see them
// matching the new catalog. The filtered list follows separately, through applyStoreFilter. An
// equal list still causes the follow-up work but no signal.
void GamesViewModel::setMainGames(QList<GameInfo> games)
{
    const bool changed = storeIfChanged(m_mainGames, std::move(games));
    rebuildStoreFacets();
    refilterStore(true);
    updateHomeModels();
    if (changed)
        emit mainGamesChanged();
}

void GamesViewModel::setLibraryGames(QList<GameInfo> games)
{
    const bool changed = storeIfChanged(m_libraryGames, std::move(games));
    rebuildLibraryFacets();
    refilterLibrary(true);
    if (changed)
        emit libraryGamesChanged();
}

// Favorites feed the facets and filters of both library and store as well as the favorites row,
// hence the work on both sides.
void GamesViewModel::setFavoriteIds(const QSet<QString> &ids)
{
    const bool changed = storeIfChanged(m_favoriteIds, ids);
    rebuildLibraryFacets();
    refilterLibrary(true);
    rebuildStoreFacets();
    refilterStore(true);
    updateHomeModels();
    if (changed)
        emit favoriteIdsChanged();
}

// The ids are an input of both filter requests and give the recently played row its order.
void GamesViewModel::setRecentlyPlayedIds(const QStringList &ids)
{
    const bool changed = storeIfChanged(m_recentlyPlayedIds, ids);
    refilterLibrary();
    refilterStore();
    updateHomeModels();
    if (changed)
        emit recentlyPlayedIdsChanged();
}

void GamesViewModel::setLibrarySearchText(const QString &text)
{
    const bool changed = storeIfChanged(m_librarySearchText, text);
    refilterLibrary(true);
    if (changed)
        emit librarySearchTextChanged();
}

void GamesViewModel::setLibrarySortOrder(LibrarySortOrder order)
{
    const bool changed = storeIfChanged(m_librarySortOrder, order);
    refilterLibrary();
    if (changed)
        emit librarySortOrderChanged();
}

void GamesViewModel::setLibraryFilterState(const GameFilterState &state)
{
    const bool changed = storeIfChanged(m_libraryFilterState, state);
    // The options model receives the options together with the selection, so a new selection must
    // be handed over here; rebuildLibraryFacets updates the model just when the options themselves
    // differ.
    if (changed)
        m_libraryFilterOptionsModel.setOptions(m_libraryFilterOptions, m_libraryFilterState);
    refilterLibrary();
    if (changed)
        emit libraryFilterStateChanged();
}

void GamesViewModel::setStoreSearchText(const QString &text)
{
    const bool changed = storeIfChanged(m_storeSearchText, text);
    refilterStore(true);
    if (changed)
        emit storeSearchTextChanged();
}

void GamesViewModel::setStoreSortOrder(LibrarySortOrder order)
{
    const bool changed = storeIfChanged(m_storeSortOrder, order);
    refilterStore();
    if (changed)
        emit storeSortOrderChanged();
}

void GamesViewModel::setStoreFilterState(const GameFilterState &state)
{
    const bool changed = storeIfChanged(m_storeFilterState, state);
    if (changed)
        m_storeFilterOptionsModel.setOptions(m_storeFilterOptions, m_storeFilterState);
    refilterStore();
    if (changed)
        emit storeFilterStateChanged();
}

void GamesViewModel::setStreamSettings(const StreamSettings &settings)
{
    if (storeIfChanged(m_streamSettings, settings))
        emit streamSettingsChanged();
}

// Emits on each call, even for an equal list. The home rows are updated before the signal, since a
// game that starts running leaves the recently played row and joins the active one.
void GamesViewModel::setActiveSessions(QList<ActiveSessionInfo> sessions)
{
    m_activeSessions = std::move(sessions);
    updateHomeModels();
    emit activeSessionsChanged();
}

void GamesViewModel::setActiveSessionsLoadPhase(DatasetLoadPhase phase)
{
    if (storeIfChanged(m_activeSessionsLoadPhase, std::move(phase)))
        emit activeSessionsLoadPhaseChanged();
}

// canRefreshLibrary reads this phase, so the gate is evaluated again once the new phase is stored.
void GamesViewModel::setCatalogLoadPhase(DatasetLoadPhase phase)
{
    if (storeIfChanged(m_catalogLoadPhase, std::move(phase)))
        emit catalogLoadPhaseChanged();
    noteCanRefreshLibrary();
}

void GamesViewModel::setLibraryLoadPhase(DatasetLoadPhase phase)
{
    if (storeIfChanged(m_libraryLoadPhase, std::move(phase)))
        emit libraryLoadPhaseChanged();
    noteCanRefreshLibrary();
}

void GamesViewModel::setLibraryWarning(std::optional<QString> warning)
{
    if (storeIfChanged(m_libraryWarning, std::move(warning)))
        emit libraryWarningChanged();
}

// Emits without comparing, as do the setters of the last and the resumable session, so handlers
// must cope with a repeat of the same value.
void GamesViewModel::setSubscription(std::optional<SubscriptionInfo> subscription)
{
    m_subscription = std::move(subscription);
    emit subscriptionChanged();
}

void GamesViewModel::setLastSessionValue(std::optional<LastSessionRecord> record)
{
    m_lastSession = std::move(record);
    emit lastSessionChanged();
}

void GamesViewModel::setResumableSession(std::optional<ResumableSession> session)
{
    m_resumableSession = std::move(session);
    emit resumableSessionChanged();
}

void GamesViewModel::setCurrentVpcId(std::optional<QString> vpcId)
{
    if (storeIfChanged(m_currentVpcId, std::move(vpcId)))
        emit currentVpcIdChanged();
}

void GamesViewModel::setCurrentAccountScope(std::optional<QString> scope)
{
    if (storeIfChanged(m_currentAccountScope, std::move(scope)))
        emit currentAccountScopeChanged();
}

void GamesViewModel::setPersistenceEnabled(bool enabled)
{
    if (storeIfChanged(m_persistenceEnabled, enabled))
        emit persistenceEnabledChanged();
}

void GamesViewModel::setHasCompletedInitialLoad(bool completed)
{
    if (storeIfChanged(m_hasCompletedInitialLoad, completed))
        emit hasCompletedInitialLoadChanged();
    noteCanRefreshLibrary();
}

// The gate is computed from several fields and has no setter of its own. This keeps the last
// announced answer and emits when a fresh one differs. Code that changes an input of
// canRefreshLibrary has to call here afterwards, or bound views keep the old answer.
void GamesViewModel::noteCanRefreshLibrary()
{
    if (storeIfChanged(m_couldRefreshLibrary, canRefreshLibrary()))
        emit canRefreshLibraryChanged();
}

void GamesViewModel::setOwnershipCacheGeneration(std::uint64_t generation)
{
    if (storeIfChanged(m_ownershipCacheGeneration, generation))
        emit ownershipCacheGenerationChanged();
}

void GamesViewModel::setPreferredStoreIds(QMap<QString, QString> ids)
{
    if (storeIfChanged(m_preferredStoreIds, std::move(ids)))
        emit preferredStoreIdsChanged();
}

// ---- Follow-up work ----

void GamesViewModel::rebuildLibraryFacets()
{
    // The options are computed on each call; the early return spares the model and the views when
    // the result is the same.
    if (!storeIfChanged(m_libraryFilterOptions, buildFilterOptions(m_libraryGames, m_favoriteIds, true)))
        return;
    m_libraryFilterOptionsModel.setOptions(m_libraryFilterOptions, m_libraryFilterState);
    emit libraryFilterOptionsChanged();
}

void GamesViewModel::rebuildStoreFacets()
{
    if (!storeIfChanged(m_storeFilterOptions, buildFilterOptions(m_mainGames, m_favoriteIds, false)))
        return;
    m_storeFilterOptionsModel.setOptions(m_storeFilterOptions, m_storeFilterState);
    emit storeFilterOptionsChanged();
}

void GamesViewModel::toggleLibraryFilter(const QString &facet, const QString &optionId)
{
    setLibraryFilterState(toggled(m_libraryFilterState, facet, optionId));
}

void GamesViewModel::toggleStoreFilter(const QString &facet, const QString &optionId)
{
    setStoreFilterState(toggled(m_storeFilterState, facet, optionId));
}

// The request carries the inputs as they are now, plus the list currently shown as the starting
// point for the difference. Setters of the games, the favorites and the search text ask for the
// base count too; changes of sort order, filter selection and recently played ids leave it as it
// is.
void GamesViewModel::refilterLibrary(bool baseCountToo)
{
    m_libraryFilter.request({m_libraryGames, true, m_libraryFilterState, m_librarySearchText, m_librarySortOrder,
                             m_favoriteIds, m_recentlyPlayedIds, m_filteredLibraryGames, baseCountToo});
}

void GamesViewModel::refilterStore(bool baseCountToo)
{
    m_storeFilter.request({m_mainGames, false, m_storeFilterState, m_storeSearchText, m_storeSortOrder, m_favoriteIds,
                           m_recentlyPlayedIds, m_filteredStoreGames, baseCountToo});
}

// The base count and the list are independent parts of an outcome: a request without the count
// leaves the stored one alone, and the count can change while the games stay the same.
void GamesViewModel::applyLibraryFilter(CatalogFilterOutcome outcome)
{
    if (outcome.baseCount && storeIfChanged(m_libraryFilterBaseCount, *outcome.baseCount))
        emit libraryFilterBaseCountChanged();
    if (!outcome.differs)
        return;
    // The field and the model have to end up with the same list, because the next request sends
    // this field as the list to compute its difference from.
    m_filteredLibraryGames = std::move(outcome.games);
    m_filteredLibraryModel.setGames(m_filteredLibraryGames, outcome.difference);
    emit filteredLibraryGamesChanged();
}

// Counts at once on the calling thread, with the given selection in place of the stored one, so a
// choice can be previewed without applying it.
qint64 GamesViewModel::libraryFilteredCount(const GameFilterState &state) const
{
    return matchingGameCount(m_libraryGames, true, state, m_librarySearchText, m_favoriteIds);
}

qint64 GamesViewModel::storeFilteredCount(const GameFilterState &state) const
{
    return matchingGameCount(m_mainGames, false, state, m_storeSearchText, m_favoriteIds);
}

qint64 GamesViewModel::libraryFilteredCount(const QVariantMap &chosen) const
{
    return libraryFilteredCount(selectionFrom(chosen));
}

qint64 GamesViewModel::storeFilteredCount(const QVariantMap &chosen) const
{
    return storeFilteredCount(selectionFrom(chosen));
}

// The store's counterpart of applyLibraryFilter, with the same rule that the field and its model
// change together.
void GamesViewModel::applyStoreFilter(CatalogFilterOutcome outcome)
{
    if (outcome.baseCount && storeIfChanged(m_storeFilterBaseCount, *outcome.baseCount))
        emit storeFilterBaseCountChanged();
    if (!outcome.differs)
        return;
    m_filteredStoreGames = std::move(outcome.games);
    m_filteredStoreModel.setGames(m_filteredStoreGames, outcome.difference);
    emit filteredStoreGamesChanged();
}

// ---- Derived lists ----

void GamesViewModel::updateHomeModels()
{
    // No precomputed difference is passed, so each model works it out during the call. These lists
    // derive from the catalog, the active sessions, the favorites and the recently played ids, so
    // the setters of those four call this.
    m_activeSessionGamesModel.setGames(activeSessionGames());
    m_favoriteGamesModel.setGames(favoriteGames());
    m_recentlyPlayedGamesModel.setGames(recentlyPlayedGames());
}

// Matches sessions to catalog games through the app id of any variant: a session with app id 42
// selects a game whose second variant has 42. The result follows the catalog order, and a game
// with several running variants is added once per catalog row. Sessions without an app id or a
// matching game give no row.
QList<GameInfo> GamesViewModel::activeSessionGames() const
{
    QSet<QString> appIds;
    for (const ActiveSessionInfo &session : m_activeSessions) {
        if (session.appId)
            appIds.insert(*session.appId);
    }
    QList<GameInfo> games;
    if (appIds.isEmpty())
        return games;
    for (const GameInfo &game : m_mainGames) {
        if (std::any_of(game.variants.begin(), game.variants.end(), [&appIds](const GameVariant &variant) {
                return variant.appId && appIds.contains(*variant.appId);
            }))
            games.append(game);
    }
    return games;
}

// The ids are a set, so the rows follow the catalog order and not the order of marking. Favorites
// absent from the catalog are left out, and an id repeated there gives one row.
QList<GameInfo> GamesViewModel::favoriteGames() const
{
    QList<GameInfo> games;
    QSet<QString> taken;
    for (const GameInfo &game : m_mainGames) {
        if (m_favoriteIds.contains(game.id) && !taken.contains(game.id)) {
            taken.insert(game.id);
            games.append(game);
        }
    }
    return games;
}

// Keeps the order of the ids, newest first, and skips running games so they do not appear in two
// home rows. With ids c, a, b, where a is running and b is not in the catalog, the result is c.
QList<GameInfo> GamesViewModel::recentlyPlayedGames() const
{
    QSet<QString> running;
    for (const GameInfo &game : activeSessionGames())
        running.insert(game.id);
    const auto catalog = indexById(m_mainGames);
    QList<GameInfo> games;
    for (const QString &id : m_recentlyPlayedIds) {
        if (running.contains(id))
            continue;
        if (const GameInfo *game = catalog.value(id))
            games.append(*game);
    }
    return games;
}

// ---- Load bookkeeping ----

GamesViewModel::LoadGenerations GamesViewModel::beginLoad()
{
    // Wrapping on overflow, as the counters are compared only for equality.
    m_loadGeneration = qint64(quint64(m_loadGeneration) + 1);
    // The new number outdates each pair handed out before, so the newest load wins.
    emit loadGenerationChanged();
    return {m_cacheGeneration, m_loadGeneration};
}

// Tells whether results of a load may still be used. After the pair {3, 7} was handed out, another
// beginLoad moves the load counter to 8 and the pair fails, although the cache counter is still 3.
// With persistence off, no pair passes.
bool GamesViewModel::isCurrentLoad(LoadGenerations generations) const
{
    return m_persistenceEnabled && m_cacheGeneration == generations.cache && m_loadGeneration == generations.load;
}

bool GamesViewModel::isRefreshRunActive() const
{
    return m_services.libraryRefreshCoordinator && m_services.libraryRefreshCoordinator->isRunActive();
}

bool GamesViewModel::isStoreFlowBusy() const
{
    return m_services.storeConnections && m_services.storeConnections->isBusy();
}

// Computes the answer from live state, whereas m_couldRefreshLibrary holds the last one announced.
bool GamesViewModel::canRefreshLibrary() const
{
    return m_hasCompletedInitialLoad && !m_libraryLoadPhase.isLoading() && !m_catalogLoadPhase.isLoading()
           && !isStoreFlowBusy() && !m_isUpdatingGameOwnership;
}

// ---- Stream options ----

qint64 GamesViewModel::screenLimit() const
{
    return m_services.screenMaximumFramesPerSecond();
}

QStringList GamesViewModel::availableResolutions() const
{
    return veltrana::availableResolutions(m_subscription);
}

// Without a subscription the optional stays empty, which keeps an unknown entitlement apart from a
// subscription with an empty resolution list.
QList<GFNFrameRateEligibility> GamesViewModel::frameRateOptions() const
{
    std::optional<QList<EntitledResolution>> entitled;
    if (m_subscription)
        entitled = m_subscription->entitledResolutions;
    return veltrana::frameRateOptions(entitled, m_streamSettings.resolution, screenLimit());
}

QList<qint64> GamesViewModel::availableFrameRates() const
{
    QList<qint64> rates;
    for (const GFNFrameRateEligibility &option : frameRateOptions()) {
        // Restricted rates remain in frameRateOptions but are dropped here: 60 without and 120
        // with a restriction gives 60.
        if (!option.restriction)
            rates.append(option.framesPerSecond);
    }
    return rates;
}

// Derives the settings for a session and leaves the stored choice untouched;
// normalizeStreamSettings is what writes the result back.
StreamSettings GamesViewModel::sessionStreamSettings() const
{
    return eligibleStreamSettings(m_streamSettings, m_subscription, screenLimit());
}

// Takes over the resolution and the frame rate, and no other field, from the eligible settings.
// Both come from one computation made up front, so they belong together. They are stored in two
// steps: if both change, the signal is emitted twice, and the first handler sees the new
// resolution with the old rate.
void GamesViewModel::normalizeStreamSettings()
{
    const StreamSettings eligible = sessionStreamSettings();
    StreamSettings settings = m_streamSettings;
    settings.resolution = eligible.resolution;
    setStreamSettings(settings);
    if (settings.fps != eligible.fps) {
        settings.fps = eligible.fps;
        setStreamSettings(settings);
    }
}

// ---- Records and marks ----

QDateTime GamesViewModel::now() const
{
    return m_services.now();
}

QString GamesViewModel::localeCode() const
{
    return m_services.localeCodeProvider();
}

// Queues a write on this object's event loop, tagged with the cache generation at the time of the
// call. A write queued at generation 4 is dropped if a clear has moved the counter to 5 when it
// runs, or if persistence is off by then. Qt discards the queued call when this object is
// destroyed. Writers must capture their values, since the fields may have changed before they run.
void GamesViewModel::persistLater(std::function<void(GamesPersistence &)> write)
{
    const qint64 generation = m_cacheGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation, write = std::move(write)] {
            if (!m_persistenceEnabled || m_cacheGeneration != generation || !m_services.persistence)
                return;
            write(*m_services.persistence);
        },
        Qt::QueuedConnection);
}

void GamesViewModel::saveStreamSettings()
{
    persistLater([settings = m_streamSettings](GamesPersistence &store) {
        store.save(settings.toJson(), preferencekeys::streamSettings);
    });
}

void GamesViewModel::saveLastSession(LastSessionRecord record)
{
    setLastSessionValue(record);
    persistLater([json = record.toJson()](GamesPersistence &store) { store.saveLastSession(json); });
}

void GamesViewModel::clearLastSession()
{
    // The field and the saved record are cleared separately; the store hears of it through an
    // empty optional in the queued write.
    setLastSessionValue(std::nullopt);
    persistLater([](GamesPersistence &store) { store.saveLastSession(std::nullopt); });
}

// Withdraws an earlier offer first, then returns at the first condition that fails, so an offer
// stands just when all of them hold. It reads the last session and the catalog, so both must be
// loaded before the call for a match to be found.
void GamesViewModel::refreshResumableSession(const std::optional<CloudServerSessionLease> &lease)
{
    setResumableSession(std::nullopt);
    if (!m_lastSession || !lease || lease->provider != CloudGamingProvider::riRodavNow || !lease->phase.isParked())
        return;
    // Relies on a parked phase having an expiry, so the isParked test above has to come first.
    const QDateTime expiresAt = *lease->phase.expiresAt();
    // An expiry equal to the current time already counts as expired. The lease must also belong to
    // the recorded session, not merely to the same provider.
    if (expiresAt <= now() || lease->serverSessionID != m_lastSession->sessionId)
        return;
    const LastSessionRecord &record = *m_lastSession;
    // A resume reconnects as the client and device that made the session; without them the
    // server would take it for a different player.
    const auto filled = [](const std::optional<QString> &value) { return value && !value->isEmpty(); };
    if (record.appId.isEmpty() || record.serverIp.isEmpty() || record.base.isEmpty() || !filled(record.clientId)
        || !filled(record.deviceId))
        return;
    // Points into the catalog; the game is copied into the offer before that list can change. The
    // first game with a matching variant is taken, and a variant without an app id compares
    // unequal.
    const GameInfo *game = nullptr;
    for (const GameInfo &candidate : m_mainGames) {
        if (std::any_of(candidate.variants.begin(), candidate.variants.end(),
                        [&record](const GameVariant &variant) { return variant.appId == record.appId; })) {
            game = &candidate;
            break;
        }
    }
    if (!game)
        return;
    SessionInfo session;
    session.sessionId = record.sessionId;
    session.status = 2;
    session.serverIp = record.serverIp;
    session.streamingBaseUrl = record.base;
    // The zone is optional: a record without one still gives an offer, with an empty zone.
    session.zone = record.routingZoneUrl.value_or(QString());
    // The filled checks above guarantee that both optionals hold a value here.
    session.clientId = *record.clientId;
    session.deviceId = *record.deviceId;
    // The control server of the session as it was made need not be the one a resume reaches.
    setResumableSession(ResumableSession{*game, session, expiresAt.addSecs(-parkingSeconds)});
}

// Removes a stopped session from the offer, the saved record and the active list. The id is read
// again after the first two are cleared, so it must not refer to a string inside them.
void GamesViewModel::markSessionStopped(const QString &sessionId)
{
    if (m_resumableSession && m_resumableSession->session.sessionId == sessionId)
        setResumableSession(std::nullopt);
    if (m_lastSession && m_lastSession->sessionId == sessionId)
        clearLastSession();
    // Stopping the same id again replaces the time and restarts the period in which
    // filterRecentlyStopped hides it.
    m_recentlyStoppedSessions.insert(sessionId, now());
    QList<ActiveSessionInfo> remaining;
    for (const ActiveSessionInfo &session : m_activeSessions) {
        if (session.sessionId != sessionId)
            remaining.append(session);
    }
    setActiveSessions(remaining);
}

void GamesViewModel::markSessionStoppedForAccount(const QString &sessionId, const QString &idpId,
                                                  const QString &userId)
{
    // During a data reset nothing of the old account may come back; another account's stop
    // concerns data that is not loaded.
    if (!m_persistenceEnabled || !m_currentAccountScope || *m_currentAccountScope != accountScopeIdentifier(idpId, userId))
        return;
    markSessionStopped(sessionId);
}

void GamesViewModel::clearResumableSession()
{
    setResumableSession(std::nullopt);
}

// Forgets marks that have run out, then drops the sessions still marked. A session stopped at
// 12:00:00 is hidden up to 12:00:59.999 and passes again from 12:01:00. Sessions are matched by
// id, and the order of the rest is kept.
QList<ActiveSessionInfo> GamesViewModel::filterRecentlyStopped(const QList<ActiveSessionInfo> &sessions)
{
    const QDateTime current = now();
    for (auto it = m_recentlyStoppedSessions.begin(); it != m_recentlyStoppedSessions.end();) {
        if (it->msecsTo(current) >= recentlyStoppedSeconds * 1000)
            it = m_recentlyStoppedSessions.erase(it);
        else
            ++it;
    }
    if (m_recentlyStoppedSessions.isEmpty())
        return sessions;
    QList<ActiveSessionInfo> kept;
    for (const ActiveSessionInfo &session : sessions) {
        if (!m_recentlyStoppedSessions.contains(session.sessionId))
            kept.append(session);
    }
    return kept;
}

void GamesViewModel::markRecentlyPlayed(const QString &gameId)
{
    QStringList ids = m_recentlyPlayedIds;
    // Removing the id before putting it in front moves a known game instead of repeating it: a, b,
    // c becomes c, a, b when c is played. An eleventh id pushes out the oldest.
    ids.removeAll(gameId);
    ids.prepend(gameId);
    while (ids.size() > maximumRecentlyPlayed)
        ids.removeLast();
    setRecentlyPlayedIds(ids);
    persistLater([ids](GamesPersistence &store) {
        store.save(QJsonArray::fromStringList(ids), preferencekeys::recentlyPlayed);
    });
}

// ---- Clearing ----

void GamesViewModel::cancelRequests()
{
    // The number moves before the cancel, so anything the cancellation sets off already finds the
    // request outdated.
    m_activeSessionsRequestGeneration = qint64(quint64(m_activeSessionsRequestGeneration) + 1);
    if (m_activeSessionsRequest)
        m_activeSessionsRequest->cancellation.cancel();
    m_activeSessionsRequest.reset();
    m_vpcIdRequestGeneration = qint64(quint64(m_vpcIdRequestGeneration) + 1);
    if (m_vpcIdRequest)
        m_vpcIdRequest->cancellation.cancel();
    m_vpcIdRequest.reset();
}

void GamesViewModel::cancelStoreConnections()
{
    if (m_services.storeConnections)
        m_services.storeConnections->cancel(true);
}

void GamesViewModel::cancelLibraryRefreshRun()
{
    if (m_services.libraryRefreshCoordinator)
        m_services.libraryRefreshCoordinator->cancel(true);
}

// Both isCurrentLoad and persistLater compare the cache generation, so one step here outdates
// running loads and queued writes together. The ownership counter moves along and announces its
// own change.
void GamesViewModel::advanceCacheGenerations()
{
    m_cacheGeneration = qint64(quint64(m_cacheGeneration) + 1);
    emit cacheGenerationChanged();
    setOwnershipCacheGeneration(m_ownershipCacheGeneration + 1);
}

// A QCoro task starts running when it is called and nothing here suspends, so the reset is
// finished when the call returns.
QCoro::Task<> GamesViewModel::deactivateProviderMode()
{
    resetForSignOut();
    co_return;
}

// Moves both generations, which drops queued writes and outdates running loads, but leaves the
// loaded lists in place. The counters move before the refresh run and the requests are cancelled,
// so work they wake is already stale.
void GamesViewModel::clearCaches()
{
    cancelStoreConnections();
    cancelForegroundRefresh();
    advanceCacheGenerations();
    beginLoad();
    cancelLibraryRefreshRun();
    cancelRequests();
    // The request that would have settled this phase has just been cancelled.
    setActiveSessionsLoadPhase(DatasetLoadPhase::idle());
}

// Unlike clearCaches this leaves the cache generation alone, so writes already queued still go
// out, while beginLoad outdates running loads. Clearing the account scope makes
// markSessionStoppedForAccount ignore stops that arrive late.
void GamesViewModel::resetForSignOut()
{
    cancelStoreConnections();
    cancelForegroundRefresh();
    beginLoad();
    cancelLibraryRefreshRun();
    cancelRequests();
    setCurrentAccountScope(std::nullopt);
    setActiveSessionsLoadPhase(DatasetLoadPhase::idle());
}

// First step of a data reset. With persistence off, no write gets through persistLater and no load
// counts as current. The cache generation moves as well, so writes queued before the reset stay
// dropped even after persistence is turned on again.
void GamesViewModel::prepareForDataReset()
{
    cancelStoreConnections();
    cancelForegroundRefresh();
    advanceCacheGenerations();
    beginLoad();
    setPersistenceEnabled(false);
    cancelLibraryRefreshRun();
    cancelRequests();
    setActiveSessionsLoadPhase(DatasetLoadPhase::idle());
}

// Gives the state its defaults through the setters, so that bound views follow; resetForSignOut,
// by contrast, leaves the lists filled.
void GamesViewModel::clearAllState()
{
    // No generation moves and persistence stays as prepareForDataReset left it (off), so none of
    // these defaults reaches the store, which the wipe has already emptied.
    cancelStoreConnections();
    cancelForegroundRefresh();
    cancelLibraryRefreshRun();
    setMainGames({});
    setLibraryGames({});
    setActiveSessions({});
    setActiveSessionsLoadPhase(DatasetLoadPhase::idle());
    setCatalogLoadPhase(DatasetLoadPhase::idle());
    setLibraryLoadPhase(DatasetLoadPhase::idle());
    setLibraryWarning(std::nullopt);
    setFavoriteIds({});
    setPreferredStoreIds({});
    setRecentlyPlayedIds({});
    setStreamSettings(StreamSettings().normalized());
    setSubscription(std::nullopt);
    setResumableSession(std::nullopt);
    setLastSessionValue(std::nullopt);
    setCurrentVpcId(std::nullopt);
    setCurrentAccountScope(std::nullopt);
    m_latestNetworkLibraryGames.reset();
    // Closes the library refresh gate again until a new initial load completes.
    setHasCompletedInitialLoad(false);
    m_recentlyStoppedSessions.clear();
}

// ---- Merge rules ----

GameInfo GamesViewModel::applyingLibraryState(const GameInfo &catalogGame,
                                              const QHash<QString, const GameInfo *> &library)
{
    // Ownership is taken from the library alone. The flags on the catalog copy are cleared first,
    // so a game that has left the library loses them at the next merge.
    GameInfo game = catalogGame;
    for (GameVariant &variant : game.variants)
        variant.isOwned = false;
    const GameInfo *owned = library.value(game.id);
    if (!owned) {
        game.isInLibrary = false;
        return game;
    }
    // Copied rather than set to true, since being listed in the library does not by itself decide
    // the flag.
    game.isInLibrary = owned->isInLibrary;
    for (GameVariant &variant : game.variants) {
        // Variants are matched by id, not by position: with catalog variants 1 and 2 and a library
        // that owns 2, just 2 is marked. A variant known to the library alone is not added.
        variant.isOwned = std::any_of(owned->variants.begin(), owned->variants.end(), [&variant](const GameVariant &v) {
            return v.id == variant.id && v.isOwned;
        });
    }
    return game;
}

// The library game is the base, so its id, variants and library flag stay as they are while
// descriptive fields come from the catalog. A game the catalog lacks is returned unchanged.
GameInfo GamesViewModel::applyingCatalogDetails(const GameInfo &libraryGame,
                                                const QHash<QString, const GameInfo *> &catalog)
{
    const GameInfo *details = catalog.value(libraryGame.id);
    if (!details)
        return libraryGame;
    GameInfo game = libraryGame;
    game.title = details->title;
    // A missing catalog value keeps the library's, so merging does not erase details. A present
    // but empty string still replaces it.
    const auto prefer = [](std::optional<QString> &field, const std::optional<QString> &catalogValue) {
        if (catalogValue)
            field = catalogValue;
    };
    prefer(game.longDescription, details->longDescription);
    prefer(game.developer, details->developer);
    prefer(game.publisher, details->publisher);
    prefer(game.contentRating, details->contentRating);
    prefer(game.boxArtUrl, details->boxArtUrl);
    prefer(game.heroBannerUrl, details->heroBannerUrl);
    prefer(game.heroImageUrl, details->heroImageUrl);
    // For lists, empty counts as missing: no genres in the catalog leaves the library's genres in
    // place.
    if (details->genres && !details->genres->isEmpty())
        game.genres = details->genres;
    if (!details->screenshots.isEmpty())
        game.screenshots = details->screenshots;
    if (details->supportedFeatures && !details->supportedFeatures->isEmpty())
        game.supportedFeatures = details->supportedFeatures;
    // Here the precedence turns round: the library's controls and play type win, and the catalog
    // merely fills a gap.
    if (!game.supportedControls)
        game.supportedControls = details->supportedControls;
    if (!game.playType)
        game.playType = details->playType;
    return game;
}

// Gives one row per catalog row, in catalog order. Games found in the library alone do not appear,
// and an empty library clears the ownership of all rows.
QList<GameInfo> GamesViewModel::mergeCatalog(const QList<GameInfo> &catalog, const QList<GameInfo> &library)
{
    const auto index = indexById(library);
    QList<GameInfo> merged;
    merged.reserve(catalog.size());
    for (const GameInfo &game : catalog)
        merged.append(applyingLibraryState(game, index));
    return merged;
}

// The reverse of mergeCatalog: the library decides the rows and their order, and the catalog adds
// details without adding games.
QList<GameInfo> GamesViewModel::mergeLibrary(const QList<GameInfo> &library, const QList<GameInfo> &catalog)
{
    const auto index = indexById(catalog);
    QList<GameInfo> merged;
    merged.reserve(library.size());
    for (const GameInfo &game : library)
        merged.append(applyingCatalogDetails(game, index));
    return merged;
}

} // namespace veltrana
