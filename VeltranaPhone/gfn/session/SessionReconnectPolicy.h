#pragma once

namespace veltrana {

// How often the stream screen may reconnect a dropped stream; the orchestrator only keeps it for
// its callers.
struct SessionReconnectPolicy
{
    int maximumAttempts = 3;

    friend bool operator==(const SessionReconnectPolicy &, const SessionReconnectPolicy &) = default;
};

} // namespace veltrana
