// The start-up restore of AuthManager: load once, park callers that arrive meanwhile.

#include "VeltranaPhone/gfn/auth/AuthManager.h"

#include <QPointer>

namespace veltrana {

QCoro::Task<> AuthManager::restorePersistedSession()
{
    if (m_credentialMutationInProgress || m_startupPhase == AuthStartupPhase::ready)
        co_return;
    if (m_startupPhase == AuthStartupPhase::restoringSession) {
        AsyncResult<void> resumed;
        m_sessionRestoreWaiters.push_back(resumed);
        co_await resumed;
        co_return;
    }

    setStartupPhase(AuthStartupPhase::restoringSession);
    const quint64 generation = m_credentialGeneration;
    const auto persistence = m_persistence;
    QPointer<AuthManager> self(this);
    std::optional<AuthSession> loaded;
    try {
        loaded = authSessionFromJson(co_await persistence->loadAuthSession());
    } catch (...) {
        // Nothing stored, a secure store that refused, or bytes of no session: a start signed
        // out. The item stays as it is; the next sign-in replaces it.
    }
    if (!self)
        co_return;
    if (loaded && !m_credentialMutationInProgress && m_credentialGeneration == generation)
        setSession(std::move(loaded));
    finishStartup();
}

void AuthManager::finishStartup()
{
    setStartupPhase(AuthStartupPhase::ready);
    auto waiters = std::move(m_sessionRestoreWaiters);
    m_sessionRestoreWaiters.clear();
    for (auto &waiter : waiters)
        waiter.setValue();
}

} // namespace veltrana
