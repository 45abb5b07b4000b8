#pragma once

#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <QStringList>

#include <map>
#include <set>

namespace veltrana {

// A scripted audio session for tests: its route and figures are plain fields, every
// configuration call is recorded by name ("setActive(true)", "setCategory(playAndRecord)", …) and
// can be made to throw, and its streams are in-memory so a test pulls playout and pushes capture.
// Single-threaded: tests drive it from one thread.
class FakeAudioSession : public AudioSession
{
public:
    AudioSessionCategory currentCategory = AudioSessionCategory::playback;
    AudioSessionMode currentMode = AudioSessionMode::standard;
    std::uint32_t currentOptions = 0;
    std::vector<AudioSessionCategory> categories{AudioSessionCategory::playback, AudioSessionCategory::playAndRecord};
    bool active = false;
    bool inputAvailable = true;
    std::vector<AudioPort> inputs;
    std::vector<AudioPort> outputs{{AudioPortType::speaker, QStringLiteral("speaker"), QStringLiteral("Speaker"), 2}};
    std::vector<AudioPort> offeredInputs;
    std::optional<AudioPort> preferred;
    int inputChannels = 0;
    int maximumOutputChannels = 2;
    int preferredOutputChannels = 2;
    double rate = 48000;
    double bufferDuration = 0.005;
    double latencyIn = 0.002;
    double latencyOut = 0.004;
    AudioStreamFormat hardwareInput{1, 48000};
    // Inputs that join the route once the category is play-and-record (a headset's microphone).
    std::vector<AudioPort> inputsUnderPlayAndRecord;
    bool permission = true;

    QStringList calls;
    std::set<QString> failingCalls;
    bool failStreamStart = false;
    bool failInputStart = false;
    int streamsStarted = 0;

    // The streams opened last; null once destroyed.
    struct Stream;
    Stream *output = nullptr;
    Stream *input = nullptr;

    [[nodiscard]] AudioSessionCategory category() const override { return currentCategory; }
    [[nodiscard]] AudioSessionMode mode() const override { return currentMode; }
    [[nodiscard]] std::uint32_t options() const override { return currentOptions; }
    [[nodiscard]] std::vector<AudioSessionCategory> availableCategories() const override { return categories; }
    [[nodiscard]] bool isActive() const override { return active; }

    [[nodiscard]] bool isInputAvailable() const override { return inputAvailable; }
    [[nodiscard]] std::vector<AudioPort> currentInputs() const override { return inputs; }
    [[nodiscard]] std::vector<AudioPort> currentOutputs() const override { return outputs; }
    [[nodiscard]] std::vector<AudioPort> availableInputs() const override { return offeredInputs; }
    [[nodiscard]] std::optional<AudioPort> preferredInput() const override { return preferred; }

    [[nodiscard]] int inputNumberOfChannels() const override { return inputChannels; }
    [[nodiscard]] int outputNumberOfChannels() const override { return std::min(preferredOutputChannels, maximumOutputChannels); }
    [[nodiscard]] int maximumOutputNumberOfChannels() const override { return maximumOutputChannels; }
    [[nodiscard]] double sampleRate() const override { return rate; }
    [[nodiscard]] double ioBufferDuration() const override { return bufferDuration; }
    [[nodiscard]] double inputLatency() const override { return latencyIn; }
    [[nodiscard]] double outputLatency() const override { return latencyOut; }

    void setCategory(AudioSessionCategory category, AudioSessionMode mode, std::uint32_t options) override;
    void setActive(bool value) override;
    void setPreferredOutputNumberOfChannels(int channels) override;
    void setPreferredIOBufferDuration(double seconds) override;
    void setPreferredInput(std::optional<AudioPort> port) override;
    void requestRecordPermission(std::function<void(bool granted)> completion) override;

    [[nodiscard]] AudioStreamFormat inputHardwareFormat() const override { return hardwareInput; }
    [[nodiscard]] std::unique_ptr<AudioStream> openOutput(int channels, int sampleRate, AudioRenderFunction render) override;
    [[nodiscard]] std::unique_ptr<AudioStream> openInput(AudioCaptureFunction receiver) override;

    ObserverId addRouteChangeObserver(RouteChangeObserver observer) override;
    void removeRouteChangeObserver(ObserverId id) override;

    // Calls every observer, as the platform would from its own thread.
    void postRouteChange(AudioRouteChangeReason reason);
    [[nodiscard]] std::size_t observerCount() const { return m_observers.size(); }
    // Makes the session offer a usable microphone (or none).
    void setUsableInput(bool usable);
    // The stream stops by itself, as a sink the sound server dropped does, and the session says so.
    void failStream(Stream &stream);

    struct Stream : AudioStream
    {
        FakeAudioSession *owner = nullptr;
        AudioStreamFormat streamFormat;
        AudioRenderFunction render;
        AudioCaptureFunction capture;
        bool running = false;

        ~Stream() override;
        void start() override;
        void stop() override { running = false; }
        [[nodiscard]] bool isRunning() const override { return running; }
        [[nodiscard]] AudioStreamFormat format() const override { return streamFormat; }
    };

private:
    void record(const QString &call);

    std::map<ObserverId, RouteChangeObserver> m_observers;
    ObserverId m_next = 1;
};

} // namespace veltrana
