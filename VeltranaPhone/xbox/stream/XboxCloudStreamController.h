#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/media/StreamStatistics.h"
#include "VeltranaPhone/model/StreamColorState.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"
#include "VeltranaPhone/xbox/session/XboxCloudGSSessionProvider.h"
#include "VeltranaPhone/xbox/session/XboxCloudSessionAPI.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"
#include "VeltranaPhone/xbox/stream/XboxCloudNativeStreamRuntime.h"
#include "VeltranaPhone/xbox/stream/XboxCloudSessionLifecycleClient.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltrana::xbox {

struct XboxCloudStreamState
{
    enum class Kind { waiting, provisioning, reconnecting, failed, idle, requestingAccess, allocating, connecting, streaming, stopping };

    Kind kind = Kind::idle;
    std::optional<double> estimatedSeconds; // waiting, provisioning
    qint64 attempt = 0; // reconnecting
    qint64 maximumAttempts = 0; // reconnecting
    std::optional<double> nextDelay; // reconnecting
    QString message; // failed

    [[nodiscard]] static XboxCloudStreamState of(Kind kind) { return {kind, {}, 0, 0, {}, {}}; }
    [[nodiscard]] static XboxCloudStreamState failed(QString message) { return {Kind::failed, {}, 0, 0, {}, std::move(message)}; }

    friend bool operator==(const XboxCloudStreamState &, const XboxCloudStreamState &) = default;
};

struct XboxCloudStreamControllerPolicy
{
    qint64 maximumConsecutiveKeepAliveFailures = 3;
    double minimumKeepAliveInterval = 1;
    double maximumKeepAliveInterval = 3600;
    double mediaMonitorInterval = 0.25;
    qint64 maximumReconnectAttempts = 3;
    double initialReconnectDelay = 1;
    double reconnectWindow = 30;

    [[nodiscard]] static const XboxCloudStreamControllerPolicy &standard();
    friend bool operator==(const XboxCloudStreamControllerPolicy &, const XboxCloudStreamControllerPolicy &) = default;
};

struct XboxCloudPreparedStream
{
    XboxCloudSessionConfiguration configuration;
    XboxCloudSignalingContext signalingContext;

    // Session path, token and correlation vector never reach logs.
    [[nodiscard]] QString description() const;
};

// The controller's sleeps of a number of seconds: nothing for zero or less, at most an hour.
[[nodiscard]] std::chrono::milliseconds clampedStreamSleepDuration(double seconds);

// A wait of a number of seconds, ending with CancellationError when its token fires.
using XboxCloudStreamSleep = std::function<QCoro::Task<void>(double seconds, CancellationToken)>;
// `sleep` in seconds, clamped as above.
[[nodiscard]] XboxCloudStreamSleep clampedStreamSleep(SleepFunction sleep);

// This machine's time zone's offset from UTC now, in whole minutes (truncated toward zero).
[[nodiscard]] qint64 currentTimeZoneOffsetMinutes();

// One Xbox cloud stream as the mode screen sees it: its state and on-screen facts, the session
// and media it holds, whether a stopped session may still be resumed, and its stop, which shuts
// the media down and deletes the cloud session. Sessions whose deletion failed stay pending and
// are tried again on the next stop and when the controller goes away. Main thread.
class XboxCloudStreamController final : public QObject
{
    Q_OBJECT

public:
    using MakeSessionLifecycle = std::function<std::shared_ptr<XboxCloudSessionLifecycleServing>(XboxCloudSessionAccessContext)>;
    using MakeRuntime = std::function<std::unique_ptr<XboxCloudStreamRuntime>(XboxCloudStreamSettings)>;

    struct Dependencies
    {
        std::shared_ptr<XboxCloudGSSessionProviding> sessionProvider;
        XboxCloudSessionAccessContext::TransferTokenFunction transferToken;
        std::function<XboxCloudDeviceInformation()> deviceInformationProvider;
        MakeSessionLifecycle makeSessionLifecycle;
        MakeRuntime makeRuntime;
        XboxCloudStreamControllerPolicy policy = XboxCloudStreamControllerPolicy::standard();
        NowFunction now;
        // The launch settings' time-zone offset in minutes.
        std::function<qint64()> timezoneOffsetMinutes = &currentTimeZoneOffsetMinutes;
        // The waits of a running stream: between keep-alives, media checks and reconnects, and
        // the end of the reconnect window.
        XboxCloudStreamSleep keepAliveSleep = clampedStreamSleep(&systemSleep);
        XboxCloudStreamSleep monitorSleep = clampedStreamSleep(&systemSleep);
        XboxCloudStreamSleep reconnectSleep = clampedStreamSleep(&systemSleep);
        XboxCloudStreamSleep reconnectDeadlineSleep = clampedStreamSleep(&systemSleep);
    };

    // What a launch leaves behind once its session and media are up.
    struct ActiveOperation
    {
        qint64 generation = 0;
        std::shared_ptr<XboxCloudSessionLifecycleServing> lifecycle;
        XboxCloudStreamSessionToken token;
        QDateTime serviceExpiresAt;
        XboxCloudStreamSettings streamSettings;
        std::optional<XboxCloudPreparedStream> preparedStream;
        std::unique_ptr<XboxCloudStreamRuntime> runtime;
    };

    explicit XboxCloudStreamController(Dependencies dependencies, QObject *parent = nullptr);
    // Stops the runtime and starts a deletion of the held session and of every pending one;
    // nothing waits for them.
    ~XboxCloudStreamController() override;

    [[nodiscard]] const XboxCloudStreamState &state() const { return m_state; }
    [[nodiscard]] const std::shared_ptr<rtc::RemoteVideoTrack> &videoTrack() const { return m_videoTrack; }
    [[nodiscard]] const std::optional<QString> &activeGameID() const { return m_activeGameID; }
    [[nodiscard]] const std::optional<QDateTime> &streamingStartedAt() const { return m_streamingStartedAt; }
    [[nodiscard]] const QString &serverLocation() const { return m_serverLocation; }
    [[nodiscard]] qint64 menuPressCount() const { return m_menuPressCount; }
    [[nodiscard]] bool microphoneEnabledForConnection() const { return m_microphoneEnabledForConnection; }
    [[nodiscard]] bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    [[nodiscard]] bool rtcEventLogActive() const { return m_rtcEventLogActive; }
    [[nodiscard]] const std::optional<QDateTime> &resumableSessionExpiresAt() const { return m_resumableSessionExpiresAt; }
    [[nodiscard]] const std::optional<QString> &coordinatorServerSessionID() const { return m_coordinatorServerSessionID; }
    // Kept through a stop, so the last figures and colour facts stay readable.
    [[nodiscard]] const StreamStats &stats() const { return m_stats; }
    [[nodiscard]] const AudioStats &audioStats() const { return m_audioStats; }
    [[nodiscard]] StreamStatsMode statsMode() const { return m_statsMode; }
    [[nodiscard]] const StreamColorState &colorState() const { return m_colorState; }
    [[nodiscard]] const XboxCloudStreamControllerPolicy &policy() const { return m_dependencies.policy; }
    [[nodiscard]] const Dependencies &dependencies() const { return m_dependencies; }
    [[nodiscard]] qint64 generation() const { return m_generation; }

    // Writes of the launch path; equal values are stored silently.
    void setState(XboxCloudStreamState state);
    void setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track);
    void setActiveGameID(std::optional<QString> gameID);
    void setStreamingStartedAt(std::optional<QDateTime> date);
    void setResumableSessionExpiresAt(std::optional<QDateTime> date);
    void setCoordinatorServerSessionID(std::optional<QString> identifier);
    void setConnectionFlags(bool microphoneEnabled, bool diagnosticsEnabled, bool rtcEventLogActive);
    void setStats(StreamStats stats);
    void setAudioStats(AudioStats stats);
    void setStatsMode(StreamStatsMode mode);
    void setColorState(StreamColorState state);

    // The launch in flight, started under the current generation; a stop cancels and awaits it.
    void startLaunch(std::function<QCoro::Task<>(CancellationToken)> launch);
    void adoptActiveOperation(ActiveOperation operation);
    [[nodiscard]] bool hasActiveOperation() const { return m_activeOperation.has_value(); }

    [[nodiscard]] bool canResumeSession() const;
    [[nodiscard]] bool hasPendingSessionDeletions() const { return !m_pendingSessionDeletions.empty(); }
    [[nodiscard]] std::size_t pendingSessionDeletionCount() const { return m_pendingSessionDeletions.size(); }

    // Never throws; true when no session deletion is left pending.
    QCoro::Task<bool> stop();

signals:
    void stateChanged();
    void resumableSessionExpiresAtChanged();
    // Any other on-screen fact.
    void streamFactsChanged();

private:
    struct SessionDeletion
    {
        std::shared_ptr<XboxCloudSessionLifecycleServing> lifecycle;
        XboxCloudStreamSessionToken token;
    };
    struct SessionDeletionOperation
    {
        QUuid id;
        SharedTask<bool> task;
    };
    struct Launch
    {
        CancellationSource cancellation;
        SharedTask<void> task;
    };

    // Equal values are stored silently.
    template <typename T>
    void announceFactIfChanged(T &fact, T value)
    {
        if (value == fact)
            return;
        fact = std::move(value);
        emit streamFactsChanged();
    }
    [[nodiscard]] std::optional<ActiveOperation> tearDownActiveOperation();
    QCoro::Task<bool> deletePendingSessions();
    QCoro::Task<bool> deletePendingSession(XboxCloudStreamSessionToken token);

    Dependencies m_dependencies;
    XboxCloudStreamState m_state;
    std::shared_ptr<rtc::RemoteVideoTrack> m_videoTrack;
    std::optional<QString> m_activeGameID;
    std::optional<QDateTime> m_streamingStartedAt;
    QString m_serverLocation;
    qint64 m_menuPressCount = 0;
    bool m_microphoneEnabledForConnection = false;
    bool m_diagnosticsEnabled = false;
    bool m_rtcEventLogActive = false;
    std::optional<QDateTime> m_resumableSessionExpiresAt;
    std::optional<QString> m_coordinatorServerSessionID;
    StreamStats m_stats;
    AudioStats m_audioStats;
    StreamStatsMode m_statsMode = StreamStatsMode::off;
    StreamColorState m_colorState = StreamColorState::initial();

    qint64 m_generation = 0;
    std::optional<Launch> m_launch;
    std::optional<qint64> m_launchGeneration;
    qint64 m_statisticsGeneration = 0;
    std::optional<ActiveOperation> m_activeOperation;
    std::map<XboxCloudStreamSessionToken, SessionDeletion> m_pendingSessionDeletions;
    std::map<XboxCloudStreamSessionToken, SessionDeletionOperation> m_sessionDeletionOperations;
};

} // namespace veltrana::xbox
