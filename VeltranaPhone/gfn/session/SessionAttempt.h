#pragma once

#include <cstdint>

namespace veltrana {

// Names the attempt a stream-screen call belongs to: the orchestrator's attempt generation when
// the attempt began. A token from before the latest reset never passes the attempt gate again.
struct SessionAttemptToken
{
    std::uint64_t generation = 0;

    friend bool operator==(const SessionAttemptToken &, const SessionAttemptToken &) = default;
};

// The attempt gate as a caller records it, so that it can drop progress reports of an earlier
// attempt.
struct SessionAttemptState
{
    std::uint64_t generation = 0;
    bool isEnabled = false;

    friend bool operator==(const SessionAttemptState &, const SessionAttemptState &) = default;
};

} // namespace veltrana
