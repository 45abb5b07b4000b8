#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/ui/settings/screen/SettingsServices.h"

#include <qcoro/qcorotask.h>

namespace veltrana {

// Where the network test measures: the chosen zone or region while the user's own choice
// counts (signed out, or a built-in account), else the local region of the service's server
// information, else the session service itself. Never fails.
QCoro::Task<CloudNetworkTestTarget> networkTestTarget(SettingsServices services, CancellationToken cancellation = {});

} // namespace veltrana
