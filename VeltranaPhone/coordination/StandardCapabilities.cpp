/*
 * Returns fixed capability values, with no state and no run-time input.
 */
#include "VeltranaPhone/coordination/StandardCapabilities.h"

namespace veltrana {

CloudReconnectPolicy standardReconnectPolicy()
{
    return CloudReconnectPolicy{.maximumAttempts = 3, .attemptWindow = 30.0, .initialBackoff = 1.0};
}

CloudMicrophoneCapability standardMicrophoneCapability()
{
    return {.defaultsEnabled = false, .supportsAutomaticRouteHotSwap = true, .supportsVoiceChat = true};
}

CloudSessionCapability standardSessionCapability()
{
    // Calls the policy function instead of repeating its numbers, so a change to the reconnect
    // policy reaches this session capability as well.
    return {.supportsBackgroundLeave = true, .supportsResume = true, .reconnectPolicy = standardReconnectPolicy()};
}

CloudDiagnosticsCapability standardDiagnosticsCapability()
{
    return {.supportsLocalExport = false, .supportsNetworkTest = true, .supportsStreamHUD = true};
}

} // namespace veltrana
