#pragma once

#include <qcoro/qcorotask.h>

namespace veltrana {

// What the background refresh needs of the GFN account manager; the account manager serves it.
// Main thread only.
class GFNAccountSessionControl
{
public:
    virtual ~GFNAccountSessionControl() = default;

    // Loads and publishes the stored session; never renews tokens.
    virtual QCoro::Task<> restorePersistedSession() = 0;
    // Renews the tokens when they are close to expiry; failures end in the manager's own policy.
    virtual QCoro::Task<> refreshSessionIfNeeded() = 0;
    // Submits the next background refresh request.
    virtual void scheduleBackgroundRefresh() = 0;
    [[nodiscard]] virtual bool hasSession() const = 0;
};

} // namespace veltrana
