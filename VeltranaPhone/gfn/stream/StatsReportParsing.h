#pragma once

#include "VeltranaPhone/rtc/StatsReport.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

// The remote video receiver's figures as the stack reports them: running totals and current
// readings, unconverted (times in seconds, the timestamp in microseconds).
struct VideoStatsSnapshot
{
    double timestampUs = 0;
    double bytesReceived = 0;
    double packetsReceived = 0;
    double packetsLost = 0;
    double framesDecoded = 0;
    double framesDropped = 0;
    double framesPerSecond = 0;
    double frameWidth = 0;
    double frameHeight = 0;
    double jitterSeconds = 0;
    double jitterBufferDelaySeconds = 0;
    double jitterBufferTargetDelaySeconds = 0;
    double jitterBufferMinimumDelaySeconds = 0;
    double jitterBufferEmittedCount = 0;
    double totalDecodeTimeSeconds = 0;
    double totalProcessingDelaySeconds = 0;
    double freezeCount = 0;
    double totalFreezeDurationSeconds = 0;
    double nackCount = 0;
    double pliCount = 0;
    double firCount = 0;
    double retransmittedPackets = 0;
    QString codec;
    QString decoderImplementation;
    std::optional<bool> powerEfficientDecoder;

    bool operator==(const VideoStatsSnapshot &) const = default;
};

// The inbound audio figures plus the playout timestamps that give the audio-video offset.
struct AudioSyncStatsSnapshot
{
    double timestampUs = 0;
    double packetsReceived = 0;
    double packetsLost = 0;
    double jitterSeconds = 0;
    double jitterBufferDelaySeconds = 0;
    double jitterBufferTargetDelaySeconds = 0;
    double jitterBufferMinimumDelaySeconds = 0;
    double jitterBufferEmittedCount = 0;
    double concealedSamples = 0;
    double insertedSamplesForDeceleration = 0;
    double removedSamplesForAcceleration = 0;
    double totalPlayoutDelaySeconds = 0;
    double playoutSamplesCount = 0;
    std::optional<double> audioPlayoutTimestampMs;
    std::optional<double> videoPlayoutTimestampMs;

    bool operator==(const AudioSyncStatsSnapshot &) const = default;
};

// What the connection's chosen candidate pair says about the network.
struct SelectedCandidatePairStats
{
    double roundTripTimeMs = 0;
    // "direct_udp", "turn_udp_relay", "tcp_tls_fallback" or "unknown".
    QString networkPath;
    std::int64_t availableIncomingBitrateKbps = 0;

    bool operator==(const SelectedCandidatePairStats &) const = default;
};

// Pure functions of one report: missing or mistyped values read as 0 (texts as empty), and a
// report without the object they need gives no result. Called on the statistics queue.
[[nodiscard]] std::optional<VideoStatsSnapshot> parseInboundVideoStats(const rtc::StatsReport &report);
[[nodiscard]] std::optional<SelectedCandidatePairStats> parseSelectedCandidatePair(const rtc::StatsReport &report);
[[nodiscard]] std::optional<AudioSyncStatsSnapshot> parseAudioSyncStats(const rtc::StatsReport &report);

// The display name of a codec object's mime type ("video/H264" → "H.264"); unknown names as sent.
[[nodiscard]] QString codecDisplayName(const QString &mimeType);

} // namespace veltrana
