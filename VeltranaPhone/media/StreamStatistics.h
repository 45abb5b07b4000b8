#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

// Device and pipeline health of a stream. Only the health log fills it, with counters as
// differences to the log's baseline, so between logs it keeps whatever it held.
struct StreamDeviceHealth
{
    double displayRefreshHz = 0;
    double mainThreadMaxGapMs = 0;
    QString thermalState;
    bool lowPowerMode = false;
    std::int64_t decoderRebuilds = 0;
    std::int64_t decoderErrors = 0;
    std::int64_t rendererFailures = 0;
    std::int64_t softwareDecodedFrames = 0;

    bool operator==(const StreamDeviceHealth &) const = default;
};

// The live video, network and input figures of a stream, refilled once a second. Equality is
// field by field with floating-point values compared by value, so a NaN makes a record unequal
// even to itself and storing it again always announces a change.
struct StreamStats
{
    std::int64_t bitrateKbps = 0;
    std::int64_t resolutionWidth = 0;
    std::int64_t resolutionHeight = 0;
    double fps = 0;
    double rttMs = 0;
    double packetLossPercent = 0;
    double jitterMs = 0;
    QString codec;
    QString gpuType;
    double jitterBufferDelayMs = 0;
    double jitterBufferTargetDelayMs = 0;
    double jitterBufferMinimumDelayMs = 0;
    double decodeTimeMs = 0;
    double processingDelayMs = 0;
    std::int64_t framesDropped = 0;
    std::int64_t freezeCount = 0;
    double freezeDurationMs = 0;
    std::int64_t nackCount = 0;
    std::int64_t pliCount = 0;
    std::int64_t firCount = 0;
    std::int64_t retransmittedPackets = 0;
    QString decoderImplementation;
    std::optional<bool> powerEfficientDecoder;
    QString selectedCandidatePairId;
    QString selectedProtocol;
    QString localCandidateType;
    QString remoteCandidateType;
    QString localCandidateAddress;
    QString remoteCandidateAddress;
    std::int64_t availableIncomingBitrateKbps = 0;
    std::int64_t candidatePairChanges = 0;
    QString selectedNetworkPath = QStringLiteral("unknown");
    QString serverZone;
    std::uint64_t inputGenerated = 0;
    std::uint64_t inputSubmitted = 0;
    std::uint64_t inputAccepted = 0;
    std::uint64_t inputDropped = 0;
    std::uint64_t inputSuperseded = 0;
    std::uint64_t inputBufferedBytes = 0;
    double inputQueueP50Ms = 0;
    double inputQueueP95Ms = 0;
    double inputQueueMaxMs = 0;
    double newestGamepadAgeMs = 0;
    QString inputChannelState = QStringLiteral("closed");
    double gameFps = 0;
    StreamDeviceHealth device;

    bool operator==(const StreamStats &) const = default;
};

// The live audio playout and route figures of a stream. The codec fields come from the offer,
// the rest from the statistics.
struct AudioStats
{
    double jitterBufferCurrentMs = 0;
    double jitterBufferTargetMs = 0;
    double devicePlayoutMs = 0;
    std::int64_t packetsLost = 0;
    double jitterMs = 0;
    double concealedMsPerSecond = 0;
    double stretchedMsPerSecond = 0;
    double acceleratedMsPerSecond = 0;
    std::optional<double> avOffsetMs;
    std::optional<double> inputLatencyMs;
    double outputLatencyMs = 0;
    std::int64_t outputChannels = 0;
    double outputSampleRateHz = 0;
    QString outputRouteName;
    QString codecName;
    std::int64_t codecChannels = 0;

    bool operator==(const AudioStats &) const = default;
};

} // namespace veltrana
