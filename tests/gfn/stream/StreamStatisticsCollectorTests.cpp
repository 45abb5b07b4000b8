/*
 * Drives the statistics collector through its ticks with a virtual clock, a scripted source of
 * reports and a health log that records its rows. Advancing the clock fires a tick, the collector
 * requests reports, and their parsing runs on the statistics queue before the figures return to
 * the main thread through the event loop. Tests therefore have to let events run before they read
 * a figure. Holding or failing an answer makes expiry, stop, restart and destruction repeatable
 * without real seconds passing.
 */
#include "VeltranaPhone/gfn/stream/StreamStatisticsCollector.h"

#include "tests/support/EventWaiting.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/core/Worker.h"

#include "tests/support/QtPrinters.h"
#include "StatsTestReports.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace veltrana {
namespace {

using rtc::StatsReport;
using testing::videoReport;

// Connection report n: round-trip time n ms, an audio stream that advances one second each time.
StatsReport connectionReport(int n)
{
    StatsReport report;
    // The pair names its local candidate by id, and the collector needs both entries to describe
    // the path: a host candidate over udp is reported as direct_udp. The bitrate is in bits per
    // second, so 30e6 shows up as 30,000 kbps.
    report["P"] = {"P", "candidate-pair", 0,
                   {{"state", std::string("succeeded")}, {"currentRoundTripTime", n / 1000.0},
                    {"localCandidateId", std::string("L")}, {"availableIncomingBitrate", 30e6}}};
    report["L"] = {"L", "local-candidate", 0, {{"protocol", std::string("udp")}, {"candidateType", std::string("host")}}};
    // The counters are running totals, so figures come from the difference between two reports.
    // From n = 1 to n = 2 the emitted count grows by 48,000 samples and the delay by 2,400
    // seconds, and 2,400 / 48,000 is 0.05 s, or 50 ms per sample.
    report["IA"] = {"IA", "inbound-rtp", std::int64_t(n) * 1'000'000,
                    {{"kind", std::string("audio")}, {"jitterBufferEmittedCount", n * 48000.0},
                     {"jitterBufferDelay", n * 48000 * 0.05}, {"packetsLost", n * 1.0}}};
    return report;
}

// The layer's two requests: answered at once from the builders, or held until the test answers.
struct ScriptedLayer
{
    bool holdVideo = false;
    bool holdConnection = false;
    bool failConnection = false;
    int videoRequests = 0;
    int connectionRequests = 0;
    // Held requests are kept in the order they were made, so a test can answer an old one after a
    // newer one was sent.
    std::deque<AsyncResult<StatsReport>> heldVideo;
    std::deque<AsyncResult<StatsReport>> heldConnection;
    int inputReads = 0;
    LocalMediaCounters local;

    static QCoro::Task<StatsReport> ready(StatsReport report) { co_return report; }
    // Takes its own copy of the result for the coroutine to wait on. Copies share one state, so
    // setting the value on the entry in the deque completes this task.
    static QCoro::Task<StatsReport> later(AsyncResult<StatsReport> result) { co_return co_await result; }
    static QCoro::Task<StatsReport> failing()
    {
        throw std::runtime_error("peer closed");
        // Not reached, but a co_return makes this function a coroutine. The exception is then
        // stored in the task and appears where the task is awaited, not at the call.
        co_return {};
    }
    static QCoro::Task<InputStatsSnapshot> input(int n)
    {
        InputStatsSnapshot snapshot;
        // The second read gives 240, the value the full mode test waits for.
        snapshot.generated = std::uint64_t(n) * 120;
        snapshot.channelState = "open";
        co_return snapshot;
    }

    // The functions capture this, so the layer has to outlive any collector that uses them.
    // Requests are counted before the answer is chosen, which means held and failed ones count
    // too.
    StreamStatisticsInputs inputs()
    {
        StreamStatisticsInputs in;
        in.requestVideoStats = [this] {
            ++videoRequests;
            // The request count doubles as the report number, so consecutive answers carry
            // advancing counters. When an answer is held, the test picks the report itself.
            if (!holdVideo)
                return ready(videoReport(videoRequests));
            heldVideo.emplace_back();
            return later(heldVideo.back());
        };
        in.requestConnectionStats = [this] {
            ++connectionRequests;
            if (failConnection)
                return failing();
            if (!holdConnection)
                return ready(connectionReport(connectionRequests));
            heldConnection.emplace_back();
            return later(heldConnection.back());
        };
        in.readInputTelemetry = [this] { return input(++inputReads); };
        in.localCounters = [this] { return local; };
        in.audioOutput = [] { return AudioOutputFacts{0.02, std::nullopt, 2, 48000, "Speakers"}; };
        return in;
    }
};

struct RecordingHealthLog : StreamHealthLog
{
    // Changes the caller's sample as well as copying it, which lets a test see that the collector
    // keeps device figures filled in by the log.
    void recordSample(StreamStats &stats) override
    {
        stats.device.displayRefreshHz = 120;
        rows.push_back(stats);
    }
    std::vector<StreamStats> rows;
};

// Lets the statistics queue's parsing come back; bounded in real time.
template <typename Predicate>
bool waitUntil(Predicate done)
{
    // The limit is five seconds of real time, unrelated to the virtual clock, so a missing answer
    // fails the test instead of hanging it.
    return testing::processEventsUntil(std::move(done), std::chrono::seconds(5));
}

// Runs everything the statistics queue was given so far and delivers its answers here.
void flushStatsQueue()
{
    // The marker task runs after the work queued before it, so seeing it set means that work is
    // done. The flag is shared because the task may still run after the wait has timed out.
    auto done = std::make_shared<std::atomic<bool>>(false);
    streamStatisticsQueue().dispatch([done] { done->store(true); });
    waitUntil([&done] { return done->load(); });
    // Several passes, because handling one delivered answer can post further events.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct CollectorFixture : ::testing::Test
{
    VirtualClock clock;
    RecordingHealthLog healthLog;
    ScriptedLayer layer;
    // Declared last, because the collector uses the clock, the health log and the layer above it.
    std::unique_ptr<StreamStatisticsCollector> collector =
        std::make_unique<StreamStatisticsCollector>(clock.timeSource(), &healthLog);

    void SetUp() override { collector->setInputs(layer.inputs()); }
    // A cancelled sleep resumes through the event loop: let it while the clock still exists.
    void TearDown() override
    {
        collector.reset();
        flushStatsQueue();
    }

    // Covers only the video and connection requests. Input readings have no flag here, so a test
    // that needs them waits for the figure itself, and with a request held this runs into the time
    // limit.
    bool settled()
    {
        return waitUntil([this] {
            return !collector->videoStatsRequestInFlight() && !collector->connectionStatsRequestInFlight();
        });
    }
    // One second passes and its tick's answers are applied.
    void tick()
    {
        // A failed ASSERT below leaves only this helper, and the calling test carries on.
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(settled());
    }
};

TEST_F(CollectorFixture, ticksAtOnceThenEverySecondAndAsksForConnectionFiguresSparinglyWhenHidden)
{
    collector->start();
    ASSERT_TRUE(settled());
    EXPECT_EQ(collector->statsTick(), 1);
    // The first figure is taken before the loop because start already made tick 1.
    std::vector<double> rttByTick{collector->stats().rttMs};
    for (int i = 2; i <= 10; ++i) {
        tick();
        rttByTick.push_back(collector->stats().rttMs);
    }
    EXPECT_EQ(collector->statsTick(), 10);
    EXPECT_EQ(layer.videoRequests, 10);
    EXPECT_EQ(layer.connectionRequests, 3) << "ticks 1, 5 and 10";
    // The figure follows the number of the connection report, not the tick: tick 5 brings report
    // 2, tick 10 brings report 3, and the ticks between repeat the last known value.
    EXPECT_EQ(rttByTick, (std::vector<double>{1, 1, 1, 1, 2, 2, 2, 2, 2, 3}));
    // One history entry per video sample, repeating the round-trip time known when the frame
    // figures came in. Both answers of ticks 1, 5 and 10 are parsed off the main thread, so
    // their entry may hold the figure from before or after that tick's connection answer.
    const QList<double> history = collector->pingHistory();
    ASSERT_EQ(history.size(), 10);
    const std::vector<std::pair<double, double>> allowed{{0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 2},
                                                         {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 3}};
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(history[i] == allowed[i].first || history[i] == allowed[i].second)
            << "tick " << i + 1 << " recorded " << history[i];
    EXPECT_EQ(layer.inputReads, 0) << "nothing shows the input figures";
    EXPECT_EQ(collector->audioStats(), AudioStats{}) << "no audio figures while hidden";
}

TEST_F(CollectorFixture, videoSamplesFillTheFiguresHistoriesAndHealthLog)
{
    layer.local.video = LocalVideoCounters{.framesDecoded = 0, .framesPerSecond = 60, .frameWidth = 1920, .frameHeight = 1080};
    // The names given here are expected on the samples that follow, so they are set before the
    // first tick.
    collector->resetRecords("RTX 4080", "Frankfurt");
    collector->start();
    ASSERT_TRUE(settled());
    EXPECT_EQ(collector->stats().fps, 60);
    EXPECT_EQ(collector->stats().resolutionWidth, 1920);
    EXPECT_EQ(collector->stats().codec, "H.264");
    EXPECT_EQ(collector->stats().bitrateKbps, 0) << "the first sample only primes the differences";
    tick();
    EXPECT_EQ(collector->stats().bitrateKbps, 10'000);
    EXPECT_EQ(collector->stats().gpuType, "RTX 4080");
    EXPECT_EQ(collector->stats().serverZone, "Frankfurt");
    EXPECT_EQ(collector->stats().device.displayRefreshHz, 120) << "the health log's device figures are kept";
    EXPECT_EQ(collector->fpsHistory(), (QList<double>{60, 60}));
    // The history is in Mbps while the figure above is in kbps, so 10,000 becomes 10. The priming
    // sample still adds an entry of 0.
    EXPECT_EQ(collector->bitrateHistory(), (QList<double>{0, 10}));
    ASSERT_EQ(healthLog.rows.size(), 2u);
    EXPECT_EQ(healthLog.rows[1].bitrateKbps, 10'000);
    // These ticks bring the total to 42 samples, more than the 30 entries a history keeps.
    for (int i = 0; i < 40; ++i)
        tick();
    EXPECT_EQ(collector->fpsHistory().size(), 30);
}

TEST_F(CollectorFixture, anUnansweredRequestExpiresInsteadOfBlockingItsFigures)
{
    layer.holdVideo = true;
    collector->start();
    EXPECT_TRUE(collector->videoStatsRequestInFlight());
    // Makes ticks 2 to 5. The tick helper cannot be used, because it waits for the video request
    // that is being held open. Flushing first lets the connection answers arrive between ticks.
    for (int i = 0; i < 4; ++i) {
        flushStatsQueue();
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(layer.videoRequests, 1) << "one request of a kind at a time";
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(layer.videoRequests, 2) << "after five ticks without an answer the request is given up";
    ASSERT_EQ(layer.heldVideo.size(), 2u);

    // Report 50 answers the expired first request while the second is still out. It must neither
    // fill in a codec nor clear the flag that now belongs to the second request.
    layer.heldVideo[0].setValue(videoReport(50));
    flushStatsQueue();
    EXPECT_EQ(collector->stats().codec, "") << "the expired request's late answer is dropped";
    EXPECT_TRUE(collector->videoStatsRequestInFlight());

    layer.heldVideo[1].setValue(videoReport(1));
    ASSERT_TRUE(waitUntil([this] { return !collector->videoStatsRequestInFlight(); }));
    EXPECT_EQ(collector->stats().codec, "H.264");
    EXPECT_EQ(layer.connectionRequests, 2) << "the connection figures went on meanwhile (ticks 1 and 5)";
}

TEST_F(CollectorFixture, stopDropsAnswersUnderWayAndTheNextStartBeginsAfresh)
{
    // Compact mode asks for the connection report on every tick, so tick 3 has a request of both
    // kinds to hold.
    collector->setStatsMode(StreamStatsMode::compact);
    collector->start();
    ASSERT_TRUE(settled());
    tick();
    // Set only after two answered ticks, so each deque ends up with exactly the one request of
    // tick 3.
    layer.holdVideo = layer.holdConnection = true;
    clock.advance(std::chrono::seconds(1));
    // The held requests of tick 3 stay out.
    flushStatsQueue();
    // Stop clears the tick count and both flags at once, without waiting for the held answers.
    collector->stop();
    EXPECT_EQ(collector->statsTick(), 0);
    EXPECT_FALSE(collector->videoStatsRequestInFlight());
    EXPECT_FALSE(collector->connectionStatsRequestInFlight());
    // The cancelled sleep leaves the clock only when the event loop resumes it, so the sleeper
    // count is read after a flush.
    flushStatsQueue();
    EXPECT_EQ(clock.sleeperCount(), 0u) << "no timer left behind";
    const StreamStats before = collector->stats();
    ASSERT_EQ(layer.heldVideo.size(), 1u);
    ASSERT_EQ(layer.heldConnection.size(), 1u);
    // Report 9 differs from the reports applied so far, for example with a 9 ms round trip, so an
    // answer that slipped through would show in the comparison below.
    layer.heldVideo.front().setValue(videoReport(9));
    layer.heldConnection.front().setValue(connectionReport(9));
    flushStatsQueue();
    EXPECT_EQ(collector->stats(), before);

    layer.holdVideo = layer.holdConnection = false;
    // The layer's count runs on across the restart, so the check below is relative to this value.
    const int connectionRequests = layer.connectionRequests;
    collector->start();
    ASSERT_TRUE(settled());
    EXPECT_EQ(collector->statsTick(), 1);
    EXPECT_EQ(layer.connectionRequests, connectionRequests + 1) << "tick 1 asks for the connection again";
    EXPECT_EQ(collector->stats().bitrateKbps, before.bitrateKbps)
        << "the first sample after a restart has nothing to difference against";
    collector->start();
    EXPECT_EQ(collector->statsTick(), 1) << "starting while running keeps the running timer";
}

TEST_F(CollectorFixture, fullModeComputesAudioAfterAPrimingSampleAndReadsInput)
{
    collector->setStatsMode(StreamStatsMode::standard);
    collector->setAudioCodec("opus", 2);
    collector->start();
    ASSERT_TRUE(settled());
    EXPECT_EQ(collector->audioStats().outputRouteName, "") << "the first audio sample only primes";
    tick();
    const AudioStats &audio = collector->audioStats();
    // Uses the difference between reports 1 and 2: 50 ms of buffering per sample, and one lost
    // packet although report 2 holds a total of two.
    EXPECT_NEAR(audio.jitterBufferCurrentMs, 50, 1e-9);
    EXPECT_EQ(audio.packetsLost, 1);
    EXPECT_EQ(audio.outputRouteName, "Speakers");
    EXPECT_DOUBLE_EQ(audio.outputLatencyMs, 20);
    EXPECT_EQ(audio.codecName, "opus");
    EXPECT_EQ(collector->stats().selectedNetworkPath, "direct_udp");
    EXPECT_EQ(collector->stats().availableIncomingBitrateKbps, 30'000);
    EXPECT_EQ(layer.connectionRequests, 2) << "the connection report every tick while shown";
    // Waits separately because the tick helper does not wait for input readings.
    ASSERT_TRUE(waitUntil([this] { return collector->stats().inputGenerated == 240; }));
    EXPECT_EQ(collector->stats().inputChannelState, "open");

    collector->setStatsMode(StreamStatsMode::compact);
    // Compact mode still requests the connection report on each tick, which raises the count from
    // 2 to 4 below, yet these audio figures must stay as they were.
    const AudioStats before = collector->audioStats();
    tick();
    tick();
    EXPECT_EQ(collector->audioStats(), before) << "compact statistics compute no audio";
    EXPECT_EQ(layer.connectionRequests, 4);
}

// Each refresh receives a generation number, and the receiver can pass it to isCurrentGeneration
// before publishing its snapshot. A stop makes the number stale, so work that finishes late can be
// recognised.
TEST_F(CollectorFixture, diagnosticsRefreshWithAGenerationThatAStopRetires)
{
    std::vector<std::uint64_t> refreshes;
    auto inputs = layer.inputs();
    inputs.refreshVideoDiagnostics = [&refreshes](std::uint64_t generation) { refreshes.push_back(generation); };
    collector->setInputs(inputs);
    collector->start();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(refreshes.empty()) << "diagnostics are off";
    collector->setDiagnosticsEnabled(true);
    tick();
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_TRUE(collector->isCurrentGeneration(refreshes[0]));
    // Tick 2 would not ask while the statistics are hidden, so the second request comes from
    // diagnostics being on.
    EXPECT_EQ(layer.connectionRequests, 2) << "diagnostics ask for the connection report every tick";
    EXPECT_EQ(layer.inputReads, 1);
    collector->stop();
    EXPECT_FALSE(collector->isCurrentGeneration(refreshes[0])) << "a snapshot refreshed before the stop is not published";
}

TEST_F(CollectorFixture, aFailedRequestFreesItsKindAndTicksWithoutConnectionDoNothing)
{
    layer.failConnection = true;
    collector->start();
    // If the exception left the request marked as in flight, this wait would time out.
    ASSERT_TRUE(settled());
    EXPECT_FALSE(collector->connectionStatsRequestInFlight());
    collector->stop();
    // Without inputs, start leaves the tick count at 0 and sends nothing, so the one video request
    // counted below is from the first run.
    collector->clearInputs();
    collector->start();
    EXPECT_EQ(collector->statsTick(), 0);
    EXPECT_EQ(layer.videoRequests, 1);
}

TEST_F(CollectorFixture, destroyingARunningCollectorLeavesNoTimerOrLateCallback)
{
    layer.holdVideo = true;
    collector->start();
    // The wait for the next tick is a single sleep on the virtual clock.
    EXPECT_EQ(clock.sleeperCount(), 1u);
    collector.reset();
    flushStatsQueue();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    ASSERT_EQ(layer.heldVideo.size(), 1u);
    // Answers a request whose collector is already gone, so the waiting code has to finish without
    // using it.
    layer.heldVideo.front().setValue(videoReport(1));
    flushStatsQueue();
    // A surviving timer would have sent further requests within these three seconds.
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(layer.videoRequests, 1);
}

TEST_F(CollectorFixture, connectionReportsReachTheEventLogOffTheMainThread)
{
    // The callback writes here from the statistics thread while the test reads on the main thread,
    // so the mutex covers both the lines and the flag.
    struct Lines
    {
        std::mutex mutex;
        std::vector<std::string> lines;
        bool onMain = false;
    };
    auto lines = std::make_shared<Lines>();
    QThread *main = QThread::currentThread();
    auto inputs = layer.inputs();
    inputs.eventLog = [lines, main](std::string line) {
        std::lock_guard lock(lines->mutex);
        // Once set, the flag stays set, so a single call on the main thread is enough to fail the
        // check.
        lines->onMain = lines->onMain || QThread::currentThread() == main;
        lines->lines.push_back(std::move(line));
    };
    collector->setInputs(inputs);
    collector->setStatsMode(StreamStatsMode::standard);
    collector->start();
    ASSERT_TRUE(settled());
    tick();
    std::lock_guard lock(lines->mutex);
    ASSERT_EQ(lines->lines.size(), 2u) << "one line per connection report, none for the receiver's";
    EXPECT_FALSE(lines->onMain);
    EXPECT_NE(lines->lines[1].find(R"("event":"stats")"), std::string::npos);
    // The log keeps the report's raw seconds: report 2 has 2 / 1000, written as 0.002, not the 2
    // ms shown in the figures.
    EXPECT_NE(lines->lines[1].find(R"("currentRoundTripTime":0.002)"), std::string::npos) << lines->lines[1];
}

TEST(StreamStatisticsQueue, parsesOnItsOwnNamedThread)
{
    auto &queue = streamStatisticsQueue();
    EXPECT_EQ(&queue, &streamStatisticsQueue());
    EXPECT_EQ(queue.name(), "com.veltrana.stream-stats");
    // Holds 0 until the task has run, then 1 for another thread or 2 for the main thread. The wait
    // ends in either case, and a task that did not run in time can be told from one on the wrong
    // thread.
    auto offMain = std::make_shared<std::atomic<int>>(0);
    QThread *main = QCoreApplication::instance()->thread();
    queue.dispatch([offMain, main] { offMain->store(QThread::currentThread() != main ? 1 : 2); });
    waitUntil([&offMain] { return offMain->load() != 0; });
    EXPECT_EQ(offMain->load(), 1);
}

} // namespace
} // namespace veltrana
