// The device-code sign-in of AuthManager and the cancel that undoes it.

#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/AuthLogging.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"

#include <QPointer>

namespace veltrana {

namespace {
// Signs a user in by device code and can put the earlier session back. startLogin advances the
// credential generation, remembers the session held so far and starts runLogin, which turns the
// outcome of loginFlow into a login phase. The generation is the shared guard: each sign-in keeps
// the number it began with, and a differing m_credentialGeneration means that something newer has
// taken over. cancelLogin advances that number before it cancels anything, then restores the
// remembered session first in memory and afterwards in the store.
QCoro::Task<> nothing()
{
    co_return;
}
} // namespace

LoginProvider AuthManager::builtInProvider() const
{
    return m_builtInProvider;
}

SharedTask<void> AuthManager::startLogin(std::optional<LoginProvider> provider)
{
    // While another credential change is under way the caller gets a task that has already
    // finished, and neither the generation nor the phase moves.
    if (m_credentialMutationInProgress)
        return SharedTask<void>(nothing());
    // This must come before m_session is copied below. A running sign-in may already have
    // published its new session, and cancelLogin puts the earlier one back, so the copy holds the
    // session from before both attempts.
    if (m_activeLogin)
        cancelLogin();
    auto api = currentAPI();
    advanceCredentialGeneration();
    const quint64 generation = m_credentialGeneration;
    m_activeLogin = ActiveLogin{generation, m_session};
    m_loginTask = RunningTask{CancellationSource(), generation};
    // The slot and its token are set up before runLogin is called, because a QCoro task runs at
    // once up to its first suspension and may even reach endActiveLogin, which empties
    // m_loginTask.
    const CancellationToken token = m_loginTask->cancel.token();
    emit pendingWorkChanged();
    return SharedTask<void>(runLogin(generation, std::move(provider), std::move(api), token));
}

// Errors of the flow are caught here and shown as a phase, so whoever waits on the shared task
// does not receive them as exceptions.
QCoro::Task<> AuthManager::runLogin(quint64 generation, std::optional<LoginProvider> provider,
                                    std::shared_ptr<NVIDIAAuthAPIClient> api, CancellationToken token)
{
    QPointer<AuthManager> self(this);
    std::exception_ptr failure;
    try {
        co_await loginFlow(generation, std::move(provider), std::move(api), token);
    } catch (...) {
        failure = std::current_exception();
    }
    // The manager can be destroyed while the flow is suspended, so no member may be touched before
    // this test.
    if (!self)
        co_return;
    // A newer sign-in, a cancel or a sign-out owns the phase now; the old one changes nothing.
    if (failure && m_credentialGeneration == generation) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            // A cancellation that left the generation unchanged is no error to show, so the screen
            // simply returns to idle.
            setLoginPhase(LoginPhase::idle());
        } catch (...) {
            setLoginPhase(LoginPhase::failed(authlog::errorText(failure)));
        }
    }
    endActiveLogin(generation);
}

QCoro::Task<> AuthManager::loginFlow(quint64 generation, std::optional<LoginProvider> provider,
                                     std::shared_ptr<NVIDIAAuthAPIClient> api, CancellationToken token)
{
    QPointer<AuthManager> self(this);
    // Every state write compares the generation first: a stale sign-in must not touch the screen.
    const auto current = [&] {
        // The pointer is tested first because reading m_credentialGeneration needs a living
        // manager. Either mismatch ends the flow as a cancellation.
        if (!self || m_credentialGeneration != generation)
            throw CancellationError();
    };
    // The weaker check, for places where a member or local step follows but the phase is not
    // written yet; cancellation is then tested through the token.
    const auto alive = [&] {
        if (!self)
            throw CancellationError();
    };

    current();
    setLoginPhase(LoginPhase::idle());

    std::optional<LoginProvider> chosen = std::move(provider);
    if (!chosen) {
        // The catch below also swallows a cancellation during discovery; the token test at the top
        // of the polling loop raises it again.
        try {
            const QList<LoginProvider> providers = co_await api->discoverProviders(token);
            if (!providers.isEmpty())
                chosen = providers.first();
        } catch (...) {
            // Discovery is a nicety: the built-in NVIDIA provider signs in just as well.
        }
        alive();
        if (!chosen)
            chosen = builtInProvider();
    }

    std::optional<AuthTokens> deviceTokens;
    // Each round requests a fresh code and polls it. Only an expired code leads to another round;
    // any other error leaves the loop and ends the sign-in.
    while (!deviceTokens) {
        token.throwIfCancelled();
        const DeviceFlowResponse flow = co_await api->startDeviceFlow(chosen->idpId, token);
        current();
        QString url = flow.verificationUri;
        // Only the text to be read loses its scheme; verificationUriComplete is passed on
        // unchanged.
        url.remove(QStringLiteral("https://"));
        setLoginPhase(LoginPhase::showingPIN(flow.userCode, url, flow.verificationUriComplete));
        bool expired = false;
        try {
            deviceTokens = co_await api->pollDeviceFlow(flow.deviceCode, flow.interval, flow.expiresIn, token);
        } catch (const AuthError &error) {
            if (error.kind() != AuthError::Kind::deviceFlowExpired)
                throw;
            expired = true;
        }
        alive();
        if (expired)
            token.throwIfCancelled(); // and show a new code
    }

    current();
    setLoginPhase(LoginPhase::exchangingTokens());
    // This call has no catch of its own: without the user there is no session to build, so a
    // failure here ends the sign-in.
    const AuthUser user = co_await api->fetchUserInfo(*deviceTokens, token);
    alive();

    // The client-token steps only improve the credential; the device-flow tokens alone sign in.
    AuthTokens tokens = *deviceTokens;
    std::optional<ClientTokenGrant> firstClientToken;
    try {
        firstClientToken = co_await api->fetchClientToken(deviceTokens->accessToken, token);
    } catch (...) {
    }
    alive();
    // The catch above hides a cancellation as well as a network error, so the token is asked again
    // before going on.
    token.throwIfCancelled();
    if (firstClientToken) {
        tokens.clientToken = firstClientToken->clientToken;
        tokens.clientTokenExpiresAt = firstClientToken->expiresAt;
        std::optional<AuthTokens> granted;
        try {
            granted = co_await api->refreshWithClientToken(firstClientToken->clientToken, user.userId, token);
        } catch (...) {
        }
        alive();
        token.throwIfCancelled();
        if (granted) {
            // A grant may omit the refresh or ID token. The ones from the device flow then stay in
            // use, so the later renewal paths are not lost.
            AuthTokens merged = *granted;
            if (!merged.refreshToken)
                merged.refreshToken = deviceTokens->refreshToken;
            if (!merged.idToken)
                merged.idToken = deviceTokens->idToken;
            std::optional<ClientTokenGrant> secondClientToken;
            try {
                secondClientToken = co_await api->fetchClientToken(merged.accessToken, token);
            } catch (...) {
            }
            alive();
            if (secondClientToken) {
                merged.clientToken = secondClientToken->clientToken;
                merged.clientTokenExpiresAt = secondClientToken->expiresAt;
            }
            // Tested before the merged tokens are adopted, since the second client-token request
            // swallows its errors too.
            token.throwIfCancelled();
            tokens = merged;
        }
    }

    current();
    const AuthSession session{*chosen, tokens, user};
    // The session is live in memory before it is stored. A cancel during the write below therefore
    // has to restore memory as well as the store, which cancelLogin does.
    setSession(session);
    scheduleRefreshTimer();
    scheduleBackgroundRefresh();
    co_await persistSession(session, generation, token);
    // The write may have suspended for a while; without this check an old sign-in could set the
    // phase of a newer one to idle.
    current();
    setLoginPhase(LoginPhase::idle());
}

void AuthManager::endActiveLogin(quint64 generation)
{
    // A late finisher must not clear its successor: if sign-in 5 ends while m_activeLogin holds 7,
    // nothing happens here.
    if (!m_activeLogin || m_activeLogin->generation != generation)
        return;
    m_activeLogin.reset();
    m_loginTask.reset();
    emit pendingWorkChanged();
}

QCoro::Task<> AuthManager::restorePriorCredential(ActiveLogin login, quint64 generation,
                                                  std::uint64_t resetGeneration)
{
    // cancelLogin does not wait for this coroutine, so it works from its by-value arguments and
    // this copy and reads no member after suspending.
    const auto persistence = m_persistence;
    try {
        if (login.priorSession)
            co_await persistence->saveAuthSession(authSessionToStoredJson(*login.priorSession), generation, resetGeneration);
        else
            co_await persistence->deleteAuthSession(generation, resetGeneration);
    } catch (...) {
        // The in-memory state is already right; a store that refused keeps its item until the
        // next write.
    }
}

void AuthManager::cancelLogin()
{
    // After a failed sign-in the active entry is gone but the failed phase remains, so a cancel at
    // that point just dismisses the message.
    if (!m_activeLogin) {
        m_loginTask.reset();
        setLoginPhase(LoginPhase::idle());
        emit pendingWorkChanged();
        return;
    }
    // Advancing first makes the old flow stale before its token fires; when it resumes, runLogin
    // sees another generation and leaves the phase alone.
    advanceCredentialGeneration();
    const quint64 generation = m_credentialGeneration;
    const std::uint64_t resetGeneration = m_persistence->authCredentialResetGeneration();
    cancelAndClear(m_loginTask);
    // Copied out before the reset, because the earlier session is needed below and by the store
    // write.
    const ActiveLogin ended = *m_activeLogin;
    m_activeLogin.reset();
    emit pendingWorkChanged();
    setSession(ended.priorSession);
    setLoginPhase(LoginPhase::idle());
    // The timer may have been armed for the session just withdrawn, so it goes in either case and
    // is set again only if an earlier session returns.
    cancelAndClear(m_refreshTimer);
    if (ended.priorSession) {
        scheduleRefreshTimer();
        scheduleBackgroundRefresh();
    } else {
        m_backgroundScheduler.cancel(tokenRefreshRequestIdentifier);
        dropLoginClient();
    }
    restorePriorCredential(ended, generation, resetGeneration);
}

} // namespace veltrana
