#include "VeltranaPhone/rtc/ArrivalSpread.h"

#include <algorithm>
#include <vector>

namespace veltrana::rtc {

void ArrivalSpread::add(double rtpSeconds, Clock::time_point arrival)
{
    if (!m_origin)
        m_origin = arrival;
    const double transit = std::chrono::duration<double>(arrival - *m_origin).count() - rtpSeconds;
    Bucket &current = m_buckets[m_current];
    if (!current.used || arrival - current.start >= bucketLength) {
        m_current = (m_current + 1) % buckets;
        m_buckets[m_current] = Bucket{arrival, transit, true};
    } else {
        current.leastTransit = std::min(current.leastTransit, transit);
    }
    double least = transit;
    for (const Bucket &bucket : m_buckets)
        if (bucket.used && arrival - bucket.start < bucketLength * int(buckets))
            least = std::min(least, bucket.leastTransit);
    m_excess[m_next] = float(transit - least);
    m_next = (m_next + 1) % samplesKept;
    m_count = std::min(m_count + 1, samplesKept);
}

std::optional<double> ArrivalSpread::spreadSeconds() const
{
    if (m_count < samplesNeeded)
        return std::nullopt;
    std::vector<float> sorted(m_excess.begin(), m_excess.begin() + std::ptrdiff_t(m_count));
    const auto at = sorted.begin() + std::ptrdiff_t((sorted.size() - 1) * 95 / 100);
    std::nth_element(sorted.begin(), at, sorted.end());
    return double(*at);
}

} // namespace veltrana::rtc
