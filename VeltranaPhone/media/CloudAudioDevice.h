#pragma once

#include "VeltranaPhone/media/AudioCapturePath.h"
#include "VeltranaPhone/media/AudioRouteFingerprint.h"
#include "VeltranaPhone/media/CloudAudioEngine.h"
#include "VeltranaPhone/media/CloudMicrophoneRoutePolicy.h"
#include "VeltranaPhone/media/MicrophoneTelemetry.h"
#include "VeltranaPhone/platform/audio/AudioSession.h"
#include "VeltranaPhone/rtc/AudioDevice.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

using AudioTask = std::function<void()>;

// Where the device's work runs. `run` executes on the audio thread and returns when done;
// `dispatch` posts to it; `after` fires a task once a delay has passed (the route-recovery timer).
struct CloudAudioDeviceThreads
{
    std::function<void(AudioTask)> run;
    std::function<void(AudioTask)> dispatch;
    std::function<void(std::chrono::milliseconds, AudioTask)> after;

    // The process's audio thread, where the device's operations and streams live, and the
    // "com.brenhallow.Veltrana2.audio-route-recovery" thread that only times recovery delays.
    [[nodiscard]] static CloudAudioDeviceThreads audioThread();
};

struct PlayoutFormat
{
    int channels = 2;
    int sampleRate = 48000;
    bool operator==(const PlayoutFormat &) const = default;
};

// Running totals of the device's playout since it was made, in samples per channel at the
// playout rate: what the statistics take differences of.
struct AudioPlayoutTotals
{
    std::uint64_t playedSamples = 0;
    // Silence played where no decoded audio was waiting, once a graph's first audio had played.
    std::uint64_t concealedSamples = 0;
    // Decoded audio dropped unplayed because too much was waiting (the layer's running total).
    std::uint64_t discardedSamples = 0;
    // Each played sample's wait between decoding and the device taking it, summed.
    double totalPlayoutDelaySeconds = 0;

    bool operator==(const AudioPlayoutTotals &) const = default;
};

// The process's custom audio device: it plays the WebRTC layer's decoded audio through the
// session's output in 2, 6 or 8 channels as negotiated, captures the microphone through the
// capture path, and follows route changes with paced recovery. A capture graph that cannot be
// built never takes playout down: the device falls back to a playout-only engine. Every
// operation runs on the audio thread; the I/O callbacks use only what their graph fixed and the
// telemetry's atomics.
class CloudAudioDevice : public rtc::AudioDevice
{
public:
    CloudAudioDevice(std::shared_ptr<AudioSession> session, CloudAudioDeviceThreads threads,
                     UptimeFunction uptime = systemUptimeNanoseconds);
    ~CloudAudioDevice() override;

    // Created on first use over the desktop's audio session; never released.
    [[nodiscard]] static std::shared_ptr<CloudAudioDevice> shared();

    std::atomic<int> requestedOutputChannels{2};
    [[nodiscard]] MicrophoneTelemetry &microphoneTelemetry() { return m_telemetry; }
    // Absent until playout has been initialised; readable from any thread.
    [[nodiscard]] std::optional<PlayoutFormat> playoutFormat() const;
    // Readable from any thread.
    [[nodiscard]] AudioPlayoutTotals playoutTotals() const;

    // The WebRTC layer's audio-device interface.
    bool initialize(rtc::AudioTransport *transport) override;
    bool terminate() override;
    bool startPlayout() override;
    bool stopPlayout() override;
    bool startRecording() override;
    bool stopRecording() override;
    [[nodiscard]] int outputChannels() const override;
    [[nodiscard]] int outputSampleRate() const override;

    // The finer steps the interface above is made of; each runs on the audio thread.
    bool initializePlayout();
    bool initializeRecording();
    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool isPlayoutInitialized() const;
    [[nodiscard]] bool isPlaying() const;
    [[nodiscard]] bool isRecordingInitialized() const;
    [[nodiscard]] bool isRecording() const;
    [[nodiscard]] int inputNumberOfChannels() const;
    [[nodiscard]] int deviceInputSampleRate() const;
    [[nodiscard]] bool hasCaptureGraph() const;
    [[nodiscard]] bool isEngineRunning() const;

    // Channel count of the playout graph for what the stream wants and the route grants.
    [[nodiscard]] static int playoutChannelsFor(int usable, int granted);

private:
    struct Request
    {
        QString reason;
        rtc::AudioTransport *delegate;
        int lifetime;
        int generation;
        int attempt;
    };
    enum class RebuildResult { done, capturePending, failed };

    void runOnAudioThread(const AudioTask &task);
    [[nodiscard]] bool hasUsableInputRoute() const;
    [[nodiscard]] bool buildPlayoutGraph(CloudAudioEngine &engine, rtc::AudioTransport *delegate);
    [[nodiscard]] bool buildCaptureGraph(CloudAudioEngine &engine, rtc::AudioTransport *delegate);
    [[nodiscard]] bool startEngineIfNeeded();
    void stopEngine();
    void tearDownGraph();
    [[nodiscard]] bool fallBackToPlayoutOnly(bool startEngine);
    bool stopRunningEngineForRebuild();
    void setCaptureActive(bool active);
    void storeFingerprint();
    void publishPlayoutFormat(std::optional<PlayoutFormat> format);
    void clearAcquisitionState();

    // Route recovery.
    void handleRouteChange(AudioRouteChangeReason reason, int lifetime, rtc::AudioTransport *delegate);
    void handleEngineConfigurationChange(int lifetime, rtc::AudioTransport *delegate);
    void requestRouteRecovery(const QString &reason);
    void requestRouteRecovery(const QString &reason, rtc::AudioTransport *delegate, int lifetime);
    void scheduleRouteRecovery(Request request);
    void performRouteRecovery(const Request &request);
    [[nodiscard]] bool acquireMicrophoneRoute();
    [[nodiscard]] bool restorePlaybackSession();
    [[nodiscard]] RebuildResult rebuildGraphForRoute(rtc::AudioTransport *delegate);
    [[nodiscard]] CloudMicrophoneRoutePolicy microphoneRoutePolicy() const;
    [[nodiscard]] std::optional<AudioPort> bluetoothOutputPort() const;
    [[nodiscard]] std::optional<AudioPort> preferredInputPort(const std::optional<QString> &wantedName) const;

    std::shared_ptr<AudioSession> m_session;
    CloudAudioDeviceThreads m_threads;
    MicrophoneTelemetry m_telemetry;
    rtc::AudioTransport *m_delegate = nullptr;
    std::unique_ptr<CloudAudioEngine> m_engine;
    std::optional<MicrophoneTelemetry::Writer> m_captureWriter;
    std::optional<AudioStreamFormat> m_captureFormat;
    bool m_playoutInitialized = false;
    bool m_recordingInitialized = false;
    bool m_playing = false;
    bool m_recording = false;
    std::optional<AudioSession::ObserverId> m_routeObserver;
    std::optional<AudioSession::ObserverId> m_streamFailureObserver;
    std::optional<AudioRouteFingerprint> m_activeRouteFingerprint;
    std::optional<QString> m_acquisitionDeviceName;
    int m_acquisitionAttempts = 0;
    bool m_playbackSessionActivationPending = false;
    std::atomic<int> m_lifetimeGeneration{0};
    std::atomic<int> m_routeRecoveryGeneration{0};
    std::atomic<std::uint32_t> m_acquisitionAttemptSnapshot{0};
    std::atomic<int> m_acquisitionResetLifetime{0};
    // Published for readers on other threads; 0 channels = no playout format.
    std::atomic<int> m_publishedChannels{0};
    std::atomic<int> m_publishedSampleRate{0};
    // Written by the render path of every graph, which holds it by this pointer.
    struct PlayoutCounters
    {
        std::atomic<std::uint64_t> played{0};
        std::atomic<std::uint64_t> concealed{0};
        std::atomic<std::uint64_t> discarded{0};
        std::atomic<std::uint64_t> delayFrameProducts{0}; // Σ frames × frames waiting before them
    };
    std::shared_ptr<PlayoutCounters> m_playoutCounters = std::make_shared<PlayoutCounters>();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The output ports of the shared audio session's current route, joined with ", ".
[[nodiscard]] QString currentAudioOutputPortNames();

// The desktop's audio session every audio user of the process shares; made on first use on the
// main thread.
[[nodiscard]] std::shared_ptr<AudioSession> sharedAudioSession();

} // namespace veltrana

namespace veltrana {
// Makes the shared peer-connection factory play through CloudAudioDevice::shared(); call once at
// start-up, before the first stream.
void bindCloudAudioDevice();
} // namespace veltrana
