#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace veltrana {

// Port types the route rules look at; anything else is just "another port".
namespace AudioPortType {
inline const QString speaker = QStringLiteral("Speaker");
inline const QString headphones = QStringLiteral("Headphones");
inline const QString bluetoothA2DP = QStringLiteral("BluetoothA2DPOutput");
inline const QString bluetoothHFP = QStringLiteral("BluetoothHFP");
inline const QString builtInMicrophone = QStringLiteral("MicrophoneBuiltIn");
inline const QString continuityMicrophone = QStringLiteral("ContinuityMicrophone");
inline const QString usbAudio = QStringLiteral("USBAudio");
} // namespace AudioPortType

struct AudioPort
{
    QString type;
    QString uid;
    QString name;
    int channels = 0;

    bool operator==(const AudioPort &) const = default;
};

enum class AudioSessionCategory { playback, playAndRecord };
enum class AudioSessionMode { standard, voiceChat };

// Raw values as the routes know them, so a combination reads the same in logs everywhere.
enum AudioSessionOption : std::uint32_t {
    allowBluetooth = 0x04,
    allowBluetoothA2DP = 0x20,
};

// Why the route changed; the numbers are the ones route recovery writes into its reason text.
enum class AudioRouteChangeReason : unsigned {
    unknown = 0,
    newDeviceAvailable = 1,
    oldDeviceUnavailable = 2,
    categoryChange = 3,
    routeConfigurationChange = 8,
};

class AudioSessionError : public Error
{
public:
    enum class Kind { configurationRejected, activationFailed, deviceUnavailable, streamFailed };

    explicit AudioSessionError(Kind kind, QString detail = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The backend's own words, for private log fields only.
    [[nodiscard]] const QString &detail() const noexcept { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

// One buffer of captured audio as the input stream hands it over: 32-bit float samples, either
// interleaved (one buffer) or one buffer per channel. `byteSize` is what the buffer really holds.
struct AudioBufferView
{
    int channels = 0;
    std::size_t byteSize = 0;
    const void *data = nullptr;
};

// Fills `frames` interleaved 16-bit frames; runs on the audio I/O thread, must not block.
using AudioRenderFunction = std::function<void(std::int16_t *out, std::size_t frames)>;
// Receives captured float audio; runs on the audio I/O thread, must not block.
using AudioCaptureFunction = std::function<void(std::size_t frames, std::span<const AudioBufferView> buffers)>;

struct AudioStreamFormat
{
    int channels = 0;
    double sampleRate = 0;

    bool operator==(const AudioStreamFormat &) const = default;
};

// Channel layouts in the numbering the playout formats are described by: the layout's kind in
// the high 16 bits, its channel count in the low ones.
namespace AudioChannelLayoutTag {
inline constexpr std::uint32_t mono = (100u << 16) | 1;
inline constexpr std::uint32_t stereo = (101u << 16) | 2;
inline constexpr std::uint32_t mpeg51A = (121u << 16) | 6; // L R C LFE Ls Rs
inline constexpr std::uint32_t mpeg71C = (128u << 16) | 8; // L R C LFE Ls Rs Rls Rrs
} // namespace AudioChannelLayoutTag

// What the output device itself runs at, whatever a stream hands it.
struct AudioHardwareFormat
{
    int channels = 0;
    double sampleRate = 0;
    std::optional<std::uint32_t> channelLayoutTag; // none when the device names no layout

    bool operator==(const AudioHardwareFormat &) const = default;
};

// An opened but not necessarily running stream: built while the graph is assembled, started
// with the engine. Created, used and destroyed on one thread (the audio thread).
class AudioStream
{
public:
    virtual ~AudioStream() = default;
    // Throws AudioSessionError(streamFailed) when the device refuses to start.
    virtual void start() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    [[nodiscard]] virtual AudioStreamFormat format() const = 0;
};

// The process's audio session: its category, its current route of input and output ports, the
// devices offered, and the streams that play out and capture. Configuration calls throw
// AudioSessionError when the platform refuses them.
class AudioSession
{
public:
    virtual ~AudioSession() = default;

    [[nodiscard]] virtual AudioSessionCategory category() const = 0;
    [[nodiscard]] virtual AudioSessionMode mode() const = 0;
    [[nodiscard]] virtual std::uint32_t options() const = 0;
    [[nodiscard]] virtual std::vector<AudioSessionCategory> availableCategories() const = 0;
    [[nodiscard]] virtual bool isActive() const = 0;

    [[nodiscard]] virtual bool isInputAvailable() const = 0;
    [[nodiscard]] virtual std::vector<AudioPort> currentInputs() const = 0;
    [[nodiscard]] virtual std::vector<AudioPort> currentOutputs() const = 0;
    [[nodiscard]] virtual std::vector<AudioPort> availableInputs() const = 0;
    [[nodiscard]] virtual std::optional<AudioPort> preferredInput() const = 0;

    [[nodiscard]] virtual int inputNumberOfChannels() const = 0;
    [[nodiscard]] virtual int outputNumberOfChannels() const = 0;
    [[nodiscard]] virtual int maximumOutputNumberOfChannels() const = 0;
    [[nodiscard]] virtual double sampleRate() const = 0;
    [[nodiscard]] virtual double ioBufferDuration() const = 0;
    [[nodiscard]] virtual double inputLatency() const = 0;
    [[nodiscard]] virtual double outputLatency() const = 0;
    // The current output device's own format; by default the session's figures, without a layout.
    [[nodiscard]] virtual AudioHardwareFormat outputHardwareFormat() const
    {
        return {outputNumberOfChannels(), sampleRate(), std::nullopt};
    }

    virtual void setCategory(AudioSessionCategory category, AudioSessionMode mode, std::uint32_t options) = 0;
    virtual void setActive(bool active) = 0;
    virtual void setPreferredOutputNumberOfChannels(int channels) = 0;
    virtual void setPreferredIOBufferDuration(double seconds) = 0;
    virtual void setPreferredInput(std::optional<AudioPort> port) = 0;

    // Answers once, on the thread that asked (which needs an event loop).
    virtual void requestRecordPermission(std::function<void(bool granted)> completion) = 0;

    // The input's hardware format; 0 channels when there is no input to capture from.
    [[nodiscard]] virtual AudioStreamFormat inputHardwareFormat() const = 0;
    // Throws AudioSessionError(deviceUnavailable) when there is no device to open.
    [[nodiscard]] virtual std::unique_ptr<AudioStream> openOutput(int channels, int sampleRate,
                                                                  AudioRenderFunction render) = 0;
    [[nodiscard]] virtual std::unique_ptr<AudioStream> openInput(AudioCaptureFunction receiver) = 0;

    // Observers run on the thread that noticed the change and must only post work elsewhere.
    using RouteChangeObserver = std::function<void(AudioRouteChangeReason)>;
    using ObserverId = int;
    virtual ObserverId addRouteChangeObserver(RouteChangeObserver observer) = 0;
    virtual void removeRouteChangeObserver(ObserverId id) = 0;

    // A running playout or capture stream stopped by itself (its device or the sound server
    // dropped it) while the list of devices stayed as it was: the audio engine's configuration
    // changed under it. Observers run on the stream's thread and must only post work elsewhere.
    using StreamFailureObserver = std::function<void()>;
    ObserverId addStreamFailureObserver(StreamFailureObserver observer);
    void removeStreamFailureObserver(ObserverId id);

protected:
    void notifyStreamFailure();

private:
    std::mutex m_streamFailureLock;
    std::map<ObserverId, StreamFailureObserver> m_streamFailureObservers;
    ObserverId m_nextStreamFailureObserver = 1;
};

// The output ports' names of the current route, joined with ", ".
[[nodiscard]] QString outputPortNames(const AudioSession &session);

} // namespace veltrana
