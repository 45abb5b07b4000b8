/*
 * Fills the view model in two stages: loadInitialData first publishes what the store kept for the
 * account, then gets a service token and fetches catalogue, library, active sessions and
 * membership side by side. A load holds a pair of generation numbers and compares them after its
 * waits, so a reply that comes back to a newer load or to cleared caches is not published as data.
 * Lookups of the server id and of active sessions are shared between callers with the same token
 * and base. Library reloads, foreground refreshes and membership refreshes run later, on the same
 * members and checks.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PreferredLanguages.h"
#include "VeltranaPhone/localization/SupportedLocale.h"
#include "VeltranaPhone/model/InstallToPlay.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <QJsonArray>

namespace veltrana {

using gamesdetail::encodedGames;
using gamesdetail::errorDescription;
using gamesdetail::isCancellation;

namespace {

const QString fallbackVpcId = QStringLiteral("GFN-PC");



// Keeps the order of the records, but the result can be shorter than the array, so positions in
// the two must not be matched.
QList<GameInfo> decodedGames(const QJsonArray &array)
{
    QList<GameInfo> games;
    games.reserve(array.size());
    for (const QJsonValue &value : array) {
        try {
            games.append(GameInfo::fromJson(value.toObject()));
        } catch (const Error &) {
            // The store checked every record; one that still fails is left out, not fatal.
        }
    }
    return games;
}


// Builds log text only. Resolutions of 1920 by 1080 and 1280 by 720 give ["1920x1080",
// "1280x720"], and an empty list gives [].
QString sessionSummary(const SubscriptionInfo &subscription)
{
    QStringList entries;
    for (const EntitledResolution &resolution : subscription.entitledResolutions)
        entries.append(QStringLiteral("\"%1x%2\"").arg(resolution.widthInPixels).arg(resolution.heightInPixels));
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// Takes off one trailing slash at most. The result is also half of the key by which requests are
// shared, so every caller should get its base here: the same address with and without the slash
// would count as two different requests.
QString GamesViewModel::sessionBaseURL(const std::optional<AuthSession> &session) const
{
    QString base = session ? session->provider.streamingServiceUrl : m_services.configuration.defaultSessionBaseURL;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// ---- Initial load ----

QCoro::Task<> GamesViewModel::loadInitialData(GamesAccount *accountPointer, CancellationToken cancellation)
{
    // The coroutine can outlive both objects while it waits. These pointers turn null when their
    // object is destroyed, so self has to be tested after a wait before any member is touched.
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);

    // A foreground refresh still running would compete with this load for the library and session
    // phases, so it is stopped before the new generations are taken.
    cancelForegroundRefresh();
    setPersistenceEnabled(true);
    const LoadGenerations generations = beginLoad();
    // Forgets the network library of an earlier load, so that loadCatalog does not merge this
    // run's catalogue with an old reply.
    m_latestNetworkLibraryGames.reset();

    // Without a session the scope stays empty, and an empty scope is a value of its own: going
    // from signed in to signed out counts as a change of account below.
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    std::optional<QString> scope;
    if (session)
        scope = accountScopeIdentifier(session->provider.idpId, session->user.userId);
    if (scope != m_currentAccountScope) {
        // Another account: nothing of the previous one may show while this one's state loads.
        if (m_services.libraryRefreshCoordinator)
            m_services.libraryRefreshCoordinator->cancel(true);
        if (m_services.storeConnections)
            m_services.storeConnections->cancel(true);
        setMainGames({});
        setLibraryGames({});
        setActiveSessions({});
        setActiveSessionsLoadPhase(DatasetLoadPhase::idle());
        setSubscription(std::nullopt);
        setHasCompletedInitialLoad(false);
    }
    setCurrentAccountScope(scope);

    GamesSnapshot snapshot;
    if (m_services.persistence)
        snapshot = co_await m_services.persistence->loadGamesSnapshot(scope);
    // The order of the two tests matters: isCurrentLoad reads members, so it may run only once
    // self is known to be alive.
    if (!self || !isCurrentLoad(generations))
        co_return;

    if (snapshot.ownershipCacheGeneration != m_ownershipCacheGeneration)
        setOwnershipCacheGeneration(snapshot.ownershipCacheGeneration);
    // Read once and used for both the cache lookup and the later save, so a language change during
    // the load cannot store this catalogue under another locale.
    const QString locale = localeCode();
    setFavoriteIds(snapshot.favoriteIds);
    setPreferredStoreIds(snapshot.preferredStoreIds);
    setRecentlyPlayedIds(snapshot.recentlyPlayedIds);

    // Stored settings go through normalized() before anyone sees them, and a missing record starts
    // from the default settings and takes the same path.
    StreamSettings settings = (snapshot.streamSettings ? StreamSettings::fromJson(*snapshot.streamSettings)
                                                       : StreamSettings())
                                  .normalized();
    setStreamSettings(settings);
    // The callback is handed the local copy, so when it returns true that copy has to be published
    // again and saved.
    if (m_services.applyFirstUseDefaults && m_services.applyFirstUseDefaults(settings)) {
        setStreamSettings(settings);
        saveStreamSettings();
    }

    std::optional<LastSessionRecord> lastSession;
    if (snapshot.lastSession)
        lastSession = LastSessionRecord::fromJson(*snapshot.lastSession, m_services.configuration.builtInIdpId);
    setLastSessionValue(lastSession);
    setCurrentVpcId(snapshot.vpcId);

    // The last session is kept only when both provider and user match. With nobody signed in
    // userId is empty and the test fails for any record, so the stored record is removed as well,
    // not just hidden.
    if (m_lastSession) {
        const QString idpId = session ? session->provider.idpId : m_services.configuration.builtInIdpId;
        const std::optional<QString> userId = session ? std::optional<QString>(session->user.userId) : std::nullopt;
        const bool owned = m_lastSession->idpId == idpId && m_lastSession->userId && userId
                           && *m_lastSession->userId == *userId;
        if (!owned) {
            setLastSessionValue(std::nullopt);
            if (m_services.persistence)
                m_services.persistence->saveLastSession(std::nullopt);
            if (!isCurrentLoad(generations))
                co_return;
        }
    }

    // Lowers the frame rate to what the screen can show and never raises it: 120 stored with a
    // limit of 60 becomes 60, while 30 stays 30. Unlike the first-use defaults above, this does
    // not call saveStreamSettings.
    const qint64 screenRate = screenLimit();
    if (screenRate < m_streamSettings.fps) {
        StreamSettings clamped = m_streamSettings;
        clamped.fps = int(screenRate);
        setStreamSettings(clamped);
    }

    // The preferred languages and the effective game language feed only the log line below; the
    // stored settings are not changed by them.
    const QStringList preferred = systemPreferredLanguages();
    const QString effectiveGameLanguage = m_streamSettings.gameLanguage == QStringLiteral("automatic")
                                              ? serviceLocaleCode(supportedLocaleIdentifier(QLocale().name()))
                                              : m_streamSettings.gameLanguage;
    qCDebug(lcGames).noquote() << QStringLiteral(
                                      "[Localization] preferred=%1 ui=%2 keyboard=%3 gameLanguage=%4 "
                                      "effectiveGameLanguage=%5")
                                      .arg(preferred.isEmpty() ? QStringLiteral("nil") : preferred.first(),
                                           supportedLocaleIdentifier(preferred.isEmpty() ? QStringLiteral("en")
                                                                                         : preferred.first())
                                               .replace(QLatin1Char('_'), QLatin1Char('-')),
                                           m_streamSettings.keyboardLayout, m_streamSettings.gameLanguage,
                                           effectiveGameLanguage);

    // Kept in a variable of its own because the cached catalogue below is merged with it too.
    // Stored data fills only empty members, so games already on screen from an earlier load of the
    // same account are not replaced by older ones.
    const QList<GameInfo> snapshotLibrary = decodedGames(snapshot.libraryGames);
    if (m_libraryGames.isEmpty() && !snapshotLibrary.isEmpty())
        setLibraryGames(snapshotLibrary);
    if (!m_subscription && snapshot.subscription) {
        try {
            setSubscription(SubscriptionInfo::fromJson(*snapshot.subscription));
            normalizeStreamSettings();
        } catch (const Error &) {
            // Checked by the store; a record that still fails restores nothing.
        }
    }
    if (m_mainGames.isEmpty() && m_services.persistence) {
        // The key is locale and server id, without the account. Ownership therefore comes in
        // afterwards, by merging the account's stored library into the decoded games.
        const std::optional<QJsonArray> cached =
            co_await m_services.persistence->loadCatalogGames(locale, snapshot.vpcId.value_or(fallbackVpcId));
        if (!self || !isCurrentLoad(generations))
            co_return;
        if (cached)
            setMainGames(mergeCatalog(decodedGames(*cached), snapshotLibrary));
    }
    // Set only after the cached games are in place and before the token is requested, so the
    // stored lists are already visible while the phases say loading.
    setCatalogLoadPhase(DatasetLoadPhase::loading());
    setLibraryLoadPhase(DatasetLoadPhase::loading());
    setLibraryWarning(std::nullopt);

    // Noted before the wait for the token. If another caller starts a sessions request meanwhile,
    // the number moves on and applyTokenFailure leaves the session phase to that request.
    const qint64 noticedSessionsGeneration = m_activeSessionsRequestGeneration;
    QString token;
    std::exception_ptr tokenError;
    try {
        // A missing account is turned into a cancellation, so it ends in the same failure path as
        // a refused token and the phases do not stay at loading.
        if (!account)
            throw CancellationError();
        token = co_await account->validServiceToken(cancellation);
    } catch (...) {
        tokenError = std::current_exception();
    }
    if (!self)
        co_return;
    // A cancelled load takes this path even when a token did arrive, because the phases set to
    // loading above still have to be settled.
    if (tokenError || cancellation.isCancelled()) {
        applyTokenFailure(generations, tokenError ? errorDescription(tokenError) : CancellationError().text(),
                          noticedSessionsGeneration, cancellation);
        co_return;
    }
    if (!isCurrentLoad(generations))
        co_return;
    // Asks the account again and does not reuse the session read at the start, since the wait for
    // the token may have changed it.
    const QString base = sessionBaseURL(account ? account->session() : std::nullopt);

    QString vpcId;
    // With a stored id the loads start at once. An empty stored id counts as none and leads to the
    // lookup, which has to be awaited because the catalogue and membership requests need its
    // answer.
    if (snapshot.vpcId && !snapshot.vpcId->isEmpty()) {
        setCurrentVpcId(snapshot.vpcId);
        vpcId = *snapshot.vpcId;
        // Refreshes the cached identifier for the next launch; these loads keep the cached one.
        backgroundVpcIdLookup(token, base, generations);
    } else {
        const std::optional<QString> looked = co_await fetchVpcId(token, base, generations);
        if (!self || !isCurrentLoad(generations))
            co_return;
        // Only a missing answer is replaced here; an empty one is passed on as it is.
        vpcId = looked.value_or(fallbackVpcId);
    }
    if (!isCurrentLoad(generations))
        co_return;

    // Both snapshot saves carry the generation that was read with the snapshot, not the member's
    // value at the time of saving, which may have moved on by then.
    const std::uint64_t ownershipGeneration = snapshot.ownershipCacheGeneration;
    // A QCoro task starts running when it is created, so the four requests overlap and the awaits
    // below only collect them. Catalogue and library can finish in either order, and loadCatalog
    // and loadLibrary are written for both cases.
    QCoro::Task<> catalog = loadCatalog(account, token, base, vpcId, locale, scope, ownershipGeneration, generations);
    QCoro::Task<> library = loadLibrary(account, token, base, vpcId, scope, ownershipGeneration, generations);
    QCoro::Task<> sessions = activeSessionsStep(token, base, generations);
    QCoro::Task<> membership = loadMembership(account, token, vpcId, generations);
    co_await catalog;
    co_await library;
    co_await sessions;
    co_await membership;
    // reloadLibrary and refreshOnForeground do nothing until this flag is set. An outdated load
    // leaves it alone, so that it does not open them while a newer load is still running.
    if (self && isCurrentLoad(generations))
        setHasCompletedInitialLoad(true);
}

// Settles the phases when no token could be had. Cached games stay usable and count as loaded; the
// message is shown only for a list that is empty.
void GamesViewModel::applyTokenFailure(LoadGenerations generations, const QString &message,
                                       qint64 noticedSessionsGeneration, const CancellationToken &cancellation)
{
    if (!isCurrentLoad(generations))
        return;
    setCatalogLoadPhase(m_mainGames.isEmpty() ? DatasetLoadPhase::failed(message) : DatasetLoadPhase::loaded());
    setLibraryLoadPhase(m_libraryGames.isEmpty() ? DatasetLoadPhase::failed(message) : DatasetLoadPhase::loaded());
    // Reports the session state as unavailable only if this load was not cancelled and no sessions
    // request has begun since the number was noted, since such a request sets the phase itself.
    if (!cancellation.isCancelled() && m_activeSessionsRequestGeneration == noticedSessionsGeneration)
        setActiveSessionsLoadPhase(DatasetLoadPhase::failed(localizedString(QStringLiteral("session_status_unavailable"))));
    // The load counts as completed although it failed, because otherwise reloadLibrary would
    // refuse to run and the user could not try again that way. The check is repeated so that a
    // load begun during the setters is not marked as finished by this one.
    if (isCurrentLoad(generations))
        setHasCompletedInitialLoad(true);
}

// The result is dropped on purpose, since fetchVpcId itself stores and publishes the id. Token and
// base are taken by value because the caller does not wait and its own copies may be gone first.
QCoro::Task<> GamesViewModel::backgroundVpcIdLookup(QString token, QString base, LoadGenerations generations)
{
    QPointer<GamesViewModel> self(this);
    if (self)
        (void)co_await fetchVpcId(std::move(token), std::move(base), generations);
}

QCoro::Task<> GamesViewModel::activeSessionsStep(QString token, QString base, LoadGenerations generations)
{
    QPointer<GamesViewModel> self(this);
    const ActiveSessionsFetch fetch = co_await fetchActiveSessions(std::move(token), std::move(base));
    // Applying is a separate step from fetching because several callers can share one fetch while
    // each has its own generations to be judged by.
    if (self)
        applyActiveSessionsResult(fetch, generations, {});
}

// ---- Single-flight requests ----

QCoro::Task<std::optional<QString>> GamesViewModel::fetchVpcId(QString token, QString base,
                                                               LoadGenerations generations)
{
    QPointer<GamesViewModel> self(this);
    const ServiceRequestKey key{token, base};
    qint64 generation = 0;
    SharedTask<std::optional<QString>> task;
    // A lookup with the same token and base is joined: the caller takes over its generation and
    // waits for the same task, so no second request is sent.
    if (m_vpcIdRequest && m_vpcIdRequest->key == key) {
        generation = m_vpcIdRequest->generation;
        task = m_vpcIdRequest->task;
    } else {
        // A different token or base makes the running lookup useless, so it is cancelled before
        // its entry is replaced.
        if (m_vpcIdRequest)
            m_vpcIdRequest->cancellation.cancel();
        // Counts in unsigned arithmetic because overflow of a signed integer is undefined, while
        // the unsigned sum wraps.
        m_vpcIdRequestGeneration = qint64(quint64(m_vpcIdRequestGeneration) + 1);
        generation = m_vpcIdRequestGeneration;
        CancellationSource source;
        // The lambda is a coroutine and captures nothing. Its parameters are copied into the
        // coroutine's own frame, whereas captures would live in the lambda object, which can be
        // destroyed while the request is still waiting.
        const auto lookup = [](std::shared_ptr<MembershipClient> client, QString token, QString base,
                               CancellationToken cancellation) -> QCoro::Task<std::optional<QString>> {
            try {
                if (!client)
                    co_return std::nullopt;
                co_return co_await client->fetchServerId(token, base, cancellation);
            } catch (...) {
                // Errors and cancellation both become a missing id, so those who share the task do
                // not have to handle exceptions from it.
                co_return std::nullopt;
            }
        };
        task = SharedTask<std::optional<QString>>(lookup(m_services.membershipClient, token, base, source.token()));
        m_vpcIdRequest = VpcIdRequest{generation, key, task, source};
    }

    const std::optional<QString> result = co_await task;
    if (!self)
        co_return std::nullopt;
    // Only the entry of this very lookup is removed. Of several joined callers the first to resume
    // clears it, and an entry with another generation belongs to a newer lookup and must stay.
    if (m_vpcIdRequest && m_vpcIdRequest->generation == generation)
        m_vpcIdRequest.reset();
    if (!isCurrentLoad(generations) || m_vpcIdRequestGeneration != generation || !result)
        co_return std::nullopt;
    // An empty id is handed to the caller but neither saved nor published, so a useful id from
    // earlier is not overwritten.
    if (result->isEmpty())
        co_return result;
    if (m_services.persistence)
        m_services.persistence->saveScopedValue(*result, preferencekeys::vpcId, m_currentAccountScope);
    // Tested again after the save, so that an id is not published for a load that was replaced in
    // the meantime.
    if (!isCurrentLoad(generations) || m_vpcIdRequestGeneration != generation)
        co_return std::nullopt;
    setCurrentVpcId(result);
    co_return result;
}

// Returns the reply together with its request generation and the phase from before the request.
// applyActiveSessionsResult needs both: the first to spot an outdated reply, the second to undo
// the loading phase after a cancellation.
QCoro::Task<GamesViewModel::ActiveSessionsFetch> GamesViewModel::fetchActiveSessions(QString token, QString base)
{
    QPointer<GamesViewModel> self(this);
    const ServiceRequestKey key{token, base};
    // The account scope has to match as well as token and base, so one account never joins a
    // request begun for another.
    if (m_activeSessionsRequest && m_activeSessionsRequest->key == key
        && m_activeSessionsRequest->accountScope == m_currentAccountScope) {
        // Copied because the member can be reset or replaced while this caller waits.
        const ActiveSessionsRequest joined = *m_activeSessionsRequest;
        ActiveSessionsFetchResult result = co_await joined.task;
        co_return ActiveSessionsFetch{std::move(result), joined.generation, joined.previousLoadPhase};
    }

    // Finds the phase to return to, which must not be loading itself. If the phase was loaded when
    // request A began and B replaces A for the same account, B inherits loaded from A and not the
    // loading that A set. A loading phase without such a request falls back to idle.
    DatasetLoadPhase previous;
    if (m_activeSessionsRequest && m_activeSessionsRequest->accountScope == m_currentAccountScope)
        previous = m_activeSessionsRequest->previousLoadPhase;
    else if (m_activeSessionsLoadPhase.isLoading())
        previous = DatasetLoadPhase::idle();
    else
        previous = m_activeSessionsLoadPhase;
    if (m_activeSessionsRequest)
        m_activeSessionsRequest->cancellation.cancel();
    m_activeSessionsRequestGeneration = qint64(quint64(m_activeSessionsRequestGeneration) + 1);
    const qint64 generation = m_activeSessionsRequestGeneration;
    setActiveSessionsLoadPhase(DatasetLoadPhase::loading());

    CancellationSource source;
    const auto request = [](std::shared_ptr<ActiveSessionsClient> client, QString token, QString base,
                            CancellationToken cancellation) -> QCoro::Task<ActiveSessionsFetchResult> {
        using Kind = ActiveSessionsFetchResultKind;
        // Without a client nothing is asked, and that is reported as cancelled and not as a
        // failure, so the earlier phase comes back and no error is shown.
        if (cancellation.isCancelled() || !client)
            co_return ActiveSessionsFetchResult{Kind::cancelled, {}};
        try {
            QList<ActiveSessionInfo> sessions = co_await client->getActiveSessions(token, base, cancellation);
            // A reply that arrives after the cancellation is thrown away, even though the request
            // itself succeeded.
            if (cancellation.isCancelled())
                co_return ActiveSessionsFetchResult{Kind::cancelled, {}};
            co_return ActiveSessionsFetchResult{Kind::success, std::move(sessions)};
        } catch (const CancellationError &) {
            co_return ActiveSessionsFetchResult{Kind::cancelled, {}};
        } catch (...) {
            // Cancelling can surface as some other exception, such as a network error, so the
            // token decides which of the two it was.
            co_return ActiveSessionsFetchResult{cancellation.isCancelled() ? Kind::cancelled : Kind::failure, {}};
        }
    };
    SharedTask<ActiveSessionsFetchResult> task(request(m_services.cloudMatchClient, token, base, source.token()));
    // Registered before the wait, so that callers who arrive during it find the entry and join.
    m_activeSessionsRequest = ActiveSessionsRequest{generation, key, m_currentAccountScope, previous, task, source};
    ActiveSessionsFetchResult result = co_await task;
    // A newer request may have taken the entry over during the wait, so it is cleared only if the
    // generation is still this one's.
    if (self && m_activeSessionsRequest && m_activeSessionsRequest->generation == generation)
        m_activeSessionsRequest.reset();
    co_return ActiveSessionsFetch{std::move(result), generation, previous};
}

void GamesViewModel::applyActiveSessionsResult(const ActiveSessionsFetch &fetch, LoadGenerations generations,
                                               const CancellationToken &cancellation)
{
    // Once a newer request has started, the session list and phase belong to it. Callers who
    // joined one request share its generation, so they all pass this test.
    if (fetch.generation != m_activeSessionsRequestGeneration)
        return;
    bool restore = false;
    // A reply is shown only to a current load that was not cancelled. After a failure the session
    // list from before stays as it is and only the phase changes.
    if (isCurrentLoad(generations) && !cancellation.isCancelled()) {
        switch (fetch.result.kind) {
        case ActiveSessionsFetchResultKind::failure:
            setActiveSessionsLoadPhase(
                DatasetLoadPhase::failed(localizedString(QStringLiteral("session_status_unavailable"))));
            return;
        case ActiveSessionsFetchResultKind::success:
            setActiveSessions(filterRecentlyStopped(fetch.result.sessions));
            setActiveSessionsLoadPhase(DatasetLoadPhase::loaded());
            return;
        case ActiveSessionsFetchResultKind::cancelled:
            restore = true;
            break;
        }
    } else {
        // The load was replaced or cancelled but this is still the latest sessions request, so
        // nobody else would end its loading phase. After the caches were cleared the phase must
        // not be brought back, because it describes data that is gone.
        if (!m_persistenceEnabled || m_cacheGeneration != generations.cache)
            return;
        restore = true;
    }
    // Restores only while the phase is still loading; any other value was set by someone else in
    // the meantime and is kept.
    if (restore && m_activeSessionsLoadPhase.isLoading())
        setActiveSessionsLoadPhase(fetch.previousLoadPhase);
}

// ---- Catalog, library and membership ----

// A failure becomes its text, with the rejected token told apart from the other failures.
QCoro::Task<GamesViewModel::GamesFetchOutcome> GamesViewModel::outcomeOf(QCoro::Task<QList<GameInfo>> request)
{
    // Exceptions of the request end here, so the loads can test the outcome without a try block.
    // The flag in the last field is set only for the unauthorized kind, and it alone makes
    // renewingOnRejection ask for a new token.
    try {
        QList<GameInfo> games = co_await request;
        co_return GamesFetchOutcome{std::move(games), std::nullopt, false};
    } catch (const GamesError &error) {
        co_return GamesFetchOutcome{std::nullopt, error.text(), error.kind() == GamesError::Kind::unauthorized};
    } catch (...) {
        co_return GamesFetchOutcome{std::nullopt, errorDescription(std::current_exception()), false};
    }
}

QCoro::Task<GamesViewModel::GamesFetchOutcome> GamesViewModel::fetchCatalogOutcome(QString token, QString base,
                                                                                   std::optional<QString> vpcId)
{
    co_return co_await outcomeOf(m_services.gamesClient->fetchCatalog(token, base, vpcId));
}

QCoro::Task<GamesViewModel::GamesFetchOutcome> GamesViewModel::fetchLibraryOutcome(QString token, QString base,
                                                                                   std::optional<QString> vpcId)
{
    co_return co_await outcomeOf(m_services.gamesClient->fetchLibrary(token, base, vpcId));
}

// The view model went while the request waited for its renewal: nothing to show, nobody to show it.
QCoro::Task<GamesViewModel::GamesFetchOutcome> GamesViewModel::nothingFetched()
{
    co_return GamesFetchOutcome{};
}

// A token the service rejects is renewed once and the request made again with the new one, so a
// Try Again is never left to repeat a refused token. When the login service refuses the renewal
// too, the account manager ends the session and the app asks the user to sign in again.
QCoro::Task<GamesViewModel::GamesFetchOutcome>
GamesViewModel::renewingOnRejection(QPointer<GamesAccount> account, QString token,
                                    std::function<QCoro::Task<GamesFetchOutcome>(QString)> fetch)
{
    // Passes a copy of the token, because the original is needed afterwards for the renewal and
    // for the comparison with the new one.
    QCoro::Task<GamesFetchOutcome> first = fetch(token);
    GamesFetchOutcome outcome = co_await std::move(first);
    if (!outcome.isUnauthorized || !account)
        co_return outcome;
    QString renewed;
    try {
        QCoro::Task<QString> renewing = account->refreshAfterRejectedToken(token);
        renewed = co_await std::move(renewing);
    } catch (...) {
        // When the renewal fails, the caller gets the first outcome with the service's own
        // message, not the error of the renewal.
        co_return outcome;
    }
    // An empty or unchanged token would only be refused again, so the request is not repeated.
    if (renewed.isEmpty() || renewed == token)
        co_return outcome;
    // The second outcome is returned whatever it says, which limits a load to two requests and
    // rules out a loop of renewals.
    QCoro::Task<GamesFetchOutcome> again = fetch(renewed);
    co_return co_await std::move(again);
}

QCoro::Task<> GamesViewModel::loadCatalog(QPointer<GamesAccount> account, QString token, QString base, QString vpcId,
                                          QString localeCode, std::optional<QString> accountScope,
                                          std::uint64_t ownershipGeneration, LoadGenerations generations)
{
    QPointer<GamesViewModel> self(this);
    std::function<QCoro::Task<GamesFetchOutcome>(QString)> fetch = [self, base, vpcId](QString current) {
        return self ? self->fetchCatalogOutcome(std::move(current), base, vpcId) : nothingFetched();
    };
    // Named before it is awaited: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<GamesFetchOutcome> fetching = renewingOnRejection(account, token, std::move(fetch));
    const GamesFetchOutcome outcome = co_await std::move(fetching);
    if (!self || !isCurrentLoad(generations))
        co_return;

    // Cached games stay on screen and count as loaded, so the error text appears only when the
    // catalogue is empty.
    if (!outcome.games) {
        setCatalogLoadPhase(m_mainGames.isEmpty()
                                ? DatasetLoadPhase::failed(outcome.errorMessage.value_or(
                                      localizedString(QStringLiteral("failed_to_load_games"))))
                                : DatasetLoadPhase::loaded());
        // If the library arrived first, loadLibrary saw the catalogue still loading and left it
        // unmerged. The cached catalogue therefore takes in the current library here.
        if (!m_mainGames.isEmpty())
            setMainGames(mergeCatalog(m_mainGames, m_libraryGames));
        co_return;
    }

    // The reference stays valid across the waits below because outcome lives in the coroutine's
    // frame.
    const QList<GameInfo> &games = *outcome.games;
    // Prefers the library reply of this load if it has already come, and otherwise uses the one on
    // screen, which may be from the cache.
    setMainGames(mergeCatalog(games, m_latestNetworkLibraryGames.value_or(m_libraryGames)));
    setCatalogLoadPhase(DatasetLoadPhase::loaded());
    // Saves the list as fetched, without the library merged in, because its key names no account.
    // An empty reply is not saved and so does not replace an earlier cached catalogue.
    if (m_services.persistence && !games.isEmpty())
        co_await m_services.persistence->saveCatalogSnapshot(encodedGames(games), localeCode, vpcId,
                                                             ownershipGeneration);
    if (!self || !isCurrentLoad(generations))
        co_return;
    // Completes a library that came before the catalogue and could not be merged then. For
    // example, the library is published at first as received, the catalogue arrives, and the
    // merged library is published and saved here.
    if (m_latestNetworkLibraryGames) {
        QList<GameInfo> library = mergeLibrary(*m_latestNetworkLibraryGames, games);
        // If loadLibrary already did this merge, for instance during the save above, the lists are
        // equal and nothing is published or written a second time.
        if (library != m_libraryGames) {
            setLibraryGames(library);
            setMainGames(mergeCatalog(games, library));
            if (m_services.persistence)
                co_await m_services.persistence->saveLibrarySnapshot(encodedGames(library), accountScope,
                                                                     ownershipGeneration);
        }
    }
}

QCoro::Task<> GamesViewModel::loadLibrary(QPointer<GamesAccount> account, QString token, QString base, QString vpcId,
                                          std::optional<QString> accountScope, std::uint64_t ownershipGeneration,
                                          LoadGenerations generations)
{
    QPointer<GamesViewModel> self(this);
    std::function<QCoro::Task<GamesFetchOutcome>(QString)> fetch = [self, base, vpcId](QString current) {
        return self ? self->fetchLibraryOutcome(std::move(current), base, vpcId) : nothingFetched();
    };
    // Named before it is awaited: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<GamesFetchOutcome> fetching = renewingOnRejection(account, token, std::move(fetch));
    const GamesFetchOutcome outcome = co_await std::move(fetching);
    if (!self || !isCurrentLoad(generations))
        co_return;

    // With games on screen a failure becomes a warning beside them; the failed phase is kept for
    // an empty library.
    if (!outcome.games) {
        if (!m_libraryGames.isEmpty()) {
            setLibraryLoadPhase(DatasetLoadPhase::loaded());
            setLibraryWarning(outcome.errorMessage);
        } else {
            setLibraryLoadPhase(DatasetLoadPhase::failed(
                outcome.errorMessage.value_or(localizedString(QStringLiteral("library_failed_to_load")))));
        }
        co_return;
    }

    // Stored before anything else so that loadCatalog, if it finishes later, can merge from the
    // untouched reply.
    m_latestNetworkLibraryGames = *outcome.games;
    // The catalogue phase tells which load came first. Only a loaded catalogue is merged here; if
    // it is still loading, loadCatalog does the merge when it ends.
    const bool catalogLoaded = m_catalogLoadPhase == DatasetLoadPhase::loaded();
    QList<GameInfo> library = catalogLoaded ? mergeLibrary(*outcome.games, m_mainGames) : *outcome.games;
    setLibraryGames(library);
    if (catalogLoaded && !m_mainGames.isEmpty())
        setMainGames(mergeCatalog(m_mainGames, library));
    setLibraryLoadPhase(DatasetLoadPhase::loaded());
    // The library is saved under the scope the load started with, since it belongs to one account,
    // unlike the catalogue.
    if (m_services.persistence)
        co_await m_services.persistence->saveLibrarySnapshot(encodedGames(library), accountScope, ownershipGeneration);
}

QCoro::Task<> GamesViewModel::loadMembership(QPointer<GamesAccount> account, QString token, QString vpcId,
                                             LoadGenerations generations)
{
    QPointer<GamesViewModel> self(this);
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    // Without a session there is no user id to ask with, so the step ends quietly and the cached
    // membership stays.
    if (!session || !m_services.membershipClient)
        co_return;
    std::optional<SubscriptionInfo> membership;
    try {
        membership = co_await m_services.membershipClient->fetchSubscription(token, vpcId, session->user.userId);
    } catch (...) {
        // Membership failures are silent: the cached membership stays.
    }
    if (!membership || !self || !isCurrentLoad(generations))
        co_return;
    qCInfo(lcGames).noquote() << QStringLiteral("[MES] tier=%1 resolutions=%2")
                                     .arg(membership->membershipTier, sessionSummary(*membership));
    setSubscription(membership);
    // Follows the new membership here just as it does after the cached one is restored and after
    // refreshSubscription, so keep the two calls together and in this order.
    normalizeStreamSettings();
    if (m_services.persistence)
        m_services.persistence->saveScopedValue(membership->toJson(), preferencekeys::subscription,
                                                m_currentAccountScope);
}

// Unlike loadMembership, this reports problems to its caller: it throws when there is no session,
// when membership does not apply, when the request fails or when the account changes during a
// wait.
QCoro::Task<SubscriptionInfo> GamesViewModel::refreshSubscription(GamesAccount *accountPointer,
                                                                  CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    // A reset in progress must not fetch for an account whose data is being wiped.
    if (!m_persistenceEnabled)
        throw GFNInstallToPlayError(GFNInstallToPlayError::Kind::statusFailed);
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    if (!session)
        throw AuthError::noSession();
    // Only the service's own accounts have an install-to-play membership; others send nothing.
    if (session->provider.idpId != m_services.configuration.builtInIdpId || !m_services.membershipClient)
        throw GFNInstallToPlayError(GFNInstallToPlayError::Kind::unavailable);

    // Only the cache generation is noted, not the load generation, so an ordinary reload that
    // starts meanwhile does not make this refresh fail.
    const qint64 generation = m_cacheGeneration;
    const QString idpId = session->provider.idpId;
    const QString userId = session->user.userId;
    // Called after each wait and before the membership is published, so a reply for one user
    // cannot be shown to another. It captures by reference, which holds because the lambda lives
    // in the same coroutine frame as the variables.
    const auto ensureCurrent = [&] {
        if (cancellation.isCancelled() || !self || self->m_cacheGeneration != generation
            || !gamesdetail::isSameAccount(account, idpId, userId))
            throw CancellationError();
    };
    // A shared pointer of its own keeps the client alive during the waits, even if the view model
    // is destroyed.
    std::shared_ptr<MembershipClient> client = m_services.membershipClient;
    QCoro::Task<QString> tokenRequest = account->validServiceToken(cancellation);
    const QString token = co_await std::move(tokenRequest);
    ensureCurrent();

    QString vpcId;
    if (m_currentVpcId && !m_currentVpcId->isEmpty()) {
        vpcId = *m_currentVpcId;
    } else {
        // An empty id lets the membership request use its default data centre.
        QCoro::Task<std::optional<QString>> lookup =
            client->fetchServerId(token, sessionBaseURL(session), cancellation);
        // An id found here serves this one request and is neither published nor stored, unlike the
        // result of fetchVpcId.
        vpcId = (co_await std::move(lookup)).value_or(QString());
        ensureCurrent();
    }
    QCoro::Task<SubscriptionInfo> request = client->fetchSubscription(token, vpcId, userId, cancellation);
    SubscriptionInfo membership = co_await std::move(request);
    ensureCurrent();
    // Only the published value changes: the stored membership belongs to the load.
    setSubscription(membership);
    normalizeStreamSettings();
    co_return membership;
}

// ---- Library reload ----

QCoro::Task<> GamesViewModel::reloadLibrary(GamesAccount *accountPointer, CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    // Returns without a word if the library is already loading, the initial load is not complete
    // or another flow that changes ownership is busy. Callers cannot tell this from a finished
    // reload.
    if (m_libraryLoadPhase.isLoading() || !m_hasCompletedInitialLoad || isStoreFlowBusy() || m_isUpdatingGameOwnership
        || isRefreshRunActive())
        co_return;

    const LoadGenerations generations = beginLoad();
    // Noted before the request so that the save at the end carries the ownership generation under
    // which the reload began, even if it changes meanwhile.
    const std::uint64_t ownershipGeneration = m_ownershipCacheGeneration;
    // Needed only for a cancellation with an empty library: a reload started from a failed phase
    // then shows failed again, while a library that has games goes back to loaded.
    const DatasetLoadPhase replacedPhase = m_libraryLoadPhase;
    setLibraryLoadPhase(DatasetLoadPhase::loading());
    setLibraryWarning(std::nullopt);

    std::exception_ptr failure;
    try {
        cancellation.throwIfCancelled();
        if (!account)
            throw CancellationError();
        const QString token = co_await account->validServiceToken(cancellation);
        if (!self || !isCurrentLoad(generations))
            co_return;
        const QString base = sessionBaseURL(account ? account->session() : std::nullopt);
        QList<GameInfo> games = co_await m_services.gamesClient->fetchLibrary(token, base, m_currentVpcId, cancellation);
        if (!self)
            co_return;
        // Thrown into the handler below, so that a cancelled reload reaches the step that gives
        // the phase back. A plain return here would leave the library at loading.
        cancellation.throwIfCancelled();
        if (!isCurrentLoad(generations))
            co_return;
        setLibraryGames(games);
        if (!m_mainGames.isEmpty())
            setMainGames(mergeCatalog(m_mainGames, games));
        setLibraryLoadPhase(DatasetLoadPhase::loaded());
        if (m_services.persistence)
            co_await m_services.persistence->saveLibrarySnapshot(encodedGames(m_libraryGames), m_currentAccountScope,
                                                                 ownershipGeneration);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (isCancellation(failure)) {
        // A cancelled reload gives back the phase it replaced, or the library would spin (and its
        // refresh buttons stay disabled) until the next initial load. Only while the caches are
        // those the reload began with: after a clearing the phase belongs to whoever cleared.
        if (m_persistenceEnabled && m_cacheGeneration == generations.cache && m_libraryLoadPhase.isLoading())
            setLibraryLoadPhase(m_libraryGames.isEmpty() ? replacedPhase : DatasetLoadPhase::loaded());
        co_return;
    }
    // The error of a replaced reload is not shown, because phase and warning now belong to the
    // newer load.
    if (!isCurrentLoad(generations))
        co_return;
    const QString message = errorDescription(failure);
    if (!m_libraryGames.isEmpty()) {
        setLibraryLoadPhase(DatasetLoadPhase::loaded());
        setLibraryWarning(message);
    } else {
        setLibraryLoadPhase(DatasetLoadPhase::failed(message));
    }
}

// ---- Foreground refresh and active sessions ----

void GamesViewModel::refreshOnForeground(GamesAccount *account)
{
    // One foreground refresh runs at a time; another call while it runs is ignored and not queued.
    if (m_foregroundTask || !m_hasCompletedInitialLoad)
        return;
    // Decided at the moment of the call. If the library may not be reloaded, the refresh still
    // goes on to the active sessions.
    const bool libraryReloadAllowed =
        !m_libraryLoadPhase.isLoading() && !isStoreFlowBusy() && !m_isUpdatingGameOwnership && !isRefreshRunActive();
    ++m_foregroundGeneration;
    const std::uint64_t generation = m_foregroundGeneration;
    CancellationSource source;
    m_foregroundCancellation = source;
    // Started from the event loop, as a task of its own: the caller is a scene-phase handler.
    QPointer<GamesAccount> held(account);
    m_foregroundTask = SharedTask<void>(foregroundRefresh(held, generation, libraryReloadAllowed, source.token()));
    // The refresh can finish before the assignment above is made, and then its own reset came too
    // early. Without this step the finished task would stay in the member and the first test would
    // refuse every later refresh.
    if (m_foregroundTask->isDone() && m_foregroundGeneration == generation)
        m_foregroundTask.reset();
}

QCoro::Task<> GamesViewModel::foregroundRefresh(QPointer<GamesAccount> account, std::uint64_t generation,
                                                bool libraryReloadAllowed, CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    // The library comes first and the sessions wait for it, so the two do not overlap. Both steps
    // take the same token, and a cancellation during the first also prevents the second.
    if (libraryReloadAllowed)
        co_await reloadLibrary(account, cancellation);
    if (!self)
        co_return;
    if (!cancellation.isCancelled() && m_foregroundGeneration == generation)
        co_await refreshActiveSessions(account, cancellation);
    // After cancelForegroundRefresh or a newer refresh the generation differs, and the members are
    // no longer this run's to clear.
    if (self && m_foregroundGeneration == generation) {
        m_foregroundTask.reset();
        m_foregroundCancellation.reset();
    }
}

void GamesViewModel::cancelForegroundRefresh()
{
    // Raised before the cancellation, so a refresh that resumes because of it already finds itself
    // outdated and leaves the members alone.
    ++m_foregroundGeneration;
    if (m_foregroundCancellation)
        m_foregroundCancellation->cancel();
    m_foregroundCancellation.reset();
    m_foregroundTask.reset();
}

QCoro::Task<> GamesViewModel::refreshActiveSessions(GamesAccount *accountPointer, CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    // Reads the present generations without calling beginLoad, so this refresh does not make a
    // running load outdated, while a load that begins later does outdate this one.
    const LoadGenerations generations{m_cacheGeneration, m_loadGeneration};
    const qint64 noticedRequestGeneration = m_activeSessionsRequestGeneration;

    QString token;
    std::exception_ptr failure;
    try {
        if (!account)
            throw CancellationError();
        token = co_await account->validServiceToken(cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // No sessions request was started yet and the phase was not touched, so a cancellation
        // here has nothing to undo.
        if (isCancellation(failure))
            co_return;
        // The failure is shown only if no sessions request has started since the number was noted;
        // otherwise that request decides the phase.
        if (!cancellation.isCancelled() && isCurrentLoad(generations)
            && m_activeSessionsRequestGeneration == noticedRequestGeneration)
            setActiveSessionsLoadPhase(
                DatasetLoadPhase::failed(localizedString(QStringLiteral("session_status_unavailable"))));
        co_return;
    }
    // Checked before the fetch, because fetchActiveSessions cancels a running request with another
    // key and sets the phase to loading, which an outdated refresh must not do.
    if (cancellation.isCancelled() || !isCurrentLoad(generations))
        co_return;
    const QString base = sessionBaseURL(account ? account->session() : std::nullopt);
    const ActiveSessionsFetch fetch = co_await fetchActiveSessions(token, base);
    if (self)
        applyActiveSessionsResult(fetch, generations, cancellation);
}

} // namespace veltrana
