#include "VeltranaPhone/rtc/MissingPacketRequests.h"

#include "VeltranaPhone/rtc/GstOwnedReference.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <mutex>

namespace veltrana::rtc {

std::int64_t MissingPackets::extend(std::uint16_t sequence) const
{
    const auto highest = *m_highest;
    return highest + std::int16_t(std::uint16_t(sequence - std::uint16_t(highest)));
}

void MissingPackets::arrived(std::uint16_t sequence, bool retransmission, Clock::time_point at)
{
    while (!m_missing.empty() && at - m_missing.begin()->second.since >= forgetAfter)
        m_missing.erase(m_missing.begin());
    if (!m_highest) {
        m_highest = sequence;
        return;
    }
    const std::int64_t extended = extend(sequence);
    if (extended > *m_highest) {
        const std::int64_t gap = extended - *m_highest - 1;
        if (gap > std::int64_t(largestGap)) {
            m_missing.clear();
        } else {
            for (std::int64_t missing = *m_highest + 1; missing < extended; ++missing)
                m_missing.emplace(missing, Missing{at});
        }
        m_highest = extended;
        return;
    }
    const auto found = m_missing.find(extended);
    if (found == m_missing.end())
        return;
    const Missing &missing = found->second;
    // The wakeup that sends a request comes a little late itself.
    constexpr auto margin = std::chrono::milliseconds(2);
    if (!retransmission) {
        // It was only late; how late sizes the first wait. One late packet in a hundred costs a
        // request for nothing; waiting for the very last would hold every lost one back by the tail.
        if (const auto lateness = m_lateness.add(at - missing.since, 99))
            m_wait = std::clamp<Clock::duration>(*lateness + margin, shortestWait, longestWait);
    } else if (missing.requests == 1) {
        // After a second request, which one it answers is not known. Asked again once nearly all
        // answers would have come: a quarter later than that, to stay clear of a sender that
        // ignores a request within its round trip of its last answer, froze no less.
        if (const auto answer = m_answers.add(at - missing.askedAt, 95))
            m_retry = std::clamp<Clock::duration>(*answer + margin, shortestRetry, longestRetry);
    }
    m_missing.erase(found);
}

bool MissingPackets::tracks(std::uint16_t sequence) const
{
    return m_highest && m_missing.contains(extend(sequence));
}

std::optional<MissingPackets::Clock::time_point> MissingPackets::dueAt(const Missing &missing) const
{
    if (missing.requests == 0)
        return missing.since + m_wait;
    if (missing.requests < mostRequests)
        return missing.askedAt + m_retry;
    return std::nullopt;
}

std::vector<std::uint16_t> MissingPackets::due(Clock::time_point now)
{
    std::vector<std::uint16_t> due;
    for (auto entry = m_missing.begin(); entry != m_missing.end();) {
        Missing &missing = entry->second;
        if (now - missing.since >= forgetAfter) {
            entry = m_missing.erase(entry);
            continue;
        }
        if (const auto at = dueAt(missing); at && now >= *at) {
            ++missing.requests;
            missing.askedAt = now;
            due.push_back(std::uint16_t(entry->first));
        }
        ++entry;
    }
    return due;
}

std::optional<MissingPackets::Clock::time_point> MissingPackets::nextDue() const
{
    std::optional<Clock::time_point> next;
    for (const auto &[sequence, missing] : m_missing)
        if (const auto at = dueAt(missing); at && (!next || *at < *next))
            next = at;
    return next;
}

std::optional<MissingPackets::Clock::duration> MissingPackets::Samples::add(Clock::duration sample, int percentile)
{
    ms[next] = std::chrono::duration<float, std::milli>(sample).count();
    next = (next + 1) % samplesKept;
    count = std::min(count + 1, samplesKept);
    if (count < samplesNeeded)
        return std::nullopt;
    std::array<float, samplesKept> sorted = ms;
    const auto end = sorted.begin() + std::ptrdiff_t(count);
    const auto at = sorted.begin() + std::ptrdiff_t((count - 1) * std::size_t(percentile) / 100);
    std::nth_element(sorted.begin(), at, end);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float, std::milli>(*at));
}

namespace {

constexpr const char *requestName = "GstRTPRetransmissionRequest";
// Marks our own requests, so that the probe that drops the jitter buffer's repeats lets them by.
constexpr const char *earlyField = "veltrana-early";

struct EarlyRequests
{
    std::mutex mutex;
    MissingPackets missing;
    std::optional<std::uint32_t> ssrc;
    GWeakRef jitterBuffer;
    GstClock *clock = nullptr;
    std::optional<MissingPackets::Clock::time_point> scheduledFor;

    EarlyRequests(GstElement *element) : clock(gst_system_clock_obtain()) { g_weak_ref_init(&jitterBuffer, element); }
    ~EarlyRequests()
    {
        g_weak_ref_clear(&jitterBuffer);
        gst_object_unref(clock);
    }
    EarlyRequests(const EarlyRequests &) = delete;
    EarlyRequests &operator=(const EarlyRequests &) = delete;
};

void schedule(const std::shared_ptr<EarlyRequests> &requests);

// What the jitter buffer would say in its own request, as far as the session and the
// retransmission receiver read it: the session keeps a NACK until the wait left (`deadline`, the
// jitter buffer's latency) less what was waited and a round trip has passed.
struct RequestFigures
{
    guint latencyMs = 0;
    guint roundTripMs = 0;
    guint waitedMs = 0;

    explicit RequestFigures(GstElement *jitterBuffer, MissingPackets::Clock::duration waited)
        : waitedMs(guint(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()))
    {
        g_object_get(jitterBuffer, "latency", &latencyMs, nullptr);
        GstStructure *stats = nullptr;
        g_object_get(jitterBuffer, "stats", &stats, nullptr);
        guint64 rtt = 0;
        if (stats && gst_structure_get_uint64(stats, "rtx-rtt", &rtt))
            roundTripMs = guint(rtt / GST_MSECOND);
        if (stats)
            gst_structure_free(stats);
    }

    [[nodiscard]] GstEvent *request(std::uint32_t ssrc, std::uint16_t sequence) const
    {
        GstStructure *request = gst_structure_new(
            requestName, "seqnum", G_TYPE_UINT, guint(sequence), "ssrc", G_TYPE_UINT, ssrc, "running-time", G_TYPE_UINT64,
            guint64(GST_CLOCK_TIME_NONE), "delay", G_TYPE_UINT, waitedMs, "retry", G_TYPE_UINT, 0u, "frequency", G_TYPE_UINT, 0u,
            "period", G_TYPE_UINT, 0u, "deadline", G_TYPE_UINT, latencyMs, "packet-spacing", G_TYPE_UINT64, guint64(0), "avg-rtt",
            G_TYPE_UINT, roundTripMs, earlyField, G_TYPE_BOOLEAN, TRUE, nullptr);
        return gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request);
    }
};

void sendDue(const std::shared_ptr<EarlyRequests> &requests)
{
    std::vector<std::uint16_t> due;
    std::uint32_t ssrc = 0;
    MissingPackets::Clock::duration waited{};
    {
        std::lock_guard lock(requests->mutex);
        requests->scheduledFor.reset();
        if (!requests->ssrc)
            return;
        due = requests->missing.due(MissingPackets::Clock::now());
        ssrc = *requests->ssrc;
        waited = requests->missing.wait();
    }
    if (!due.empty()) {
        auto *jitterBuffer = static_cast<GstElement *>(g_weak_ref_get(&requests->jitterBuffer));
        if (!jitterBuffer)
            return;
        // Read once for a loss's whole burst of requests.
        const RequestFigures figures(jitterBuffer, waited);
        if (GstPad *sink = gst_element_get_static_pad(jitterBuffer, "sink")) {
            for (const std::uint16_t sequence : due)
                gst_pad_push_event(sink, figures.request(ssrc, sequence));
            gst_object_unref(sink);
        }
        gst_object_unref(jitterBuffer);
    }
    schedule(requests);
}

void schedule(const std::shared_ptr<EarlyRequests> &requests)
{
    MissingPackets::Clock::time_point at;
    {
        std::lock_guard lock(requests->mutex);
        const auto next = requests->missing.nextDue();
        // One wakeup at a time, for the earliest packet; it schedules the next itself.
        if (!next || (requests->scheduledFor && *requests->scheduledFor <= *next))
            return;
        requests->scheduledFor = at = *next;
    }
    const auto fromNow = std::max(MissingPackets::Clock::duration::zero(), at - MissingPackets::Clock::now());
    const GstClockTime when = gst_clock_get_time(requests->clock) + GstClockTime(std::chrono::nanoseconds(fromNow).count());
    GstClockID id = gst_clock_new_single_shot_id(requests->clock, when);
    gst_clock_id_wait_async(
        id,
        [](GstClock *, GstClockTime, GstClockID, gpointer data) -> gboolean {
            const auto requests = *static_cast<std::shared_ptr<EarlyRequests> *>(data);
            sendDue(requests);
            return TRUE;
        },
        ownedReference(requests), releaseReference<EarlyRequests>);
    gst_clock_id_unref(id);
}

void onPacket(const std::shared_ptr<EarlyRequests> &requests, GstBuffer *buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return;
    const std::uint16_t sequence = gst_rtp_buffer_get_seq(&rtp);
    const std::uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    const bool retransmission = GST_BUFFER_FLAG_IS_SET(buffer, GST_RTP_BUFFER_FLAG_RETRANSMISSION);
    std::lock_guard lock(requests->mutex);
    // A jitter buffer holds one stream; a new source there starts its numbering afresh.
    if (requests->ssrc && *requests->ssrc != ssrc)
        requests->missing = MissingPackets{};
    requests->ssrc = ssrc;
    requests->missing.arrived(sequence, retransmission, MissingPackets::Clock::now());
}

GstPadProbeReturn onSinkPad(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const auto &requests = *static_cast<std::shared_ptr<EarlyRequests> *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        onPacket(requests, GST_PAD_PROBE_INFO_BUFFER(info));
        schedule(requests);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            onPacket(requests, gst_buffer_list_get(list, i));
        schedule(requests);
    } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        const GstStructure *structure = gst_event_get_structure(event);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM || !structure || !gst_structure_has_name(structure, requestName)
            || gst_structure_has_field(structure, earlyField))
            return GST_PAD_PROBE_OK;
        guint sequence = 0;
        if (!gst_structure_get_uint(structure, "seqnum", &sequence))
            return GST_PAD_PROBE_OK;
        std::lock_guard lock(requests->mutex);
        // Asked for here on its own timing; the jitter buffer's would only ask again before an
        // answer could come.
        if (requests->missing.tracks(std::uint16_t(sequence)))
            return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void askForMissingPacketsEarly(GstElement *jitterBuffer)
{
    GstPad *sink = gst_element_get_static_pad(jitterBuffer, "sink");
    if (!sink)
        return;
    gst_pad_add_probe(sink,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
                      onSinkPad, ownedReference(std::make_shared<EarlyRequests>(jitterBuffer)), releaseReference<EarlyRequests>);
    gst_object_unref(sink);
}

} // namespace veltrana::rtc
