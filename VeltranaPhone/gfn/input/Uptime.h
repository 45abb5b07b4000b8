#pragma once

#include <cstdint>
#include <functional>

namespace veltrana {

// Every time inside the input sender is monotonic uptime in nanoseconds: it never jumps with the
// wall clock, so re-send and heartbeat intervals stay true. Injected so tests move it by hand.
using UptimeFunction = std::function<std::uint64_t()>;

[[nodiscard]] std::uint64_t monotonicUptimeNanoseconds();

} // namespace veltrana
