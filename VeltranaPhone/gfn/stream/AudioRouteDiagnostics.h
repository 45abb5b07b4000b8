#pragma once

#include "VeltranaPhone/gfn/stream/StreamStatisticsComputation.h"
#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace veltrana {

// What the shared audio session reports at the moment of a call, as plain values: the audio
// engineer's session layer fills it. Names of port types, categories and modes are the platform's.
struct AudioSessionSnapshot
{
    QString category;
    QString mode;
    std::uint64_t categoryOptions = 0;
    bool inputAvailable = false;
    int inputChannels = 0;
    std::optional<AudioPort> preferredInput;
    // Absent when the session gives no list at all.
    std::optional<QList<AudioPort>> availableInputs;
    QList<AudioPort> routeInputs;
    QList<AudioPort> routeOutputs;
    double sampleRate = 0;
    double ioBufferDurationSeconds = 0;
    double outputLatencySeconds = 0;
    double inputLatencySeconds = 0;
};

// The input side before the microphone is configured, on one line.
[[nodiscard]] QString audioInputDiagnosticsText(const AudioSessionSnapshot &session, const QString &label);
// The session and its output route after each configuration, on one line.
[[nodiscard]] QString audioSessionRouteText(const AudioSessionSnapshot &session);

// Both write their line at info level to the "AudioSync" category. Main thread.
void logAudioInputDiagnostics(const AudioSessionSnapshot &session, const QString &label);
void logAudioSessionRoute(const AudioSessionSnapshot &session);

// The statistics' route name: the current outputs' port names joined with ", ".
[[nodiscard]] QString audioOutputRouteName(const QStringList &outputPortNames);
// The microphone counts as capturing while its last capture activity is at most 350 ms old;
// only then is the session's input latency a figure worth showing.
inline constexpr std::chrono::milliseconds microphoneCaptureWindow{350};
[[nodiscard]] std::optional<double> microphoneInputLatencyMs(double inputLatencySeconds,
                                                             std::optional<std::chrono::milliseconds> sinceLastCapture);

// The audio side of an audio sample: the session's latencies and route, the playout format of
// the audio device (absent when it has none yet) and how long ago the microphone last captured.
[[nodiscard]] AudioOutputFacts audioOutputFacts(const AudioSessionSnapshot &session, const QStringList &outputPortNames,
                                                std::optional<std::chrono::milliseconds> sinceLastCapture,
                                                std::optional<int> playoutChannels,
                                                std::optional<double> playoutSampleRateHz);

// The shortest decimal text that reads back as `value`, with at least one digit after the point.
[[nodiscard]] QString shortestDecimalText(double value);

} // namespace veltrana
