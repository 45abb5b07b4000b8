#pragma once

#include <QtGlobal>

#include <optional>

namespace veltrana::xbox {

// Whether video and audio really arrive, judged from one cumulative counter per medium sampled
// once a second: only changes of the counter count as progress, and five samples in a row without
// one make the media inactive. A plain value of the transport; main thread.
struct XboxCloudMediaReadinessMonitor
{
    static constexpr qint64 maximumStallSamples = 5;

    bool hasVideoReceiver = false;
    bool hasAudioReceiver = false;
    qint64 videoStallSamples = 0;
    qint64 audioStallSamples = 0;
    bool hasVideoProgress = false;
    bool hasAudioProgress = false;
    std::optional<double> lastVideoProgress;
    std::optional<double> lastAudioProgress;

    // A side of a medium without a receiver ignores its sample.
    void record(std::optional<double> videoProgress, std::optional<double> audioProgress);
    [[nodiscard]] bool isMediaActive() const;

    // A receiver of that medium was added (true) or removed (false): its side starts afresh.
    void resetVideo(bool hasReceiver);
    void resetAudio(bool hasReceiver);

    friend bool operator==(const XboxCloudMediaReadinessMonitor &, const XboxCloudMediaReadinessMonitor &) = default;
};

} // namespace veltrana::xbox
