#pragma once

#include "VeltranaPhone/gfn/stream/AudioRouteDiagnostics.h"
#include "VeltranaPhone/gfn/stream/GFNStreamControllerEnvironment.h"
#include "VeltranaPhone/gfn/stream/StreamAudioSession.h"
#include "VeltranaPhone/gfn/stream/StreamHealthLogControl.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsHealthLog.h"

#include <memory>
#include <optional>

namespace veltrana {

class AudioSession;
struct AudioPlayoutTotals;
class CloudAudioDevice;
class CloudAudioSessionCoordinator;
class StreamHealthLogger;

// The stream's audio session over the cloud audio-session coordinator. Main thread.
class CoordinatedStreamAudioSession : public StreamAudioSession
{
public:
    // Over the process's shared audio session when `session` is null.
    explicit CoordinatedStreamAudioSession(std::shared_ptr<AudioSession> session = nullptr);
    ~CoordinatedStreamAudioSession() override;

    QCoro::Task<bool> requestMicrophonePermission(bool wanted) override;
    bool configureMicrophoneSession(bool wanted) override;
    void configurePlaybackSession() override;
    std::shared_ptr<rtc::LocalAudioTrack> attachMicrophoneTrack(rtc::PeerConnection &peerConnection) override;

    [[nodiscard]] const std::shared_ptr<AudioSession> &session() const { return m_session; }

private:
    std::shared_ptr<AudioSession> m_session;
    std::unique_ptr<CloudAudioSessionCoordinator> m_coordinator;
};

// The stream's view of the process's cloud audio device.
class CloudStreamAudioOutput : public StreamAudioOutput
{
public:
    // Over CloudAudioDevice::shared() when `device` is null.
    explicit CloudStreamAudioOutput(std::shared_ptr<CloudAudioDevice> device = nullptr);
    void setRequestedOutputChannels(int channels) override;

private:
    std::shared_ptr<CloudAudioDevice> m_device;
};

// The process's stream health log, both as the controller opens and closes it and as the
// statistics write their rows. Main thread.
class SharedStreamHealthLog : public StreamHealthLogControl, public StreamHealthLog
{
public:
    // Over StreamHealthLogger::shared() when `logger` is null; a given logger must outlive this.
    explicit SharedStreamHealthLog(StreamHealthLogger *logger = nullptr);

    void start(const QStringList &context, int fps) override;
    void logEvent(const QString &text) override;
    void stop() override;
    void recordSample(StreamStats &stats) override;

private:
    StreamHealthLogger &m_logger;
};

// What the diagnostics lines and the audio figures read of an audio session, at this moment.
[[nodiscard]] AudioSessionSnapshot audioSessionSnapshot(const AudioSession &session);

// The audio figures' facts from a session and the cloud audio device, as a sample lands.
[[nodiscard]] AudioOutputFacts cloudAudioOutputFacts(const AudioSession &session, CloudAudioDevice &device);

// The audio device's playout totals as the statistics add them to the layer's reports; none
// before the device has played anything. The device never stretches audio, so nothing is
// inserted for deceleration; what the layer drops to catch up while the device plays counts as
// acceleration (not what piles up while the device takes nothing).
[[nodiscard]] std::optional<LocalAudioCounters> cloudAudioCounters(const AudioPlayoutTotals &totals);

// An input sender over the machine's game controllers (SDL); one without controllers, logged,
// when SDL's controller support cannot start, so the stream still takes keyboard and mouse.
[[nodiscard]] std::shared_ptr<InputSender> makeControllerInputSender(std::weak_ptr<DataChannelSender> sink);

// The app's real services for a stream: the shared peer-connection factory, the shared audio
// session and cloud audio device, the shared health log, an event-log file in the cache
// folder's "RTCEventLogs" (none when the platform names no cache folder) and input senders that
// read the game controllers. Main thread.
[[nodiscard]] GFNStreamControllerEnvironment defaultStreamEnvironment();

} // namespace veltrana
