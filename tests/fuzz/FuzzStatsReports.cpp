// Statistics reports, one after another as the statistics queue reads them, through what we make
// of them: webrtcbin's get-stats reply in its own text form (GstStructure, nested objects
// escaped) or a report built straight from the input with any numbers at all, then the parsers
// and the figures each sample gives against the one before it. The first byte picks the form.
#include "FuzzInput.h"

#include "VeltranaPhone/gfn/stream/StatsReportParsing.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsComputation.h"
#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/GstStatsConversion.h"

#include <gst/webrtc/webrtc.h>

#include <QList>

#include <cstring>

using namespace veltrana;

namespace {

const char *const types[] = {"inbound-rtp", "codec", "candidate-pair", "local-candidate", "remote-candidate",
                             "transport", "media-playout", "remote-inbound-rtp"};
const char *const names[] = {
    "kind", "codecId", "mimeType", "timestamp", "bytesReceived", "packetsReceived", "packetsLost", "framesDecoded",
    "framesDropped", "framesPerSecond", "frameWidth", "frameHeight", "jitter", "jitterBufferDelay",
    "jitterBufferTargetDelay", "jitterBufferMinimumDelay", "jitterBufferEmittedCount", "totalDecodeTime",
    "totalProcessingDelay", "freezeCount", "totalFreezesDuration", "nackCount", "pliCount", "firCount",
    "retransmittedPacketsReceived", "decoderImplementation", "powerEfficientDecoder", "state", "nominated",
    "localCandidateId", "remoteCandidateId", "currentRoundTripTime", "availableIncomingBitrate", "protocol",
    "candidateType", "selectedCandidatePairId", "estimatedPlayoutTimestamp", "concealedSamples",
    "insertedSamplesForDeceleration", "removedSamplesForAcceleration", "totalPlayoutDelay", "totalSamplesCount", "ssrc"};
const char *const texts[] = {"video", "audio", "o0", "o1", "o2", "o3", "video/H264", "audio/opus", "succeeded",
                             "udp", "tcp", "relay", "host", ""};

// One report of up to 16 objects, ids "o0"..."o7": each a type, then fields as a name and a
// value (eight bytes of a double, or a text).
rtc::StatsReport reportOf(fuzz::Reader &input)
{
    rtc::StatsReport report;
    const int objects = input.byte() % 16;
    for (int i = 0; i < objects && !input.atEnd(); ++i) {
        rtc::RtcStats stats;
        stats.id = "o" + std::to_string(input.byte() % 8);
        stats.type = types[input.byte() % std::size(types)];
        stats.timestampUs = std::int64_t(input.u32()) * 1000;
        const int fields = input.byte() % 32;
        for (int f = 0; f < fields && !input.atEnd(); ++f) {
            const std::string name = names[input.byte() % std::size(names)];
            const std::uint8_t form = input.byte();
            if (form & 1) {
                stats.values[name] = std::string(texts[(form >> 1) % std::size(texts)]);
            } else {
                const std::uint64_t bits = std::uint64_t(input.u32()) << 32 | input.u32();
                double number = 0;
                std::memcpy(&number, &bits, sizeof number);
                stats.values[name] = number;
            }
        }
        report[stats.id] = std::move(stats);
    }
    return report;
}

// One line of webrtcbin's reply text per report.
std::vector<rtc::StatsReport> repliesOf(const QByteArray &text)
{
    rtc::ensureGstInitialised();
    g_type_ensure(GST_TYPE_WEBRTC_STATS_TYPE);
    std::vector<rtc::StatsReport> reports;
    for (const QByteArray &line : text.split('\n')) {
        GstStructure *reply = gst_structure_from_string(line.constData(), nullptr);
        if (!reply)
            continue;
        rtc::StatsReport report = rtc::convertGstStats(reply);
        gst_structure_free(reply);
        rtc::relabelStreamsBySsrc(report, {{1, {"video", "H264"}}, {2, {"audio", "OPUS"}}});
        rtc::replaceJitter(report, {{1, 0.004}});
        rtc::supplyRoundTrip(report, 0.03);
        rtc::supplyAvailableIncomingBitrate(report, 2e7);
        reports.push_back(std::move(report));
    }
    return reports;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    std::vector<rtc::StatsReport> reports;
    if (input.byte() % 2 == 0) {
        reports = repliesOf(input.rest());
    } else {
        while (!input.atEnd())
            reports.push_back(reportOf(input));
    }
    StreamStats stream;
    AudioStats audio;
    std::optional<VideoStatsSnapshot> previousVideo;
    std::optional<AudioSyncStatsSnapshot> previousAudio;
    for (const rtc::StatsReport &report : reports) {
        if (const auto video = parseInboundVideoStats(report)) {
            applyVideoSample(stream, *video, previousVideo);
            previousVideo = video;
        }
        if (const auto pair = parseSelectedCandidatePair(report))
            applySelectedPair(stream, *pair);
        if (const auto sample = parseAudioSyncStats(report)) {
            if (previousAudio)
                (void)audioSyncLogLine(audio, applyAudioSample(audio, *sample, *previousAudio, {}));
            previousAudio = sample;
        }
    }
    return 0;
}
