#pragma once

#include "VeltranaPhone/gfn/stream/StatsReportParsing.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsInputTelemetry.h"
#include "VeltranaPhone/media/StreamStatistics.h"

#include <QString>

#include <optional>

namespace veltrana {

// The audio device's and audio session's side of the audio figures, read when a sample lands.
struct AudioOutputFacts
{
    double outputLatencySeconds = 0;
    // Present only while the microphone is capturing.
    std::optional<double> inputLatencyMs;
    std::optional<int> playoutChannels;
    std::optional<double> playoutSampleRateHz;
    QString outputRouteName;
};

// The figures of one audio interval that only the diagnostics line shows.
struct AudioSyncLogFigures
{
    double jitterBufferMinimumMs = 0;
    double packetsLost = 0;
};

// A video sample: current readings always; per-interval figures against `previous` when there
// is one. Falling counters count as 0; an interval that did not advance in time keeps the
// bitrate, one without packets keeps the loss.
void applyVideoSample(StreamStats &stats, const VideoStatsSnapshot &sample, const std::optional<VideoStatsSnapshot> &previous);
void applySelectedPair(StreamStats &stats, const SelectedCandidatePairStats &pair);
// An audio sample against the one before it (the first audio sample only primes).
[[nodiscard]] AudioSyncLogFigures applyAudioSample(AudioStats &stats, const AudioSyncStatsSnapshot &sample,
                                                   const AudioSyncStatsSnapshot &previous, const AudioOutputFacts &facts);
void applyInputSnapshot(StreamStats &stats, const InputStatsSnapshot &input);

// The diagnostics line of an audio interval.
[[nodiscard]] QString audioSyncLogLine(const AudioStats &stats, const AudioSyncLogFigures &figures);

} // namespace veltrana
