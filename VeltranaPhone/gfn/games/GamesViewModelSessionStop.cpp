/*
 * Ends a cloud session for the signed-in account through the coordinator's lease, so that the stop
 * takes part in the same bookkeeping as other sessions. stopActiveSession uses the lease that
 * exists or, if there is none, reserves one for a session in the active list, with
 * endListedSession as its end action. It then begins the end operation and awaits its outcome.
 * Account, load and lease may change during a wait and are checked again afterwards; a failed
 * check gives false instead of an exception.
 */
#include "VeltranaPhone/coordination/CloudSessionConflict.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"
#include "VeltranaPhone/storage/AccountScope.h"

#include <algorithm>

namespace veltrana {

namespace {

// The account a stop began for; every later step compares both strings with the signed-in one.
struct StopAccount
{
    QString idpId;
    QString userId;
};

bool isSignedIn(const QPointer<GamesAccount> &account, const StopAccount &captured)
{
    return gamesdetail::isSameAccount(account, captured.idpId, captured.userId);
}

// Compares the lease id rather than the session id, so a newer lease counts as a different one
// even if it covers the same session.
bool holdsLease(const QPointer<CloudSessionCoordinator> &coordinator, const QUuid &leaseID)
{
    if (!coordinator)
        return false;
    const std::optional<CloudServerSessionLease> lease = coordinator->serverSession();
    return lease && lease->id == leaseID;
}

// The pointer leads into the list passed in and must not be kept across a wait, during which the
// list may change.
const ActiveSessionInfo *findListed(const QList<ActiveSessionInfo> &sessions, const QString &sessionId)
{
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&sessionId](const ActiveSessionInfo &s) { return s.sessionId == sessionId; });
    return found == sessions.end() ? nullptr : &*found;
}

struct ListedSessionEnd
{
    QPointer<CloudSessionCoordinator> coordinator;
    // Shared because the end action is built before the lease exists: stopActiveSession keeps a
    // second pointer and fills in the id through it. Until then it holds a null QUuid.
    std::shared_ptr<QUuid> leaseID; // known once the reservation returned
    QPointer<GamesAccount> account;
    StopAccount captured;
    std::shared_ptr<ActiveSessionsClient> client;
    QString sessionId;
    QString base;
    std::optional<QString> host;
    QPointer<GamesViewModel> model;
};

// The end action of a lease reserved only to stop a listed session. The lease may be replaced
// and the account may change while it waits, so it checks both again after the token wait.
QCoro::Task<bool> endListedSession(ListedSessionEnd end)
{
    // Stopping is an extra interface that a client may or may not implement; the cast gives null
    // in that case and also for a missing client.
    auto *stopper = dynamic_cast<ActiveSessionStopper *>(end.client.get());
    if (!stopper || !holdsLease(end.coordinator, *end.leaseID) || !isSignedIn(end.account, end.captured))
        co_return false;
    std::optional<QString> token;
    try {
        QCoro::Task<QString> request = end.account->validServiceToken();
        token = co_await std::move(request);
    } catch (...) {
        // A failed token request is treated like a missing token, so the action reports false
        // rather than throwing into the coordinator.
        token.reset();
    }
    if (!token || !holdsLease(end.coordinator, *end.leaseID) || !isSignedIn(end.account, end.captured))
        co_return false;
    bool stopped = true;
    try {
        QCoro::Task<void> stop = stopper->stopActiveSession(end.sessionId, *token, end.base, end.host);
        co_await std::move(stop);
    } catch (...) {
        stopped = false;
    }
    if (!stopped)
        co_return false;
    // The service ended it either way; only the account that asked gets its traces removed.
    if (end.model && isSignedIn(end.account, end.captured))
        end.model->markSessionStoppedForAccount(end.sessionId, end.captured.idpId, end.captured.userId);
    co_return true;
}

} // namespace

QCoro::Task<bool> GamesViewModel::stopActiveSession(ActiveSessionInfo session, GamesAccount *accountPointer,
                                                    CloudSessionCoordinator *coordinatorPointer,
                                                    CancellationToken cancellation)
{
    QPointer<GamesViewModel> self(this);
    QPointer<GamesAccount> account(accountPointer);
    QPointer<CloudSessionCoordinator> coordinator(coordinatorPointer);
    const LoadGenerations generations{m_cacheGeneration, m_loadGeneration};
    if (cancellation.isCancelled() || !isCurrentLoad(generations) || session.sessionId.isEmpty() || !coordinator)
        co_return false;
    const std::optional<AuthSession> auth = account ? account->session() : std::nullopt;
    if (!auth)
        co_return false;
    const StopAccount captured{auth->provider.idpId, auth->user.userId};
    // The view model's lists belong to its current account scope. If the signed-in account has
    // another scope, the session may not be its own, and nothing is stopped.
    if (m_currentAccountScope != accountScopeIdentifier(captured.idpId, captured.userId))
        co_return false;

    std::optional<CloudServerSessionLease> lease = coordinator->serverSession();
    if (!lease) {
        std::shared_ptr<ActiveSessionsClient> client = m_services.cloudMatchClient;
        // Without a lease, only a session in the active list can be stopped, and only if the
        // client supports it. Checking first avoids asking for a token in vain.
        if (!dynamic_cast<ActiveSessionStopper *>(client.get()) || !findListed(m_activeSessions, session.sessionId))
            co_return false;
        // Only makes sure a usable credential exists; the end action asks for its own.
        bool hasToken = true;
        try {
            QCoro::Task<QString> request = account->validServiceToken(cancellation);
            co_await std::move(request);
        } catch (...) {
            hasToken = false;
        }
        // self is tested before isCurrentLoad, because that call reads members of an object that
        // may have been destroyed during the wait.
        if (!hasToken || !self || cancellation.isCancelled() || !isCurrentLoad(generations) || !coordinator
            || !isSignedIn(account, captured))
            co_return false;
        // Another flow may have taken a lease during the token wait. If so, it is used as found,
        // and the checks after this block decide whether it fits.
        lease = coordinator->serverSession();
        if (!lease) {
            // Looked up again, as the list may have been replaced during the wait and the session
            // may have left it.
            const ActiveSessionInfo *listed = findListed(m_activeSessions, session.sessionId);
            if (!listed)
                co_return false;
            ListedSessionEnd end;
            end.coordinator = coordinator;
            end.leaseID = std::make_shared<QUuid>();
            end.account = account;
            end.captured = captured;
            end.client = client;
            end.sessionId = session.sessionId;
            end.base = sessionBaseURL(auth);
            // The control server address is preferred, with the server address as the fallback.
            end.host = listed->controlServerIp ? listed->controlServerIp : listed->serverIp;
            end.model = self;
            // Copied out before end is moved into the action, since the id has to be written
            // through it after the reservation.
            const std::shared_ptr<QUuid> leaseID = end.leaseID;
            CloudServerSessionActions actions;
            // endListedSession takes its argument by value, so the coroutine owns a copy and does
            // not depend on how long this lambda lives.
            actions.end = [end = std::move(end)]() { return endListedSession(end); };
            try {
                lease = coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, session.sessionId,
                                                          std::move(actions));
                *leaseID = lease->id;
            } catch (const CloudSessionConflict &) {
                // A conflict means that the coordinator would not grant the lease; it becomes a
                // plain false below.
                lease.reset();
            }
            if (!lease)
                co_return false;
        }
    }
    // A lease for another session, or for the other service, blocks the stop.
    if (lease->provider != CloudGamingProvider::riRodavNow || lease->serverSessionID != session.sessionId)
        co_return false;
    // No operation means that the coordinator did not start an end for this lease, so there is
    // nothing to await.
    const std::optional<CloudSessionCoordinator::EndOperation> operation = coordinator->beginEndOperation(lease->id);
    if (!operation)
        co_return false;
    QCoro::Task<bool> ending = coordinator->awaitEndOperation(*operation, *lease);
    const bool ended = co_await std::move(ending);
    // A lease that was found rather than reserved here may have a different end action, so the
    // session is marked here too. After endListedSession this repeats the mark it has already
    // made.
    if (ended && self && isSignedIn(account, captured))
        self->markSessionStoppedForAccount(session.sessionId, captured.idpId, captured.userId);
    co_return ended;
}

} // namespace veltrana
