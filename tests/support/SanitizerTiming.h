#pragma once

#include <chrono>

namespace veltrana::testing {

// Code built with AddressSanitizer runs several times slower. Time limits that catch a fault
// of complexity (quadratic work, a busy wait) stretch by this factor there, so the sanitized run
// still catches that fault without failing on honest work.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int sanitizerSlowdown = 5;
#else
inline constexpr int sanitizerSlowdown = 1;
#endif
#else
inline constexpr int sanitizerSlowdown = 1;
#endif

[[nodiscard]] constexpr long long timeLimitMs(long long plainMs)
{
    return plainMs * sanitizerSlowdown;
}

} // namespace veltrana::testing
