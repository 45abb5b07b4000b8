// How AuthManager renews: the client-token grant, the refresh-token grant or the ID-token
// bootstrap, then a fresh client token, publishing and storing.

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/AuthLogging.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/RefreshPersistenceError.h"

#include <QPointer>

namespace veltrana {

namespace {

// Renews a session by working through the credentials it still holds, from the client token down
// to the ID token, and publishes the result in memory before storing it. A failed path hands on
// two facts to the next: whether a failure that may pass has been seen, and how long the service
// asked to wait. Together they shape the final error, whose rejection flag decides in the callers
// whether the session may be ended. The check closure runs around the awaits, so a renewal that
// was cancelled or overtaken stops without publishing anything.
AuthError exhausted(bool rejection, std::optional<std::chrono::seconds> retryAfter)
{
    return AuthError::tokenRefreshFailed(QStringLiteral("All refresh mechanisms exhausted."))
        .asRejection(rejection)
        .withRetryAfter(retryAfter);
}

// The longer of two waits the service asked for.
std::optional<std::chrono::seconds> longer(std::optional<std::chrono::seconds> a, std::optional<std::chrono::seconds> b)
{
    // An empty wait loses to a present one: 30 s and 120 s give 120 s, nothing and 30 s give 30 s,
    // and two empty ones stay empty.
    if (!a || (b && *b > *a))
        return b;
    return a;
}

// Lets the log show which tokens exist without writing their contents.
QString presence(const std::optional<QString> &value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("nil");
}

} // namespace

QCoro::Task<AuthSession> AuthManager::performRefresh(AuthSession snapshot, quint64 generation, CancellationToken token)
{
    QPointer<AuthManager> self(this);
    const auto check = [&] {
        // The pointer must be tested before ensureCurrentGeneration, which reads members. A
        // destroyed manager is reported as a missing session, an overtaken renewal as a
        // cancellation.
        if (!self)
            throw AuthError::noSession();
        ensureCurrentGeneration(generation, token);
    };

    check();
    const auto api = currentAPI();
    // Provider and user carry over from the snapshot; only the tokens in this copy are replaced.
    AuthSession working = snapshot;
    // A reference into the by-value parameter, which lives in the coroutine frame and so stays
    // valid across each await. The snapshot must not be changed or moved from while this is in
    // use.
    const AuthTokens &old = snapshot.tokens;
    qCDebug(lcAuth).noquote() << QStringLiteral("[Auth] performRefresh: accessToken expires=%1, clientToken=%2 "
                                                "expires=%3, refreshToken=%4, idToken=%5")
                                     .arg(authlog::dateText(old.expiresAt), presence(old.clientToken),
                                          authlog::dateText(old.clientTokenExpiresAt), presence(old.refreshToken),
                                          presence(old.idToken));

    const auto merge = [&](const AuthTokens &granted) {
        // The granted set replaces the old one as a whole, then the old refresh and ID tokens are
        // put back where the grant has none. Without this a grant that returns only an access
        // token would cost the session its later renewal paths.
        working.tokens = granted;
        if (!granted.refreshToken)
            working.tokens.refreshToken = old.refreshToken;
        if (!granted.idToken)
            working.tokens.idToken = old.idToken;
    };

    // A refusal that follows a failure which may pass (offline, 5xx) is no proof that the
    // account is gone: the earlier path might still work later.
    bool passingFailureSeen = false;
    // Every path asks the same login service: a wait it asked for on one holds for the next.
    std::optional<std::chrono::seconds> retryAfter;
    std::optional<AuthTokens> granted;
    std::exception_ptr failure;

    // A client token without a known expiry counts as unusable, just like an expired one.
    const bool clientTokenUsable = old.clientToken && old.clientTokenExpiresAt && *old.clientTokenExpiresAt > now();
    if (clientTokenUsable) {
        try {
            check();
            granted = co_await api->refreshWithClientToken(*old.clientToken, snapshot.user.userId, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // If the request failed because the renewal was cancelled or overtaken, this throws
            // the cancellation, so the failure is not taken for a verdict on the client token.
            check();
            qCCritical(lcAuth).noquote()
                << QStringLiteral("[Auth] client_token grant failed: %1").arg(authlog::privateError(failure));
            // If this grant times out and the next one is refused, the account is not treated as
            // lost, because the client token might still have worked.
            passingFailureSeen = !isAuthRejection(failure);
            retryAfter = authRetryAfter(failure);
            // Cleared so that the tests further down react only to errors of their own step.
            failure = nullptr;
        }
    } else {
        qCDebug(lcAuth).noquote() << QStringLiteral("[Auth] clientToken absent or expired (expiresAt: %1), skipping primary path")
                                         .arg(authlog::dateText(old.clientTokenExpiresAt));
    }

    if (granted) {
        qCInfo(lcAuth).noquote() << QStringLiteral("[Auth] refresh via client_token grant succeeded");
        merge(*granted);
        if (!granted->refreshToken)
            qCCritical(lcAuth).noquote()
                << QStringLiteral("[Auth] client_token grant did not return a refreshToken — preserving previous one");
    } else if (old.refreshToken) {
        // The refresh token is tried both when the client token was unusable and when its grant
        // failed.
        check();
        qCCritical(lcAuth).noquote()
            << QStringLiteral("[Auth] client_token path unavailable or failed, falling back to refresh_token grant");
        try {
            granted = co_await api->refreshTokens(*old.refreshToken, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            check();
            if (passingFailureSeen) {
                try {
                    std::rethrow_exception(failure);
                } catch (const AuthError &authError) {
                    // The refusal is downgraded to a failure that may pass, so applyFailurePolicy
                    // arms a retry instead of ending an expired session. If the two attempts asked
                    // for 30 s and 120 s, the error carries 120 s.
                    throw authError.asRejection(false).withRetryAfter(longer(retryAfter, authError.retryAfter()));
                }
            }
            // Reached only when no passing failure came before, so the error goes on with its own
            // verdict intact.
            std::rethrow_exception(failure);
        }
        merge(*granted);
        if (!granted->refreshToken)
            qCCritical(lcAuth).noquote()
                << QStringLiteral("[Auth] refresh_token grant did not return a new refreshToken — preserving previous one");
        qCInfo(lcAuth).noquote() << QStringLiteral("[Auth] refresh via refresh_token grant succeeded");
    } else if (old.idToken) {
        qCCritical(lcAuth).noquote() << QStringLiteral("[Auth] both primary paths unavailable, attempting idToken bootstrap");
        std::optional<ClientTokenGrant> bootstrap;
        try {
            check();
            // Reached only without a refresh token. The ID token stands in for the access token to
            // obtain a client token, which is then traded for a full grant; if either step fails,
            // no path remains.
            bootstrap = co_await api->fetchClientToken(*old.idToken, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            check();
            qCCritical(lcAuth).noquote() << QStringLiteral("[Auth] idToken bootstrap — fetchClientToken failed: %1")
                                                .arg(authlog::privateError(failure));
            // Counts as a rejection only if this step was refused and no earlier path failed in a
            // way that may pass.
            throw exhausted(!passingFailureSeen && isAuthRejection(failure), longer(retryAfter, authRetryAfter(failure)));
        }
        try {
            check();
            granted = co_await api->refreshWithClientToken(bootstrap->clientToken, snapshot.user.userId, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            check();
            qCCritical(lcAuth).noquote() << QStringLiteral("[Auth] idToken bootstrap — refreshWithClientToken failed: %1")
                                                .arg(authlog::privateError(failure));
            throw exhausted(!passingFailureSeen && isAuthRejection(failure), longer(retryAfter, authRetryAfter(failure)));
        }
        qCInfo(lcAuth).noquote() << QStringLiteral("[Auth] refresh via idToken bootstrap succeeded");
        merge(*granted);
    } else {
        qCCritical(lcAuth).noquote()
            << QStringLiteral("[Auth] refresh failed: no usable clientToken, refreshToken, or idToken available");
        // With nothing left to try, the user has to sign in again, so this counts as a rejection.
        // The exception is a client-token grant that failed in passing: that token may work later,
        // and the wait it was given is kept.
        throw exhausted(!passingFailureSeen, retryAfter);
    }

    // The new access token is used at once to fetch a client token for the next renewal. A failure
    // here is only logged, since the session has been renewed already.
    std::optional<ClientTokenGrant> fresh;
    try {
        check();
        fresh = co_await api->fetchClientToken(working.tokens.accessToken, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        check();
        qCCritical(lcAuth).noquote() << QStringLiteral("[Auth] warning: failed to re-bootstrap client_token after refresh: %1")
                                            .arg(authlog::privateError(failure));
        // Cleared because the store step below uses the same variable and would otherwise report
        // this harmless error as its own.
        failure = nullptr;
    } else {
        working.tokens.clientToken = fresh->clientToken;
        working.tokens.clientTokenExpiresAt = fresh->expiresAt;
        qCInfo(lcAuth).noquote()
            << QStringLiteral("[Auth] client_token re-bootstrapped, expires: %1").arg(authlog::dateText(fresh->expiresAt));
    }

    // The last check before publishing. Nothing suspends between here and setSession, so the
    // generation cannot change in between.
    check();
    m_passingRefreshFailures = 0;
    // Published before the write, so requests get the new tokens even if the store is slow or
    // refuses.
    setSession(working);
    scheduleRefreshTimer();
    scheduleBackgroundRefresh();
    try {
        co_await persistSession(working, generation, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        check();
        // The wrapper tells singleFlightRefresh that the renewal succeeded and only the storing
        // failed; it unwraps the underlying error for its caller.
        throw RefreshPersistenceError(failure);
    }
    check();
    co_return working;
}

} // namespace veltrana
