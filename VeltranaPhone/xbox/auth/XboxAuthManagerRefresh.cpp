// Keeping the Xbox account usable: Microsoft token renewal, Xbox authorisation, the activity
// scope, the scheduled refresh and the clearing of a revoked account.

#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"

#include "VeltranaPhone/model/XboxTextRules.h"

#include <QPointer>

namespace veltrana::xbox {

namespace {

// The result is signed: a `to` that lies 1.5 s before `from` gives -1.5, so callers can tell a
// passed deadline from one still ahead.
double secondsUntil(const QDateTime &from, const QDateTime &to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

// Only a server error with this code, in any letter case, ends the account. Every other failure
// counts as temporary and keeps the session and the stored credential.
bool isRevocation(const MicrosoftDeviceCodeOAuthError &error)
{
    return error.kind() == MicrosoftDeviceCodeOAuthError::Kind::server
           && error.code().compare(QStringLiteral("invalid_grant"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Works in three stages: settle the current account, obtain a new one inside the `try`, then act
// on the outcome. The manager may be destroyed or deactivated during any `co_await`, so `self` and
// the credential generation are checked again before members are touched.
QCoro::Task<> XboxAuthManager::refreshAuthorizedAccount(bool force, CancellationToken cancel)
{
    if (isBlocked() || !m_session)
        co_return;
    QPointer<XboxAuthManager> self(this);
    if (m_authorizedAccount) {
        const bool valid = isValid(*m_authorizedAccount);
        if (valid && !force) {
            scheduleAuthorizedAccountRefresh(*m_authorizedAccount, 0);
            co_return;
        }
        if (!valid) {
            // Read before the resets below, which clear both places the scope can come from.
            const QString scope = m_catalogAccountScope.value_or(m_authorizedAccount->activityScopeIdentifier);
            cancelAuthorizedAccountRefresh();
            setAuthorizedAccount(std::nullopt);
            m_catalogAccountScope.reset();
            co_await removeSnapshots(scope);
            if (!self || isBlocked() || !m_session)
                co_return;
        }
    }
    if (!m_accountAuthorizationClientFactory) {
        setSignInState(XboxSignInState::failed(XboxSignInFailure(XboxSignInFailure::Kind::xboxCloudAuthorizationUnavailable)));
        co_return;
    }
    const auto client = resolvedAccountAuthorizationClient();
    // Taken before the first request. A later mismatch means the credentials were dropped or
    // replaced meanwhile, and the result must not be applied.
    const quint64 generation = m_credentialGeneration;
    setSignInState(XboxSignInState::of(XboxSignInState::Kind::validatingXboxCloudAccess));

    std::optional<XboxCloudAuthorizedAccount> account;
    std::exception_ptr failure;
    try {
        XboxAuthSession session = *m_session;
        // A token with 599 s left is renewed first, one with exactly 600 s is used as it is. A
        // session built by `XboxRefreshTokenCredential::toSession` expires in the year 1 and so
        // takes the renewal path.
        if (secondsUntil(m_now(), session.token.expiresAt) < tokenRenewalMarginSeconds)
            session = co_await refreshMicrosoftToken(session, cancel);
        if (!self)
            co_return;
        XboxCloudAuthorizedAccount authorized = co_await authorizeXboxAccount(session.token, client, generation, cancel);
        if (!self)
            co_return;
        cancel.throwIfCancelled();
        if (m_credentialGeneration != generation)
            co_return;
        // An account that is already unusable on arrival is reported as a failure and never
        // stored.
        if (!isValid(authorized)) {
            setSignInState(XboxSignInState::failed(XboxSignInFailure(XboxSignInFailure::Kind::xboxCloudAuthorizationFailed)));
            co_return;
        }
        account = co_await bindActivityScope(std::move(authorized), generation, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    // The failure is handled outside the `try` that caught it because C++ forbids `co_await` in a
    // catch handler. For the same reason a revocation is only copied to `revoked` here and cleared
    // after the handlers.
    if (failure) {
        std::optional<MicrosoftDeviceCodeOAuthError> revoked;
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            co_return;
        } catch (const MicrosoftDeviceCodeOAuthError &error) {
            // `clearRevokedCredentials` raises the generation before it first suspends, so a
            // second caller that reports the same revocation stops here and does not clear twice.
            if (m_credentialGeneration != generation)
                co_return;
            if (isRevocation(error)) {
                revoked = error;
            } else {
                setSignInState(XboxSignInState::failed(XboxSignInFailure(error)));
                rescheduleAfterFailedRefresh();
            }
        } catch (...) {
            if (m_credentialGeneration != generation)
                co_return;
            setSignInState(XboxSignInState::failed(XboxSignInFailure(XboxSignInFailure::Kind::xboxCloudAuthorizationFailed)));
            rescheduleAfterFailedRefresh();
        }
        if (revoked)
            co_await clearRevokedCredentials(*revoked, generation);
        co_return;
    }

    // Account, scope, timer and sign-in state are all in place before the snapshot removal can
    // suspend, so nobody sees a half-applied account during that wait.
    const std::optional<QString> previousScope = applyAuthorizedAccount(*account);
    setSignInState(XboxSignInState::of(XboxSignInState::Kind::authorized));
    if (previousScope)
        co_await removeSnapshots(*previousScope);
}

// Returns a session with a renewed token. Callers that arrive while a renewal runs join it, so the
// same refresh token is not sent twice in parallel; their own `session` argument is then ignored.
QCoro::Task<XboxAuthSession> XboxAuthManager::refreshMicrosoftToken(XboxAuthSession session, CancellationToken cancel)
{
    if (isBlocked())
        throw CancellationError();
    std::optional<SharedTask<XboxAuthSession>> task;
    if (m_activeRefresh && m_activeRefresh->task) {
        task = m_activeRefresh->task;
    } else {
        if (!m_configuration)
            throw XboxAuthError(XboxAuthError::Kind::notConfigured);
        const auto client = resolvedOAuthClient();
        // Without a refresh token nothing can be renewed. A token with five minutes left is still
        // handed back, although it is inside the renewal margin; an expired one throws.
        if (!session.token.refreshToken) {
            if (session.token.expiresAt > m_now())
                co_return session;
            throw XboxAuthError(XboxAuthError::Kind::sessionExpired);
        }
        // Both generations are those at the start of the renewal. Reading them only when saving
        // would let an overtaken renewal pass as current.
        const quint64 generation = m_credentialGeneration;
        const quint64 resetGeneration = m_persistence->xboxAuthCredentialResetGeneration();
        const quint64 taskGeneration = ++m_refreshTaskGeneration;
        // The slot has to exist before `runRenewal` is called: a QCoro task starts running at
        // once, and its `finish` looks for the slot with this number.
        m_activeRefresh.emplace();
        m_activeRefresh->generation = taskGeneration;
        // The work listens to the slot's token, not the caller's, so one caller giving up does not
        // cancel the request that others wait for.
        const CancellationToken taskToken = m_activeRefresh->cancel.token();
        SharedTask<XboxAuthSession> started(
            runRenewal(taskGeneration, std::move(session), generation, resetGeneration, client, taskToken));
        // A renewal that ended without suspending has cleared its slot already.
        if (m_activeRefresh && m_activeRefresh->generation == taskGeneration)
            m_activeRefresh->task = started;
        task = started;
    }
    co_return co_await task->wait(cancel);
}

// Performs one renewal: request, save, publish. The caller must have checked that the session has
// a refresh token, since it is dereferenced here without a test.
QCoro::Task<XboxAuthSession> XboxAuthManager::runRenewal(quint64 taskGeneration, XboxAuthSession session,
                                                         quint64 generation, quint64 resetGeneration,
                                                         std::shared_ptr<XboxOAuthClient> client,
                                                         CancellationToken cancel)
{
    QPointer<XboxAuthManager> self(this);
    // Clears the slot only while it still belongs to this run; if renewal 8 has replaced renewal
    // 7, the late end of 7 leaves it alone.
    const auto finish = [self, taskGeneration] {
        if (self && self->m_activeRefresh && self->m_refreshTaskGeneration == taskGeneration
            && self->m_activeRefresh->generation == taskGeneration)
            self->m_activeRefresh.reset();
    };
    try {
        const MicrosoftOAuthToken token = co_await client->refresh(*m_configuration, *session.token.refreshToken, cancel);
        if (!self)
            throw XboxAuthError(XboxAuthError::Kind::noSession);
        // Checked after the request and again after the save, as a deactivation can happen in
        // either wait. Without the second check, `setSession` could bring back a session that was
        // just cleared.
        if (cancel.isCancelled() || m_credentialGeneration != generation)
            throw CancellationError();
        XboxAuthSession renewed = session;
        renewed.token = token;
        // Saved before it is used: a renewal the store lost would leave a dead refresh token.
        // Named: g++ 12 may destroy a temporary of a co_await expression twice.
        const QJsonObject stored = renewed.toJson();
        // A save that throws skips `setSession`, so the old session stays in memory and the
        // waiting callers get the error.
        co_await m_persistence->saveXboxAuthSession(stored, generation, resetGeneration);
        if (!self)
            throw XboxAuthError(XboxAuthError::Kind::noSession);
        if (cancel.isCancelled() || m_credentialGeneration != generation)
            throw CancellationError();
        setSession(renewed);
        finish();
        co_return renewed;
    } catch (...) {
        finish();
        throw;
    }
}

// Joins a running authorisation only if it belongs to the same credential generation; otherwise
// the old one is cancelled and replaced. A joining caller's `token` and `client` are not used.
QCoro::Task<XboxCloudAuthorizedAccount>
XboxAuthManager::authorizeXboxAccount(MicrosoftOAuthToken token,
                                      std::shared_ptr<XboxCloudAccountAuthorizationClient> client, quint64 generation,
                                      CancellationToken cancel)
{
    std::optional<SharedTask<XboxCloudAuthorizedAccount>> task;
    if (m_activeAuthorization && m_activeAuthorization->task && m_activeAuthorization->credentialGeneration == generation) {
        task = m_activeAuthorization->task;
    } else {
        cancelXboxAuthorizationTask();
        const quint64 taskGeneration = ++m_xboxAuthorizationTaskGeneration;
        m_activeAuthorization.emplace();
        m_activeAuthorization->generation = taskGeneration;
        m_activeAuthorization->credentialGeneration = generation;
        const CancellationToken taskToken = m_activeAuthorization->cancel.token();
        SharedTask<XboxCloudAuthorizedAccount> started(
            runAuthorization(taskGeneration, std::move(token), std::move(client), generation, taskToken));
        // An authorisation that finished without suspending has emptied the slot already; storing
        // its task would then write to a slot that no longer exists.
        if (m_activeAuthorization && m_activeAuthorization->generation == taskGeneration)
            m_activeAuthorization->task = started;
        task = started;
    }
    co_return co_await task->wait(cancel);
}

// Accepts the account only if the credentials are unchanged when the answer arrives. Nothing is
// stored here: the caller binds the scope and applies the account.
QCoro::Task<XboxCloudAuthorizedAccount>
XboxAuthManager::runAuthorization(quint64 taskGeneration, MicrosoftOAuthToken token,
                                  std::shared_ptr<XboxCloudAccountAuthorizationClient> client, quint64 generation,
                                  CancellationToken cancel)
{
    QPointer<XboxAuthManager> self(this);
    const auto finish = [self, taskGeneration] {
        if (self && self->m_activeAuthorization && self->m_xboxAuthorizationTaskGeneration == taskGeneration
            && self->m_activeAuthorization->generation == taskGeneration)
            self->m_activeAuthorization.reset();
    };
    try {
        XboxCloudAuthorizedAccount account = co_await client->authorizeAccount(std::move(token), cancel);
        if (!self || cancel.isCancelled() || m_credentialGeneration != generation)
            throw CancellationError();
        finish();
        co_return account;
    } catch (...) {
        finish();
        throw;
    }
}

QCoro::Task<XboxCloudAuthorizedAccount> XboxAuthManager::bindActivityScope(XboxCloudAuthorizedAccount account,
                                                                           quint64 generation, CancellationToken cancel)
{
    if (!m_session)
        throw XboxAuthError(XboxAuthError::Kind::noSession);
    // The session's scope wins over the one the account arrives with, which keeps the scope stable
    // across authorisations. A session without one adopts the account's, say "A"; if a later
    // account brings "B", it is still bound to "A".
    const QString scope =
        normalizedActivityScopeIdentifier(m_session->activityScopeIdentifier).value_or(account.activityScopeIdentifier);
    account.activityScopeIdentifier = scope;
    if (m_session->activityScopeIdentifier == scope)
        co_return account;
    QPointer<XboxAuthManager> self(this);
    // Copied before the save, because `m_session` may be reset while it is suspended.
    XboxAuthSession updated = *m_session;
    updated.activityScopeIdentifier = scope;
    try {
        const QJsonObject stored = updated.toJson();
        co_await m_persistence->saveXboxAuthSession(stored, generation, m_persistence->xboxAuthCredentialResetGeneration());
    } catch (...) {
        // The account is used with the bound scope all the same; the next authorisation saves again.
    }
    if (!self || cancel.isCancelled() || m_credentialGeneration != generation)
        throw CancellationError();
    setSession(std::move(updated));
    co_return account;
}

// Returns the former scope only if it was replaced, so that the caller can remove its snapshots:
// "A" to "B" returns "A", while "A" to "A" or a first account returns nothing.
std::optional<QString> XboxAuthManager::applyAuthorizedAccount(const XboxCloudAuthorizedAccount &account)
{
    const std::optional<QString> previous = m_catalogAccountScope;
    setAuthorizedAccount(account);
    m_catalogAccountScope = account.activityScopeIdentifier;
    scheduleAuthorizedAccountRefresh(account, 0);
    if (previous && *previous != account.activityScopeIdentifier)
        return previous;
    return std::nullopt;
}

// Retries only while the present account is still valid; a missing or expired one gets no timer
// here.
void XboxAuthManager::rescheduleAfterFailedRefresh()
{
    if (!m_authorizedAccount || !isValid(*m_authorizedAccount))
        return;
    const double remaining = secondsUntil(m_now(), m_authorizedAccount->expiresAt);
    // The minimum keeps failures from retrying in a tight loop once the due time has passed. With
    // 200 s left the due time is 100 s ago, so the wait is 60 s; with 20 s left it is 20 s; with
    // 900 s left the normal 600 s applies.
    scheduleAuthorizedAccountRefresh(*m_authorizedAccount, std::clamp(remaining, 0.0, maximumFailedRefreshDelaySeconds));
}

// Replaces any earlier timer, so at most one is current. While blocked, the old timer is still
// cancelled but no new one is set.
void XboxAuthManager::scheduleAuthorizedAccountRefresh(XboxCloudAuthorizedAccount account, double minimumDelaySeconds)
{
    cancelAuthorizedAccountRefresh();
    if (isBlocked())
        return;
    // Due 300 s before expiry: an account valid for another 3,600 s is refreshed after 3,300 s.
    const QDateTime due = account.expiresAt.addMSecs(static_cast<qint64>(-accountRefreshLeadSeconds * 1000));
    const double delay = std::max(minimumDelaySeconds, secondsUntil(m_now(), due));
    const quint64 taskGeneration = ++m_authorizedAccountRefreshGeneration;
    m_scheduledRefresh = std::make_unique<CancellationSource>();
    // The task is not awaited. It runs on its own, and its arguments are passed by value so that
    // they live as long as it does.
    runScheduledRefresh(taskGeneration, std::move(account), delay, due, m_scheduledRefresh->token());
}

QCoro::Task<> XboxAuthManager::runScheduledRefresh(quint64 taskGeneration, XboxCloudAuthorizedAccount account,
                                                   double delaySeconds, QDateTime due, CancellationToken cancel)
{
    QPointer<XboxAuthManager> self(this);
    // A copy, so the function stays alive during the wait even if the manager is destroyed.
    const SleepFunction sleep = m_sleep;
    try {
        co_await sleep(clampedSleepDuration(delaySeconds), cancel);
    } catch (...) {
        co_return;
    }
    if (!self || cancel.isCancelled() || isBlocked() || m_authorizedAccountRefreshGeneration != taskGeneration)
        co_return;
    // A timer set for an account that has since been replaced must not refresh the new one.
    if (!m_authorizedAccount || m_authorizedAccount->authorizationIdentifier != account.authorizationIdentifier)
        co_return;
    // Emptied first, so that the rescheduling below does not cancel the run it is called from.
    m_scheduledRefresh.reset();
    // For a due time 100,000 s away, the first sleep lasts 86,400 s and the next 13,600 s.
    if (m_now() < due) {
        // The wait was cut at a day; sleep again until the due time.
        scheduleAuthorizedAccountRefresh(account, 0);
        co_return;
    }
    // Forced, because an unforced call would find the account valid and merely schedule it again,
    // with a due time already past.
    if (isValid(account)) {
        co_await refreshAuthorizedAccount(true);
        co_return;
    }
    // The wait ended after expiry, so the account is dropped before a new one is requested. Its
    // scope is taken from the parameter, as the member is reset.
    setAuthorizedAccount(std::nullopt);
    m_catalogAccountScope.reset();
    co_await removeSnapshots(account.activityScopeIdentifier);
    if (!self)
        co_return;
    co_await refreshAuthorizedAccount(false);
}

// Everything in memory is cleared before the first suspension; the stored credential is deleted
// after that. The steps rely on this order, since other work can run during each wait.
QCoro::Task<> XboxAuthManager::clearRevokedCredentials(MicrosoftDeviceCodeOAuthError error, quint64 generation)
{
    if (m_credentialGeneration != generation)
        co_return;
    QPointer<XboxAuthManager> self(this);
    // Blocks refreshes, renewals and new timers until the deletion has ended.
    m_isDeletingCredentials = true;
    const std::optional<QString> scope = m_catalogAccountScope;
    // Raising the number, say from 4 to 5, makes running renewals and authorisations fail their
    // comparison when they resume.
    m_credentialGeneration = generation + 1;
    const quint64 cleared = m_credentialGeneration;
    cancelAuthorizedAccountRefresh();
    setSession(std::nullopt);
    setAuthorizedAccount(std::nullopt);
    m_catalogAccountScope.reset();
    setAuthorization(std::nullopt);
    dropClients();
    if (const auto lifecycle = m_credentialLifecycle)
        co_await lifecycle->discardLocalCredentials();
    if (!self)
        co_return;
    if (scope)
        co_await removeSnapshots(*scope);
    if (!self)
        co_return;
    bool deleted = true;
    try {
        co_await m_persistence->deleteXboxAuthSession(cleared, m_persistence->xboxAuthCredentialResetGeneration());
    } catch (...) {
        deleted = false;
    }
    if (!self)
        co_return;
    // If the deletion failed, the storage failure is shown instead of the revocation. If the
    // generation moved on again, the state belongs to newer work and is left alone.
    if (m_credentialGeneration == cleared)
        setSignInState(deleted ? XboxSignInState::failed(XboxSignInFailure(error))
                               : XboxSignInState::failed(XboxSignInFailure(XboxSignInFailure::Kind::secureStorageUnavailable)));
    m_isDeletingCredentials = false;
}

} // namespace veltrana::xbox
