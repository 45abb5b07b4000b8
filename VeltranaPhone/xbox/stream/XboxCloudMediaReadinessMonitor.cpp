/*
 * Judges from repeated counter samples whether both media are flowing. record passes each side's
 * sample to recordSide, which updates that side's stall count, progress flag and last counter;
 * isMediaActive combines the two sides, and a reset clears one of them.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudMediaReadinessMonitor.h"

#include <algorithm>
#include <cmath>

namespace veltrana::xbox {

namespace {

void recordSide(std::optional<double> sample, qint64 &stallSamples, bool &hasProgress, std::optional<double> &last)
{
    const auto stalled = [&stallSamples] {
        stallSamples = std::min(stallSamples + 1, XboxCloudMediaReadinessMonitor::maximumStallSamples);
    };
    if (!sample || !std::isfinite(*sample)) {
        stalled();
        return;
    }
    // A first sample has nothing to compare with, so any count above zero is progress. Samples 0,
    // 0, 30, 30 give stall counts 1, 2, 0, 1. An absent sample adds a stall but leaves the last
    // counter for the next comparison.
    if (!last) {
        hasProgress = *sample > 0;
        if (*sample > 0)
            stallSamples = 0;
        else
            stalled();
    } else if (*sample == *last) {
        stalled();
    } else {
        // A counter that went down was reset by the stack: still a sign of life.
        hasProgress = true;
        stallSamples = 0;
    }
    last = sample;
}

} // namespace

void XboxCloudMediaReadinessMonitor::record(std::optional<double> videoProgress, std::optional<double> audioProgress)
{
    if (hasVideoReceiver)
        recordSide(videoProgress, videoStallSamples, hasVideoProgress, lastVideoProgress);
    if (hasAudioReceiver)
        recordSide(audioProgress, audioStallSamples, hasAudioProgress, lastAudioProgress);
}

bool XboxCloudMediaReadinessMonitor::isMediaActive() const
{
    // A progress flag stays true through a later stall, so the stall counts must be checked as
    // well.
    return hasVideoReceiver && hasAudioReceiver && hasVideoProgress && hasAudioProgress
           && videoStallSamples < maximumStallSamples && audioStallSamples < maximumStallSamples;
}

void XboxCloudMediaReadinessMonitor::resetVideo(bool hasReceiver)
{
    hasVideoReceiver = hasReceiver;
    videoStallSamples = 0;
    hasVideoProgress = false;
    lastVideoProgress.reset();
}

void XboxCloudMediaReadinessMonitor::resetAudio(bool hasReceiver)
{
    hasAudioReceiver = hasReceiver;
    audioStallSamples = 0;
    hasAudioProgress = false;
    lastAudioProgress.reset();
}

} // namespace veltrana::xbox
