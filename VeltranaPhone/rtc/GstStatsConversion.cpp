#include "VeltranaPhone/rtc/GstStatsConversion.h"

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace veltrana::rtc {

namespace {

std::string typeName(GstWebRTCStatsType type)
{
    switch (type) {
    case GST_WEBRTC_STATS_CODEC:
        return "codec";
    case GST_WEBRTC_STATS_INBOUND_RTP:
        return "inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP:
        return "outbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
        return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP:
        return "remote-outbound-rtp";
    case GST_WEBRTC_STATS_CSRC:
        return "csrc";
    case GST_WEBRTC_STATS_PEER_CONNECTION:
        return "peer-connection";
    case GST_WEBRTC_STATS_DATA_CHANNEL:
        return "data-channel";
    case GST_WEBRTC_STATS_STREAM:
        return "stream";
    case GST_WEBRTC_STATS_TRANSPORT:
        return "transport";
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
        return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
        return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
        return "remote-candidate";
    case GST_WEBRTC_STATS_CERTIFICATE:
        return "certificate";
    }
    return "unknown";
}

std::string camelCase(const char *name)
{
    std::string out;
    bool upper = false;
    for (const char *c = name; *c; ++c) {
        if (*c == '-') {
            upper = true;
            continue;
        }
        out.push_back(upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c);
        upper = false;
    }
    // webrtcbin's own spellings of a few standard names.
    if (out == "candidateType" || out == "protocol")
        return out;
    if (out == "roundTripTime")
        return "currentRoundTripTime";
    if (out == "packetsRetransmitted" || out == "retransmittedPackets")
        return "retransmittedPacketsReceived";
    return out;
}

std::optional<StatsValue> valueOf(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_STRING) {
        const char *text = g_value_get_string(value);
        return StatsValue(std::string(text ? text : ""));
    }
    // GLib has no boolean-to-double transform; the parsers read Booleans as numbers.
    if (type == G_TYPE_BOOLEAN)
        return StatsValue(g_value_get_boolean(value) ? 1.0 : 0.0);
    GValue number = G_VALUE_INIT;
    g_value_init(&number, G_TYPE_DOUBLE);
    if (g_value_type_transformable(type, G_TYPE_DOUBLE) && g_value_transform(value, &number)) {
        const double result = g_value_get_double(&number);
        g_value_unset(&number);
        return StatsValue(result);
    }
    g_value_unset(&number);
    if (G_TYPE_IS_ENUM(type)) {
        GEnumClass *klass = G_ENUM_CLASS(g_type_class_ref(type));
        GEnumValue *entry = g_enum_get_value(klass, g_value_get_enum(value));
        std::optional<StatsValue> out;
        if (entry)
            out = StatsValue(std::string(entry->value_nick));
        g_type_class_unref(klass);
        return out;
    }
    return std::nullopt;
}

// A stream's SSRC; none when the figure is none (the conversion alone would be undefined).
std::optional<std::uint32_t> ssrcOf(const RtcStats &stats)
{
    const double *ssrc = stats.number("ssrc");
    if (!ssrc || !(*ssrc >= 0 && *ssrc <= double(std::numeric_limits<std::uint32_t>::max())))
        return std::nullopt;
    return std::uint32_t(*ssrc);
}

// webrtcbin 1.22 types a pair's local candidate "remote-candidate" and the other way round, gives
// the pair neither a state nor a round-trip time, and names the pair in use only on the transport.
// Readers look for the standard shape: a succeeded, nominated pair with its own round-trip time.
void completeCandidatePairs(StatsReport &report)
{
    for (auto &[id, stats] : report) {
        if (stats.type != "candidate-pair")
            continue;
        if (const auto *local = stats.text("localCandidateId"); local && report.count(*local))
            report.at(*local).type = "local-candidate";
        if (const auto *remote = stats.text("remoteCandidateId"); remote && report.count(*remote))
            report.at(*remote).type = "remote-candidate";
    }
    // The one round-trip figure webrtcbin measures: RTCP receiver reports on our outgoing
    // streams, which share the bundled transport with everything else.
    const double *latestRoundTrip = nullptr;
    std::int64_t latestAt = 0;
    for (const auto &[id, stats] : report) {
        if (stats.type != "remote-inbound-rtp")
            continue;
        const double *roundTrip = stats.number("currentRoundTripTime");
        if (roundTrip && *roundTrip > 0 && (!latestRoundTrip || stats.timestampUs >= latestAt)) {
            latestRoundTrip = roundTrip;
            latestAt = stats.timestampUs;
        }
    }
    const std::optional<double> roundTrip = latestRoundTrip ? std::optional(*latestRoundTrip) : std::nullopt;
    for (const auto &[id, stats] : report) {
        if (stats.type != "transport")
            continue;
        const auto *selected = stats.text("selectedCandidatePairId");
        auto pair = selected ? report.find(*selected) : report.end();
        if (pair == report.end() || pair->second.type != "candidate-pair")
            continue;
        auto &values = pair->second.values;
        values.try_emplace("state", std::string("succeeded"));
        values.try_emplace("nominated", 1.0);
        if (roundTrip)
            values.try_emplace("currentRoundTripTime", *roundTrip);
    }
}

} // namespace

StatsReport convertGstStats(const GstStructure *reply)
{
    StatsReport report;
    if (!reply)
        return report;
    const int fields = gst_structure_n_fields(reply);
    for (int i = 0; i < fields; ++i) {
        const char *name = gst_structure_nth_field_name(reply, i);
        const GValue *value = gst_structure_get_value(reply, name);
        // The type's function, not GST_TYPE_STRUCTURE's variable: the app reaches GStreamer
        // through functions only, so that it is loaded on the first call.
        if (!value || G_VALUE_TYPE(value) != gst_structure_get_type())
            continue;
        const GstStructure *object = gst_value_get_structure(value);
        RtcStats stats;
        stats.id = name;
        GstWebRTCStatsType type{};
        if (!gst_structure_get(object, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
            continue;
        stats.type = typeName(type);
        double timestampMs = 0;
        // A time past what 64 bits of microseconds hold is no time at all.
        if (gst_structure_get_double(object, "timestamp", &timestampMs) && std::abs(timestampMs) < 9.2e15)
            stats.timestampUs = std::int64_t(timestampMs * 1000.0);
        const int count = gst_structure_n_fields(object);
        for (int j = 0; j < count; ++j) {
            const char *field = gst_structure_nth_field_name(object, j);
            if (g_str_equal(field, "type") || g_str_equal(field, "timestamp") || g_str_equal(field, "id"))
                continue;
            if (auto converted = valueOf(gst_structure_get_value(object, field)))
                stats.values[camelCase(field)] = *converted;
        }
        report[stats.id] = std::move(stats);
    }
    // Codec objects carry the clock rate; video runs at 90 kHz. Fill what webrtcbin leaves out.
    for (auto &[id, stats] : report) {
        if (stats.type == "codec" && !stats.text("mimeType")) {
            if (const auto *encoding = stats.text("encodingName")) {
                const double *clock = stats.number("clockRate");
                stats.values["mimeType"] = std::string(clock && *clock == 90000 ? "video/" : "audio/") + *encoding;
            }
        }
    }
    for (auto &[id, stats] : report) {
        if (stats.type != "inbound-rtp" || stats.text("kind"))
            continue;
        const auto *codecId = stats.text("codecId");
        auto codec = codecId ? report.find(*codecId) : report.end();
        if (codec == report.end())
            continue;
        const double *clock = codec->second.number("clockRate");
        stats.values["kind"] = std::string(clock && *clock == 90000 ? "video" : "audio");
    }
    completeCandidatePairs(report);
    return report;
}

void relabelStreamsBySsrc(StatsReport &report, const StreamsBySsrc &streams)
{
    StatsReport codecs;
    for (auto &[id, stats] : report) {
        const auto ssrc = ssrcOf(stats);
        if (!ssrc || (stats.type != "inbound-rtp" && stats.type != "remote-outbound-rtp"))
            continue;
        auto known = streams.find(*ssrc);
        if (known == streams.end()) {
            // An SSRC no receive pad carries: with RTX negotiated, the retransmission stream,
            // whose few bytes must not be read as the video's (or audio's) figures.
            if (!streams.empty())
                stats.values["kind"] = std::string("other");
            continue;
        }
        const auto &label = known->second;
        RtcStats codec;
        codec.id = "codec-" + std::to_string(known->first);
        codec.type = "codec";
        codec.timestampUs = stats.timestampUs;
        codec.values["mimeType"] = label.kind + "/" + label.encoding;
        codec.values["clockRate"] = label.kind == "video" ? 90000.0 : 48000.0;
        stats.values["kind"] = label.kind;
        stats.values["codecId"] = codec.id;
        codecs[codec.id] = std::move(codec);
    }
    report.merge(codecs);
}

void replaceJitter(StatsReport &report, const std::map<std::uint32_t, double> &jitterBySsrc)
{
    for (auto &[id, stats] : report) {
        const auto ssrc = ssrcOf(stats);
        if (stats.type != "inbound-rtp" || !ssrc)
            continue;
        if (const auto found = jitterBySsrc.find(*ssrc); found != jitterBySsrc.end())
            stats.values["jitter"] = found->second;
    }
}

void supplyRoundTrip(StatsReport &report, double seconds)
{
    for (auto &[id, stats] : report) {
        const std::string *state = stats.text("state");
        if (stats.type == "candidate-pair" && state && *state == "succeeded")
            stats.values.try_emplace("currentRoundTripTime", seconds);
    }
}

void supplyAvailableIncomingBitrate(StatsReport &report, double bitsPerSecond)
{
    for (auto &[id, stats] : report) {
        const std::string *state = stats.text("state");
        if (stats.type == "candidate-pair" && state && *state == "succeeded")
            stats.values.try_emplace("availableIncomingBitrate", bitsPerSecond);
    }
}

double JitterBufferTargetTotals::advance(std::uint32_t ssrc, double emitted, double targetSeconds)
{
    std::lock_guard lock(m_mutex);
    Stream &stream = m_streams[ssrc];
    // Counts only grow; a smaller one is a stream counted afresh.
    if (emitted < stream.emitted)
        stream = Stream{};
    stream.total += targetSeconds * (emitted - stream.emitted);
    stream.emitted = emitted;
    return stream.total;
}

void addJitterBufferFigures(StatsReport &report, const std::map<std::uint32_t, RtpArrivalClock::JitterBufferTotals> &totals,
                            int latencyMs, JitterBufferTargetTotals &targets, const AudioJitterBufferInputs &audio)
{
    const double latency = double(std::max(0, latencyMs)) / 1000.0;
    for (auto &[id, stats] : report) {
        const auto ssrc = ssrcOf(stats);
        const std::string *kind = stats.text("kind");
        if (stats.type != "inbound-rtp" || !ssrc || !kind)
            continue;
        const auto found = totals.find(*ssrc);
        if (found == totals.end())
            continue;
        const auto &t = found->second;
        double emitted = t.emittedUnits;
        double delay = t.delaySeconds;
        double target = latency;
        if (*kind == "audio") {
            emitted = t.emittedSamples;
            delay = t.sampleDelaySeconds;
            if (audio.playout) {
                const double heldPerSample = t.emittedSamples > 0 ? t.sampleDelaySeconds / t.emittedSamples : 0.0;
                emitted = audio.playout->emittedFrames;
                delay = audio.playout->waitSeconds + emitted * heldPerSample;
            }
            const auto spread = audio.arrivalSpreadSeconds.find(found->first);
            target = spread == audio.arrivalSpreadSeconds.end() ? 0.0 : spread->second;
        }
        stats.values.try_emplace("jitterBufferEmittedCount", emitted);
        stats.values.try_emplace("jitterBufferDelay", delay);
        stats.values.try_emplace("jitterBufferTargetDelay", targets.advance(found->first, emitted, target));
    }
}

} // namespace veltrana::rtc
