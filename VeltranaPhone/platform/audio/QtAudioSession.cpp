#include "VeltranaPhone/platform/audio/QtAudioSession.h"
#include "VeltranaPhone/platform/audio/PulseServerWatcher.h"
#include "VeltranaPhone/platform/audio/PulseStreamLatency.h"
#include "VeltranaPhone/core/SignalRelay.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>

namespace veltrana {

namespace {

// What the sound server keeps of our playout: four of the sink's 20 ms feeds, enough to ride out
// a late one on a busy machine; what a game's sound lags its picture by.
constexpr int sinkBufferMicroseconds = 80'000;

AudioPort portFor(const QAudioDevice &device, bool input)
{
    const QString id = QString::fromUtf8(device.id());
    QString type = input ? AudioPortType::builtInMicrophone : AudioPortType::speaker;
    // PulseAudio and PipeWire name Bluetooth devices after BlueZ; the hands-free profile is the
    // one that carries a microphone.
    if (id.contains(QLatin1String("bluez"))) {
        const bool handsFree = id.contains(QLatin1String("handsfree")) || id.contains(QLatin1String("head_unit"))
            || id.contains(QLatin1String("headset"));
        type = (input || handsFree) ? AudioPortType::bluetoothHFP : AudioPortType::bluetoothA2DP;
    } else if (id.contains(QLatin1String("usb"))) {
        type = AudioPortType::usbAudio;
    }
    // The server's own layout of the device; the maximum Qt reports is what it could remix to.
    const int channels = device.preferredFormat().channelCount() > 0 ? device.preferredFormat().channelCount()
                                                                     : device.maximumChannelCount();
    return {type, id, device.description(), std::clamp(channels, 1, 8)};
}

AudioRouteChangeReason reasonFor(const QList<QAudioDevice> &before, const QList<QAudioDevice> &after)
{
    for (const QAudioDevice &device : after)
        if (!before.contains(device))
            return AudioRouteChangeReason::newDeviceAvailable;
    for (const QAudioDevice &device : before)
        if (!after.contains(device))
            return AudioRouteChangeReason::oldDeviceUnavailable;
    return AudioRouteChangeReason::routeConfigurationChange;
}

// The sink pulls through this: every read is one call of the render function.
class RenderDevice : public QIODevice
{
public:
    RenderDevice(AudioRenderFunction render, int channels) : m_render(std::move(render)), m_channels(channels)
    {
        open(openMode);
    }
    // Unbuffered: a buffered device reads 16 KiB ahead (85 ms of stereo) on the sink's first
    // 20 ms request, so the layer's audio left in bursts that overflowed its bounded buffer.
    static constexpr QIODevice::OpenMode openMode = QIODevice::ReadOnly | QIODevice::Unbuffered;
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override { return 4096 * m_channels * qint64(sizeof(std::int16_t)); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 frameBytes = m_channels * qint64(sizeof(std::int16_t));
        const qint64 frames = maxSize / frameBytes;
        if (frames <= 0)
            return 0;
        m_render(reinterpret_cast<std::int16_t *>(data), std::size_t(frames));
        return frames * frameBytes;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    AudioRenderFunction m_render;
    int m_channels;
};

// The source pushes through this: every write is one interleaved float buffer.
class CaptureDevice : public QIODevice
{
public:
    CaptureDevice(AudioCaptureFunction receiver, int channels) : m_receiver(std::move(receiver)), m_channels(channels)
    {
        open(QIODevice::WriteOnly);
    }
    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const std::size_t frameBytes = std::size_t(m_channels) * sizeof(float);
        const std::size_t frames = std::size_t(size) / frameBytes;
        if (frames > 0) {
            const AudioBufferView view{m_channels, frames * frameBytes, data};
            m_receiver(frames, std::span<const AudioBufferView>(&view, 1));
        }
        return size;
    }

private:
    AudioCaptureFunction m_receiver;
    int m_channels;
};

QAudioFormat::ChannelConfig channelConfigFor(int channels)
{
    switch (channels) {
    case 1:
        return QAudioFormat::ChannelConfigMono;
    case 2:
        return QAudioFormat::ChannelConfigStereo;
    case 6:
        return QAudioFormat::ChannelConfigSurround5Dot1;
    case 8:
        return QAudioFormat::ChannelConfigSurround7Dot1;
    default:
        return QAudioFormat::ChannelConfigUnknown;
    }
}

// A stream that stops by itself with a real error (not an underrun, not our own stop) reports it
// once; its owner then rebuilds the graph.
template<typename Stream>
void watchForFailure(Stream *stream, const bool &running, std::function<void()> failed, std::function<void()> markStopped)
{
    new SignalRelay(stream, SIGNAL(stateChanged(QAudio::State)), [stream, &running, failed, markStopped] {
        const QAudio::State state = stream->state();
        const QAudio::Error error = stream->error();
        if (!running || state != QAudio::StoppedState || error == QAudio::NoError || error == QAudio::UnderrunError)
            return;
        markStopped();
        if (failed)
            failed();
    });
}

class SinkStream : public AudioStream
{
public:
    SinkStream(const QAudioDevice &device, int channels, int sampleRate, AudioRenderFunction render,
               std::function<void()> failed)
        : m_device(std::make_unique<RenderDevice>(std::move(render), channels)), m_format{channels, double(sampleRate)},
          m_audioDevice(device), m_failed(std::move(failed))
    {
        m_sinkFormat.setSampleRate(sampleRate);
        m_sinkFormat.setChannelCount(channels);
        m_sinkFormat.setChannelConfig(channelConfigFor(channels));
        m_sinkFormat.setSampleFormat(QAudioFormat::Int16);
    }
    ~SinkStream() override { stop(); }

    void start() override
    {
        if (m_running)
            return;
        // A fresh sink for every start: a PulseAudio sink started again after a stop sometimes
        // never pulls, and plays silence for the rest of the stream (seen on the fifth or so
        // stream of one process).
        m_sink = std::make_unique<QAudioSink>(m_audioDevice, m_sinkFormat);
        // Without a size the sound server picks its own, two seconds on PulseAudio, and holds
        // the stream back until that much is written: the game's sound came two seconds behind
        // its picture, and what the layer decoded meanwhile overflowed and was dropped.
        m_sink->setBufferSize(m_sinkFormat.bytesForDuration(sinkBufferMicroseconds));
        watchForFailure(m_sink.get(), m_running, m_failed, [this] { m_running = false; });
        if (!m_device->isOpen())
            m_device->open(RenderDevice::openMode);
        m_sink->start(m_device.get());
        if (m_sink->error() != QAudio::NoError)
            throw AudioSessionError(AudioSessionError::Kind::streamFailed, QStringLiteral("sink error %1").arg(int(m_sink->error())));
        m_running = true;
    }
    void stop() override
    {
        if (!m_running)
            return;
        m_running = false;
        m_sink->stop();
    }
    [[nodiscard]] bool isRunning() const override { return m_running; }
    [[nodiscard]] AudioStreamFormat format() const override { return m_format; }

private:
    std::unique_ptr<RenderDevice> m_device;
    AudioStreamFormat m_format;
    QAudioDevice m_audioDevice;
    QAudioFormat m_sinkFormat;
    std::function<void()> m_failed;
    bool m_running = false;
    // Last: it goes first, before anything its signals reach.
    std::unique_ptr<QAudioSink> m_sink;
};

class SourceStream : public AudioStream
{
public:
    SourceStream(const QAudioDevice &device, AudioCaptureFunction receiver, QAudioFormat format, std::function<void()> failed)
        : m_device(std::make_unique<CaptureDevice>(std::move(receiver), format.channelCount())),
          m_source(std::make_unique<QAudioSource>(device, format)),
          m_format{format.channelCount(), double(format.sampleRate())}
    {
        // Small periods keep the microphone's latency near the 10 ms I/O buffer the session asks for.
        m_source->setBufferSize(format.bytesForDuration(20000));
        watchForFailure(m_source.get(), m_running, std::move(failed), [this] { m_running = false; });
    }
    ~SourceStream() override { stop(); }

    void start() override
    {
        if (m_running)
            return;
        m_source->start(m_device.get());
        if (m_source->error() != QAudio::NoError)
            throw AudioSessionError(AudioSessionError::Kind::streamFailed, QStringLiteral("source error %1").arg(int(m_source->error())));
        m_running = true;
    }
    void stop() override
    {
        if (!m_running)
            return;
        m_running = false;
        m_source->stop();
    }
    [[nodiscard]] bool isRunning() const override { return m_running; }
    [[nodiscard]] AudioStreamFormat format() const override { return m_format; }

private:
    std::unique_ptr<CaptureDevice> m_device;
    std::unique_ptr<QAudioSource> m_source;
    AudioStreamFormat m_format;
    bool m_running = false;
};

QAudioFormat captureFormatFor(const QAudioDevice &device)
{
    // The sound server resamples for us: the WebRTC layer sends the microphone at 48 kHz.
    QAudioFormat format = device.preferredFormat();
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(48000);
    format.setChannelCount(std::clamp(format.channelCount(), 1, 2));
    format.setChannelConfig(channelConfigFor(format.channelCount()));
    return format;
}

} // namespace

QtAudioSession::QtAudioSession(QObject *parent)
    : QObject(parent), m_devices(new QMediaDevices(this)), m_latency(std::make_unique<PulseStreamLatency>())
{
    refreshDevices();
    new SignalRelay(m_devices, SIGNAL(audioOutputsChanged()), [this] { refreshDevices(); });
    new SignalRelay(m_devices, SIGNAL(audioInputsChanged()), [this] { refreshDevices(); });
    m_watcher = std::make_unique<PulseServerWatcher>([this](PulseServerWatcher::Defaults defaults) {
        {
            std::lock_guard lock(m_mutex);
            m_defaultSinkName = defaults.sink;
            m_defaultSourceName = defaults.source;
        }
        QMetaObject::invokeMethod(this, &QtAudioSession::scheduleRefresh, Qt::QueuedConnection);
    });
}

QtAudioSession::~QtAudioSession()
{
    // Stops the watcher's thread before anything it calls into goes away.
    m_watcher.reset();
}

void QtAudioSession::scheduleRefresh()
{
    // Qt learns of a new device on its own thread, a moment after the server told us.
    m_refreshRetries = 20;
    QTimer::singleShot(50, this, &QtAudioSession::refreshDevices);
}

namespace {

QAudioDevice deviceNamed(const QList<QAudioDevice> &devices, const QString &name, const QAudioDevice &fallback, bool &missing)
{
    missing = false;
    if (name.isEmpty())
        return fallback;
    for (const QAudioDevice &device : devices)
        if (QString::fromUtf8(device.id()) == name)
            return device;
    missing = true;
    return fallback;
}

} // namespace

void QtAudioSession::refreshDevices()
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    QString sinkName, sourceName;
    {
        std::lock_guard lock(m_mutex);
        sinkName = m_defaultSinkName;
        sourceName = m_defaultSourceName;
    }
    bool sinkMissing = false, sourceMissing = false;
    const QAudioDevice output = deviceNamed(outputs, sinkName, QMediaDevices::defaultAudioOutput(), sinkMissing);
    const QAudioDevice input = deviceNamed(inputs, sourceName, QMediaDevices::defaultAudioInput(), sourceMissing);
    if ((sinkMissing || sourceMissing) && m_refreshRetries > 0) {
        --m_refreshRetries;
        QTimer::singleShot(100, this, &QtAudioSession::refreshDevices);
    }
    std::vector<RouteChangeObserver> observers;
    AudioRouteChangeReason reason;
    {
        std::lock_guard lock(m_mutex);
        const bool first = m_outputs.isEmpty() && m_inputs.isEmpty() && m_output.isNull() && m_defaultInput.isNull();
        QList<QAudioDevice> before = m_outputs + m_inputs;
        const bool changed = output != m_output || input != m_defaultInput || outputs != m_outputs || inputs != m_inputs;
        m_outputs = outputs;
        m_inputs = inputs;
        m_output = output;
        m_defaultInput = input;
        if (first || !changed)
            return;
        reason = reasonFor(before, outputs + inputs);
        for (const auto &[id, observer] : m_observers)
            observers.push_back(observer);
    }
    for (const RouteChangeObserver &observer : observers)
        observer(reason);
}

AudioSessionCategory QtAudioSession::category() const
{
    std::lock_guard lock(m_mutex);
    return m_category;
}

AudioSessionMode QtAudioSession::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_mode;
}

std::uint32_t QtAudioSession::options() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

std::vector<AudioSessionCategory> QtAudioSession::availableCategories() const
{
    return {AudioSessionCategory::playback, AudioSessionCategory::playAndRecord};
}

bool QtAudioSession::isActive() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

bool QtAudioSession::isInputAvailable() const
{
    std::lock_guard lock(m_mutex);
    return !m_inputs.isEmpty();
}

std::optional<QAudioDevice> QtAudioSession::captureDeviceLocked() const
{
    if (m_category != AudioSessionCategory::playAndRecord || m_inputs.isEmpty())
        return std::nullopt;
    if (m_preferredInput)
        for (const QAudioDevice &device : m_inputs)
            if (QString::fromUtf8(device.id()) == m_preferredInput->uid)
                return device;
    return m_defaultInput.isNull() ? m_inputs.front() : m_defaultInput;
}

std::vector<AudioPort> QtAudioSession::currentInputs() const
{
    std::lock_guard lock(m_mutex);
    if (const auto device = captureDeviceLocked())
        return {portFor(*device, true)};
    return {};
}

std::vector<AudioPort> QtAudioSession::currentOutputs() const
{
    std::lock_guard lock(m_mutex);
    if (m_output.isNull())
        return {};
    return {portFor(m_output, false)};
}

std::vector<AudioPort> QtAudioSession::availableInputs() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AudioPort> ports;
    for (const QAudioDevice &device : m_inputs)
        ports.push_back(portFor(device, true));
    return ports;
}

std::optional<AudioPort> QtAudioSession::preferredInput() const
{
    std::lock_guard lock(m_mutex);
    return m_preferredInput;
}

int QtAudioSession::inputNumberOfChannels() const
{
    std::lock_guard lock(m_mutex);
    if (const auto device = captureDeviceLocked())
        return captureFormatFor(*device).channelCount();
    return 0;
}

int QtAudioSession::outputNumberOfChannels() const
{
    std::lock_guard lock(m_mutex);
    if (m_output.isNull())
        return 0;
    return std::min(m_preferredOutputChannels, portFor(m_output, false).channels);
}

int QtAudioSession::maximumOutputNumberOfChannels() const
{
    std::lock_guard lock(m_mutex);
    return m_output.isNull() ? 0 : portFor(m_output, false).channels;
}

double QtAudioSession::sampleRate() const
{
    std::lock_guard lock(m_mutex);
    const int rate = m_output.isNull() ? 0 : m_output.preferredFormat().sampleRate();
    return rate > 0 ? rate : 48000;
}

double QtAudioSession::ioBufferDuration() const
{
    std::lock_guard lock(m_mutex);
    return m_ioBufferDuration;
}

// The sound server's answer from the last time anyone asked, which was about a second ago for
// a reader that polls as the statistics do; the question is asked again for the next reader.
double QtAudioSession::inputLatency() const
{
    const std::optional<double> latency = m_latency->captureSeconds();
    m_latency->refresh();
    return latency.value_or(0);
}

double QtAudioSession::outputLatency() const
{
    const std::optional<double> latency = m_latency->playbackSeconds();
    m_latency->refresh();
    return latency.value_or(0);
}

AudioHardwareFormat QtAudioSession::outputHardwareFormat() const
{
    QAudioDevice device;
    {
        std::lock_guard lock(m_mutex);
        device = m_output;
    }
    if (device.isNull())
        return {};
    const QAudioFormat format = device.preferredFormat();
    AudioHardwareFormat hardware{format.channelCount(), double(format.sampleRate()), std::nullopt};
    QAudioFormat::ChannelConfig config = format.channelConfig();
    if (config == QAudioFormat::ChannelConfigUnknown)
        config = QAudioFormat::defaultChannelConfigForChannelCount(format.channelCount());
    switch (config) {
    case QAudioFormat::ChannelConfigMono:
        hardware.channelLayoutTag = AudioChannelLayoutTag::mono;
        break;
    case QAudioFormat::ChannelConfigStereo:
        hardware.channelLayoutTag = AudioChannelLayoutTag::stereo;
        break;
    case QAudioFormat::ChannelConfigSurround5Dot1:
        hardware.channelLayoutTag = AudioChannelLayoutTag::mpeg51A;
        break;
    case QAudioFormat::ChannelConfigSurround7Dot1:
        hardware.channelLayoutTag = AudioChannelLayoutTag::mpeg71C;
        break;
    default:
        break;
    }
    return hardware;
}

void QtAudioSession::setCategory(AudioSessionCategory category, AudioSessionMode mode, std::uint32_t options)
{
    std::lock_guard lock(m_mutex);
    m_category = category;
    m_mode = mode;
    m_options = options;
}

void QtAudioSession::setActive(bool active)
{
    std::lock_guard lock(m_mutex);
    if (active && m_output.isNull())
        throw AudioSessionError(AudioSessionError::Kind::activationFailed, QStringLiteral("no output device"));
    m_active = active;
}

void QtAudioSession::setPreferredOutputNumberOfChannels(int channels)
{
    if (channels < 1)
        throw AudioSessionError(AudioSessionError::Kind::configurationRejected, QStringLiteral("channels %1").arg(channels));
    std::lock_guard lock(m_mutex);
    m_preferredOutputChannels = channels;
}

void QtAudioSession::setPreferredIOBufferDuration(double seconds)
{
    if (!(seconds > 0))
        throw AudioSessionError(AudioSessionError::Kind::configurationRejected, QStringLiteral("buffer duration"));
    std::lock_guard lock(m_mutex);
    m_ioBufferDuration = seconds;
}

void QtAudioSession::setPreferredInput(std::optional<AudioPort> port)
{
    std::lock_guard lock(m_mutex);
    m_preferredInput = std::move(port);
}

void QtAudioSession::requestRecordPermission(std::function<void(bool granted)> completion)
{
    // The desktop asks nobody: a microphone that exists may be used, and none is a refusal.
    const bool granted = isInputAvailable();
    QTimer::singleShot(0, [completion = std::move(completion), granted] { completion(granted); });
}

AudioStreamFormat QtAudioSession::inputHardwareFormat() const
{
    std::lock_guard lock(m_mutex);
    const auto device = captureDeviceLocked();
    if (!device)
        return {};
    const QAudioFormat format = captureFormatFor(*device);
    return {format.channelCount(), double(format.sampleRate())};
}

std::unique_ptr<AudioStream> QtAudioSession::openOutput(int channels, int sampleRate, AudioRenderFunction render)
{
    QAudioDevice device;
    {
        std::lock_guard lock(m_mutex);
        device = m_output;
    }
    if (device.isNull())
        throw AudioSessionError(AudioSessionError::Kind::deviceUnavailable, QStringLiteral("no output device"));
    return std::make_unique<SinkStream>(device, channels, sampleRate, std::move(render), [this] { notifyStreamFailure(); });
}

std::unique_ptr<AudioStream> QtAudioSession::openInput(AudioCaptureFunction receiver)
{
    std::optional<QAudioDevice> device;
    {
        std::lock_guard lock(m_mutex);
        device = captureDeviceLocked();
    }
    if (!device)
        throw AudioSessionError(AudioSessionError::Kind::deviceUnavailable, QStringLiteral("no input route"));
    return std::make_unique<SourceStream>(*device, std::move(receiver), captureFormatFor(*device),
                                          [this] { notifyStreamFailure(); });
}

AudioSession::ObserverId QtAudioSession::addRouteChangeObserver(RouteChangeObserver observer)
{
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_nextObserver++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void QtAudioSession::removeRouteChangeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

} // namespace veltrana
