#include "VeltranaPhone/rtc/ReceiveBandwidthEstimate.h"

#include "VeltranaPhone/rtc/RtcpBytes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrana::rtc {

using namespace rtcpbytes;

namespace {

constexpr auto rateWindow = std::chrono::seconds(1);
constexpr auto recentWindow = std::chrono::milliseconds(300);
constexpr auto lowestKept = std::chrono::seconds(5);
constexpr auto sendInterval = std::chrono::seconds(1);
constexpr std::int64_t lossSample = 100; // packets

double secondsOf(ReceiveBandwidthEstimate::Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

void ReceiveBandwidthEstimate::record(std::size_t bytes, std::optional<double> sendSeconds, Clock::time_point arrival)
{
    if (!m_started) {
        m_started = true;
        m_firstArrival = arrival;
        m_lastUpdate = arrival;
    }
    m_window.emplace_back(arrival, bytes);
    m_windowBytes += bytes;
    while (!m_window.empty() && arrival - m_window.front().first > rateWindow) {
        m_windowBytes -= m_window.front().second;
        m_window.pop_front();
    }
    if (!sendSeconds || !std::isfinite(*sendSeconds))
        return;
    const double delay = secondsOf(arrival.time_since_epoch()) - *sendSeconds;
    if (m_lowest.empty() || arrival - m_lowest.back().first >= std::chrono::seconds(1))
        m_lowest.emplace_back(arrival, delay);
    else
        m_lowest.back().second = std::min(m_lowest.back().second, delay);
    while (m_lowest.size() > 1 && arrival - m_lowest.front().first > lowestKept)
        m_lowest.pop_front();
    double lowest = delay;
    for (const auto &entry : m_lowest)
        lowest = std::min(lowest, entry.second);
    // Smoothed over some tens of packets: one packet held back is no queue.
    m_queueSeconds += (std::max(0.0, delay - lowest) - m_queueSeconds) / 32.0;
}

void ReceiveBandwidthEstimate::recordSequence(std::uint32_t ssrc, std::uint16_t sequence, Clock::time_point arrival)
{
    if (!m_loss || m_loss->ssrc != ssrc) {
        m_loss = LossCount{ssrc, arrival, sequence, sequence, 1};
        return;
    }
    LossCount &loss = *m_loss;
    const auto step = std::int16_t(std::uint16_t(sequence - std::uint16_t(loss.highest)));
    if (step > 0)
        loss.highest += step;
    ++loss.received;
    // Over a second at least, and over enough packets that a path losing some at random seldom
    // loses a tenth of them: a slow stream is judged over a few seconds.
    const std::int64_t expected = loss.highest - loss.firstExpected + 1;
    const auto span = arrival - loss.since;
    if (span < std::chrono::seconds(1) || (expected < lossSample && span < std::chrono::seconds(5)))
        return;
    if (expected >= lossSample) {
        m_lostShare = std::clamp(1.0 - double(loss.received) / double(expected), 0.0, 1.0);
        m_lossCounted = true;
    }
    loss.since = arrival;
    loss.firstExpected = loss.highest + 1;
    loss.received = 0;
}

std::uint64_t ReceiveBandwidthEstimate::arrivingBps(Clock::time_point now) const
{
    if (m_window.empty())
        return 0;
    const double span = std::max(secondsOf(std::min<Clock::duration>(now - m_firstArrival, rateWindow)), 0.1);
    return std::uint64_t(double(m_windowBytes) * 8.0 / span);
}

std::uint64_t ReceiveBandwidthEstimate::recentArrivingBps(Clock::time_point now) const
{
    // What a full bottleneck lets through shows over the last few tenths of a second; the
    // second before may still hold the sender's slower rate before the queue.
    const auto from = now - recentWindow;
    std::size_t bytes = 0;
    for (auto entry = m_window.rbegin(); entry != m_window.rend() && entry->first > from; ++entry)
        bytes += entry->second;
    const double span = std::clamp(secondsOf(now - m_firstArrival), 0.1, secondsOf(recentWindow));
    return std::uint64_t(double(bytes) * 8.0 / span);
}

void ReceiveBandwidthEstimate::fallTo(std::uint64_t bps, Clock::time_point now, std::uint64_t arriving)
{
    // Once per queue: the rate already cut needs time to drain it.
    if (now - m_lastDecrease <= std::chrono::milliseconds(500))
        return;
    m_estimate = std::max(floorBps, std::min(*m_estimate, bps));
    m_lastDecrease = now;
    m_queuedAtBps = std::max(arriving, floorBps);
}

void ReceiveBandwidthEstimate::update(Clock::time_point now)
{
    const std::uint64_t arriving = arrivingBps(now);
    const double elapsed = std::clamp(secondsOf(now - m_lastUpdate), 0.0, 1.0);
    m_lastUpdate = now;
    if (!m_estimate) {
        m_estimate = std::clamp(std::max(startBps, std::uint64_t(double(arriving) * 1.5)), floorBps, ceilingBps);
        return;
    }
    const std::uint64_t recent = recentArrivingBps(now);
    if (m_queueSeconds > secondsOf(queueLimit)) {
        // A queue that drains after a cut needs no second one: only one still growing does.
        if (!m_queueAtDecrease || m_queueSeconds > *m_queueAtDecrease) {
            fallTo(std::uint64_t(double(recent) * backOff), now, recent);
            if (m_lastDecrease == now)
                m_queueAtDecrease = m_queueSeconds;
        }
        return;
    }
    m_queueAtDecrease.reset();
    if (m_lostShare > heavyLoss) {
        // Half the share lost off the estimate, once for each count that found it, as a
        // sender's own loss control does it, and no growth until a count finds less: off what
        // arrives instead, one unlucky second would pin a sender whose encoder makes little.
        if (std::exchange(m_lossCounted, false)) {
            m_estimate = std::max(floorBps, std::uint64_t(double(*m_estimate) * (1.0 - 0.5 * m_lostShare)));
            m_lastDecrease = now;
        }
        return;
    }
    const bool near = m_queuedAtBps && double(*m_estimate) < nearLastQueue * double(*m_queuedAtBps);
    const double grown = double(*m_estimate) * std::pow(1.0 + (near ? growthPerSecond : fastGrowthPerSecond), elapsed);
    m_estimate = std::clamp(std::uint64_t(grown), floorBps, ceilingBps);
}

std::optional<std::uint64_t> ReceiveBandwidthEstimate::current(Clock::time_point now)
{
    // Half a second of packets before a first figure: less says little about the path.
    if (!m_started || now - m_firstArrival < std::chrono::milliseconds(500))
        return std::nullopt;
    update(now);
    return m_estimate;
}

std::optional<std::uint64_t> ReceiveBandwidthEstimate::due(Clock::time_point now)
{
    if (!current(now))
        return std::nullopt;
    const bool fell = m_lastSent && double(*m_estimate) < double(m_lastSentBps) * 0.97;
    if (m_lastSent && now - *m_lastSent < sendInterval && !fell)
        return std::nullopt;
    m_lastSent = now;
    m_lastSentBps = *m_estimate;
    return m_estimate;
}

std::vector<std::uint8_t> ReceiveBandwidthEstimate::rembPacket(std::uint32_t senderSsrc, std::uint64_t bps,
                                                                const std::vector<std::uint32_t> &ssrcs)
{
    std::uint32_t exponent = 0;
    while (bps >= (1u << 18) && exponent < 63) {
        bps >>= 1;
        ++exponent;
    }
    const std::size_t listed = std::min<std::size_t>(ssrcs.size(), 255);
    std::vector<std::uint8_t> out;
    put8(out, 0x80 | 15);
    put8(out, payloadFeedback);
    put16(out, 0);
    put32(out, senderSsrc);
    put32(out, 0);
    out.insert(out.end(), {'R', 'E', 'M', 'B'});
    put8(out, std::uint8_t(listed));
    put24(out, exponent << 18 | std::uint32_t(bps));
    for (std::size_t i = 0; i < listed; ++i)
        put32(out, ssrcs[i]);
    finishPacket(out, 0);
    return out;
}

} // namespace veltrana::rtc
