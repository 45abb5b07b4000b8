// The start-up restore of AuthManager: load once, park callers that arrive meanwhile.

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/platform/Keychain.h"
#include "VeltranaPhone/storage/KeychainError.h"

#include <QPointer>

namespace veltrana {

namespace {

// The text to keep when the secure store was locked, which a later unlock can mend; empty for
// every other failure, which a retry would only meet again.
QString lockedStoreMessage(std::exception_ptr failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainError &error) {
        if (error.failure() == KeychainAccessError::Kind::locked)
            return error.text();
    } catch (const KeychainAccessError &error) {
        if (error.kind() == KeychainAccessError::Kind::locked)
            return KeychainError(KeychainError::Kind::loadFailed, error.kind()).text();
    } catch (...) {
    }
    return {};
}

} // namespace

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
    std::exception_ptr failure;
    try {
        loaded = authSessionFromJson(co_await persistence->loadAuthSession());
    } catch (...) {
        // Nothing stored, a secure store that refused, or bytes of no session: a start signed
        // out. The item stays as it is; the next sign-in replaces it.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool current = !m_credentialMutationInProgress && m_credentialGeneration == generation;
    if (loaded && current)
        setSession(std::move(loaded));
    setRestoreFailureMessage(current && !m_session ? lockedStoreMessage(failure) : QString());
    finishStartup();
}

QCoro::Task<> AuthManager::retryPersistedSessionRestore()
{
    if (m_restoreFailureMessage.isEmpty() || m_session || m_credentialMutationInProgress)
        co_return;
    if (m_startupPhase == AuthStartupPhase::ready)
        setStartupPhase(AuthStartupPhase::pending);
    QCoro::Task<> restoring = restorePersistedSession();
    co_await std::move(restoring);
}

void AuthManager::setRestoreFailureMessage(QString message)
{
    if (m_restoreFailureMessage == message)
        return;
    m_restoreFailureMessage = std::move(message);
    emit restoreFailureChanged();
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
