/*
 * Prepares the process's audio session and adds the microphone track, turning the failures it
 * expects into a plain false or an empty result. The microphone path tries play-and-record first
 * and ends in the playback setup whenever it can't finish. The permission answer isn't stored
 * here, so the caller has to carry it into the later steps itself.
 */
#include "VeltranaPhone/media/CloudAudioSessionCoordinator.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/rtc/RtcError.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {

const QString CloudAudioSessionCoordinator::microphoneTrackId = QStringLiteral("mic");

CloudAudioSessionCoordinator::CloudAudioSessionCoordinator() : CloudAudioSessionCoordinator(sharedAudioSession()) {}

CloudAudioSessionCoordinator::CloudAudioSessionCoordinator(std::shared_ptr<AudioSession> session)
    : m_session(std::move(session))
{
}

QCoro::Task<bool> CloudAudioSessionCoordinator::requestMicrophonePermission(bool enabled)
{
    if (!enabled)
        co_return false;
    // The callback captures its own copy of the result, not a reference into this coroutine's
    // frame, so an answer that arrives late touches no local that is gone.
    AsyncResult<bool> answer;
    m_session->requestRecordPermission([answer](bool granted) mutable { answer.setValue(granted); });
    const bool granted = co_await answer;
    if (!granted)
        qCCritical(lcCloudAudioSession, "Microphone permission denied; using playback-only audio");
    co_return granted;
}

// The first call that throws skips the rest, so a refused category also leaves the session without
// the activation below. The result is false either way, which lets configureMicrophoneSession
// return it directly as "no microphone".
bool CloudAudioSessionCoordinator::configurePlaybackSession(AudioSession &session)
{
    try {
        session.setCategory(AudioSessionCategory::playback, AudioSessionMode::standard, 0);
        session.setPreferredIOBufferDuration(0.01);
        session.setActive(true);
    } catch (const AudioSessionError &error) {
        qCCritical(lcCloudAudioSession).noquote() << "Playback audio-session configuration failed:"
                                                  << logging::privateValue(error.detail());
    }
    return false;
}

bool CloudAudioSessionCoordinator::configureMicrophoneSession(bool enabled)
{
    AudioSession &session = *m_session;
    const auto categories = session.availableCategories();
    if (enabled && std::find(categories.begin(), categories.end(), AudioSessionCategory::playAndRecord) != categories.end()) {
        try {
            session.setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::voiceChat,
                                AudioSessionOption::allowBluetooth | AudioSessionOption::allowBluetoothA2DP);
            session.setPreferredIOBufferDuration(0.01);
            session.setActive(true);
            // The route is examined only once the session is active under the new category. All
            // three conditions must hold: an available input with zero channels, for example,
            // still goes on to playback.
            if (session.isInputAvailable() && !session.currentInputs().empty() && session.inputNumberOfChannels() > 0)
                return true;
            qCInfo(lcCloudAudioSession, "Microphone authorized; capture deferred until an input route appears");
        } catch (const AudioSessionError &error) {
            qCCritical(lcCloudAudioSession).noquote() << "Microphone audio-session configuration failed; falling back to playback:"
                                                      << logging::privateValue(error.detail());
        }
    }
    // Reached when the microphone isn't wanted, the category isn't offered, no input route exists
    // or a call above threw. Playback then replaces whatever play-and-record setup was already
    // made.
    return configurePlaybackSession(session);
}

std::optional<MicrophoneTrackAttachment> CloudAudioSessionCoordinator::attachMicrophoneTrack(rtc::PeerConnection &peerConnection)
{
    // Our microphone branch applies no echo cancellation, gain control or noise suppression of its
    // own; the constraints record that they stay off.
    MicrophoneTrackAttachment attachment;
    // These only travel back to the caller in the result; addMicrophoneTrack isn't given them.
    attachment.optionalConstraints = {{QStringLiteral("googEchoCancellation"), QStringLiteral("false")},
                                      {QStringLiteral("googAutoGainControl"), QStringLiteral("false")},
                                      {QStringLiteral("googNoiseSuppression"), QStringLiteral("false")}};
    try {
        // The same text as microphoneTrackId, so the two have to change together.
        attachment.track = peerConnection.addMicrophoneTrack("mic");
    } catch (const rtc::RtcError &) {
        // A thrown error becomes a null track, so both kinds of refusal meet in the one check
        // below. Exceptions of other types still reach the caller.
        attachment.track = nullptr;
    }
    if (!attachment.track) {
        qCCritical(lcCloudAudioSession, "Unable to attach microphone track; continuing without microphone");
        return std::nullopt;
    }
    return attachment;
}

} // namespace veltrana
