#pragma once

#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/gfn/session/SessionReadinessState.h"

#include <optional>

namespace veltrana {

// Turns the polls of one session into readiness states. A seat counts as ready only after a run
// of consecutive ready replies (one ready reply can precede a seat that falls back), and the
// set-up time-out counts only while the session is out of the queue: waiting in line is not a
// stuck set-up.
class SessionReadinessTracker
{
public:
    // `requiredReadyResponses` below 1 counts as 1, a negative time-out as 0.
    SessionReadinessTracker(int requiredReadyResponses, std::optional<double> setupTimeoutSeconds);

    // `now` is in seconds on a clock of which only differences matter.
    SessionReadinessState evaluate(const SessionInfo &session, double now);

    [[nodiscard]] int requiredReadyResponses() const { return m_requiredReadyResponses; }
    [[nodiscard]] std::optional<double> setupTimeout() const { return m_setupTimeout; }
    [[nodiscard]] int consecutiveReadyResponses() const { return m_consecutiveReadyResponses; }
    [[nodiscard]] std::optional<double> setupStartedAt() const { return m_setupStartedAt; }

private:
    int m_requiredReadyResponses;
    std::optional<double> m_setupTimeout;
    int m_consecutiveReadyResponses = 0;
    std::optional<double> m_setupStartedAt;
};

} // namespace veltrana
