/*
 * Adapts the two account managers to the account interfaces of the shell. Each adapter passes
 * calls on to its manager and folds several of the manager's signals into one changed signal,
 * after which a listener can read the state again. The managers are held by reference and have to
 * outlive the calls made through their adapters.
 */
#include "VeltranaPhone/ui/shell/ShellAccounts.h"

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"

namespace veltrana {

AuthManagerShellAccount::AuthManagerShellAccount(AuthManager &manager, QObject *parent)
    : ShellGFNAccount(parent), m_manager(manager)
{
    connect(&manager, &AuthManager::sessionChanged, this, &ShellGFNAccount::changed);
    connect(&manager, &AuthManager::startupPhaseChanged, this, &ShellGFNAccount::changed);
    connect(&manager, &AuthManager::restoreFailureChanged, this, &ShellGFNAccount::changed);
    connect(&manager, &AuthManager::credentialKeptChanged, this, &ShellGFNAccount::changed);
}

bool AuthManagerShellAccount::isStartupReady() const { return m_manager.isStartupReady(); }
bool AuthManagerShellAccount::hasSession() const { return m_manager.isSignedIn(); }
// The manager's own task is returned as it is, here and in the other task methods, so its result
// and its errors reach the caller directly.
QCoro::Task<> AuthManagerShellAccount::restorePersistedSession() { return m_manager.restorePersistedSession(); }
QString AuthManagerShellAccount::restoreFailureMessage() const { return m_manager.restoreFailureMessage(); }
QCoro::Task<> AuthManagerShellAccount::retryRestore() { return m_manager.retryPersistedSessionRestore(); }
bool AuthManagerShellAccount::isSessionKeptForThisRunOnly() const { return m_manager.isSessionKeptForThisRunOnly(); }
QCoro::Task<> AuthManagerShellAccount::refreshAndReschedule(CancellationToken token)
{
    return m_manager.refreshAndReschedule(std::move(token));
}
void AuthManagerShellAccount::cancelAllAuthWork() { m_manager.cancelAllAuthWork(); }

XboxAuthManagerShellAccount::XboxAuthManagerShellAccount(xbox::XboxAuthManager &manager, QObject *parent)
    : ShellXboxAccount(parent), m_manager(manager)
{
    connect(&manager, &xbox::XboxAuthManager::authorizedAccountChanged, this, &ShellXboxAccount::changed);
    connect(&manager, &xbox::XboxAuthManager::startupPhaseChanged, this, &ShellXboxAccount::changed);
}

bool XboxAuthManagerShellAccount::isStartupReady() const
{
    // Any phase other than ready counts as not ready.
    return m_manager.startupPhase() == xbox::XboxAuthStartupPhase::ready;
}
bool XboxAuthManagerShellAccount::isSignedIn() const { return m_manager.isSignedIn(); }
QCoro::Task<> XboxAuthManagerShellAccount::restorePersistedSession() { return m_manager.restorePersistedSession(); }
QCoro::Task<> XboxAuthManagerShellAccount::refreshAuthorizedAccount(CancellationToken token)
{
    // The first argument is fixed to false here, so callers of the shell interface cannot choose
    // it.
    return m_manager.refreshAuthorizedAccount(false, std::move(token));
}
QCoro::Task<> XboxAuthManagerShellAccount::deactivate() { return m_manager.deactivate(); }

} // namespace veltrana
