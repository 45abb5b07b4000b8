#pragma once

#include "VeltranaPhone/platform/audio/AudioSession.h"
#include "VeltranaPhone/rtc/MediaTracks.h"
#include "VeltranaPhone/rtc/PeerConnection.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace veltrana {

// The microphone as it was added to a connection: the processing the layer was told to leave off
// and the track.
struct MicrophoneTrackAttachment
{
    std::map<QString, QString> optionalConstraints;
    std::shared_ptr<rtc::LocalAudioTrack> track;
};

// Sets the audio session up before a stream's connection exists: playback, or play-and-record
// for voice chat when the microphone is wanted and has a route; asks for the microphone and adds
// its track. Nothing here fails a stream: every failure ends in playback-only audio. Main thread.
class CloudAudioSessionCoordinator : public QObject
{
    Q_OBJECT

public:
    // Over the process's shared audio session.
    CloudAudioSessionCoordinator();
    explicit CloudAudioSessionCoordinator(std::shared_ptr<AudioSession> session);

    // False at once when not wanted; otherwise the desktop's answer (no microphone is a refusal).
    QCoro::Task<bool> requestMicrophonePermission(bool enabled);
    // Returns false: the session is set for playback (failures are logged only).
    bool configurePlaybackSession(AudioSession &session);
    // True when the microphone session is in place; false when it fell back to playback.
    bool configureMicrophoneSession(bool enabled);
    [[nodiscard]] std::optional<MicrophoneTrackAttachment> attachMicrophoneTrack(rtc::PeerConnection &peerConnection);

    static const QString microphoneTrackId;

private:
    std::shared_ptr<AudioSession> m_session;
};

} // namespace veltrana
