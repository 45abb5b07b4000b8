/*
 * Turns cumulative counters into the figures of one interval and copies current readings through.
 * The video and audio samples are differenced against the sample before them with the same
 * helpers, so a counter that falls back gives 0 instead of a negative figure. Nothing is
 * remembered here: the caller keeps the previous snapshot and the stats object, which is updated
 * in place, so a field that a call skips holds its earlier value. The audio pass also returns the
 * figures that the log line needs beside the stats.
 */
#include "VeltranaPhone/gfn/stream/StreamStatisticsComputation.h"

#include "VeltranaPhone/gfn/stream/StatsReportParsingValues.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {
// A counter that restarts, say from 900 to 20, gives 0 here instead of -880.
double growth(double current, double previous) { return std::max(current - previous, 0.0); }
std::int64_t count(double current, double previous) { return statsvalues::wholeNumber(growth(current, previous)); }

// Seconds accumulated per emitted unit, in milliseconds; 0 for an interval that emitted nothing.
double perUnitMs(double totalNow, double totalBefore, double units)
{
    // The quotient is the mean of this interval alone: a delay total going from 12.0 s to 12.6 s
    // over 60 units gives 0.6 / 60 * 1000 = 10 ms. Callers pass a plain difference as units, so
    // the test also catches a negative count after a restart.
    return units > 0 ? growth(totalNow, totalBefore) / units * 1000.0 : 0.0;
}

// Turns sample counts into time at 48 kHz: 960 samples are 20 ms.
constexpr double samplesPerMillisecond = 48.0;
} // namespace

void applyVideoSample(StreamStats &stats, const VideoStatsSnapshot &sample, const std::optional<VideoStatsSnapshot> &previous)
{
    stats.fps = sample.framesPerSecond;
    stats.resolutionWidth = statsvalues::wholeNumber(sample.frameWidth);
    stats.resolutionHeight = statsvalues::wholeNumber(sample.frameHeight);
    stats.codec = sample.codec;
    stats.jitterMs = sample.jitterSeconds * 1000.0;
    stats.decoderImplementation = sample.decoderImplementation;
    stats.powerEfficientDecoder = sample.powerEfficientDecoder;
    if (!previous)
        return;
    const auto &p = *previous;
    const double elapsed = (sample.timestampUs - p.timestampUs) / 1'000'000.0;
    // For example 1,250,000 bytes in 2 s give 1,250,000 * 8 / 2 / 1000 = 5000 kbit/s. A timestamp
    // that stood still would divide by zero, and one that went back would turn the rate negative.
    if (elapsed > 0)
        stats.bitrateKbps = statsvalues::wholeNumber(growth(sample.bytesReceived, p.bytesReceived) * 8.0 / elapsed / 1000.0);
    const double received = growth(sample.packetsReceived, p.packetsReceived);
    const double lost = growth(sample.packetsLost, p.packetsLost);
    // The share is taken of received and lost together: 2 lost beside 98 received is 2 %.
    if (received + lost > 0)
        stats.packetLossPercent = lost / (received + lost) * 100.0;
    // Can be negative after a restart; perUnitMs then returns 0. The three buffer figures share
    // this divisor, so they describe the same emitted units.
    const double emitted = sample.jitterBufferEmittedCount - p.jitterBufferEmittedCount;
    stats.jitterBufferDelayMs = perUnitMs(sample.jitterBufferDelaySeconds, p.jitterBufferDelaySeconds, emitted);
    stats.jitterBufferTargetDelayMs =
        perUnitMs(sample.jitterBufferTargetDelaySeconds, p.jitterBufferTargetDelaySeconds, emitted);
    stats.jitterBufferMinimumDelayMs =
        perUnitMs(sample.jitterBufferMinimumDelaySeconds, p.jitterBufferMinimumDelaySeconds, emitted);
    // Decode time and processing delay are both averaged over decoded frames. When none was
    // decoded they drop to 0, whereas bitrate and loss can keep their last value.
    const double decoded = sample.framesDecoded - p.framesDecoded;
    stats.decodeTimeMs = perUnitMs(sample.totalDecodeTimeSeconds, p.totalDecodeTimeSeconds, decoded);
    stats.processingDelayMs = perUnitMs(sample.totalProcessingDelaySeconds, p.totalProcessingDelaySeconds, decoded);
    // The remaining figures are increases since the previous sample, neither session totals nor
    // scaled to a second.
    stats.framesDropped = count(sample.framesDropped, p.framesDropped);
    stats.freezeCount = count(sample.freezeCount, p.freezeCount);
    stats.nackCount = count(sample.nackCount, p.nackCount);
    stats.pliCount = count(sample.pliCount, p.pliCount);
    stats.firCount = count(sample.firCount, p.firCount);
    stats.retransmittedPackets = count(sample.retransmittedPackets, p.retransmittedPackets);
    stats.freezeDurationMs = growth(sample.totalFreezeDurationSeconds, p.totalFreezeDurationSeconds) * 1000.0;
}

void applySelectedPair(StreamStats &stats, const SelectedCandidatePairStats &pair)
{
    stats.rttMs = pair.roundTripTimeMs;
    stats.selectedNetworkPath = pair.networkPath;
    stats.availableIncomingBitrateKbps = pair.availableIncomingBitrateKbps;
}

AudioSyncLogFigures applyAudioSample(AudioStats &stats, const AudioSyncStatsSnapshot &sample,
                                     const AudioSyncStatsSnapshot &previous, const AudioOutputFacts &facts)
{
    const auto &p = previous;
    AudioSyncLogFigures figures;
    const double emitted = sample.jitterBufferEmittedCount - p.jitterBufferEmittedCount;
    stats.jitterBufferCurrentMs = perUnitMs(sample.jitterBufferDelaySeconds, p.jitterBufferDelaySeconds, emitted);
    stats.jitterBufferTargetMs = perUnitMs(sample.jitterBufferTargetDelaySeconds, p.jitterBufferTargetDelaySeconds, emitted);
    figures.jitterBufferMinimumMs =
        perUnitMs(sample.jitterBufferMinimumDelaySeconds, p.jitterBufferMinimumDelaySeconds, emitted);
    stats.devicePlayoutMs = perUnitMs(sample.totalPlayoutDelaySeconds, p.totalPlayoutDelaySeconds,
                                      sample.playoutSamplesCount - p.playoutSamplesCount);
    // Elapsed time is not divided out, so the per-second unit of these three figures rests on
    // samples taken a second apart: a growth of 4800 samples shows as 100 ms.
    stats.concealedMsPerSecond = growth(sample.concealedSamples, p.concealedSamples) / samplesPerMillisecond;
    stats.stretchedMsPerSecond =
        growth(sample.insertedSamplesForDeceleration, p.insertedSamplesForDeceleration) / samplesPerMillisecond;
    stats.acceleratedMsPerSecond =
        growth(sample.removedSamplesForAcceleration, p.removedSamplesForAcceleration) / samplesPerMillisecond;
    // Positive when the video timestamp is the later one: 1040 against 1000 gives +40. If either
    // is missing the offset is cleared, so an old value does not linger and the log line prints
    // n/a.
    if (sample.audioPlayoutTimestampMs && sample.videoPlayoutTimestampMs)
        stats.avOffsetMs = *sample.videoPlayoutTimestampMs - *sample.audioPlayoutTimestampMs;
    else
        stats.avOffsetMs.reset();
    // Kept unrounded for the log line, while the stats take a whole number.
    figures.packetsLost = growth(sample.packetsLost, p.packetsLost);
    stats.packetsLost = statsvalues::wholeNumber(figures.packetsLost);
    stats.jitterMs = sample.jitterSeconds * 1000.0;
    stats.outputLatencyMs = facts.outputLatencySeconds * 1000.0;
    stats.inputLatencyMs = facts.inputLatencyMs;
    stats.outputChannels = facts.playoutChannels.value_or(2);
    stats.outputSampleRateHz = facts.playoutSampleRateHz.value_or(48000.0);
    stats.outputRouteName = facts.outputRouteName;
    return figures;
}

void applyInputSnapshot(StreamStats &stats, const InputStatsSnapshot &input)
{
    stats.inputGenerated = input.generated;
    stats.inputSubmitted = input.submitted;
    stats.inputAccepted = input.accepted;
    stats.inputDropped = input.dropped;
    stats.inputSuperseded = input.superseded;
    stats.inputBufferedBytes = input.bufferedBytes;
    // The cast comes before the division because integer division would drop the fraction:
    // 1,500,000 ns has to give 1.5 ms.
    stats.inputQueueP50Ms = double(input.queueP50Ns) / 1'000'000.0;
    stats.inputQueueP95Ms = double(input.queueP95Ns) / 1'000'000.0;
    stats.inputQueueMaxMs = double(input.queueMaxNs) / 1'000'000.0;
    stats.newestGamepadAgeMs = double(input.newestGamepadAgeNs) / 1'000'000.0;
    stats.inputChannelState = input.channelState;
}

QString audioSyncLogLine(const AudioStats &stats, const AudioSyncLogFigures &figures)
{
    const QString offset = stats.avOffsetMs ? QString::asprintf("%+.0fms", *stats.avOffsetMs)
                                            : QStringLiteral("n/a (no RTCP SR mapping)");
    // The minus before the accelerated figure is fixed text, as the value itself is never below 0.
    // The offset is appended last since it may be words instead of a number.
    return QString::asprintf("neteq %.0fms (target %.0f, min %.0f) | device %.0fms out %.0fms | stretch +%.0f/-%.0fms "
                             "conceal %.0fms | jitter %.1fms lost %.0f | av-offset ",
                             stats.jitterBufferCurrentMs, stats.jitterBufferTargetMs, figures.jitterBufferMinimumMs,
                             stats.devicePlayoutMs, stats.outputLatencyMs, stats.stretchedMsPerSecond,
                             stats.acceleratedMsPerSecond, stats.concealedMsPerSecond, stats.jitterMs, figures.packetsLost)
           + offset;
}

} // namespace veltrana
