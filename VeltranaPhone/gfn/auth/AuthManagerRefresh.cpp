// When AuthManager renews: the entry points, the one shared renewal, and what a failed renewal
// means for the session.

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/AuthLogging.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/RefreshPersistenceError.h"
#include "VeltranaPhone/gfn/auth/TokenClaims.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {

namespace {

// Decides when the session is renewed and what a failure does to it. The timed entry points and
// the one for a refused token meet in singleFlightRefresh, which lets simultaneous callers share
// one running renewal. Two counters are kept apart: the credential generation tells whether the
// account state a caller started from still holds, and the refresh task generation tells which
// renewal owns the shared slot. Failures of the timed path go through applyFailurePolicy, which
// keeps the session, arms a retry or ends the session; a refused token is judged in
// refreshAfterRejectedToken itself.
constexpr qint64 refreshWindowMs = 600'000;

} // namespace

// Without a wait from the service the delay doubles per failure in a row. If the base were 30 s,
// failures 1, 2 and 3 would give 30, 60 and 120 s, as far as the cap allows.
std::chrono::milliseconds AuthManager::refreshRetryDelay(int failures, std::optional<std::chrono::seconds> retryAfter) const
{
    using std::chrono::milliseconds;
    const milliseconds cap = maximumRefreshRetryDelay;
    if (retryAfter) {
        const milliseconds asked = *retryAfter;
        const milliseconds soonest = std::chrono::seconds(1);
        // A requested wait of 0 s becomes 1 s, so the service cannot cause a tight loop, and a
        // very long one is cut to the cap.
        return std::clamp(asked, soonest, cap);
    }
    milliseconds delay = m_refreshRetryDelay;
    // Stopping at the cap keeps the doubling from overflowing however large the failure count is;
    // the last doubling may overshoot, which the min below trims.
    for (int i = 1; i < failures && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
}

// Callers run this after a suspension. A changed generation is reported as a cancellation, so the
// failure policy ignores it instead of blaming the credential.
void AuthManager::ensureCurrentGeneration(quint64 generation, const CancellationToken &token) const
{
    token.throwIfCancelled();
    if (m_credentialMutationInProgress || m_credentialGeneration != generation)
        throw CancellationError();
}

qint64 AuthManager::secondsUntilExpiry(const AuthSession &session) const
{
    // The division drops the fraction towards zero: 1,999 ms left gives 1, and 1,500 ms past
    // expiry gives -1.
    return now().msecsTo(session.tokens.expiresAt) / 1000;
}

bool AuthManager::hasUnexpiredCredential(const AuthSession &session) const
{
    const QDateTime t = now();
    if (!(session.tokens.expiresAt > t))
        return false;
    // Without an ID token a non-empty access token is enough. With one, its own expiry must lie
    // ahead too, and an ID token whose expiry cannot be read counts as expired.
    if (!session.tokens.idToken)
        return !session.tokens.accessToken.isEmpty();
    const auto exp = jwtExpiry(*session.tokens.idToken);
    // The JWT expiry is in seconds, hence the conversion from milliseconds.
    return exp && static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0 < *exp;
}

QCoro::Task<> AuthManager::refreshSessionIfNeeded(CancellationToken token)
{
    if (m_credentialMutationInProgress || !m_session)
        co_return;
    // A copy, because m_session can be replaced or cleared while the renewal is suspended, and the
    // policy must judge the session that was to be renewed.
    const AuthSession snapshot = *m_session;
    // Exactly 600,000 ms left still counts as fresh, 599,999 ms starts a renewal, and an expired
    // token gives a negative number and renews as well.
    if (now().msecsTo(snapshot.tokens.expiresAt) >= refreshWindowMs)
        co_return;
    const quint64 generation = m_credentialGeneration;
    QPointer<AuthManager> self(this);
    std::exception_ptr failure;
    try {
        co_await singleFlightRefresh(snapshot, false, std::move(token));
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and
        // applyFailurePolicy has to be awaited.
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    co_await applyFailurePolicy(snapshot, generation, failure);
}

QCoro::Task<> AuthManager::applyFailurePolicy(AuthSession snapshot, quint64 generation, std::exception_ptr error)
{
    // A cancelled renewal, or one for a credential since replaced, says nothing about the present
    // session, so it is neither logged nor retried.
    if (isCancellationError(error) || m_credentialGeneration != generation)
        co_return;
    const bool expired = snapshot.tokens.expiresAt < now();
    // Only the login service refusing the credential itself ends the account; being offline, a
    // time-out, a 5xx or a secure store that failed once must not sign the user out.
    const bool definitive = isAuthRejection(error);
    // Both conditions are needed: a refusal while the token is still valid keeps the session, and
    // so does a passing failure after expiry.
    if (expired && definitive) {
        qCCritical(lcAuth).noquote()
            << QStringLiteral("[Auth] Token expired and refresh failed: %1 — clearing session, re-login required")
                   .arg(authlog::privateError(error));
        QCoro::Task<> ending = endRefusedSession(generation, error);
        co_await std::move(ending);
        co_return;
    }
    if (expired) {
        qCCritical(lcAuth).noquote()
            << QStringLiteral("[Auth] Token expired and refresh failed: %1 — keeping session, will retry")
                   .arg(authlog::privateError(error));
    } else {
        qCCritical(lcAuth).noquote()
            << QStringLiteral("[Auth] Refresh failed but token still valid (%1s left) — keeping session")
                   .arg(secondsUntilExpiry(snapshot));
    }
    // A refusal of a still valid token gets no quick retry here, since asking again with the same
    // credential would not help.
    if (!definitive) {
        emit tokenRefreshFailed(authlog::errorText(error));
        // Waits that grow (or the service's own Retry-After), and not forever: after that the
        // next activation, background run or service request tries again.
        if (++m_passingRefreshFailures > maximumPassingRefreshRetries) {
            qCCritical(lcAuth).noquote()
                << QStringLiteral("[Auth] Refresh failed %1 times in a row — no further retry until the next trigger")
                       .arg(m_passingRefreshFailures);
            // The next trigger's failure starts a fresh series.
            m_passingRefreshFailures = 0;
            co_return;
        }
        startTimer(refreshRetryDelay(m_passingRefreshFailures, authRetryAfter(error)), true);
    }
}

QCoro::Task<> AuthManager::refreshAndReschedule(CancellationToken token)
{
    if (m_credentialMutationInProgress || !m_session)
        co_return;
    QPointer<AuthManager> self(this);
    co_await refreshSessionIfNeeded(token);
    // The failure policy may have ended the session during the wait, and then no timer may be
    // armed for it.
    if (!self || token.isCancelled() || !m_session)
        co_return;
    // A retry armed by a failed renewal is the timer to keep: the expiry-based one may be past.
    if (!(m_refreshTimer && m_refreshTimer->isRetry))
        scheduleRefreshTimer();
    scheduleBackgroundRefresh();
}

QCoro::Task<AuthSession> AuthManager::singleFlightRefresh(AuthSession snapshot, bool allowsFallback,
                                                          CancellationToken token)
{
    const quint64 generation = m_credentialGeneration;
    token.throwIfCancelled();
    if (m_credentialMutationInProgress)
        throw CancellationError();

    SharedTask<AuthSession> task;
    // A caller that joins a running renewal gets its result; its own snapshot then serves only for
    // the account comparison in the fallback.
    if (m_activeRefreshTask && m_activeRefreshTask->task) {
        task = *m_activeRefreshTask->task;
    } else {
        const quint64 taskGeneration = ++m_refreshTaskGeneration;
        // The slot is filled before the coroutine starts, because runRefreshTask may finish within
        // the call and must find an entry to clear. The renewal gets the slot's own token, not the
        // caller's, so it is not tied to the one caller that happened to start it.
        m_activeRefreshTask = RefreshTask{CancellationSource(), taskGeneration, std::nullopt};
        const CancellationToken taskToken = m_activeRefreshTask->cancel.token();
        task = SharedTask<AuthSession>(runRefreshTask(taskGeneration, snapshot, generation, taskToken));
        // A renewal that ended without suspending has cleared its slot already.
        if (m_activeRefreshTask && m_activeRefreshTask->generation == taskGeneration)
            m_activeRefreshTask->task = task;
        emit pendingWorkChanged();
    }

    QPointer<AuthManager> self(this);
    std::optional<AuthSession> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await task.wait(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw CancellationError();
    if (renewed) {
        try {
            // Even a successful renewal is withheld if the account changed meanwhile, since its
            // tokens belong to the earlier credential.
            ensureCurrentGeneration(generation, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return *renewed;
    }

    bool useFallback = false;
    try {
        std::rethrow_exception(failure);
    } catch (const RefreshPersistenceError &stored) {
        // The renewal itself worked and only the store write failed, so the caller gets the
        // store's own error and the fallback is not considered.
        ensureCurrentGeneration(generation, token);
        std::rethrow_exception(stored.underlying());
    } catch (const CancellationError &) {
        throw CancellationError();
    } catch (...) {
        ensureCurrentGeneration(generation, token);
        // The fallback needs a caller that allows it, the same account as at the start and a
        // credential that still passes the expiry tests. It then returns the session held now, not
        // the older snapshot.
        useFallback = allowsFallback && m_session && m_session->isSameAccount(snapshot)
            && hasUnexpiredCredential(*m_session);
        if (!useFallback)
            throw;
    }
    qCCritical(lcAuth).noquote() << QStringLiteral("[Auth] Refresh failed; using the current unexpired credential");
    co_return *m_session;
}

QCoro::Task<AuthSession> AuthManager::runRefreshTask(quint64 taskGeneration, AuthSession snapshot, quint64 generation,
                                                     CancellationToken token)
{
    QPointer<AuthManager> self(this);
    std::optional<AuthSession> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await performRefresh(std::move(snapshot), generation, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the renewal that owns the slot clears it, and it does so before passing on its result,
    // so that a caller arriving afterwards starts a new one instead of joining a finished task.
    if (self && m_refreshTaskGeneration == taskGeneration && m_activeRefreshTask) {
        m_activeRefreshTask.reset();
        emit pendingWorkChanged();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *renewed;
}

QCoro::Task<> AuthManager::endRefusedSession(quint64 generation, std::exception_ptr error)
{
    // The timer and the session in memory go first, so the user is signed out at once even if the
    // store delete is slow or fails.
    cancelAndClear(m_refreshTimer);
    setSession(std::nullopt);
    setLoginPhase(LoginPhase::failed(authlog::errorText(error)));
    const auto persistence = m_persistence;
    const std::uint64_t resetGeneration = persistence->authCredentialResetGeneration();
    try {
        co_await persistence->deleteAuthSession(generation, resetGeneration);
    } catch (...) {
        // Left for the next sign-in or sign-out to replace; the session is gone either way.
    }
}

QCoro::Task<QString> AuthManager::refreshAfterRejectedToken(QString rejectedToken, CancellationToken token)
{
    if (m_credentialMutationInProgress)
        throw CancellationError();
    if (!m_session)
        throw AuthError::noSession();
    const AuthSession current = *m_session;
    const QString currentToken = current.tokens.serviceToken();
    // The session already holds another token, for instance because a parallel request renewed it,
    // so that one is handed out without asking the login service.
    if (currentToken != rejectedToken)
        co_return currentToken;

    const quint64 generation = m_credentialGeneration;
    QPointer<AuthManager> self(this);
    std::exception_ptr failure;
    try {
        // No fallback is allowed, because the current credential is the very one that was refused.
        co_await singleFlightRefresh(current, false, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A service refused the token and the login service the credential behind it: no token
        // of this session will be taken again, so the user signs in afresh.
        if (self && m_credentialGeneration == generation && m_session && isAuthRejection(failure)) {
            // Unlike the timed path this does not wait for expiry: a token can be unexpired and
            // still be refused.
            qCCritical(lcAuth).noquote()
                << QStringLiteral("[Auth] Rejected token could not be renewed: %1 — clearing session, re-login required")
                       .arg(authlog::privateError(failure));
            QCoro::Task<> ending = endRefusedSession(generation, failure);
            co_await std::move(ending);
        }
        // The caller gets the error even after the session has ended, because there is no token to
        // return.
        std::rethrow_exception(failure);
    }
    if (!self || m_credentialGeneration != generation)
        throw CancellationError();
    if (!m_session)
        throw AuthError::noSession();
    AuthSession updated = *m_session;
    // This happens when a grant brings no ID token, as performRefresh then carries the old one
    // over.
    if (updated.tokens.idToken && *updated.tokens.idToken == rejectedToken) {
        // The grant gave no new ID token and the service refuses the old one: fall back to the
        // access token rather than hand the refused token out again.
        updated.tokens.idToken.reset();
        setSession(updated);
        co_await persistSession(updated, generation, token);
        if (!self || m_credentialGeneration != generation)
            throw CancellationError();
        co_return updated.tokens.accessToken;
    }
    co_return updated.tokens.serviceToken();
}

} // namespace veltrana
