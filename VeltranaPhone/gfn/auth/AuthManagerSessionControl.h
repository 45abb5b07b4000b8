#pragma once

#include "VeltranaPhone/coordination/GFNAccountSessionControl.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"

#include <QPointer>

namespace veltrana {

// Lets the service coordinator's background refresh drive the GFN account manager. Holds the
// manager weakly: a refresh that outlives it ends quietly instead of touching a dead object.
class AuthManagerSessionControl final : public GFNAccountSessionControl
{
public:
    explicit AuthManagerSessionControl(AuthManager &manager) : m_manager(&manager) {}

    QCoro::Task<> restorePersistedSession() override;
    QCoro::Task<> refreshSessionIfNeeded() override;
    void scheduleBackgroundRefresh() override;
    [[nodiscard]] bool hasSession() const override;

private:
    QPointer<AuthManager> m_manager;
};

} // namespace veltrana
