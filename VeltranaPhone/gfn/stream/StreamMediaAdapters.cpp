/*
 * Connects the stream controller's interfaces to the process's audio session, cloud audio device,
 * health logger and game controllers. The adapter classes forward their calls, falling back to the
 * shared object when given none, and defaultStreamEnvironment() assembles them with callbacks that
 * read the audio state at the time they are called. The free functions below it convert device and
 * session state into the plain figures used by statistics and diagnostics. The cloud audio device
 * has to be bound before the shared peer-connection factory is first built, which fixes the order
 * of steps there.
 */
#include "VeltranaPhone/gfn/stream/StreamMediaAdapters.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/RtcEventLog.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/media/CloudAudioSessionCoordinator.h"
#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"
#include "VeltranaPhone/media/StreamHealthLogger.h"
#include "VeltranaPhone/platform/FileLocations.h"
#include "VeltranaPhone/platform/gamepad/GamepadError.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"

#include <mutex>

namespace veltrana {

// m_session is declared before m_coordinator and so is initialised first; the coordinator receives
// the resolved session, not the argument, which may be null or already moved from.
CoordinatedStreamAudioSession::CoordinatedStreamAudioSession(std::shared_ptr<AudioSession> session)
    : m_session(session ? std::move(session) : sharedAudioSession()),
      m_coordinator(std::make_unique<CloudAudioSessionCoordinator>(m_session))
{
}

// Defined here because the header only forward-declares the coordinator, and unique_ptr needs the
// complete type to delete it.
CoordinatedStreamAudioSession::~CoordinatedStreamAudioSession() = default;

QCoro::Task<bool> CoordinatedStreamAudioSession::requestMicrophonePermission(bool wanted)
{
    return m_coordinator->requestMicrophonePermission(wanted);
}

bool CoordinatedStreamAudioSession::configureMicrophoneSession(bool wanted)
{
    return m_coordinator->configureMicrophoneSession(wanted);
}

void CoordinatedStreamAudioSession::configurePlaybackSession()
{
    m_coordinator->configurePlaybackSession(*m_session);
}

std::shared_ptr<rtc::LocalAudioTrack> CoordinatedStreamAudioSession::attachMicrophoneTrack(rtc::PeerConnection &peerConnection)
{
    auto attachment = m_coordinator->attachMicrophoneTrack(peerConnection);
    // Only the track is handed on; no attachment becomes a null track, which the interface defines
    // as a refusal.
    return attachment ? attachment->track : nullptr;
}

CloudStreamAudioOutput::CloudStreamAudioOutput(std::shared_ptr<CloudAudioDevice> device)
    : m_device(device ? std::move(device) : CloudAudioDevice::shared())
{
}

void CloudStreamAudioOutput::setRequestedOutputChannels(int channels)
{
    m_device->requestedOutputChannels.store(channels);
}

SharedStreamHealthLog::SharedStreamHealthLog(StreamHealthLogger *logger)
    : m_logger(logger ? *logger : StreamHealthLogger::shared())
{
}

void SharedStreamHealthLog::start(const QStringList &context, int fps) { m_logger.start(context, fps); }

void SharedStreamHealthLog::logEvent(const QString &text) { m_logger.logEvent(text); }

void SharedStreamHealthLog::stop() { m_logger.stop(); }

void SharedStreamHealthLog::recordSample(StreamStats &stats) { m_logger.recordSample(stats); }

namespace {

// Any category other than playAndRecord is reported as "playback"; modeName() likewise reports any
// mode other than voiceChat as "default".
QString categoryName(AudioSessionCategory category)
{
    return category == AudioSessionCategory::playAndRecord ? QStringLiteral("playAndRecord") : QStringLiteral("playback");
}

QString modeName(AudioSessionMode mode)
{
    return mode == AudioSessionMode::voiceChat ? QStringLiteral("voiceChat") : QStringLiteral("default");
}

QList<AudioPort> portList(const std::vector<AudioPort> &ports) { return QList<AudioPort>(ports.begin(), ports.end()); }

} // namespace

// Copies the values as they are now; a later route change shows up only in a new snapshot.
AudioSessionSnapshot audioSessionSnapshot(const AudioSession &session)
{
    AudioSessionSnapshot snapshot;
    snapshot.category = categoryName(session.category());
    snapshot.mode = modeName(session.mode());
    snapshot.categoryOptions = session.options();
    snapshot.inputAvailable = session.isInputAvailable();
    snapshot.inputChannels = session.inputNumberOfChannels();
    snapshot.preferredInput = session.preferredInput();
    snapshot.availableInputs = portList(session.availableInputs());
    snapshot.routeInputs = portList(session.currentInputs());
    snapshot.routeOutputs = portList(session.currentOutputs());
    snapshot.sampleRate = session.sampleRate();
    snapshot.ioBufferDurationSeconds = session.ioBufferDuration();
    snapshot.outputLatencySeconds = session.outputLatency();
    snapshot.inputLatencySeconds = session.inputLatency();
    return snapshot;
}

GFNStreamControllerEnvironment defaultStreamEnvironment()
{
    // The shared factory plays through the cloud audio device only when bound before it is built.
    static std::once_flag bound;
    // Runs once per process however many environments are made, and a concurrent caller waits
    // until the binding is finished.
    std::call_once(bound, [] { bindCloudAudioDevice(); });

    GFNStreamControllerEnvironment environment;
    // Fetched through a callback, so this function does not itself build the factory, and a call
    // through the environment comes after the binding above.
    environment.peerConnectionFactory = []() -> rtc::PeerConnectionFactory & { return sharedPeerConnectionFactory(); };
    // The same session goes to the adapter and to both callbacks below, so the diagnostics
    // describe the session the stream configures. The callbacks hold it by shared pointer and keep
    // it alive.
    const std::shared_ptr<AudioSession> session = sharedAudioSession();
    environment.audioSession = std::make_shared<CoordinatedStreamAudioSession>(session);
    environment.audioOutput = std::make_shared<CloudStreamAudioOutput>();
    // One object fills both roles, so the controller's events and the statistics rows go to the
    // same logger.
    auto healthLog = std::make_shared<SharedStreamHealthLog>();
    environment.healthLog = healthLog;
    environment.statisticsHealthLog = healthLog;
    environment.audioOutputFacts = [session] { return cloudAudioOutputFacts(*session, *CloudAudioDevice::shared()); };
    environment.audioCounters = [] { return cloudAudioCounters(CloudAudioDevice::shared()->playoutTotals()); };
    environment.audioSessionSnapshot = [session]() -> std::optional<AudioSessionSnapshot> {
        return audioSessionSnapshot(*session);
    };
    // Copied out because the callback outlives this local environment; capturing a reference to it
    // would dangle after the return.
    const TimeSource time = environment.time;
    const std::optional<QString> caches = FileLocations::standard().caches;
    // The cache folder is looked up once, above, while the log path is prepared anew on each call
    // with the clock and id source of that moment.
    environment.rtcEventLogPath = [caches, time]() -> std::optional<QString> {
        return RtcEventLog(caches, time.now, time.uuid).prepareLogPath();
    };
    environment.makeInputSender = makeControllerInputSender;
    return environment;
}

std::shared_ptr<InputSender> makeControllerInputSender(std::weak_ptr<DataChannelSender> sink)
{
    // Stays null when the hub cannot be created, and the sender is then built without controllers.
    // Only GamepadError is handled this way; other exceptions reach the caller.
    std::shared_ptr<GameControllerHub> hub;
    try {
        hub = std::make_shared<SDLGameControllerHub>();
    } catch (const GamepadError &error) {
        qCWarning(lcInput) << "Game controllers unavailable; streaming without them:" << error.what();
    }
    // The sink is passed on as a weak pointer, so this function adds no owner to the data channel.
    return std::make_shared<InputSender>(InputSender::Dependencies{.channel = std::move(sink),
                                                                   .controllers = std::move(hub),
                                                                   .sampler = nullptr,
                                                                   .uptime = nullptr,
                                                                   .timestamp = nullptr,
                                                                   .scheduler = nullptr});
}

std::optional<LocalAudioCounters> cloudAudioCounters(const AudioPlayoutTotals &totals)
{
    // Without this, a device that has not started would deliver a set of zeros that looks like a
    // measurement.
    if (totals.playedSamples == 0)
        return std::nullopt;
    LocalAudioCounters counters;
    counters.concealedSamples = double(totals.concealedSamples);
    // Dropped samples are reported under the WebRTC name for sped-up audio: 48,000 played and 480
    // discarded give a playoutSamplesCount of 48,000 and a removedSamplesForAcceleration of 480.
    counters.removedSamplesForAcceleration = double(totals.discardedSamples);
    counters.totalPlayoutDelaySeconds = totals.totalPlayoutDelaySeconds;
    counters.playoutSamplesCount = double(totals.playedSamples);
    return counters;
}

AudioOutputFacts cloudAudioOutputFacts(const AudioSession &session, CloudAudioDevice &device)
{
    const AudioSessionSnapshot snapshot = audioSessionSnapshot(session);
    // The telemetry answers "captured within the activity window" only; inside it counts as now.
    std::optional<std::chrono::milliseconds> sinceLastCapture;
    // When the microphone is not capturing, the value stays unset, which differs from a capture 0
    // ms ago.
    if (device.microphoneTelemetry().snapshot().isCapturing)
        sinceLastCapture = std::chrono::milliseconds(0);
    std::optional<int> channels;
    std::optional<double> sampleRate;
    // Without a playout format both figures stay unset instead of reading as 0 channels or 0 Hz.
    if (const auto format = device.playoutFormat()) {
        channels = format->channels;
        sampleRate = double(format->sampleRate);
    }
    // What currentAudioOutputPortNames() joins, taken from this session as a list.
    QStringList names;
    for (const AudioPort &port : session.currentOutputs())
        names.append(port.name);
    return audioOutputFacts(snapshot, names, sinceLastCapture, channels, sampleRate);
}

} // namespace veltrana
