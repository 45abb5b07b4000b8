#pragma once

#include "VeltranaPhone/rtc/StatsReport.h"

#include <QString>

#include <optional>

namespace veltrana {

// Frame figures of our own decoders and renderer: the layer's reports carry packets, bytes, loss
// and jitter but no frame counters. Running totals and current readings in the report's units.
struct LocalVideoCounters
{
    double framesDecoded = 0;
    double framesDropped = 0;
    double framesPerSecond = 0;
    double frameWidth = 0;
    double frameHeight = 0;
    double totalDecodeTimeSeconds = 0;
    double totalProcessingDelaySeconds = 0;
    double freezeCount = 0;
    double totalFreezeDurationSeconds = 0;
    QString decoderImplementation;
    std::optional<bool> powerEfficientDecoder;
};

// Playout figures of our audio device.
struct LocalAudioCounters
{
    double concealedSamples = 0;
    double insertedSamplesForDeceleration = 0;
    double removedSamplesForAcceleration = 0;
    double totalPlayoutDelaySeconds = 0;
    double playoutSamplesCount = 0;
};

struct LocalMediaCounters
{
    std::optional<LocalVideoCounters> video;
    std::optional<LocalAudioCounters> audio;
};

// Adds our counters to the report under their standard names, so the parsers read one report.
// A figure the layer did report wins: ours only fill what is missing. The video counters go to
// the first inbound video object, the audio counters to the first inbound audio object and to a
// "media-playout" object made when the report has none. Objects that are absent stay absent: no
// inbound stream is invented.
void supplementStatsReport(rtc::StatsReport &report, const LocalMediaCounters &counters);

} // namespace veltrana
