// The renewal triggers of AuthManager, the cancellation of its work, sign-out and the service
// token.

#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"

#include <QPointer>

namespace veltrana {

namespace {
// Both the timer and the background request aim 300 seconds before expiry: a token that expires at
// 12:00:00 is due for renewal at 11:55:00.
constexpr auto triggerLeadTime = std::chrono::seconds(300);
// Wider than the lead time, so a caller may trigger renewal before the timer does: with 600
// seconds left the token is handed out as it is, with 599 it is renewed first.
constexpr auto serviceTokenRenewalWindow = std::chrono::seconds(600);
} // namespace

void AuthManager::scheduleRefreshTimer()
{
    // Cancelled ahead of the checks, so no old timer survives when there is no session or a
    // credential change is under way.
    cancelAndClear(m_refreshTimer);
    if (m_credentialMutationInProgress || !m_session)
        return;
    // With 3600 seconds left the wait is 3300. With 300 or fewer it is zero or negative, and no
    // timer is started.
    const auto delay = std::chrono::milliseconds(now().msecsTo(m_session->tokens.expiresAt)) - triggerLeadTime;
    if (delay > std::chrono::milliseconds(0))
        startTimer(delay, false);
}

void AuthManager::startTimer(std::chrono::milliseconds delay, bool isRetry)
{
    cancelAndClear(m_refreshTimer);
    m_refreshTimer = RunningTask{CancellationSource(), ++m_timerIds, isRetry};
    const CancellationToken token = m_refreshTimer->cancel.token();
    emit pendingWorkChanged();
    timerWakeUp(delay, token);
}

QCoro::Task<> AuthManager::timerWakeUp(std::chrono::milliseconds delay, CancellationToken token)
{
    // The manager may be destroyed during the sleep, so members are used again only after this
    // pointer has been checked.
    QPointer<AuthManager> self(this);
    try {
        co_await m_time.sleep(delay, token);
    } catch (const CancellationError &) {
        co_return;
    }
    // Covers a cancellation that arrives without the sleep throwing; a replaced timer must not
    // start a renewal.
    if (token.isCancelled() || !self)
        co_return;
    co_await refreshSessionIfNeeded();
}

void AuthManager::scheduleBackgroundRefresh()
{
    if (m_credentialMutationInProgress || !m_session)
        return;
    m_backgroundScheduler.submit(tokenRefreshRequestIdentifier,
                                 m_session->tokens.expiresAt.addSecs(-triggerLeadTime.count()));
}

void AuthManager::cancelPendingTasks()
{
    cancelAndClear(m_loginTask);
    cancelAndClearRefreshTask();
    cancelAndClear(m_refreshTimer);
    m_backgroundScheduler.cancel(tokenRefreshRequestIdentifier);
}

void AuthManager::invalidatePendingWork()
{
    // The generation moves on before anything is cancelled, so an operation that compares its
    // captured value, as signOut does, sees that it is outdated.
    advanceCredentialGeneration();
    if (m_activeLogin) {
        m_activeLogin.reset();
        emit pendingWorkChanged();
    }
    cancelPendingTasks();
}

void AuthManager::endCredentialMutation()
{
    // The flag has to fall first: both scheduling methods return at once while it is set.
    setCredentialMutationInProgress(false);
    if (m_session) {
        scheduleRefreshTimer();
        scheduleBackgroundRefresh();
    }
}

void AuthManager::clearLocalSession()
{
    invalidatePendingWork();
    setSession(std::nullopt);
    setLoginPhase(LoginPhase::idle());
    dropLoginClient();
    setCredentialMutationInProgress(false);
}

void AuthManager::cancelAllAuthWork()
{
    if (m_activeLogin)
        cancelLogin();
    cancelAndClearRefreshTask();
    cancelAndClear(m_refreshTimer);
    m_backgroundScheduler.cancel(tokenRefreshRequestIdentifier);
    dropLoginClient();
}

QCoro::Task<> AuthManager::signOut()
{
    if (m_credentialMutationInProgress)
        co_return;
    setCredentialMutationInProgress(true);
    invalidatePendingWork();
    // Read after invalidatePendingWork, which advances the generation itself; an earlier value
    // would never match below.
    const quint64 generation = m_credentialGeneration;
    const auto persistence = m_persistence;
    const std::uint64_t resetGeneration = persistence->authCredentialResetGeneration();
    QPointer<AuthManager> self(this);
    bool deletionFailed = false;
    try {
        co_await persistence->deleteAuthSession(generation, resetGeneration);
    } catch (...) {
        deletionFailed = true;
    }
    if (!self)
        co_return;
    // A different generation means the credentials were taken over during the deletion, so the
    // session and login phase now in place are left alone.
    const bool stillCurrent = m_credentialGeneration == generation;
    if (deletionFailed) {
        if (!stillCurrent) {
            setCredentialMutationInProgress(false);
            co_return;
        }
        // The account stays signed in and renewals resume: nothing was removed.
        endCredentialMutation();
        throw AuthError::secureStorageUnavailable();
    }
    if (stillCurrent) {
        setSession(std::nullopt);
        setLoginPhase(LoginPhase::idle());
        dropLoginClient();
    }
    setCredentialMutationInProgress(false);
}

QCoro::Task<QString> AuthManager::validServiceToken(CancellationToken token)
{
    if (m_credentialMutationInProgress)
        throw CancellationError();
    if (!m_session)
        throw AuthError::noSession();
    // A copy, because m_session may be replaced or cleared while the renewal is awaited.
    const AuthSession current = *m_session;
    if (std::chrono::milliseconds(now().msecsTo(current.tokens.expiresAt)) >= serviceTokenRenewalWindow)
        co_return current.tokens.serviceToken();
    const AuthSession renewed = co_await singleFlightRefresh(current, true, std::move(token));
    co_return renewed.tokens.serviceToken();
}

} // namespace veltrana
