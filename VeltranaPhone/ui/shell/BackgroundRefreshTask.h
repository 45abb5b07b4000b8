#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/GFNAccountSessionControl.h"
#include "VeltranaPhone/core/TimeSource.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace veltrana {

class AuthManager;

// How a background token-refresh run ended, for the scheduler that filed it.
enum class BackgroundRefreshOutcome {
    succeeded, // renewed and rescheduled, or there was nothing to renew (no GFN, no session)
    failed, // the renewal failed or the account was lost during the run
    expired, // the run's time ran out and it was cancelled
};

// The handler of the background refresh request: runs the refresh under `timeLimit` (cancelled
// when it runs out) and reports what really happened instead of success in every case.
// `failureSource`, when given, is the account manager whose renewal-failure signal marks the run
// as failed. `account` must outlive the run.
QCoro::Task<BackgroundRefreshOutcome> runBackgroundRefreshTask(QPointer<CloudGamingProviderCoordinator> coordinator,
                                                               GFNAccountSessionControl *account,
                                                               QPointer<AuthManager> failureSource,
                                                               std::chrono::milliseconds timeLimit, SleepFunction sleep);

} // namespace veltrana
