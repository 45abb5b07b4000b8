#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/GFNAccountSessionControl.h"
#include "VeltranaPhone/core/Cancellation.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace veltrana {

// The body of the background refresh task: renews the GFN tokens and asks for the next run, but
// only while GFN stays the selected service and a session exists. True when it rescheduled.
// `account` must outlive the call.
QCoro::Task<bool> performBackgroundTokenRefresh(QPointer<CloudGamingProviderCoordinator> coordinator,
                                                GFNAccountSessionControl *account,
                                                CancellationToken token = {});

} // namespace veltrana
