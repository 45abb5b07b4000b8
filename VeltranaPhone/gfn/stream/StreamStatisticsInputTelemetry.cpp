/*
 * Condenses copied input counters into one readout, taking percentiles from the queue waits and
 * working out the newest pad snapshot's age from a clock reading.
 */
#include "VeltranaPhone/gfn/stream/StreamStatisticsInputTelemetry.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

std::uint64_t nearestRankPercentile(const std::vector<std::uint64_t> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto n = double(sorted.size());
    // With 10 waits, 0.5 gives ceil(5) - 1 = index 4 and 0.95 gives ceil(9.5) - 1 = index 9. A p
    // of 0 gives -1, hence the signed type and the clamp.
    const auto rank = std::int64_t(std::ceil(p * n)) - 1;
    const auto index = std::clamp<std::int64_t>(rank, 0, std::int64_t(sorted.size()) - 1);
    return sorted[std::size_t(index)];
}

InputStatsSnapshot summarizeInputTelemetry(InputTelemetryCounters counters, std::uint64_t monotonicNowNs)
{
    // The waits come in order of time, but the percentile lookup needs them ascending.
    std::sort(counters.queueWaitsNs.begin(), counters.queueWaitsNs.end());
    InputStatsSnapshot out;
    out.generated = counters.generated;
    out.submitted = counters.submitted;
    out.accepted = counters.accepted;
    out.dropped = counters.dropped;
    out.superseded = counters.superseded;
    out.bufferedBytes = counters.bufferedBytes;
    out.queueP50Ns = nearestRankPercentile(counters.queueWaitsNs, 0.5);
    out.queueP95Ns = nearestRankPercentile(counters.queueWaitsNs, 0.95);
    out.queueMaxNs = counters.queueMaxNs;
    // A snapshot stamped after our clock reading is not in the future: it is just now.
    const std::uint64_t generatedAt = counters.newestGamepadGeneratedAtNs;
    // The subtraction is unsigned, so a later stamp would wrap round to a huge age.
    out.newestGamepadAgeNs = generatedAt == 0 || generatedAt > monotonicNowNs ? 0 : monotonicNowNs - generatedAt;
    out.channelState = std::move(counters.channelState);
    return out;
}

} // namespace veltrana
