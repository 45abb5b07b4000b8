#include "VeltranaPhone/rtc/ReceiveLatency.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace veltrana::rtc {

int ReceiveLatency::targetMs(int configuredMs, double roundTripSeconds)
{
    const int floor = std::max(0, configuredMs);
    if (!(roundTripSeconds > 0) || !std::isfinite(roundTripSeconds))
        return floor;
    const double roundTripMs = roundTripSeconds * 1000.0;
    // On a near path the configured wait already covers the retransmissions that matter.
    if (5.0 * roundTripMs < double(floor))
        return floor;
    const double wanted = double(floor) + 3.0 * (roundTripMs + retransmissionOverheadMs);
    return std::max(floor, int(std::lround(std::min(wanted, double(ceilingMs)))));
}

std::optional<int> ReceiveLatency::nextMs(int currentMs, int configuredMs, double roundTripSeconds)
{
    const int target = targetMs(configuredMs, roundTripSeconds);
    // A few milliseconds either way change nothing a retransmission needs.
    constexpr int step = 5;
    if (target >= currentMs + step)
        return target;
    if (target < currentMs && target * 4 <= currentMs * 3)
        return target;
    return std::nullopt;
}

ReceiveLatency::ReceiveLatency(GstElement *rtpBin, int configuredMs)
    : m_configuredMs(std::max(0, configuredMs)), m_latencyMs(m_configuredMs)
{
    g_weak_ref_init(&m_rtpBin, rtpBin);
}

ReceiveLatency::~ReceiveLatency() { g_weak_ref_clear(&m_rtpBin); }

void ReceiveLatency::followRoundTrip(double seconds)
{
    if (!m_retransmission)
        return;
    int current = m_latencyMs.load();
    const auto next = nextMs(current, m_configuredMs, seconds);
    if (!next || !m_latencyMs.compare_exchange_strong(current, *next))
        return;
    if (auto *bin = static_cast<GstElement *>(g_weak_ref_get(&m_rtpBin))) {
        // The bin hands the value on to every jitter buffer it has, and to those it makes later.
        g_object_set(bin, "latency", guint(*next), nullptr);
        gst_object_unref(bin);
    }
}

bool videoOffersNack(const std::string &sdp)
{
    std::istringstream lines(sdp);
    bool video = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            video = line.rfind("m=video", 0) == 0;
        } else if (video && line.rfind("a=rtcp-fb:", 0) == 0) {
            std::istringstream fields(line.substr(10));
            std::string type, feedback, parameter;
            fields >> type >> feedback >> parameter;
            if (feedback == "nack" && parameter.empty())
                return true;
        }
    }
    return false;
}

} // namespace veltrana::rtc
