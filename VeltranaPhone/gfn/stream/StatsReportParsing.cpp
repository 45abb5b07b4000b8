/*
 * Turns one WebRTC statistics report into snapshots of the inbound video, the inbound audio and
 * the connection's network path. Objects in a report refer to each other by id, so the video and
 * candidate-pair parsers collect the codec or candidate objects in a first loop and resolve the
 * ids afterwards. A parser gives no result when the object it is built around is missing, while a
 * missing value inside that object falls back to a default through the statsvalues helpers.
 * Nothing is kept between calls: running totals are passed on as they stand.
 */
#include "VeltranaPhone/gfn/stream/StatsReportParsing.h"

#include "VeltranaPhone/gfn/stream/StatsReportParsingValues.h"

#include <cmath>
#include <map>

namespace veltrana {

using namespace statsvalues;

QString codecDisplayName(const QString &mimeType)
{
    // Section -1 is the part after the last slash, or the whole text when there is none. Matching
    // uses the upper-case copy, but an unknown name is returned from `last`, so "video/vp8" gives
    // "vp8".
    const QString last = mimeType.section(QLatin1Char('/'), -1);
    const QString upper = last.toUpper();
    if (upper == QLatin1String("H264"))
        return QStringLiteral("H.264");
    if (upper == QLatin1String("H265") || upper == QLatin1String("HEVC"))
        return QStringLiteral("H.265");
    if (upper == QLatin1String("AV01") || upper == QLatin1String("AV1"))
        return QStringLiteral("AV1");
    return last;
}

std::optional<VideoStatsSnapshot> parseInboundVideoStats(const rtc::StatsReport &report)
{
    // Collected before the stream is read, because the stream names its codec by object id. A
    // codec object without a mime type gets no entry here.
    std::map<QString, QString> codecNames;
    for (const auto &[id, stats] : report) {
        if (stats.type != "codec")
            continue;
        if (auto mime = optionalText(stats, "mimeType"))
            codecNames[QString::fromStdString(id)] = codecDisplayName(*mime);
    }
    const rtc::RtcStats *inbound = firstOfType(report, "inbound-rtp", "video");
    if (!inbound)
        return std::nullopt;
    const auto &s = *inbound;
    VideoStatsSnapshot out;
    out.timestampUs = double(s.timestampUs);
    out.bytesReceived = number(s, "bytesReceived");
    out.packetsReceived = number(s, "packetsReceived");
    out.packetsLost = number(s, "packetsLost");
    out.framesDecoded = number(s, "framesDecoded");
    out.framesDropped = number(s, "framesDropped");
    out.framesPerSecond = number(s, "framesPerSecond");
    out.frameWidth = number(s, "frameWidth");
    out.frameHeight = number(s, "frameHeight");
    out.jitterSeconds = number(s, "jitter");
    out.jitterBufferDelaySeconds = number(s, "jitterBufferDelay");
    out.jitterBufferTargetDelaySeconds = number(s, "jitterBufferTargetDelay");
    out.jitterBufferMinimumDelaySeconds = number(s, "jitterBufferMinimumDelay");
    out.jitterBufferEmittedCount = number(s, "jitterBufferEmittedCount");
    out.totalDecodeTimeSeconds = number(s, "totalDecodeTime");
    out.totalProcessingDelaySeconds = number(s, "totalProcessingDelay");
    out.freezeCount = number(s, "freezeCount");
    out.totalFreezeDurationSeconds = number(s, "totalFreezesDuration");
    out.nackCount = number(s, "nackCount");
    out.pliCount = number(s, "pliCount");
    out.firCount = number(s, "firCount");
    out.retransmittedPackets = number(s, "retransmittedPacketsReceived");
    out.decoderImplementation = text(s, "decoderImplementation");
    out.powerEfficientDecoder = boolean(s, "powerEfficientDecoder");
    // A missing codecId reads as empty text. An id without an entry in codecNames is shown as the
    // raw id instead of a name.
    const QString codecId = text(s, "codecId");
    auto named = codecNames.find(codecId);
    out.codec = named != codecNames.end() ? named->second : codecId;
    return out;
}

namespace {

// Both texts are stored in lower case, which the comparisons with "udp" or "relay" further down
// rely on.
struct CandidateFacts
{
    QString protocol;
    QString type;
};

struct PairFacts
{
    QString localId;
    QString remoteId;
    double roundTripTimeMs = 0;
    bool nominated = false;
    std::int64_t availableIncomingBitrateKbps = 0;
};

// The protocol is tested before the relay flag, so a relayed TCP connection still counts as
// "tcp_tls_fallback"; the flag matters for UDP alone. An empty protocol gives "unknown".
QString networkPathOf(const QString &protocol, bool relay)
{
    if (protocol == QLatin1String("tcp") || protocol == QLatin1String("tls"))
        return QStringLiteral("tcp_tls_fallback");
    if (protocol == QLatin1String("udp"))
        return relay ? QStringLiteral("turn_udp_relay") : QStringLiteral("direct_udp");
    return QStringLiteral("unknown");
}

} // namespace

// Collects candidates, succeeded pairs and the transport's selection in one pass, then picks a
// pair in this order: the one the transport names, the first nominated one, the first succeeded
// one. Without a succeeded pair there is no result.
std::optional<SelectedCandidatePairStats> parseSelectedCandidatePair(const rtc::StatsReport &report)
{
    std::map<QString, CandidateFacts> candidates;
    // Pairs in the report's order, so "first" below means the same as for the other parsers.
    std::vector<std::pair<QString, PairFacts>> pairs;
    std::optional<QString> transportSelection;
    for (const auto &[id, stats] : report) {
        const QString key = QString::fromStdString(id);
        if (stats.type == "local-candidate" || stats.type == "remote-candidate") {
            candidates[key] = {text(stats, "protocol").toLower(), text(stats, "candidateType").toLower()};
        } else if (stats.type == "transport") {
            // With several transport objects the last one that names a pair wins; one without a
            // selection leaves the earlier value alone.
            if (auto selected = optionalText(stats, "selectedCandidatePairId"))
                transportSelection = *selected;
        } else if (stats.type == "candidate-pair" && optionalText(stats, "state") == QLatin1String("succeeded")) {
            // Pairs in other states are left out, so a transport selection that points to one
            // finds no match below and the nominated pair is tried next.
            PairFacts pair;
            pair.localId = text(stats, "localCandidateId");
            pair.remoteId = text(stats, "remoteCandidateId");
            // Seconds become milliseconds: 0.045 gives 45.
            pair.roundTripTimeMs = number(stats, "currentRoundTripTime") * 1000.0;
            pair.nominated = boolean(stats, "nominated").value_or(false);
            // Bits per second become whole kilobits, truncated: 25,500,900 gives 25,500.9 and then
            // 25,500.
            pair.availableIncomingBitrateKbps = wholeNumber(number(stats, "availableIncomingBitrate") / 1000.0);
            pairs.emplace_back(key, std::move(pair));
        }
    }
    if (pairs.empty())
        return std::nullopt;

    // Points into `pairs`, which must not grow or shrink from here on.
    const PairFacts *chosen = nullptr;
    if (transportSelection) {
        for (const auto &[id, pair] : pairs)
            if (id == *transportSelection)
                chosen = &pair;
    }
    if (!chosen) {
        for (const auto &[id, pair] : pairs) {
            if (pair.nominated) {
                chosen = &pair;
                break;
            }
        }
    }
    // An empty list has already returned above, so there is a first pair to fall back on.
    if (!chosen)
        chosen = &pairs.front().second;

    auto local = candidates.find(chosen->localId);
    auto remote = candidates.find(chosen->remoteId);
    const bool localKnown = local != candidates.end();
    const bool remoteKnown = remote != candidates.end();
    // The local candidate's protocol comes first; the remote one is used when the local candidate
    // is unknown or names no protocol.
    QString protocol;
    if (localKnown && !local->second.protocol.isEmpty())
        protocol = local->second.protocol;
    else if (remoteKnown)
        protocol = remote->second.protocol;
    // A relay at either end makes the path relayed: a local "host" candidate over UDP paired with
    // a remote "relay" gives "turn_udp_relay".
    const bool relay = (localKnown && local->second.type == QLatin1String("relay"))
                       || (remoteKnown && remote->second.type == QLatin1String("relay"));
    return SelectedCandidatePairStats{chosen->roundTripTimeMs, networkPathOf(protocol, relay),
                                      chosen->availableIncomingBitrateKbps};
}

// Combines up to three objects of the report. The inbound audio stream is required; without a
// media-playout object the playout totals stay 0, and without a video stream the video timestamp
// stays unset.
std::optional<AudioSyncStatsSnapshot> parseAudioSyncStats(const rtc::StatsReport &report)
{
    const rtc::RtcStats *inbound = firstOfType(report, "inbound-rtp", "audio");
    if (!inbound)
        return std::nullopt;
    const auto &s = *inbound;
    AudioSyncStatsSnapshot out;
    out.timestampUs = double(s.timestampUs);
    out.packetsReceived = number(s, "packetsReceived");
    out.packetsLost = number(s, "packetsLost");
    out.jitterSeconds = number(s, "jitter");
    out.jitterBufferDelaySeconds = number(s, "jitterBufferDelay");
    out.jitterBufferTargetDelaySeconds = number(s, "jitterBufferTargetDelay");
    out.jitterBufferMinimumDelaySeconds = number(s, "jitterBufferMinimumDelay");
    out.jitterBufferEmittedCount = number(s, "jitterBufferEmittedCount");
    out.concealedSamples = number(s, "concealedSamples");
    out.insertedSamplesForDeceleration = number(s, "insertedSamplesForDeceleration");
    out.removedSamplesForAcceleration = number(s, "removedSamplesForAcceleration");
    // Kept optional so that a missing timestamp is not mistaken for a real 0 when audio and video
    // are compared.
    out.audioPlayoutTimestampMs = optionalNumber(s, "estimatedPlayoutTimestamp");
    if (const rtc::RtcStats *playout = firstOfType(report, "media-playout")) {
        out.totalPlayoutDelaySeconds = number(*playout, "totalPlayoutDelay");
        out.playoutSamplesCount = number(*playout, "totalSamplesCount");
    }
    if (const rtc::RtcStats *video = firstOfType(report, "inbound-rtp", "video"))
        out.videoPlayoutTimestampMs = optionalNumber(*video, "estimatedPlayoutTimestamp");
    return out;
}

} // namespace veltrana
