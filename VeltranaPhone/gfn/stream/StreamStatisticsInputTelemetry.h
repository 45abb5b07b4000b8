#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace veltrana {

// What the input sender's send state holds, copied under its lock: running totals, the queue
// waits since the last readout (nanoseconds, oldest first) and the newest pad snapshot's
// generation time on the monotonic clock (0 when none was sent).
struct InputTelemetryCounters
{
    std::uint64_t generated = 0;
    std::uint64_t submitted = 0;
    std::uint64_t accepted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t superseded = 0;
    std::uint64_t bufferedBytes = 0;
    std::vector<std::uint64_t> queueWaitsNs;
    std::uint64_t queueMaxNs = 0;
    std::uint64_t newestGamepadGeneratedAtNs = 0;
    QString channelState;
};

// One input readout, as the statistics show it.
struct InputStatsSnapshot
{
    std::uint64_t generated = 0;
    std::uint64_t submitted = 0;
    std::uint64_t accepted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t superseded = 0;
    std::uint64_t bufferedBytes = 0;
    std::uint64_t queueP50Ns = 0;
    std::uint64_t queueP95Ns = 0;
    std::uint64_t queueMaxNs = 0;
    std::uint64_t newestGamepadAgeNs = 0;
    QString channelState;

    bool operator==(const InputStatsSnapshot &) const = default;
};

// Nearest-rank percentile of ascending `sorted`: index ceil(p x n) - 1, clamped; 0 when empty.
[[nodiscard]] std::uint64_t nearestRankPercentile(const std::vector<std::uint64_t> &sorted, double p);

// The readout from the copied counters, computed outside the lock. `monotonicNowNs` ages the
// newest pad snapshot.
[[nodiscard]] InputStatsSnapshot summarizeInputTelemetry(InputTelemetryCounters counters, std::uint64_t monotonicNowNs);

} // namespace veltrana
