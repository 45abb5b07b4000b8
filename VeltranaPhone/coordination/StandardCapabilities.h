#pragma once

#include "VeltranaPhone/coordination/CloudCapabilityDetails.h"

namespace veltrana {

// Details that both services state alike today. Each adapter still sets them itself, so one
// service can diverge without touching the other.

// Three attempts in 30 s, starting after 1 s.
[[nodiscard]] CloudReconnectPolicy standardReconnectPolicy();
// Off by default, follows route changes, voice chat works.
[[nodiscard]] CloudMicrophoneCapability standardMicrophoneCapability();
// Can be left in the background and resumed, reconnecting by the standard policy.
[[nodiscard]] CloudSessionCapability standardSessionCapability();
// Network test and statistics overlay, no local export.
[[nodiscard]] CloudDiagnosticsCapability standardDiagnosticsCapability();

} // namespace veltrana
