#include "VeltranaPhone/rtc/ReceiveLatency.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

void ReceiveLatency::setStreamsWithoutNack(std::set<std::uint32_t> ssrcs)
{
    std::lock_guard lock(m_streamsMutex);
    m_withoutNack = std::move(ssrcs);
}

bool ReceiveLatency::asksAgainFor(std::uint32_t ssrc) const
{
    std::lock_guard lock(m_streamsMutex);
    return !m_withoutNack.contains(ssrc);
}

namespace {

bool isGenericNack(const std::string &line)
{
    std::istringstream fields(line.substr(10));
    std::string type, feedback, parameter;
    fields >> type >> feedback >> parameter;
    return feedback == "nack" && parameter.empty();
}

} // namespace

std::set<std::uint32_t> ssrcsWithoutNack(const std::string &sdp)
{
    std::set<std::uint32_t> without;
    std::set<std::uint32_t> section;
    bool nack = false;
    const auto finish = [&] {
        if (!nack)
            without.insert(section.begin(), section.end());
        section.clear();
        nack = false;
    };
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            finish();
        } else if (line.rfind("a=rtcp-fb:", 0) == 0) {
            nack = nack || isGenericNack(line);
        } else if (line.rfind("a=ssrc:", 0) == 0) {
            char *end = nullptr;
            const unsigned long long ssrc = std::strtoull(line.c_str() + 7, &end, 10);
            if (end != line.c_str() + 7 && ssrc <= 0xFFFFFFFFull)
                section.insert(std::uint32_t(ssrc));
        }
    }
    finish();
    return without;
}

namespace {

// Whether a feedback line of the description's video sections passes `matches`.
bool videoFeedbackHas(const std::string &sdp, bool (*matches)(const std::string &line))
{
    std::istringstream lines(sdp);
    bool video = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0)
            video = line.rfind("m=video", 0) == 0;
        else if (video && line.rfind("a=rtcp-fb:", 0) == 0 && matches(line))
            return true;
    }
    return false;
}

bool isFullIntraRequest(const std::string &line)
{
    std::istringstream fields(line.substr(10));
    std::string type, feedback, parameter;
    fields >> type >> feedback >> parameter;
    return feedback == "ccm" && parameter == "fir";
}

} // namespace

bool videoOffersFullIntraRequest(const std::string &sdp)
{
    return videoFeedbackHas(sdp, isFullIntraRequest);
}

bool videoOffersNack(const std::string &sdp)
{
    return videoFeedbackHas(sdp, isGenericNack);
}

} // namespace veltrana::rtc
