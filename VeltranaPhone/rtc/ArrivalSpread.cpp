#include "VeltranaPhone/rtc/ArrivalSpread.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace veltrana::rtc {

void ArrivalSpread::add(double rtpSeconds, Clock::time_point arrival)
{
    if (!m_origin)
        m_origin = arrival;
    const double transit = std::chrono::duration<double>(arrival - *m_origin).count() - rtpSeconds;
    // The jitter buffer starts its timing again from a packet more than a second off its reference
    // (a sender that restarted, or stepped its timestamps back or ahead), and so does the spread:
    // a reference left on the old timeline would count every packet after a step back as late by
    // the whole step, and move only once the timestamps passed the newest before the step.
    if (m_reference && std::abs(transit - *m_reference) > resyncSeconds) {
        m_buckets = {};
        m_reference.reset();
    }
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
    // The first packet of each new timestamp moves the reference, as it moves the jitter buffer's;
    // while the jitter buffer fills its first window it takes the least transit as it goes.
    if (!m_reference) {
        m_firstRtp = m_newestRtp = rtpSeconds;
        m_reference = least;
    } else if (rtpSeconds > m_newestRtp) {
        m_newestRtp = rtpSeconds;
        if (rtpSeconds - m_firstRtp < referenceWindowSeconds)
            m_reference = least;
        else
            *m_reference += (least - *m_reference) * referenceStep;
    }
    m_excess[m_next] = float(std::max(0.0, transit - *m_reference));
    m_next = (m_next + 1) % samplesKept;
    m_count = std::min(m_count + 1, samplesKept);
}

std::optional<double> ArrivalSpread::percentileSeconds(int percent) const
{
    if (m_count < samplesNeeded)
        return std::nullopt;
    std::vector<float> sorted(m_excess.begin(), m_excess.begin() + std::ptrdiff_t(m_count));
    const auto at = sorted.begin() + std::ptrdiff_t((sorted.size() - 1) * std::size_t(percent) / 100);
    std::nth_element(sorted.begin(), at, sorted.end());
    return double(*at);
}

} // namespace veltrana::rtc
