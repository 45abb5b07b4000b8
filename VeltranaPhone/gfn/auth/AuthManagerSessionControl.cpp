/*
 * Passes session-control calls on to the account manager; once that manager is gone the calls do
 * nothing and hasSession answers false.
 */
#include "VeltranaPhone/gfn/auth/AuthManagerSessionControl.h"

namespace veltrana {

QCoro::Task<> AuthManagerSessionControl::restorePersistedSession()
{
    // The coroutine works on its own copy of the weak pointer, not on the member.
    const QPointer<AuthManager> manager = m_manager;
    if (manager)
        co_await manager->restorePersistedSession();
}

QCoro::Task<> AuthManagerSessionControl::refreshSessionIfNeeded()
{
    const QPointer<AuthManager> manager = m_manager;
    if (manager)
        co_await manager->refreshSessionIfNeeded();
}

void AuthManagerSessionControl::scheduleBackgroundRefresh()
{
    if (m_manager)
        m_manager->scheduleBackgroundRefresh();
}

bool AuthManagerSessionControl::hasSession() const
{
    return m_manager && m_manager->session().has_value();
}

} // namespace veltrana
