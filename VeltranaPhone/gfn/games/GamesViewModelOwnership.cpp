/*
 * Changes the ownership mark of a game variant, or only rereads it, and carries the result into
 * the library, the catalog and the saved caches. A request first passes canUpdateOwnership, then
 * begins a new load, raises the updating flag and runs its work wrapped in lowerFlagAfter.
 * setVariantOwnership sends the change before anything is read back, while refreshGameOwnership
 * goes straight to applyOwnershipStatus, where both paths meet. Because the account, the load or
 * the view model can change during a wait, the work compares them with what it captured at the
 * start and throws CancellationError on a mismatch.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"

#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/storage/AccountScope.h"

#include <algorithm>

namespace veltrana {

namespace {

GamesError ownershipError()
{
    return GamesError::fetchFailed(localizedString(QStringLiteral("ownership_update_failed")));
}

// An exception_ptr can't be inspected directly, so it is rethrown and sorted by type. The pointer
// must not be null; the caller passes one only after catching something.
bool isUnauthorized(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GamesError &games) {
        return games.kind() == GamesError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

// The result points into the variants of the given game, so it lasts only as long as that game and
// its list stay unchanged. Null means the id is not there.
const GameVariant *findVariant(const GameInfo &game, const QString &variantId)
{
    const auto found = std::find_if(game.variants.begin(), game.variants.end(),
                                    [&variantId](const GameVariant &v) { return v.id == variantId; });
    return found == game.variants.end() ? nullptr : &*found;
}

// Awaits the update and lowers the view model's ownership flag on every exit.
QCoro::Task<GameInfo> lowerFlagAfter(QPointer<GamesViewModel> model, QCoro::Task<GameInfo> update)
{
    // The failure is held back instead of propagating at once, so that the flag is lowered before
    // the caller sees either the result or the exception.
    std::exception_ptr failure;
    GameInfo refreshed;
    try {
        refreshed = co_await std::move(update);
    } catch (...) {
        failure = std::current_exception();
    }
    // The view model can be destroyed while the update is awaited; the QPointer is then null and
    // there is no flag left to lower.
    if (model)
        model->setUpdatingGameOwnership(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return refreshed;
}

} // namespace

// The library must be loaded, because an update edits that list and saves it whole. The catalog
// need only not be loading at the moment: a failed or idle catalog does not block an update.
bool GamesViewModel::canUpdateOwnership() const
{
    return m_persistenceEnabled && m_hasCompletedInitialLoad && m_libraryLoadPhase == DatasetLoadPhase::loaded()
           && !m_catalogLoadPhase.isLoading() && !m_isUpdatingGameOwnership && !isStoreFlowBusy()
           && !isRefreshRunActive();
}

QCoro::Task<GameInfo> GamesViewModel::setVariantOwnership(GameInfo game, QString variantId, bool owned,
                                                          GamesAccount *accountPointer, CancellationToken cancellation)
{
    // Taken before the first wait, since this object may be gone when the coroutine resumes.
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    // Points into the parameter, so it may be used only until game is moved into
    // changeVariantOwnership below.
    const GameVariant *target = findVariant(game, variantId);
    // Only a mark made by hand can be taken back; store ownership is the store's.
    const bool removable = target && target->isOwned && target->libraryStatus
                           && target->libraryStatus->toUpper() == QLatin1String("MANUAL");
    // Marking needs only a variant that exists; unmarking also needs a removable one. With owned
    // false, a library status of "manual" passes because the comparison is made in upper case,
    // while a missing status is refused.
    if (!canUpdateOwnership() || !target || (!owned && !removable))
        throw ownershipError();
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    if (!session)
        throw AuthError::noSession();
    // Accounts from another identity provider than the configured built-in one are refused before
    // any state changes.
    if (session->provider.idpId != m_services.configuration.builtInIdpId)
        throw ownershipError();

    cancelForegroundRefresh();
    // The generations returned here are what changeVariantOwnership later compares, so any load
    // begun after this point cancels the update.
    const LoadGenerations generations = beginLoad();
    const QString idpId = session->provider.idpId;
    const QString userId = session->user.userId;
    // Must come before the next call: a QCoro task starts running when it is called, not when it
    // is awaited. The work below does not ask canUpdateOwnership again, which would refuse while
    // this flag is up.
    setUpdatingGameOwnership(true);
    QCoro::Task<GameInfo> update =
        changeVariantOwnership(std::move(game), std::move(variantId), owned, account, idpId, userId, generations,
                               std::move(cancellation));
    QCoro::Task<GameInfo> guarded = lowerFlagAfter(self, std::move(update));
    co_return co_await std::move(guarded);
}

QCoro::Task<GameInfo> GamesViewModel::changeVariantOwnership(GameInfo game, QString variantId, bool owned,
                                                             QPointer<GamesAccount> account, QString idpId,
                                                             QString userId, LoadGenerations generations,
                                                             CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    // Capturing by reference holds across the waits because the parameters and self live in the
    // coroutine frame. The null test on self has to precede the generation check, which calls into
    // it.
    const auto ensureCurrent = [&] {
        if (cancellation.isCancelled() || !self || !self->isCurrentLoad(generations)
            || !gamesdetail::isSameAccount(account, idpId, userId))
            throw CancellationError();
    };
    if (!account)
        throw CancellationError();
    QCoro::Task<QString> tokenRequest = account->validServiceToken(cancellation);
    QString token = co_await std::move(tokenRequest);
    ensureCurrent();
    // An own reference keeps the client alive through the awaits, even if the view model goes away
    // meanwhile.
    std::shared_ptr<GamesCatalogClient> client = m_services.gamesClient;
    std::optional<QString> changedApp;
    std::exception_ptr firstFailure;
    try {
        QCoro::Task<QString> mutation = client->setVariantOwned(token, variantId, owned, cancellation);
        changedApp = co_await std::move(mutation);
    } catch (...) {
        // A co_await is not allowed inside a catch handler, so the failure is stored and the token
        // renewal happens after the block.
        firstFailure = std::current_exception();
    }
    if (firstFailure) {
        if (!isUnauthorized(firstFailure))
            std::rethrow_exception(firstFailure);
        // Only an unauthorized answer gets here, and it gets one more try with a renewed token. If
        // the renewal or the second attempt fails, that exception goes to the caller.
        QCoro::Task<QString> renewal = account->refreshAfterRejectedToken(token, cancellation);
        token = co_await std::move(renewal);
        ensureCurrent();
        QCoro::Task<QString> retry = client->setVariantOwned(token, variantId, owned, cancellation);
        changedApp = co_await std::move(retry);
    }
    ensureCurrent();
    // Always holds a value here, since a path without one has already thrown. The service must
    // name the same game that was asked about.
    if (*changedApp != game.id)
        throw ownershipError();
    QCoro::Task<GameInfo> apply = applyOwnershipStatus(game, account, cancellation);
    GameInfo refreshed = co_await std::move(apply);
    // The reread state must agree with the request. If owned was true and the variant comes back
    // not owned, this throws, although the state just read has already been saved and published.
    const GameVariant *confirmed = findVariant(refreshed, variantId);
    if (!confirmed || confirmed->isOwned != owned)
        throw ownershipError();
    co_return refreshed;
}

QCoro::Task<GameInfo> GamesViewModel::refreshGameOwnership(GameInfo game, GamesAccount *account,
                                                           CancellationToken cancellation)
{
    if (!canUpdateOwnership())
        throw ownershipError();
    QPointer<GamesViewModel> self(this);
    cancelForegroundRefresh();
    // The returned generations are not needed, as applyOwnershipStatus reads the current ones
    // itself when it starts.
    beginLoad();
    setUpdatingGameOwnership(true);
    QCoro::Task<GameInfo> apply = applyOwnershipStatus(std::move(game), account, std::move(cancellation));
    QCoro::Task<GameInfo> guarded = lowerFlagAfter(self, std::move(apply));
    co_return co_await std::move(guarded);
}

QCoro::Task<GameInfo> GamesViewModel::applyOwnershipStatus(GameInfo game, GamesAccount *accountPointer,
                                                           CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    if (!session)
        throw AuthError::noSession();
    if (session->provider.idpId != m_services.configuration.builtInIdpId)
        throw ownershipError();
    const LoadGenerations generations{m_cacheGeneration, m_loadGeneration};
    // Read before the first wait, so that a reset during the fetch makes this number outdated by
    // the time it reaches the save.
    const std::uint64_t ownershipGeneration = m_ownershipCacheGeneration;
    const QString idpId = session->provider.idpId;
    const QString userId = session->user.userId;
    const QString scope = accountScopeIdentifier(idpId, userId);
    const auto ensureCurrent = [&] {
        if (cancellation.isCancelled() || !self || !self->isCurrentLoad(generations)
            || !gamesdetail::isSameAccount(account, idpId, userId))
            throw CancellationError();
    };

    // Gives nothing when persistence is off or the service returned no data for the game; both end
    // as an ownership error.
    QCoro::Task<std::optional<GameInfo>> status = fetchVariantStatus(game, account, cancellation);
    const std::optional<GameInfo> fresh = co_await std::move(status);
    if (!fresh)
        throw ownershipError();
    ensureCurrent();
    const GameInfo &refreshed = *fresh;

    // Edited as a copy, so a failed save or a cancellation leaves the displayed library as it was.
    QList<GameInfo> library = m_libraryGames;
    const auto entry = std::find_if(library.begin(), library.end(),
                                    [&refreshed](const GameInfo &g) { return g.id == refreshed.id; });
    // A listed game is replaced if it is still in the library and removed if not; an unlisted one
    // is added only if it is in the library now.
    if (entry != library.end()) {
        if (refreshed.isInLibrary)
            *entry = refreshed;
        else
            library.erase(entry);
    } else if (refreshed.isInLibrary) {
        library.append(refreshed);
    }

    // The store refuses the write when its ownership generation moved on (a reset of its GFN
    // data) or the scope is unusable, before any file is touched.
    std::shared_ptr<GamesPersistence> store = m_services.persistence;
    if (store) {
        QCoro::Task<> write = store->saveOwnershipCaches(gamesdetail::encodedGames(library), std::nullopt, scope,
                                                         localeCode(), m_currentVpcId, ownershipGeneration);
        co_await std::move(write);
    }
    // Saving was another wait, so the account and load are checked again before the members
    // change.
    ensureCurrent();

    setLibraryGames(library);
    QList<GameInfo> catalog = m_mainGames;
    const auto listed = std::find_if(catalog.begin(), catalog.end(),
                                     [&refreshed](const GameInfo &g) { return g.id == refreshed.id; });
    // The catalog entry is only replaced in place; a game that is not listed there is not added,
    // whatever its ownership.
    if (listed != catalog.end()) {
        *listed = refreshed;
        setMainGames(catalog);
    }
    setLibraryLoadPhase(DatasetLoadPhase::loaded());
    setLibraryWarning(std::nullopt);
    co_return refreshed;
}

} // namespace veltrana
