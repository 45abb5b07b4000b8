/*
 * Keeps two kinds of state in one object: the audio devices as last looked up, and what the caller
 * has asked for (category, mode, options, channel count, buffer length, input). A mutex sits
 * beside that state, mutable so that the const getters can take it too. Streams are handed out as
 * unique_ptr, so the caller owns them and decides when they end. Observers are registered under an
 * id, and that id is what removes them again.
 */
#pragma once

#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <QAudioDevice>
#include <QList>
#include <QObject>

#include <map>
#include <mutex>

class QMediaDevices;

namespace veltrana {

class PulseServerWatcher;
class PulseStreamLatency;

// The desktop's audio session over Qt Multimedia (PulseAudio or PipeWire underneath). The desktop
// has no session categories of its own: the category decides whether an input belongs to the
// current route, so playback-only streams never hold the microphone open. Route changes are the
// default-device and device-list changes that QMediaDevices reports. Make it on the main thread;
// streams are opened on the thread that will run them.
class QtAudioSession : public QObject, public AudioSession
{
    Q_OBJECT

public:
    explicit QtAudioSession(QObject *parent = nullptr);
    // Has to be defined where PulseServerWatcher and PulseStreamLatency are complete types: they
    // are only forward-declared here, and unique_ptr cannot delete an incomplete type.
    ~QtAudioSession() override;

    [[nodiscard]] AudioSessionCategory category() const override;
    [[nodiscard]] AudioSessionMode mode() const override;
    [[nodiscard]] std::uint32_t options() const override;
    [[nodiscard]] std::vector<AudioSessionCategory> availableCategories() const override;
    [[nodiscard]] bool isActive() const override;

    [[nodiscard]] bool isInputAvailable() const override;
    [[nodiscard]] std::vector<AudioPort> currentInputs() const override;
    [[nodiscard]] std::vector<AudioPort> currentOutputs() const override;
    [[nodiscard]] std::vector<AudioPort> availableInputs() const override;
    [[nodiscard]] std::optional<AudioPort> preferredInput() const override;

    [[nodiscard]] int inputNumberOfChannels() const override;
    [[nodiscard]] int outputNumberOfChannels() const override;
    [[nodiscard]] int maximumOutputNumberOfChannels() const override;
    [[nodiscard]] double sampleRate() const override;
    [[nodiscard]] double ioBufferDuration() const override;
    [[nodiscard]] double inputLatency() const override;
    [[nodiscard]] double outputLatency() const override;
    [[nodiscard]] AudioHardwareFormat outputHardwareFormat() const override;

    void setCategory(AudioSessionCategory category, AudioSessionMode mode, std::uint32_t options) override;
    void setActive(bool active) override;
    void setPreferredOutputNumberOfChannels(int channels) override;
    void setPreferredIOBufferDuration(double seconds) override;
    void setPreferredInput(std::optional<AudioPort> port) override;

    void requestRecordPermission(std::function<void(bool granted)> completion) override;

    [[nodiscard]] AudioStreamFormat inputHardwareFormat() const override;
    [[nodiscard]] std::unique_ptr<AudioStream> openOutput(int channels, int sampleRate, AudioRenderFunction render) override;
    [[nodiscard]] std::unique_ptr<AudioStream> openInput(AudioCaptureFunction receiver) override;

    ObserverId addRouteChangeObserver(RouteChangeObserver observer) override;
    void removeRouteChangeObserver(ObserverId id) override;

private:
    void refreshDevices();
    void scheduleRefresh();
    // The result is empty when there is no device to capture from, so test it before use.
    [[nodiscard]] std::optional<QAudioDevice> captureDeviceLocked() const;

    QMediaDevices *m_devices = nullptr;
    std::unique_ptr<PulseServerWatcher> m_watcher;
    std::unique_ptr<PulseStreamLatency> m_latency;
    int m_refreshRetries = 0;
    mutable std::mutex m_mutex;
    QAudioDevice m_output;
    QAudioDevice m_defaultInput;
    QList<QAudioDevice> m_inputs;
    QList<QAudioDevice> m_outputs;
    QString m_defaultSinkName;
    QString m_defaultSourceName;
    // Until setCategory() is called the session is playback-only, so a fresh session has no input
    // in its route.
    AudioSessionCategory m_category = AudioSessionCategory::playback;
    AudioSessionMode m_mode = AudioSessionMode::standard;
    std::uint32_t m_options = 0;
    bool m_active = false;
    int m_preferredOutputChannels = 2;
    // In seconds, as setPreferredIOBufferDuration() takes it: 0.02 is 20 ms, or 960 frames at
    // 48000 Hz.
    double m_ioBufferDuration = 0.02;
    // Empty means that no particular input has been asked for.
    std::optional<AudioPort> m_preferredInput;
    // Ordered by id, so a walk over the map meets lower ids first.
    std::map<ObserverId, RouteChangeObserver> m_observers;
    ObserverId m_nextObserver = 1;
};

} // namespace veltrana
