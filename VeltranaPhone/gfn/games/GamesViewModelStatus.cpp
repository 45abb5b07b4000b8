/*
 * Asks the service about one game on behalf of the signed-in account, either for its ownership and
 * play status or for its availability. beginQuery captures the account, session and cache
 * generation, queryToken obtains a token, and the client call follows. ensureCurrent runs after
 * each of these waits, so an outdated answer is dropped by throwing CancellationError. With
 * persistence disabled, both fetches return an empty result without contacting the service.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"

#include "VeltranaPhone/gfn/auth/AuthError.h"

#include <algorithm>

namespace veltrana {

namespace {

// What a status query captured when it began; after every wait the same account and cache
// generation must still stand, or the answer could belong to someone else.
struct StatusQuery
{
    QPointer<GamesViewModel> model;
    QPointer<GamesAccount> account;
    // Only the cache generation is compared, not the load generation, so a newly begun load does
    // not by itself cancel a query.
    qint64 cacheGeneration = 0;
    AuthSession session;
    CancellationToken cancellation;

    void ensureCurrent() const
    {
        // The null test on the model comes first because the comparison after it calls into the
        // model.
        if (cancellation.isCancelled() || !model || model->cacheGeneration() != cacheGeneration
            || !gamesdetail::isSameAccount(account, session.provider.idpId, session.user.userId))
            throw CancellationError();
    }
};

// The model must not be null. A missing account and an account without a session both end as
// noSession, so a returned query had a live account when it was made.
StatusQuery beginQuery(GamesViewModel *model, GamesAccount *accountPointer, CancellationToken cancellation)
{
    QPointer<GamesAccount> account(accountPointer);
    const std::optional<AuthSession> session = account ? account->session() : std::nullopt;
    if (!session)
        throw AuthError::noSession();
    return StatusQuery{model, account, model->cacheGeneration(), *session, std::move(cancellation)};
}

// Holds the query by reference across a wait. Both callers keep it in their own coroutine frame
// and await this task there, so it outlives the call.
QCoro::Task<QString> queryToken(const StatusQuery &query)
{
    // The account can be used without a test, as the callers await nothing between beginQuery and
    // this call.
    QCoro::Task<QString> request = query.account->validServiceToken(query.cancellation);
    QString token = co_await std::move(request);
    query.ensureCurrent();
    co_return token;
}

} // namespace

// The service decides which variants exist and in what order; the held game supplies the
// description of those it already knows. With A, B held and B, C fresh, the result is B, C: B
// keeps its held details with fresh status, C is taken whole and A is dropped.
GameInfo GamesViewModel::mergingVariantStatus(const GameInfo &held, const GameInfo &fresh)
{
    // What describes the game stays the caller's; what the account did with it is the service's.
    GameInfo merged = held;
    merged.isInLibrary = fresh.isInLibrary;
    merged.playType = fresh.playType;
    merged.playabilityState = fresh.playabilityState;
    merged.minimumMembershipTierLabel = fresh.minimumMembershipTierLabel;
    merged.variants.clear();
    for (const GameVariant &freshVariant : fresh.variants) {
        const auto namesake = std::find_if(held.variants.begin(), held.variants.end(),
                                           [&freshVariant](const GameVariant &v) { return v.id == freshVariant.id; });
        if (namesake == held.variants.end()) {
            merged.variants.append(freshVariant);
            continue;
        }
        GameVariant variant = *namesake;
        // Only the fields assigned here come from the service; any other field keeps the value of
        // the held variant.
        variant.isOwned = freshVariant.isOwned;
        variant.availability = freshVariant.availability;
        variant.minimumSizeInBytes = freshVariant.minimumSizeInBytes;
        variant.cloudSaveSupported = freshVariant.cloudSaveSupported;
        variant.isInstalled = freshVariant.isInstalled;
        variant.playStatus = freshVariant.playStatus;
        variant.libraryStatus = freshVariant.libraryStatus;
        variant.storeUrl = freshVariant.storeUrl;
        merged.variants.append(variant);
    }
    return merged;
}

QCoro::Task<std::optional<GameInfo>> GamesViewModel::fetchVariantStatus(GameInfo game, GamesAccount *account,
                                                                        CancellationToken cancellation)
{
    if (!m_persistenceEnabled)
        co_return std::nullopt;
    const StatusQuery query = beginQuery(this, account, std::move(cancellation));
    QCoro::Task<QString> tokenRequest = queryToken(query);
    const QString token = co_await std::move(tokenRequest);
    std::shared_ptr<GamesCatalogClient> client = m_services.gamesClient;
    // The service address comes from the session captured at the start, so that token and address
    // belong to the same account.
    QCoro::Task<std::optional<GameInfo>> request = client->fetchAppData(
        token, game.id, query.session.provider.streamingServiceUrl, m_currentVpcId, query.cancellation);
    const std::optional<GameInfo> fresh = co_await std::move(request);
    // Checked before the empty answer is handled, so an outdated query throws instead of looking
    // like a game without data.
    query.ensureCurrent();
    if (!fresh)
        co_return std::nullopt;
    co_return mergingVariantStatus(game, *fresh);
}

QCoro::Task<QMap<QString, GFNGameAvailability>> GamesViewModel::fetchAvailability(GameInfo game, GamesAccount *account,
                                                                                  CancellationToken cancellation)
{
    if (!m_persistenceEnabled)
        co_return {};
    const StatusQuery query = beginQuery(this, account, std::move(cancellation));
    QCoro::Task<QString> tokenRequest = queryToken(query);
    const QString token = co_await std::move(tokenRequest);
    std::shared_ptr<GamesCatalogClient> client = m_services.gamesClient;
    QCoro::Task<QMap<QString, GFNGameAvailability>> request = client->fetchAvailability(
        token, game.id, query.session.provider.streamingServiceUrl, m_currentVpcId, query.cancellation);
    // Returned as received: unlike the status, availability is not merged with the caller's game,
    // of which only the id is used.
    QMap<QString, GFNGameAvailability> availability = co_await std::move(request);
    query.ensureCurrent();
    co_return availability;
}

} // namespace veltrana
