/*
 * Adapts the account manager and the session client to the small interfaces the games view model
 * works against. Arguments are moved into the forwarded calls. The account half tests its weak
 * manager pointer before each call, so a manager destroyed earlier reads as a missing session; the
 * session half shares ownership of its client.
 */
#include "VeltranaPhone/gfn/games/GamesServices.h"

#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"

namespace veltrana {

AuthManagerGamesAccount::AuthManagerGamesAccount(AuthManager *manager, QObject *parent)
    : GamesAccount(parent), m_manager(manager)
{
}

std::optional<AuthSession> AuthManagerGamesAccount::session() const
{
    if (!m_manager)
        return std::nullopt;
    return m_manager->session();
}

QCoro::Task<QString> AuthManagerGamesAccount::validServiceToken(CancellationToken cancellation)
{
    // Thrown inside a coroutine, the error is kept in the returned task and reaches the caller at
    // its co_await, not at the call itself.
    if (!m_manager)
        throw AuthError::noSession();
    co_return co_await m_manager->validServiceToken(std::move(cancellation));
}

QCoro::Task<QString> AuthManagerGamesAccount::refreshAfterRejectedToken(QString rejectedToken,
                                                                        CancellationToken cancellation)
{
    if (!m_manager)
        throw AuthError::noSession();
    co_return co_await m_manager->refreshAfterRejectedToken(std::move(rejectedToken), std::move(cancellation));
}

CloudMatchActiveSessions::CloudMatchActiveSessions(std::shared_ptr<CloudMatchClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<QList<ActiveSessionInfo>> CloudMatchActiveSessions::getActiveSessions(QString token, QString base,
                                                                                  CancellationToken cancellation)
{
    co_return co_await m_client->getActiveSessions(std::move(token), std::move(base), std::move(cancellation));
}

QCoro::Task<void> CloudMatchActiveSessions::stopActiveSession(QString sessionId, QString token, QString base,
                                                             std::optional<QString> serverIp,
                                                             CancellationToken cancellation)
{
    // The two empty optionals fill stopSession parameters that this interface does not carry.
    // Awaiting the task holds back completion until the stop has finished, and an exception from
    // it passes on to the caller.
    QCoro::Task<void> stop = m_client->stopSession(std::move(sessionId), std::move(token), std::move(base),
                                                   std::move(serverIp), std::nullopt, std::nullopt,
                                                   std::move(cancellation));
    co_await std::move(stop);
}

} // namespace veltrana
