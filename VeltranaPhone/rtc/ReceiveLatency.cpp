#include "VeltranaPhone/rtc/ReceiveLatency.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace veltrana::rtc {

int ReceiveLatency::targetMs(int configuredMs, double roundTripSeconds, double spreadSeconds)
{
    const double spreadMs = spreadSeconds > 0 && std::isfinite(spreadSeconds) ? spreadSeconds * 1000.0 : 0.0;
    const int floor = std::max(0, configuredMs) + int(std::lround(std::min(spreadMs, double(ceilingMs))));
    if (!(roundTripSeconds > 0) || !std::isfinite(roundTripSeconds))
        return std::min(floor, ceilingMs);
    const double roundTripMs = roundTripSeconds * 1000.0;
    // On a near path the configured wait already covers the retransmissions that matter.
    if (5.0 * roundTripMs < double(floor))
        return std::min(floor, ceilingMs);
    // Bounded before it becomes an int: the jitter buffers' own round trip can be any figure.
    const double wanted = std::min(double(ceilingMs), double(floor) + 3.0 * (roundTripMs + retransmissionOverheadMs));
    return std::min(ceilingMs, std::max(floor, int(std::lround(wanted))));
}

std::optional<int> ReceiveLatency::nextMs(int currentMs, int configuredMs, double roundTripSeconds, double spreadSeconds)
{
    const int target = targetMs(configuredMs, roundTripSeconds, spreadSeconds);
    // A few milliseconds either way change nothing a retransmission needs.
    constexpr int step = 5;
    if (target >= currentMs + step)
        return target;
    if (target < currentMs && target * 4 <= currentMs * 3)
        return target;
    return std::nullopt;
}

int ReceiveLatency::firstRequestDelayMs(double waitSeconds)
{
    if (!(waitSeconds > 0))
        return 0;
    // A millisecond more than the wait (the jitter buffer counts whole milliseconds) and the time
    // a packet takes to reach the jitter buffer, bounded while still a double: a wait past what an
    // int holds would come out of the conversion negative, or as anything.
    const double delayMs = std::ceil(waitSeconds * 1000.0) + 1 + pipelineMarginMs;
    return int(std::min(delayMs, double(longestFirstRequestDelayMs)));
}

int ReceiveLatency::retryTimeoutMs(double roundTripSeconds, double answerSeconds)
{
    double ms = 0;
    if (answerSeconds > 0 && std::isfinite(answerSeconds))
        ms = answerSeconds * 1000.0;
    else if (roundTripSeconds > 0 && std::isfinite(roundTripSeconds))
        ms = roundTripSeconds * 1000.0 + reportWaitMs;
    else
        return -1;
    return std::min(ceilingMs / 4, int(std::ceil(ms)) + pipelineMarginMs);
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
    m_roundTripSeconds = seconds;
    apply();
}

void ReceiveLatency::followArrivalSpread(double spreadSeconds, double firstRequestSeconds)
{
    m_spreadSeconds = spreadSeconds;
    const int delay = firstRequestDelayMs(firstRequestSeconds);
    int current = m_firstRequestDelayMs.load();
    // Only a clear change is handed on to the jitter buffers.
    const bool changed = std::abs(std::int64_t(delay) - current) >= 3
                         && m_firstRequestDelayMs.compare_exchange_strong(current, delay);
    // Their figures are read a few times a second, not at every report.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = m_lastLook.load();
    const bool due = now - last >= std::chrono::nanoseconds(std::chrono::milliseconds(100)).count()
                     && m_lastLook.compare_exchange_strong(last, now);
    if (changed || due)
        lookAtJitterBuffers(changed);
    apply();
}

void ReceiveLatency::lookAtJitterBuffers(bool applyDelay)
{
    auto *bin = static_cast<GstElement *>(g_weak_ref_get(&m_rtpBin));
    if (!bin)
        return;
    std::uint64_t requests = 0;
    std::uint64_t roundTripNs = 0;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtpjitterbuffer") == 0) {
            if (applyDelay)
                applyFirstRequestDelay(element);
            applyRetryTimeout(element);
            GstStructure *stats = nullptr;
            g_object_get(element, "stats", &stats, nullptr);
            guint64 count = 0, rtt = 0;
            if (stats && gst_structure_get_uint64(stats, "rtx-count", &count) && gst_structure_get_uint64(stats, "rtx-rtt", &rtt)) {
                requests += count;
                roundTripNs = std::max<std::uint64_t>(roundTripNs, rtt);
            }
            if (stats)
                gst_structure_free(stats);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    gst_object_unref(bin);
    // The figure is an average kept from the last retransmission: it speaks of the path only while
    // NACKs go out.
    if (requests > m_requestsSeen.exchange(requests) && roundTripNs > 0)
        m_retransmissionRoundTripSeconds = double(roundTripNs) / 1e9;
}

void ReceiveLatency::adopt(GstElement *jitterBuffer)
{
    // Reordering is judged by time (the spread), not by a count of packets.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitterBuffer), "rtx-delay-reorder"))
        g_object_set(jitterBuffer, "rtx-delay-reorder", 0, nullptr);
    applyFirstRequestDelay(jitterBuffer);
    applyRetryTimeout(jitterBuffer);
}

void ReceiveLatency::applyRetryTimeout(GstElement *jitterBuffer) const
{
    if (!m_retransmission || !g_object_class_find_property(G_OBJECT_GET_CLASS(jitterBuffer), "rtx-retry-timeout"))
        return;
    const int timeout = retryTimeoutMs(m_roundTripSeconds, m_retransmissionRoundTripSeconds);
    gint current = 0;
    g_object_get(jitterBuffer, "rtx-retry-timeout", &current, nullptr);
    if (current != timeout)
        g_object_set(jitterBuffer, "rtx-retry-timeout", timeout, nullptr);
}

void ReceiveLatency::applyFirstRequestDelay(GstElement *jitterBuffer) const
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jitterBuffer), "rtx-min-delay"))
        g_object_set(jitterBuffer, "rtx-min-delay", guint(m_firstRequestDelayMs.load()), nullptr);
}

void ReceiveLatency::apply()
{
    // Without NACK only the spread counts: no wait brings a lost packet back.
    double roundTrip = m_retransmission ? std::max(m_roundTripSeconds.load(), m_retransmissionRoundTripSeconds.load()) : 0.0;
    if (m_retransmission && !(roundTrip > 0))
        roundTrip = assumedRoundTripSeconds;
    int current = m_latencyMs.load();
    const auto next = nextMs(current, m_configuredMs, roundTrip, m_spreadSeconds);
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
