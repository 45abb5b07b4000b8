#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/gfn/stream/RtcEventLog.h"

#include <QCoreApplication>

namespace veltrana {

namespace {

// Each request keeps its connection alive until the layer answers; one whose connection is
// already gone answers an empty report, which changes no figure.
QCoro::Task<rtc::StatsReport> connectionReport(std::weak_ptr<rtc::PeerConnection> connection, bool videoOnly)
{
    const std::shared_ptr<rtc::PeerConnection> peerConnection = connection.lock();
    if (!peerConnection)
        co_return rtc::StatsReport{};
    auto request = videoOnly ? peerConnection->getVideoReceiverStats() : peerConnection->getStats();
    rtc::StatsReport report = co_await std::move(request);
    co_return report;
}

QCoro::Task<InputStatsSnapshot> inputTelemetry(std::shared_ptr<InputSendPath> path)
{
    // The readout waits for the input-send queue; the main thread must not.
    auto reading = runInWorker([path] { return path->readTelemetry(); });
    InputStatsSnapshot snapshot = co_await std::move(reading);
    co_return snapshot;
}

} // namespace

void GFNStreamController::updateStatisticsInputs()
{
    if (!m_peerConnection) {
        m_statistics->clearInputs();
        return;
    }
    StreamStatisticsInputs inputs;
    const std::weak_ptr<rtc::PeerConnection> connection = m_peerConnection;
    inputs.requestConnectionStats = [connection] { return connectionReport(connection, false); };
    if (m_videoReceiver)
        inputs.requestVideoStats = [connection] { return connectionReport(connection, true); };
    inputs.localCounters = [counter = m_frameCounter, audio = m_environment.audioCounters] {
        LocalMediaCounters counters;
        counters.video = counter->counters();
        if (audio)
            counters.audio = audio();
        return counters;
    };
    inputs.readInputTelemetry = [path = m_inputSendPath] { return inputTelemetry(path); };
    inputs.audioOutput = m_environment.audioOutputFacts;
    inputs.refreshVideoDiagnostics = [self = QPointer<GFNStreamController>(this)](std::uint64_t generation) {
        if (self)
            self->refreshVideoDiagnostics(generation);
    };
    if (m_rtcEventLogURL) {
        // Called on the statistics queue; the layer's log takes lines from any thread.
        inputs.eventLog = [connection](std::string line) {
            if (const auto peerConnection = connection.lock())
                peerConnection->appendRtcEventLog(std::move(line));
        };
    }
    m_statistics->setInputs(std::move(inputs));
}

void GFNStreamController::refreshVideoDiagnostics(std::uint64_t generation)
{
    if (!m_videoView)
        return;
    QPointer<GFNStreamController> self(this);
    m_videoView->refreshPipelineDiagnostics([self, generation](VideoPipelineSnapshot snapshot) {
        // The display layer may answer on its own thread; the property belongs to the main thread,
        // and an answer that comes synchronously still waits for the tick to finish.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, snapshot] {
                if (self)
                    self->publishVideoDiagnostics(snapshot, generation);
            },
            Qt::QueuedConnection);
    });
}

void GFNStreamController::publishVideoDiagnostics(VideoPipelineSnapshot snapshot, std::uint64_t generation)
{
    // A stop since the request, or diagnostics switched off, leaves the shown figures alone.
    if (!m_statistics->isCurrentGeneration(generation) || !m_diagnosticsEnabled)
        return;
    m_videoDiagnostics = std::move(snapshot);
    Q_EMIT videoDiagnosticsChanged();
}

void GFNStreamController::resetVideoDiagnostics()
{
    m_videoDiagnostics = VideoPipelineSnapshot{};
    Q_EMIT videoDiagnosticsChanged();
}

void GFNStreamController::startStatsTimer()
{
    m_statistics->start();
    if (m_environment.statsTimer)
        m_environment.statsTimer->start();
}

void GFNStreamController::stopStats()
{
    m_statistics->stop();
    if (m_environment.statsTimer)
        m_environment.statsTimer->stop();
}

std::optional<QString> GFNStreamController::startRtcEventLog(std::int64_t maxBytes)
{
    if (!m_peerConnection)
        return std::nullopt;
    stopRtcEventLog();
    const auto path = m_environment.rtcEventLogPath ? m_environment.rtcEventLogPath() : std::nullopt;
    if (!path || !m_peerConnection->startRtcEventLog(path->toStdString(), rtcEventLogSizeLimit(maxBytes)))
        return std::nullopt;
    write(m_rtcEventLogURL, path, &GFNStreamController::rtcEventLogURLChanged);
    updateStatisticsInputs();
    return path;
}

void GFNStreamController::stopRtcEventLog()
{
    if (!m_rtcEventLogURL)
        return;
    if (m_peerConnection)
        m_peerConnection->stopRtcEventLog();
    write(m_rtcEventLogURL, std::optional<QString>(), &GFNStreamController::rtcEventLogURLChanged);
    updateStatisticsInputs();
}

void GFNStreamController::logAudioSessionRoute() const
{
    if (!m_environment.audioSessionSnapshot)
        return;
    if (const auto snapshot = m_environment.audioSessionSnapshot())
        veltrana::logAudioSessionRoute(*snapshot);
}

} // namespace veltrana
