#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/stream/StatsReportParsing.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsComputation.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsHealthLog.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsInputTelemetry.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsLocalCounters.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsSampleHistory.h"
#include "VeltranaPhone/gfn/stream/StreamStatsTimer.h"
#include "VeltranaPhone/media/StreamStatistics.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"
#include "VeltranaPhone/rtc/StatsReport.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

class SerialQueue;

// The process-wide queue on which every statistics report is parsed ("com.veltrana.stream-stats"),
// made on first use from the main thread and ended with the application.
[[nodiscard]] SerialQueue &streamStatisticsQueue();

// Where one stream's figures come from. Set when the peer connection is installed, cleared when
// it goes; each function is called on the main thread.
struct StreamStatisticsInputs
{
    using ReportRequest = std::function<QCoro::Task<rtc::StatsReport>()>;
    // The remote video receiver's report; empty until the video track arrives.
    ReportRequest requestVideoStats;
    // The whole connection's report.
    ReportRequest requestConnectionStats;
    // Our decoders', renderer's and audio device's counters, read as a report arrives.
    std::function<LocalMediaCounters()> localCounters;
    // The input sender's telemetry, read on its send queue and resumed here.
    std::function<QCoro::Task<InputStatsSnapshot>()> readInputTelemetry;
    std::function<AudioOutputFacts()> audioOutput;
    // Diagnostics are on: the video pipeline diagnostics refresh with this statistics generation
    // and publish only while isCurrentGeneration() still holds for it.
    std::function<void(std::uint64_t generation)> refreshVideoDiagnostics;
    // While an RTC event log is written: each connection report as one credential-free JSON line,
    // handed over on the statistics queue (the sink must be thread-safe, as the layer's log is).
    std::function<void(std::string line)> eventLog;
};

// Samples a stream's statistics once a second into StreamStats and AudioStats, keeps the overlay's
// 30-sample histories and offers every video sample to the health log. At most one request of
// each kind is outstanding; one that stays unanswered for five ticks expires (its late answer is
// dropped) so that kind of figure keeps updating. Main thread; reports are parsed on
// streamStatisticsQueue().
class StreamStatisticsCollector : public QObject, public StreamStatsTimer
{
    Q_OBJECT
    Q_PROPERTY(int statsTick READ statsTick NOTIFY statsTickChanged)
    Q_PROPERTY(bool videoStatsRequestInFlight READ videoStatsRequestInFlight NOTIFY videoStatsRequestInFlightChanged)
    Q_PROPERTY(bool connectionStatsRequestInFlight READ connectionStatsRequestInFlight NOTIFY
                   connectionStatsRequestInFlightChanged)
    Q_PROPERTY(QList<double> pingHistory READ pingHistory NOTIFY pingHistoryChanged)
    Q_PROPERTY(QList<double> fpsHistory READ fpsHistory NOTIFY fpsHistoryChanged)
    Q_PROPERTY(QList<double> bitrateHistory READ bitrateHistory NOTIFY bitrateHistoryChanged)

public:
    static constexpr std::chrono::milliseconds tickInterval{1000};
    static constexpr int requestExpiryTicks = 5;
    static constexpr std::size_t historyCapacity = 30;

    // `healthLog` may be null (no health log in this build or test).
    explicit StreamStatisticsCollector(TimeSource time, StreamHealthLog *healthLog = nullptr, QObject *parent = nullptr);
    ~StreamStatisticsCollector() override;

    void setInputs(StreamStatisticsInputs inputs);
    // No peer connection: ticks do nothing until inputs are set again.
    void clearInputs();
    void setStatsMode(StreamStatsMode mode) { m_mode = mode; }
    void setDiagnosticsEnabled(bool enabled) { m_diagnostics = enabled; }

    // ICE connected or completed: one tick now, then one per second. Keeps a running timer.
    void start() override;
    // Ends the ticks; answers still under way are dropped and the next start differences afresh.
    void stop() override;
    [[nodiscard]] bool isRunning() const { return m_ticks != nullptr; }

    // Connect and disconnect start the records afresh; the codec and zone fields come from there.
    void resetRecords(QString gpuType = {}, QString serverZone = {});
    void clearHistories();
    void setGameFps(double fps);
    // The input-queue percentiles start afresh when what shows them changes.
    void clearInputQueueFigures();
    void setAudioCodec(QString name, std::int64_t channels);

    [[nodiscard]] const StreamStats &stats() const { return m_stats; }
    [[nodiscard]] const AudioStats &audioStats() const { return m_audioStats; }
    [[nodiscard]] int statsTick() const { return m_tick; }
    [[nodiscard]] std::uint64_t statsGeneration() const { return m_generation; }
    [[nodiscard]] bool isCurrentGeneration(std::uint64_t generation) const { return generation == m_generation; }
    [[nodiscard]] bool videoStatsRequestInFlight() const { return m_video.inFlight; }
    [[nodiscard]] bool connectionStatsRequestInFlight() const { return m_connection.inFlight; }
    [[nodiscard]] QList<double> pingHistory() const { return m_pingHistory; }
    [[nodiscard]] QList<double> fpsHistory() const { return m_fpsHistory; }
    [[nodiscard]] QList<double> bitrateHistory() const { return m_bitrateHistory; }

    // One tick; the timer calls it, and so may a caller that wants figures now.
    void collectStats();

Q_SIGNALS:
    void statsChanged();
    void audioStatsChanged();
    void statsTickChanged();
    void videoStatsRequestInFlightChanged();
    void connectionStatsRequestInFlightChanged();
    void pingHistoryChanged();
    void fpsHistoryChanged();
    void bitrateHistoryChanged();

private:
    // One kind of request: whether one is out, since which tick, and its serial, which a late
    // answer must still match.
    struct Request
    {
        bool inFlight = false;
        int sentAtTick = 0;
        std::uint64_t serial = 0;
    };
    struct ConnectionResult
    {
        std::optional<SelectedCandidatePairStats> pair;
        std::optional<AudioSyncStatsSnapshot> audio;
    };

    [[nodiscard]] bool mayRequest(Request &request, const char *kind);
    void setInFlight(Request &request, bool inFlight, void (StreamStatisticsCollector::*changed)());
    [[nodiscard]] LocalMediaCounters localCounters() const;

    static QCoro::Task<> tickLoop(QPointer<StreamStatisticsCollector> self, SleepFunction sleep, CancellationToken token);
    static QCoro::Task<> requestVideo(QPointer<StreamStatisticsCollector> self, StreamStatisticsInputs::ReportRequest request,
                                      std::uint64_t generation, std::uint64_t serial);
    static QCoro::Task<> requestConnection(QPointer<StreamStatisticsCollector> self,
                                           StreamStatisticsInputs::ReportRequest request, bool full,
                                           std::uint64_t generation, std::uint64_t serial,
                                           std::function<void(std::string)> eventLog);
    static QCoro::Task<> readInput(QPointer<StreamStatisticsCollector> self,
                                   std::function<QCoro::Task<InputStatsSnapshot>()> read, std::uint64_t serial);

    void finishVideo(std::uint64_t generation, std::uint64_t serial, std::optional<VideoStatsSnapshot> sample);
    void finishConnection(std::uint64_t generation, std::uint64_t serial, ConnectionResult result);
    void finishInput(std::uint64_t serial, std::optional<InputStatsSnapshot> input);
    void applyVideoStats(const VideoStatsSnapshot &sample);
    void applyAudioSyncStats(const AudioSyncStatsSnapshot &sample);
    void storeStats(const StreamStats &stats);
    void storeAudioStats(const AudioStats &stats);
    void updateHistories();

    TimeSource m_time;
    StreamHealthLog *m_healthLog;
    StreamStatisticsInputs m_inputs;
    StreamStatsMode m_mode = StreamStatsMode::off;
    bool m_diagnostics = false;
    std::unique_ptr<CancellationSource> m_ticks;
    int m_tick = 0;
    std::uint64_t m_generation = 0;
    Request m_video;
    Request m_connection;
    Request m_input;
    std::optional<VideoStatsSnapshot> m_previousVideo;
    std::optional<AudioSyncStatsSnapshot> m_previousAudio;
    StreamStats m_stats;
    AudioStats m_audioStats;
    BoundedSampleHistory<double> m_pingSamples{historyCapacity};
    BoundedSampleHistory<double> m_fpsSamples{historyCapacity};
    BoundedSampleHistory<double> m_bitrateSamples{historyCapacity};
    QList<double> m_pingHistory;
    QList<double> m_fpsHistory;
    QList<double> m_bitrateHistory;
};

} // namespace veltrana
