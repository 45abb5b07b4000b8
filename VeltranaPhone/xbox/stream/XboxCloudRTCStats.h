#pragma once

#include "VeltranaPhone/media/StreamStatistics.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana::xbox {

// What an Xbox stream publishes once a second: the shared statistics records.
struct XboxCloudRTCStatsSnapshot
{
    StreamStats stream;
    AudioStats audio;

    friend bool operator==(const XboxCloudRTCStatsSnapshot &, const XboxCloudRTCStatsSnapshot &) = default;
};

// One reading of the inbound video RTP statistics; counters are totals since the stream began,
// jitter and delays in seconds, the timestamp in microseconds. The GFN stream's parsed snapshots
// (gfn/stream/StatsReportParsing.h) carry more fields; the Xbox figures are derived from these
// alone, so a sample compares equal exactly when what the Xbox stream uses is the same.
struct XboxCloudRTCVideoSample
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
    double jitterBufferEmittedCount = 0;
    double totalDecodeTimeSeconds = 0;
    double totalProcessingDelaySeconds = 0;
    double freezeCount = 0;
    double nackCount = 0;
    double pliCount = 0;
    double firCount = 0;
    double retransmittedPackets = 0;
    QString codec;
    QString decoderImplementation;
    // Unknown is not the same as "not power efficient".
    std::optional<bool> powerEfficientDecoder;

    friend bool operator==(const XboxCloudRTCVideoSample &, const XboxCloudRTCVideoSample &) = default;
};

// One reading of the inbound audio RTP statistics.
struct XboxCloudRTCAudioSample
{
    QString codecName;
    std::int64_t codecChannels = 0;
    double packetsLost = 0;
    double jitterSeconds = 0;
    double jitterBufferDelaySeconds = 0;
    double jitterBufferTargetDelaySeconds = 0;
    double jitterBufferEmittedCount = 0;
    double concealedSamples = 0;
    double insertedSamplesForDeceleration = 0;
    double removedSamplesForAcceleration = 0;
    double totalPlayoutDelaySeconds = 0;
    double playoutSamplesCount = 0;
    std::optional<double> audioPlayoutTimestampMs;
    std::optional<double> videoPlayoutTimestampMs;

    friend bool operator==(const XboxCloudRTCAudioSample &, const XboxCloudRTCAudioSample &) = default;
};

// The published snapshot and the previous readings its per-interval figures are derived from.
struct XboxCloudRTCStatsAccumulator
{
    XboxCloudRTCStatsSnapshot snapshot;
    std::optional<XboxCloudRTCVideoSample> previousVideo;
    std::optional<XboxCloudRTCAudioSample> previousAudio;

    friend bool operator==(const XboxCloudRTCStatsAccumulator &, const XboxCloudRTCStatsAccumulator &) = default;
};

// The transport's statistics state. Ending a connection raises the generation, so a sample that
// was in flight for the old connection is discarded, and starts the figures afresh. Main thread.
class XboxCloudRTCStatsSampler
{
public:
    [[nodiscard]] const XboxCloudRTCStatsAccumulator &accumulator() const { return m_accumulator; }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] bool isSampling() const { return m_isSampling; }
    void setSampling(bool sampling) { m_isSampling = sampling; }

    void resetForNewConnection()
    {
        ++m_generation;
        m_accumulator = {};
    }

private:
    XboxCloudRTCStatsAccumulator m_accumulator;
    std::uint64_t m_generation = 0;
    bool m_isSampling = false;
};

} // namespace veltrana::xbox
