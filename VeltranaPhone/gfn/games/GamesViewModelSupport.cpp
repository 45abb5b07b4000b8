/*
 * Turns exceptions into text or a cancellation test, encodes games as JSON for the caches, and
 * compares the signed-in user with captured ids.
 */
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"

#include "VeltranaPhone/core/Errors.h"

namespace veltrana::gamesdetail {

QString errorDescription(std::exception_ptr error)
{
    return describeError(error, QStringLiteral("Unknown error"));
}

bool isCancellation(std::exception_ptr error)
{
    return isCancellationError(error);
}

QJsonArray encodedGames(const QList<GameInfo> &games)
{
    QJsonArray array;
    for (const GameInfo &game : games)
        array.append(game.toJson());
    return array;
}

bool isSameAccount(const QPointer<GamesAccount> &account, const QString &idpId, const QString &userId)
{
    if (!account)
        return false;
    // Both ids must match, since the same user id under another provider counts as a different
    // account. Being signed out matches nobody.
    const std::optional<AuthSession> session = account->session();
    return session && session->provider.idpId == idpId && session->user.userId == userId;
}

} // namespace veltrana::gamesdetail
