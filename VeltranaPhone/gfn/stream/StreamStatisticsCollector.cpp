/*
 * Polls a stream's statistics and turns the answers into figures, histories and change signals. A
 * tick starts up to three coroutines, for video, connection and input; each awaits its answer and
 * hands the result to its finish method. Reports are parsed on the statistics queue, while the
 * collector's members are touched only on the main thread. The serial of a request, and for video
 * and connection also the generation that stop() advances, decide whether an answer still counts.
 * Inputs must be set before a tick has any effect.
 */
#include "VeltranaPhone/gfn/stream/StreamStatisticsCollector.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/stream/RtcEventLogRecord.h"

#include <QCoreApplication>
#include <QThread>

namespace veltrana {

namespace {
// Kept apart from streamStatisticsQueue() so that the exit routine can empty the slot without
// creating a queue.
std::unique_ptr<SerialQueue> &statisticsQueueSlot()
{
    static std::unique_ptr<SerialQueue> queue;
    return queue;
}
} // namespace

SerialQueue &streamStatisticsQueue()
{
    auto &queue = statisticsQueueSlot();
    if (!queue) {
        queue = std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.stream-stats"));
        // Utility work: parsing must never compete with decoding or input for a core.
        queue->dispatch([] { QThread::currentThread()->setPriority(QThread::LowPriority); });
        // Joined while the application still exists, not during static destruction.
        qAddPostRoutine([] { statisticsQueueSlot().reset(); });
    }
    return *queue;
}

StreamStatisticsCollector::StreamStatisticsCollector(TimeSource time, StreamHealthLog *healthLog, QObject *parent)
    : QObject(parent), m_time(std::move(time)), m_healthLog(healthLog)
{
}

// Cancelling lets a sleeping tickLoop end now instead of after its interval. Coroutines still
// waiting hold only a QPointer, which becomes null with this object.
StreamStatisticsCollector::~StreamStatisticsCollector()
{
    if (m_ticks)
        m_ticks->cancel();
}

void StreamStatisticsCollector::setInputs(StreamStatisticsInputs inputs) { m_inputs = std::move(inputs); }

// A request under way holds its own copy of the function it called, but local counters read when
// its report arrives come from the cleared inputs and are therefore defaults.
void StreamStatisticsCollector::clearInputs() { m_inputs = {}; }

void StreamStatisticsCollector::start()
{
    if (m_ticks)
        return;
    m_ticks = std::make_unique<CancellationSource>();
    // tickLoop sleeps before it collects, so the immediate first tick has to be made here.
    collectStats();
    tickLoop(this, m_time.sleep, m_ticks->token());
}

void StreamStatisticsCollector::stop()
{
    if (m_ticks) {
        m_ticks->cancel();
        m_ticks.reset();
    }
    // Makes finishVideo and finishConnection drop whatever was requested before this point, even
    // if the timer was not running.
    ++m_generation;
    setInFlight(m_video, false, &StreamStatisticsCollector::videoStatsRequestInFlightChanged);
    setInFlight(m_connection, false, &StreamStatisticsCollector::connectionStatsRequestInFlightChanged);
    // Input readouts carry running totals, not intervals: one still under way may land.
    m_input.inFlight = false;
    // Without a previous sample, the first one after a restart is not compared across the pause.
    m_previousVideo.reset();
    m_previousAudio.reset();
    // The in-flight flags above have to be cleared along with the count: a request still marked as
    // sent at tick 40 would otherwise block its kind until the new count reached 45.
    if (m_tick != 0) {
        m_tick = 0;
        Q_EMIT statsTickChanged();
    }
}

// Static, with its arguments taken by value, because the coroutine can outlive the collector; the
// frame owns all it needs while it sleeps.
QCoro::Task<> StreamStatisticsCollector::tickLoop(QPointer<StreamStatisticsCollector> self, SleepFunction sleep,
                                                  CancellationToken token)
{
    while (true) {
        try {
            auto wait = sleep(tickInterval, token);
            co_await std::move(wait);
        } catch (const CancellationError &) {
            co_return;
        }
        // The collector may have been destroyed, or stop() called, between the end of the sleep
        // and this point.
        if (!self || token.isCancelled())
            co_return;
        self->collectStats();
    }
}

void StreamStatisticsCollector::setInFlight(Request &request, bool inFlight, void (StreamStatisticsCollector::*changed)())
{
    // An expired request that is replaced is still marked in flight, so asking again sends no
    // change signal.
    if (request.inFlight == inFlight)
        return;
    request.inFlight = inFlight;
    if (changed)
        (this->*changed)();
}

bool StreamStatisticsCollector::mayRequest(Request &request, const char *kind)
{
    if (!request.inFlight)
        return true;
    // A request sent at tick 10 blocks its kind at ticks 11 to 14; at tick 15 the difference is 5
    // and a new one may go out.
    if (m_tick - request.sentAtTick < requestExpiryTicks)
        return false;
    // The layer never answered: give up on that request (its answer is dropped if it comes)
    // rather than freezing this kind of figure for the rest of the stream.
    qCWarning(lcGFNStream).noquote() << QStringLiteral("[Stats] %1 statistics request unanswered for %2 ticks; asking again")
                                            .arg(QLatin1String(kind))
                                            .arg(m_tick - request.sentAtTick);
    // The old answer stops matching from here on. The caller raises the serial once more for the
    // new request.
    ++request.serial;
    return true;
}

LocalMediaCounters StreamStatisticsCollector::localCounters() const
{
    return m_inputs.localCounters ? m_inputs.localCounters() : LocalMediaCounters{};
}

// The connection request stands for the presence of inputs: without it the tick count does not
// advance either. The count does advance when a request is held back, and expiry depends on that.
void StreamStatisticsCollector::collectStats()
{
    if (!m_inputs.requestConnectionStats)
        return;
    const bool shown = m_mode != StreamStatsMode::off || m_diagnostics;
    if (shown && m_inputs.readInputTelemetry && mayRequest(m_input, "input")) {
        // Marked before the call, because the coroutine runs at once up to its first suspension.
        // If it finished straight away, setting the flag afterwards would leave it on with no
        // request out.
        m_input.inFlight = true;
        m_input.sentAtTick = m_tick;
        readInput(this, m_inputs.readInputTelemetry, ++m_input.serial);
    }
    if (m_diagnostics && m_inputs.refreshVideoDiagnostics)
        m_inputs.refreshVideoDiagnostics(m_generation);

    ++m_tick;
    Q_EMIT statsTickChanged();
    const std::uint64_t generation = m_generation;

    // mayRequest() can expire a request and change its serial, so it comes last, once the other
    // conditions hold.
    if (m_inputs.requestVideoStats && mayRequest(m_video, "video")) {
        m_video.sentAtTick = m_tick;
        setInFlight(m_video, true, &StreamStatisticsCollector::videoStatsRequestInFlightChanged);
        requestVideo(this, m_inputs.requestVideoStats, generation, ++m_video.serial);
    }
    // Nothing shows the connection figures: every fifth tick keeps the round-trip time fresh enough.
    const bool connectionTick = m_tick == 1 || m_tick % 5 == 0 || shown;
    // With nothing shown, the requests fall on ticks 1, 5, 10, 15 and so on.
    if (connectionTick && mayRequest(m_connection, "connection")) {
        m_connection.sentAtTick = m_tick;
        setInFlight(m_connection, true, &StreamStatisticsCollector::connectionStatsRequestInFlightChanged);
        // Only the standard mode and diagnostics need the audio figures; otherwise just the
        // candidate pair is parsed.
        const bool full = m_mode == StreamStatsMode::standard || m_diagnostics;
        requestConnection(this, m_inputs.requestConnectionStats, full, generation, ++m_connection.serial,
                          m_inputs.eventLog);
    }
}

// Awaits the report on the main thread, has it parsed on the statistics queue and resumes to
// finish. The collector can vanish during either wait, so self is tested after both.
QCoro::Task<> StreamStatisticsCollector::requestVideo(QPointer<StreamStatisticsCollector> self,
                                                      StreamStatisticsInputs::ReportRequest request,
                                                      std::uint64_t generation, std::uint64_t serial)
{
    std::optional<VideoStatsSnapshot> sample;
    try {
        auto pending = request();
        rtc::StatsReport report = co_await std::move(pending);
        if (!self)
            co_return;
        // The local counters are read here, on the main thread, and travel with the report, so the
        // job on the queue touches no member.
        auto parse = [received = std::move(report), counters = self->localCounters()]() mutable {
            supplementStatsReport(received, counters);
            return parseInboundVideoStats(received);
        };
        auto parsing = streamStatisticsQueue().run(std::move(parse));
        sample = co_await std::move(parsing);
    } catch (const std::exception &error) {
        qCWarning(lcGFNStream).noquote() << "[Stats] video statistics request failed:" << error.what();
    }
    // Also reached after a failure, with an empty sample, so that the in-flight flag is cleared
    // and the next tick can ask again.
    if (self)
        self->finishVideo(generation, serial, std::move(sample));
}

QCoro::Task<> StreamStatisticsCollector::requestConnection(QPointer<StreamStatisticsCollector> self,
                                                           StreamStatisticsInputs::ReportRequest request, bool full,
                                                           std::uint64_t generation, std::uint64_t serial,
                                                           std::function<void(std::string)> eventLog)
{
    ConnectionResult result;
    try {
        auto pending = request();
        rtc::StatsReport report = co_await std::move(pending);
        if (!self)
            co_return;
        // Taken before the job is queued, so that time spent waiting for the queue does not shift
        // the logged arrival.
        const std::int64_t arrivedMs = self->m_time.now().toMSecsSinceEpoch();
        auto parse = [received = std::move(report), counters = self->localCounters(), full, sink = std::move(eventLog),
                      arrivedMs]() mutable {
            // The line is made before the local counters are merged in, so the log shows the
            // report as it was received.
            if (sink)
                sink(rtcEventLogStatsLine(arrivedMs, received));
            supplementStatsReport(received, counters);
            ConnectionResult parsed;
            parsed.pair = parseSelectedCandidatePair(received);
            if (full)
                parsed.audio = parseAudioSyncStats(received);
            return parsed;
        };
        auto parsing = streamStatisticsQueue().run(std::move(parse));
        result = co_await std::move(parsing);
    } catch (const std::exception &error) {
        qCWarning(lcGFNStream).noquote() << "[Stats] connection statistics request failed:" << error.what();
    }
    if (self)
        self->finishConnection(generation, serial, std::move(result));
}

// Takes no generation: after stop() the readout may still land, unless a newer one has raised the
// serial.
QCoro::Task<> StreamStatisticsCollector::readInput(QPointer<StreamStatisticsCollector> self,
                                                   std::function<QCoro::Task<InputStatsSnapshot>()> read,
                                                   std::uint64_t serial)
{
    std::optional<InputStatsSnapshot> input;
    try {
        auto pending = read();
        input = co_await std::move(pending);
    } catch (const std::exception &error) {
        qCWarning(lcGFNStream).noquote() << "[Stats] input telemetry readout failed:" << error.what();
    }
    if (self)
        self->finishInput(serial, std::move(input));
}

void StreamStatisticsCollector::finishVideo(std::uint64_t generation, std::uint64_t serial,
                                            std::optional<VideoStatsSnapshot> sample)
{
    // Tested before the flag is touched; a late answer would otherwise clear the mark of the newer
    // request that replaced it.
    if (generation != m_generation || serial != m_video.serial)
        return;
    setInFlight(m_video, false, &StreamStatisticsCollector::videoStatsRequestInFlightChanged);
    // After a failed request the last figures and the previous sample stay, so the next sample is
    // compared across the longer gap.
    if (sample)
        applyVideoStats(*sample);
}

void StreamStatisticsCollector::finishConnection(std::uint64_t generation, std::uint64_t serial, ConnectionResult result)
{
    if (generation != m_generation || serial != m_connection.serial)
        return;
    setInFlight(m_connection, false, &StreamStatisticsCollector::connectionStatsRequestInFlightChanged);
    if (result.pair) {
        // Changes are made on a copy, so storeStats() can compare it with the current record and
        // signal once at most.
        StreamStats copy = m_stats;
        applySelectedPair(copy, *result.pair);
        storeStats(copy);
    }
    if (result.audio)
        applyAudioSyncStats(*result.audio);
}

void StreamStatisticsCollector::finishInput(std::uint64_t serial, std::optional<InputStatsSnapshot> input)
{
    if (serial != m_input.serial)
        return;
    m_input.inFlight = false;
    if (!input)
        return;
    StreamStats copy = m_stats;
    applyInputSnapshot(copy, *input);
    storeStats(copy);
}

void StreamStatisticsCollector::applyVideoStats(const VideoStatsSnapshot &sample)
{
    StreamStats copy = m_stats;
    applyVideoSample(copy, sample, m_previousVideo);
    // Replaced only after applyVideoSample() has used the earlier sample; the other way round, the
    // sample would be compared with itself.
    m_previousVideo = sample;
    if (m_healthLog)
        m_healthLog->recordSample(copy);
    storeStats(copy);
    // The histories grow with each video sample, even when the record did not change. Bitrate is
    // kept in Mbps: 12500 kbps is stored as 12.5.
    m_pingSamples.append(m_stats.rttMs);
    m_fpsSamples.append(m_stats.fps);
    m_bitrateSamples.append(double(m_stats.bitrateKbps) / 1000.0);
    updateHistories();
}

void StreamStatisticsCollector::applyAudioSyncStats(const AudioSyncStatsSnapshot &sample)
{
    // The first sample only serves as the baseline, since applyAudioSample() needs an earlier one
    // to work from.
    if (!m_previousAudio) {
        m_previousAudio = sample;
        return;
    }
    AudioStats copy = m_audioStats;
    const AudioOutputFacts facts = m_inputs.audioOutput ? m_inputs.audioOutput() : AudioOutputFacts{};
    const AudioSyncLogFigures figures = applyAudioSample(copy, sample, *m_previousAudio, facts);
    storeAudioStats(copy);
    if (m_diagnostics)
        qCInfo(lcAudioSync).noquote() << audioSyncLogLine(m_audioStats, figures);
    m_previousAudio = sample;
}

void StreamStatisticsCollector::storeStats(const StreamStats &stats)
{
    if (stats == m_stats)
        return;
    m_stats = stats;
    Q_EMIT statsChanged();
}

void StreamStatisticsCollector::storeAudioStats(const AudioStats &stats)
{
    if (stats == m_audioStats)
        return;
    m_audioStats = stats;
    Q_EMIT audioStatsChanged();
}

void StreamStatisticsCollector::updateHistories()
{
    auto update = [this](QList<double> &history, const BoundedSampleHistory<double> &samples,
                         void (StreamStatisticsCollector::*changed)()) {
        QList<double> ordered = samples.ordered();
        // A full history of equal values stays the same when one more is added, so a steady stream
        // causes no signal here.
        if (ordered == history)
            return;
        // Stored before the signal, so that a listener reading the property gets the new list.
        history = std::move(ordered);
        (this->*changed)();
    };
    update(m_pingHistory, m_pingSamples, &StreamStatisticsCollector::pingHistoryChanged);
    update(m_fpsHistory, m_fpsSamples, &StreamStatisticsCollector::fpsHistoryChanged);
    update(m_bitrateHistory, m_bitrateSamples, &StreamStatisticsCollector::bitrateHistoryChanged);
}

// Starts from default records, so a codec set earlier is lost and setAudioCodec() has to follow.
// Histories, the tick count and the previous samples are left alone.
void StreamStatisticsCollector::resetRecords(QString gpuType, QString serverZone)
{
    StreamStats fresh;
    fresh.gpuType = std::move(gpuType);
    fresh.serverZone = std::move(serverZone);
    storeStats(fresh);
    storeAudioStats(AudioStats{});
}

void StreamStatisticsCollector::clearHistories()
{
    m_pingSamples.clear();
    m_fpsSamples.clear();
    m_bitrateSamples.clear();
    // Passing through the comparison means only histories that held something send a signal.
    updateHistories();
}

void StreamStatisticsCollector::setGameFps(double fps)
{
    StreamStats copy = m_stats;
    copy.gameFps = fps;
    storeStats(copy);
}

void StreamStatisticsCollector::clearInputQueueFigures()
{
    // The rest of the record is kept; the zeros stand until the next input readout is applied.
    StreamStats copy = m_stats;
    copy.inputQueueP50Ms = 0;
    copy.inputQueueP95Ms = 0;
    copy.inputQueueMaxMs = 0;
    storeStats(copy);
}

void StreamStatisticsCollector::setAudioCodec(QString name, std::int64_t channels)
{
    // Only the codec fields change, so the measured audio figures survive a codec update.
    AudioStats copy = m_audioStats;
    copy.codecName = std::move(name);
    copy.codecChannels = channels;
    storeAudioStats(copy);
}

} // namespace veltrana
