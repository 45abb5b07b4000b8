/*
 * Carries out library work that begins with a store account: linking, unlinking, resyncing a store
 * and retrying failed syncs. These paths lead to startLibraryRefresh, which gives the refresh
 * coordinator a token resolver, a user check and an importer, all bound to the user signed in at
 * that moment. The importer goes through runImporter to importRefreshedLibrary, which fetches
 * library and catalog, merges them, saves the result and then publishes it. The view model, the
 * account object or the signed-in user can change during an await, so both objects are held by
 * QPointer and the captured ids and cache generation are compared again afterwards.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"

#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/PersistenceError.h"

#include <QJsonArray>

namespace veltrana {

using gamesdetail::encodedGames;
using gamesdetail::errorDescription;
using gamesdetail::isCancellation;
using gamesdetail::isSameAccount;

namespace {

// Used by importRefreshedLibrary when the view model has no VPC id or an empty one.
const QString fallbackVpcId = QStringLiteral("GFN-PC");

// The run's functions call these free coroutines so that no coroutine lives in a lambda's
// closure, which the coordinator may drop while a call is still running.
// Work begun for one user must never receive another user's token: once a different account
// is signed in, the request is cancelled rather than answered.
QCoro::Task<QString> resolveToken(QPointer<GamesAccount> account, QString idpId, QString userId,
                                  std::optional<QString> rejected)
{
    // The QPointer is null once the account object has been destroyed, and there is then nothing
    // to ask for a token.
    if (!account)
        throw AuthError::noSession();
    // With no session at all this check passes and the token call runs. The check after that call
    // still cancels unless the expected user is signed in by then.
    if (account->session() && !isSameAccount(account, idpId, userId))
        throw CancellationError();
    QString token;
    // A rejected token forces a renewal, while none asks for the token that is currently valid.
    if (rejected) {
        QCoro::Task<QString> refresh = account->refreshAfterRejectedToken(*rejected);
        token = co_await std::move(refresh);
    } else {
        QCoro::Task<QString> valid = account->validServiceToken();
        token = co_await std::move(valid);
    }
    // The account may have changed while the token was being renewed.
    if (!isSameAccount(account, idpId, userId))
        throw CancellationError();
    co_return token;
}

games::UserCheck userCheck(GamesAccount *account, QString idpId, QString userId)
{
    // The ids are captured by value, so the check compares against the user at creation time
    // however often or late it is called.
    return [account = QPointer<GamesAccount>(account), idpId, userId] { return isSameAccount(account, idpId, userId); };
}



std::set<QString> idsOf(const QList<GameInfo> &games)
{
    // A set drops duplicate ids and lets importRefreshedLibrary compare the library before and
    // after.
    std::set<QString> ids;
    for (const GameInfo &game : games)
        ids.insert(game.id);
    return ids;
}

} // namespace

bool GamesViewModel::libraryActionsAllowed() const
{
    // The gate for user actions on stores. startLibraryRefresh tests its own conditions, because
    // it also runs from completions that arrive long after this gate was passed.
    return canRefreshLibrary() && !isRefreshRunActive();
}

void GamesViewModel::setUpdatingGameOwnership(bool updating)
{
    // Comes before the equality test below, so a repeated call with true still cancels a
    // foreground refresh begun in between.
    if (updating)
        cancelForegroundRefresh();
    if (m_isUpdatingGameOwnership == updating)
        return;
    m_isUpdatingGameOwnership = updating;
    emit isUpdatingGameOwnershipChanged();
    // The ownership flag is one of the things that block a library refresh, so the refresh gate is
    // announced anew after the flag has its new value.
    noteCanRefreshLibrary();
}

std::optional<games::LibraryAccountContext> GamesViewModel::makeLibraryAccountContext(GamesAccount *account) const
{
    // A null account and a signed-out one both end up as no session, and the caller then gets no
    // context.
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    if (!session)
        return std::nullopt;
    // The resolver can outlive the account object, so it keeps a QPointer and not the raw pointer.
    QPointer<GamesAccount> held(account);
    return games::LibraryAccountContext{
        session->user.userId,
        [held, idpId = session->provider.idpId, userId = session->user.userId](std::optional<QString> rejected) {
            return resolveToken(held, idpId, userId, std::move(rejected));
        },
        userCheck(account, session->provider.idpId, session->user.userId),
    };
}

void GamesViewModel::connectStore(games::StoreAccount store, GamesAccount *account)
{
    if (!libraryActionsAllowed() || !m_services.storeConnections)
        return;
    std::optional<games::LibraryAccountContext> context = makeLibraryAccountContext(account);
    if (!context)
        return;
    // Copied before the context is moved into the call below. The completion needs the same check
    // later, when the context is no longer here.
    const games::UserCheck stillCurrent = context->userIsCurrent;
    m_services.storeConnections->connect(
        std::move(store), std::move(*context),
        [self = QPointer<GamesViewModel>(this), held = QPointer<GamesAccount>(account),
         stillCurrent](const games::StoreAccount &linked) {
            // The completion runs only once the service has confirmed the link. By then the view
            // model or the account may be gone, or another user signed in, and no refresh must
            // start for them.
            if (!self || !held || !stillCurrent())
                return;
            // A store that cannot sync leaves the set empty, which makes the run discover and
            // import without syncing a store. Passing no set at all would sync every linked store.
            games::StoreCodes codes;
            if (linked.supportsSync)
                codes.insert(linked.code);
            self->startLibraryRefresh(held, std::nullopt, codes);
        });
}

void GamesViewModel::disconnectStore(games::StoreAccount store, GamesAccount *account)
{
    if (!libraryActionsAllowed() || !m_services.storeConnections)
        return;
    std::optional<games::LibraryAccountContext> context = makeLibraryAccountContext(account);
    if (!context)
        return;
    // Taken before the context is moved away, as in connectStore.
    const games::UserCheck stillCurrent = context->userIsCurrent;
    m_services.storeConnections->disconnect(
        std::move(store), std::move(*context),
        [self = QPointer<GamesViewModel>(this), held = QPointer<GamesAccount>(account),
         stillCurrent](const games::StoreAccount &) {
            // The run imports the library without the unlinked store's games.
            if (self && held && stillCurrent())
                self->startLibraryRefresh(held, std::nullopt, games::StoreCodes());
        });
}

void GamesViewModel::resyncStore(const QString &storeCode, GamesAccount *account)
{
    if (!libraryActionsAllowed() || !m_services.storeConnections)
        return;
    const QList<games::StoreAccount> stores = m_services.storeConnections->stores();
    // The code alone is not enough: the store must be linked, able to sync and not waiting to be
    // relinked. An unknown code matches nothing, and the call then does nothing.
    const bool syncable = std::any_of(stores.begin(), stores.end(), [&storeCode](const games::StoreAccount &store) {
        return store.code == storeCode && store.isConnected && store.supportsSync && !store.requiresReconnect;
    });
    if (syncable)
        startLibraryRefresh(account, std::nullopt, games::StoreCodes{storeCode});
}

void GamesViewModel::retryFailedProviderSyncs(GamesAccount *account)
{
    if (!m_services.libraryRefreshCoordinator)
        return;
    // Failed stores come first. If there are none but the import step failed, an empty retry set
    // is passed: it is present, so the coordinator makes a retry run, but it names no store to
    // sync again. If neither failed, nothing starts.
    const games::StoreCodes failed = m_services.libraryRefreshCoordinator->failedProviderCodes();
    if (!failed.empty())
        startLibraryRefresh(account, failed, std::nullopt);
    else if (m_services.libraryRefreshCoordinator->finalStepFailed())
        startLibraryRefresh(account, games::StoreCodes(), std::nullopt);
}

void GamesViewModel::startLibraryRefresh(GamesAccount *account, std::optional<games::StoreCodes> retryProviderCodes,
                                         std::optional<games::StoreCodes> providerCodes)
{
    // The session is copied once, so the user id and provider id below belong to the same sign-in.
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    if (!session || !m_services.libraryRefreshCoordinator)
        return;
    const QString userId = session->user.userId;
    const QString idpId = session->provider.idpId;
    // A refresh is dropped, not queued, while the first load is unfinished or another load, store
    // flow, ownership update or run is in progress.
    if (!m_hasCompletedInitialLoad || m_libraryLoadPhase.isLoading() || m_catalogLoadPhase.isLoading()
        || isStoreFlowBusy() || m_isUpdatingGameOwnership || isRefreshRunActive())
        return;

    // Every load running now becomes stale and drops its results.
    beginLoad();
    // The scope is derived from the same ids as the checks below and travels with the importer, so
    // the caches are saved under the user who started the run.
    const QString scope = accountScopeIdentifier(idpId, userId);
    setCurrentAccountScope(scope);

    QPointer<GamesAccount> held(account);
    QPointer<GamesViewModel> self(this);
    // The coordinator takes the stores to sync first and the stores to retry second, the reverse
    // of this method's parameters. Both have the same type, so swapping them would still compile.
    m_services.libraryRefreshCoordinator->startRefresh(
        userId, std::move(providerCodes), std::move(retryProviderCodes),
        [held, idpId, userId](std::optional<QString> rejected) {
            return resolveToken(held, idpId, userId, std::move(rejected));
        },
        userCheck(account, idpId, userId),
        [self, held, idpId, userId, scope] { return runImporter(self, held, idpId, userId, scope); });
}

QCoro::Task<games::LibraryImportResult> GamesViewModel::runImporter(QPointer<GamesViewModel> model,
                                                                    QPointer<GamesAccount> account, QString idpId,
                                                                    QString userId, QString accountScope)
{
    // The coordinator may call the importer long after the run began, so both objects are tested
    // before either is used.
    if (!model || !account)
        throw CancellationError();
    // When an override is set, it replaces the whole import, including the fetch, the save and the
    // publishing.
    if (model->m_services.libraryRefreshImporterOverride)
        co_return co_await model->m_services.libraryRefreshImporterOverride();
    co_return co_await model->importRefreshedLibrary(account, idpId, userId, accountScope);
}

QCoro::Task<std::pair<QList<GameInfo>, GamesViewModel::GamesFetchOutcome>>
GamesViewModel::fetchLibraryAndCatalog(QString token, QString base, QString vpcId)
{
    // Lives in this coroutine's frame, which stays alive until the catalog request has been
    // awaited on both paths below.
    CancellationSource catalogCancellation;
    // Both requests are under way before the first is awaited.
    QCoro::Task<QList<GameInfo>> library = m_services.gamesClient->fetchLibrary(token, base, vpcId);
    QCoro::Task<GamesFetchOutcome> catalog =
        outcomeOf(m_services.gamesClient->fetchCatalog(token, base, vpcId, catalogCancellation.token()));
    QList<GameInfo> games;
    // The failure is kept and handled after the catch block because C++ does not allow co_await
    // inside a handler.
    std::exception_ptr libraryFailure;
    try {
        games = co_await library;
    } catch (...) {
        libraryFailure = std::current_exception();
    }
    if (libraryFailure) {
        // The library is required, so its failure makes the catalog useless. The catalog is
        // cancelled and still awaited, so that its request has ended before the failure goes on to
        // the caller.
        catalogCancellation.cancel();
        (void)co_await catalog;
        std::rethrow_exception(libraryFailure);
    }
    // A catalog failure arrives as part of the outcome and does not throw away the library that
    // was fetched.
    GamesFetchOutcome outcome = co_await catalog;
    co_return std::pair{std::move(games), std::move(outcome)};
}

QCoro::Task<games::LibraryImportResult> GamesViewModel::importRefreshedLibrary(GamesAccount *accountPointer,
                                                                               QString idpId, QString userId,
                                                                               QString accountScope)
{
    // Reaching a member after an await is only valid while this view model exists, which self
    // tells.
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    if (!isSameAccount(account, idpId, userId))
        throw CancellationError();

    // These values describe the state before the first await. They serve to notice that the caches
    // started over, to restore the library after a failure and to work out which games came or
    // went.
    const qint64 cacheGeneration = m_cacheGeneration;
    const std::uint64_t ownershipGeneration = m_ownershipCacheGeneration;
    const QList<GameInfo> snapshot = m_libraryGames;
    const std::set<QString> previousIds = idsOf(snapshot);
    const DatasetLoadPhase replacedPhase = m_libraryLoadPhase;
    const QString vpcId = m_currentVpcId && !m_currentVpcId->isEmpty() ? *m_currentVpcId : fallbackVpcId;
    const QString locale = localeCode();
    setLibraryLoadPhase(DatasetLoadPhase::loading());
    setLibraryWarning(std::nullopt);

    // The test of self must stay first, since the members after it belong to an object that may
    // have been destroyed. The references point into this coroutine's frame and stay valid across
    // its awaits.
    const auto isCurrent = [&] {
        return self && m_persistenceEnabled && m_cacheGeneration == cacheGeneration
               && isSameAccount(account, idpId, userId);
    };

    std::exception_ptr failure;
    try {
        QString token = co_await account->validServiceToken();
        bool retried = false;
        QList<GameInfo> library;
        GamesFetchOutcome catalog;
        for (;;) {
            if (!isCurrent())
                throw CancellationError();
            // Read anew on each pass, after the check above has shown that the account still has a
            // session.
            const QString base = sessionBaseURL(account->session());
            bool rejected = false;
            try {
                auto fetched = co_await fetchLibraryAndCatalog(token, base, vpcId);
                library = std::move(fetched.first);
                catalog = std::move(fetched.second);
                rejected = catalog.isUnauthorized;
            } catch (const GamesError &error) {
                // An unauthorized library on the first pass leads to a renewal. Any other error,
                // or a second rejection, leaves the loop for the outer handler.
                if (error.kind() != GamesError::Kind::unauthorized || retried)
                    throw;
                rejected = true;
            }
            // One renewal per import: a rejected library fails the second time, a rejected
            // catalog is then taken as a failed catalog.
            if (!rejected || retried)
                break;
            if (!self || !account)
                throw CancellationError();
            // The next pass fetches both library and catalog again with the new token, even if
            // only the catalog was rejected.
            token = co_await account->refreshAfterRejectedToken(token);
            retried = true;
        }
        if (!isCurrent())
            throw CancellationError();

        // Without a catalog the library is used just as it was fetched.
        const QList<GameInfo> merged = catalog.games ? mergeLibrary(library, *catalog.games) : library;
        // Stays empty when the catalog failed or came back without games, so the save is handed no
        // catalog in either case.
        std::optional<QJsonArray> catalogToStore;
        if (catalog.games && !catalog.games->isEmpty())
            catalogToStore = encodedGames(*catalog.games);
        if (!m_services.persistence)
            throw PersistenceError(PersistenceError::Kind::cacheUnavailable);
        // Saving comes before publishing: if it throws, the handler below puts the old library
        // back and the new one has not been shown. The generation passed is the one from the start
        // of the import, not the current one.
        co_await m_services.persistence->saveOwnershipCaches(encodedGames(merged), catalogToStore, accountScope,
                                                             locale, vpcId, ownershipGeneration);
        if (!isCurrent())
            throw CancellationError();

        if (catalog.games) {
            setMainGames(mergeCatalog(*catalog.games, merged));
            setCatalogLoadPhase(DatasetLoadPhase::loaded());
        } else if (!m_mainGames.isEmpty()) {
            // With no new catalog, the games already shown are merged with the new library so that
            // their ownership does not lag behind it.
            setMainGames(mergeCatalog(m_mainGames, merged));
        }
        setLibraryGames(merged);
        setLibraryLoadPhase(DatasetLoadPhase::loaded());
        setLibraryWarning(catalog.games ? std::nullopt : catalog.errorMessage);

        // If the library held games A and B and now holds B and C, C is reported as added and A as
        // removed. The final count is the length of the merged list.
        games::LibraryImportResult result;
        result.finalGameCount = merged.size();
        const std::set<QString> mergedIds = idsOf(merged);
        for (const QString &id : mergedIds) {
            if (!previousIds.contains(id))
                result.addedGameIDs.insert(id);
        }
        for (const QString &id : previousIds) {
            if (!mergedIds.contains(id))
                result.removedGameIDs.insert(id);
        }
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }

    // The user and caches are still the ones this import began with, so the failure may be shown
    // and the earlier library restored.
    if (isCurrent()) {
        setLibraryGames(snapshot);
        const QString message = errorDescription(failure);
        // Earlier games remain usable, so the failure becomes a warning beside them. With none to
        // show, the whole library goes to the failed phase and the text moves there.
        if (!snapshot.isEmpty()) {
            setLibraryLoadPhase(DatasetLoadPhase::loaded());
            setLibraryWarning(message);
        } else {
            setLibraryLoadPhase(DatasetLoadPhase::failed(message));
            setLibraryWarning(std::nullopt);
        }
    } else if (self && m_persistenceEnabled && m_cacheGeneration == cacheGeneration
               && m_libraryLoadPhase.isLoading()) {
        // An import that went stale while the caches still stand (the account changed) gives
        // back the phase it replaced instead of leaving the library spinning.
        setLibraryLoadPhase(m_libraryGames.isEmpty() ? replacedPhase : DatasetLoadPhase::loaded());
    }
    // Passed on after the phase is settled, so the coordinator learns that its import step failed.
    std::rethrow_exception(failure);
}

} // namespace veltrana
