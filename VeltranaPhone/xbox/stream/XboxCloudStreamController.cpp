/*
 * Holds the observable state of one stream and takes it down in order. A launch reports through
 * the setters, which signal only real changes, and hands over its session and media as the active
 * operation. Stopping cancels the launch, moves the active session into the pending deletions,
 * waits for the launch to end and then deletes what is pending. Generation numbers tell a resumed
 * coroutine whether newer work has taken over, and a deletion already running is shared by the
 * callers that want it.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace veltrana::xbox {

namespace {

// The frame owns the lifecycle pointer, so the deletion can finish after the controller and its
// maps are gone.
QCoro::Task<bool> deleteSession(std::shared_ptr<XboxCloudSessionLifecycleServing> lifecycle,
                                XboxCloudStreamSessionToken token)
{
    QCoro::Task<bool> call = lifecycle->deleteSession(token);
    co_return co_await std::move(call);
}

// A launch's own failure is its business; a stop only waits for it to be over. The frame owns
// the function, so a coroutine lambda's captures live as long as its run.
QCoro::Task<> runLaunch(std::function<QCoro::Task<>(CancellationToken)> launch, CancellationToken token)
{
    // Swallowing everything, cancellation included, means the wait for this task in stop() does
    // not throw a launch's error.
    try {
        QCoro::Task<> running = launch(token);
        co_await std::move(running);
    } catch (...) {
    }
}

// Started when the controller goes away; nothing waits for it.
void startDetachedDeletion(std::shared_ptr<XboxCloudSessionLifecycleServing> lifecycle, XboxCloudStreamSessionToken token)
{
    if (!lifecycle)
        return;
    QCoro::Task<bool> deletion = deleteSession(std::move(lifecycle), token);
    // Dropping a QCoro task does not cancel its coroutine; the deletion runs on and frees its own
    // frame at the end.
    static_cast<void>(deletion);
}

} // namespace

const XboxCloudStreamControllerPolicy &XboxCloudStreamControllerPolicy::standard()
{
    static const XboxCloudStreamControllerPolicy policy{};
    return policy;
}

QString XboxCloudPreparedStream::description() const
{
    return QStringLiteral("XboxCloudPreparedStream(configuration: %1, signalingContext: %2)")
        .arg(configuration.description(), signalingContext.description());
}

std::chrono::milliseconds clampedStreamSleepDuration(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, also gives zero.
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    // Rounding up keeps a tiny wait from becoming none: 0.0004 s is 0.4 ms and gives 1 ms. The cap
    // comes before the cast, so 7200 s or infinity gives 3600000 ms.
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(std::min(seconds, 3600.0) * 1000)));
}

XboxCloudStreamSleep clampedStreamSleep(SleepFunction sleep)
{
    return [sleep = std::move(sleep)](double seconds, CancellationToken token) {
        return sleep(clampedStreamSleepDuration(seconds), std::move(token));
    };
}

qint64 currentTimeZoneOffsetMinutes()
{
    // Integer division truncates toward zero, as the offset in minutes wants.
    return qint64(QDateTime::currentDateTime().offsetFromUtc()) / 60;
}

XboxCloudStreamController::XboxCloudStreamController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies))
{
}

XboxCloudStreamController::~XboxCloudStreamController()
{
    if (m_launch)
        m_launch->cancellation.cancel();
    std::optional<XboxCloudStreamSessionToken> activeToken;
    if (m_activeOperation) {
        if (m_activeOperation->runtime)
            m_activeOperation->runtime->stop();
        activeToken = m_activeOperation->token;
        startDetachedDeletion(m_activeOperation->lifecycle, m_activeOperation->token);
    }
    // Every pending session gets its attempt, so none keeps running on the service unseen.
    for (const auto &[token, deletion] : m_pendingSessionDeletions) {
        // The active session may also be listed as pending; skipping it here avoids a second
        // delete for the same token.
        if (activeToken && token == *activeToken)
            continue;
        startDetachedDeletion(deletion.lifecycle, token);
    }
}

void XboxCloudStreamController::setState(XboxCloudStreamState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void XboxCloudStreamController::setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track)
{
    announceFactIfChanged(m_videoTrack, std::move(track));
}

void XboxCloudStreamController::setActiveGameID(std::optional<QString> gameID)
{
    announceFactIfChanged(m_activeGameID, std::move(gameID));
}

void XboxCloudStreamController::setStreamingStartedAt(std::optional<QDateTime> date)
{
    announceFactIfChanged(m_streamingStartedAt, std::move(date));
}

void XboxCloudStreamController::setResumableSessionExpiresAt(std::optional<QDateTime> date)
{
    if (date == m_resumableSessionExpiresAt)
        return;
    m_resumableSessionExpiresAt = std::move(date);
    emit resumableSessionExpiresAtChanged();
}

void XboxCloudStreamController::setCoordinatorServerSessionID(std::optional<QString> identifier)
{
    announceFactIfChanged(m_coordinatorServerSessionID, std::move(identifier));
}

void XboxCloudStreamController::setConnectionFlags(bool microphoneEnabled, bool diagnosticsEnabled, bool rtcEventLogActive)
{
    // The three flags are compared and stored as a group, so a change to several of them sends one
    // signal, after all have their new values.
    if (microphoneEnabled == m_microphoneEnabledForConnection && diagnosticsEnabled == m_diagnosticsEnabled
        && rtcEventLogActive == m_rtcEventLogActive)
        return;
    m_microphoneEnabledForConnection = microphoneEnabled;
    m_diagnosticsEnabled = diagnosticsEnabled;
    m_rtcEventLogActive = rtcEventLogActive;
    emit streamFactsChanged();
}

void XboxCloudStreamController::setStats(StreamStats stats)
{
    announceFactIfChanged(m_stats, std::move(stats));
}

void XboxCloudStreamController::setAudioStats(AudioStats stats)
{
    announceFactIfChanged(m_audioStats, std::move(stats));
}

void XboxCloudStreamController::setStatsMode(StreamStatsMode mode)
{
    announceFactIfChanged(m_statsMode, std::move(mode));
}

void XboxCloudStreamController::setColorState(StreamColorState state)
{
    announceFactIfChanged(m_colorState, std::move(state));
}

void XboxCloudStreamController::startLaunch(std::function<QCoro::Task<>(CancellationToken)> launch)
{
    CancellationSource cancellation;
    // QCoro tasks start at once, so the launch runs up to its first suspension inside this call,
    // before m_launch is set.
    QCoro::Task<> running = runLaunch(std::move(launch), cancellation.token());
    m_launch = Launch{cancellation, SharedTask<void>(std::move(running))};
    m_launchGeneration = m_generation;
}

void XboxCloudStreamController::adoptActiveOperation(ActiveOperation operation)
{
    m_activeOperation = std::move(operation);
}

bool XboxCloudStreamController::canResumeSession() const
{
    if (m_state.kind == XboxCloudStreamState::Kind::streaming)
        return false;
    if (!m_activeOperation || !m_activeOperation->preparedStream || !m_activeOperation->runtime)
        return false;
    // The comparison is strict: a session expiring exactly now can no longer be resumed.
    return m_resumableSessionExpiresAt && *m_resumableSessionExpiresAt > m_dependencies.now();
}

std::optional<XboxCloudStreamController::ActiveOperation> XboxCloudStreamController::tearDownActiveOperation()
{
    ++m_statisticsGeneration;
    if (m_activeOperation && m_activeOperation->runtime) {
        m_activeOperation->runtime->setMenuToggleHandler(nullptr);
        m_activeOperation->runtime->stop();
    }
    std::optional<ActiveOperation> taken = std::move(m_activeOperation);
    // Moving from an optional leaves it engaged with a moved-from value, so it needs the reset to
    // read as empty.
    m_activeOperation.reset();
    setVideoTrack(nullptr);
    setConnectionFlags(false, false, false);
    setActiveGameID(std::nullopt);
    setCoordinatorServerSessionID(std::nullopt);
    setStreamingStartedAt(std::nullopt);
    setResumableSessionExpiresAt(std::nullopt);
    return taken;
}

QCoro::Task<bool> XboxCloudStreamController::stop()
{
    // Becomes null if the controller is destroyed during a wait. Members may be touched after a
    // co_await only once this has been checked.
    QPointer<XboxCloudStreamController> self(this);
    // Marks this stop as the newest. If this one takes 5 and another takes 6 while it waits, the
    // first finds 6 at the end and leaves the move to idle to the second.
    const qint64 stopGeneration = ++m_generation;
    // An idle controller with nothing to clean up stays idle instead of flashing through stopping;
    // a failed one still passes through stopping to idle.
    const bool nothingRunning = !m_launch && !m_activeOperation && m_pendingSessionDeletions.empty();
    if (!(nothingRunning && m_state.kind == XboxCloudStreamState::Kind::idle))
        setState(XboxCloudStreamState::of(XboxCloudStreamState::Kind::stopping));

    // Copied because m_launch may be replaced or reset by other calls during the wait below.
    std::optional<Launch> launch = m_launch;
    const std::optional<qint64> launchGeneration = m_launchGeneration;
    if (launch)
        launch->cancellation.cancel();

    // Recorded before the first wait, so the destructor still finds the session if the controller
    // goes away in the middle of a stop. The runtime is released at the end of this statement.
    if (std::optional<ActiveOperation> taken = tearDownActiveOperation())
        m_pendingSessionDeletions[taken->token] = SessionDeletion{taken->lifecycle, taken->token};

    if (launch) {
        co_await launch->task.wait();
        if (!self)
            co_return false;
        // A launch started during the wait must survive. If the old one was stored under
        // generation 0 and this stop made it 1, a new launch stores 1, the two differ and nothing
        // is reset.
        if (launchGeneration && m_launchGeneration == launchGeneration) {
            m_launch.reset();
            m_launchGeneration.reset();
        }
    }

    QCoro::Task<bool> deletions = deletePendingSessions();
    const bool allDeleted = co_await std::move(deletions);
    if (!self)
        co_return allDeleted;
    if (m_generation == stopGeneration)
        setState(XboxCloudStreamState::of(XboxCloudStreamState::Kind::idle));
    co_return allDeleted;
}

QCoro::Task<bool> XboxCloudStreamController::deletePendingSessions()
{
    QPointer<XboxCloudStreamController> self(this);
    // The tokens are copied first because the map can gain or lose entries during each wait, which
    // would break an iteration over it.
    std::vector<XboxCloudStreamSessionToken> tokens;
    for (const auto &[token, deletion] : m_pendingSessionDeletions)
        tokens.push_back(token);
    for (const XboxCloudStreamSessionToken &token : tokens) {
        QCoro::Task<bool> deletion = deletePendingSession(token);
        co_await std::move(deletion);
        if (!self)
            co_return false;
    }
    // Judged by the map and not by the single results, so a session that became pending during the
    // waits also counts as left over.
    co_return m_pendingSessionDeletions.empty();
}

QCoro::Task<bool> XboxCloudStreamController::deletePendingSession(XboxCloudStreamSessionToken token)
{
    QPointer<XboxCloudStreamController> self(this);
    const auto pending = m_pendingSessionDeletions.find(token);
    if (pending == m_pendingSessionDeletions.end())
        co_return true;
    auto running = m_sessionDeletionOperations.find(token);
    // Overlapping stops join a deletion already under way instead of sending the service a second
    // one.
    if (running == m_sessionDeletionOperations.end()) {
        SessionDeletionOperation started{QUuid::createUuid(),
                                         SharedTask<bool>(deleteSession(pending->second.lifecycle, token))};
        running = m_sessionDeletionOperations.emplace(token, std::move(started)).first;
    }
    // A copy, since another waiter may erase the map entry before this one resumes.
    const SessionDeletionOperation operation = running->second;
    const bool deleted = co_await operation.task.wait();
    if (!self)
        co_return deleted;
    // Another waiter may already have erased this entry and a retry taken its place under the same
    // token; the id keeps that newer operation from being removed.
    if (const auto current = m_sessionDeletionOperations.find(token);
        current != m_sessionDeletionOperations.end() && current->second.id == operation.id)
        m_sessionDeletionOperations.erase(current);
    // A failed deletion stays pending while its finished operation is gone, so the next attempt
    // makes a fresh call.
    if (deleted)
        m_pendingSessionDeletions.erase(token);
    co_return deleted;
}

} // namespace veltrana::xbox
