/*
 * Keeps two pieces of state between polls, the start of the current set-up and the length of the
 * run of ready replies, and derives one readiness state from them on each call.
 */
#include "VeltranaPhone/gfn/session/SessionReadinessTracker.h"

#include <algorithm>

namespace veltrana {

SessionReadinessTracker::SessionReadinessTracker(int requiredReadyResponses,
                                                 std::optional<double> setupTimeoutSeconds)
    : m_requiredReadyResponses(std::max(1, requiredReadyResponses))
{
    if (setupTimeoutSeconds)
        m_setupTimeout = std::max(0.0, *setupTimeoutSeconds);
}

SessionReadinessState SessionReadinessTracker::evaluate(const SessionInfo &session, double now)
{
    SessionReadinessState state = SessionReadinessState::preparing();
    if (session.isQueued()) {
        // Back in the queue: the set-up that had begun is over, the next one times from its start.
        m_setupStartedAt.reset();
        state = SessionReadinessState::inQueue(session.queuePosition);
    } else {
        if (!m_setupStartedAt)
            m_setupStartedAt = now;
        // Strictly greater, so even a time-out of 0 lets the first poll outside the queue pass.
        // The early return wins over a ready reply and leaves the run count as it was.
        if (m_setupTimeout && now - *m_setupStartedAt > *m_setupTimeout)
            return SessionReadinessState::timedOut();
    }

    if (session.status == 2 || session.status == 3) {
        ++m_consecutiveReadyResponses;
        if (m_consecutiveReadyResponses >= m_requiredReadyResponses)
            state = SessionReadinessState::ready();
    } else {
        m_consecutiveReadyResponses = 0;
    }
    return state;
}

} // namespace veltrana
