#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/input/DataChannelSender.h"
#include "VeltranaPhone/gfn/input/InputSender.h"
#include "VeltranaPhone/gfn/input/Uptime.h"
#include "VeltranaPhone/gfn/stream/AudioRouteDiagnostics.h"
#include "VeltranaPhone/gfn/stream/SignalingClient.h"
#include "VeltranaPhone/gfn/stream/StreamAudioSession.h"
#include "VeltranaPhone/gfn/stream/StreamHealthLogControl.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsHealthLog.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsLocalCounters.h"
#include "VeltranaPhone/gfn/stream/StreamStatsTimer.h"
#include "VeltranaPhone/media/LocalVideoCapabilities.h"
#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

#include <functional>
#include <memory>

namespace veltrana {

// What a stream controller works with besides its session; tests hand in fakes. Every service
// left empty falls back to the process's own (or to none where the stream can go on without it).
struct GFNStreamControllerEnvironment
{
    TimeSource time = TimeSource::system();
    UptimeFunction uptime = monotonicUptimeNanoseconds;
    // The process-wide factory when empty.
    std::function<rtc::PeerConnectionFactory &()> peerConnectionFactory;
    // Pins candidate gathering to these local addresses (tests in a private network namespace).
    std::vector<std::string> localAddresses;
    // Handed to every signaling client the controller builds.
    SignalingClientEnvironment signaling;
    // The machine's capabilities for a colour preference; the system probe when empty.
    std::function<LocalVideoCapabilities(ColorModePreference)> videoCapabilities;
    // A new, idle input sender over the given sink; one without controllers when empty.
    std::function<std::shared_ptr<InputSender>(std::weak_ptr<DataChannelSender>)> makeInputSender;
    // Without an audio session the microphone is never authorised and playback needs no set-up.
    std::shared_ptr<StreamAudioSession> audioSession;
    std::shared_ptr<StreamAudioOutput> audioOutput;
    std::shared_ptr<StreamHealthLogControl> healthLog;
    // Told when the statistics start and stop, besides the controller's own collector.
    std::shared_ptr<StreamStatsTimer> statsTimer;
    // Where the statistics write one health-log row per video sample; none when empty.
    std::shared_ptr<StreamHealthLog> statisticsHealthLog;
    // The audio device's and audio session's side of the audio figures, read as a sample lands.
    std::function<AudioOutputFacts()> audioOutputFacts;
    // Our audio device's playout counters, added to the layer's reports; none when empty.
    std::function<std::optional<LocalAudioCounters>()> audioCounters;
    // The shared audio session as the audio diagnostics lines describe it; no lines when empty.
    std::function<std::optional<AudioSessionSnapshot>()> audioSessionSnapshot;
    // A peer connection's event log file for this moment; none when no log can be written.
    std::function<std::optional<QString>()> rtcEventLogPath;
};

} // namespace veltrana
