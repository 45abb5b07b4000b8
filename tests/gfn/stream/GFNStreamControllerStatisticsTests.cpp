/*
 * Checks how connection reports, decoded frames and channel messages become the controller's
 * stream figures, histories, health rows and log lines. The statistics harness brings a controller
 * to the point just before ICE connects, with fake reports and a video track in place, and the
 * tests then emit the ICE state that starts sampling. Two time sources are involved: the harness
 * clock fires the ticks, while a separate uptime value dates the frames, so tests that measure
 * rates move both. The same frames also feed a watch that treats silent video like an ICE
 * disconnection. The frame counter has a test of its own without a controller.
 */
#include "StreamControllerHarness.h"
#include "StatsTestReports.h"
#include "tests/media/audio/LogCapture.h"

#include "VeltranaPhone/gfn/stream/StreamVideoFrameCounter.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <atomic>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// Builds the smallest report that yields a round-trip time: a succeeded pair that names its local
// candidate by the id L. The time is in seconds, so 0.025 is expected to come out as 25 ms.
rtc::StatsReport connectionReport(double rttSeconds)
{
    rtc::StatsReport report;
    report["P"] = {"P", "candidate-pair", 0,
                   {{"state", std::string("succeeded")}, {"currentRoundTripTime", rttSeconds},
                    {"localCandidateId", std::string("L")}}};
    report["L"] = {"L", "local-candidate", 0, {{"protocol", std::string("udp")}, {"candidateType", std::string("host")}}};
    return report;
}

class RowLog : public StreamHealthLog
{
public:
    // Stores a copy, so later changes to the running figures do not alter earlier rows, and the
    // number of rows equals the number of samples recorded.
    void recordSample(StreamStats &stats) override { rows.push_back(stats); }
    std::vector<StreamStats> rows;
};

rtc::VideoFrame frame(int width, int height)
{
    rtc::VideoFrame f;
    f.width = width;
    f.height = height;
    return f;
}

// A controller whose ICE is about to connect, with a video track and its own uptime.
struct StatisticsHarness
{
    // The environment is filled in before any test connects, so the controller starts with this
    // row log and uptime. The lambda holds a pointer to this harness, which must therefore stay
    // where it is.
    StatisticsHarness()
    {
        h.environment.statisticsHealthLog = rows;
        h.environment.uptime = [this] { return uptime.load(); };
    }

    // Order matters here: the offer comes before the peer connection is fetched, and the reports
    // and track are set before ICE connects, so the first sample already finds them.
    void upToIce()
    {
        h.connect();
        // Without this return, a fatal failure inside connect would leave only connect, and the
        // steps below would go on with a half-built stream.
        if (::testing::Test::HasFatalFailure())
            return;
        h.offer();
        pc = h.factory.last();
        pc->stats = connectionReport(0.025);
        pc->videoReceiverStats = videoReport(1);
        track = pc->addRemoteVideoTrack({"H264", {}});
        drainEvents();
    }

    // Thirty 720p frames within the last second.
    void deliverFrames(int count)
    {
        // Uptime does not move inside the loop, so all the frames of one call carry the same
        // arrival time.
        for (int i = 0; i < count; ++i)
            track->deliver(frame(1280, 720));
    }

    StreamControllerHarness h;
    std::shared_ptr<RowLog> rows = std::make_shared<RowLog>();
    // In nanoseconds, starting at 5 seconds. It moves only when a test adds to it and is
    // independent of the harness clock.
    std::atomic<std::uint64_t> uptime{5'000'000'000};
    // Not owned, and null until upToIce has received the offer.
    rtc::FakePeerConnection *pc = nullptr;
    std::shared_ptr<rtc::FakeVideoTrack> track;
};

} // namespace

// Follows two samples one second apart. The first gives 30 frames per second and no bitrate, as a
// rate needs two byte counts; the second gives 60 frames per second and 10,000 kbps.
TEST(GFNStreamControllerStatistics, figuresFromTheLayerAndOurFrameCountersReachTheProperties)
{
    StatisticsHarness s;
    s.upToIce();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *s.h.controller;
    EXPECT_FALSE(c.statsRunning());
    s.deliverFrames(30);
    SignalCounter statsChanges(&c, &GFNStreamController::statsChanged);

    s.pc->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    EXPECT_TRUE(c.statsRunning());
    EXPECT_EQ(s.h.statsTimer->starts, 1);
    EXPECT_EQ(c.statsTick(), 1);
    // The round-trip time and the video figures may arrive separately, so the wait asks for both
    // before the rest is read.
    ASSERT_TRUE(waitUntil([&] { return c.stats().rttMs == 25 && c.stats().fps == 30; }))
        << "rtt " << c.stats().rttMs << " fps " << c.stats().fps;
    EXPECT_EQ(c.stats().resolutionWidth, 1280);
    EXPECT_EQ(c.stats().resolutionHeight, 720);
    EXPECT_EQ(c.stats().codec, "H.264");
    EXPECT_EQ(c.stats().gpuType, "RTX 4080");
    EXPECT_EQ(c.stats().bitrateKbps, 0) << "the first sample only primes the differences";
    EXPECT_GT(statsChanges.count(), 0);
    ASSERT_EQ(s.rows->rows.size(), 1u);
    EXPECT_EQ(s.rows->rows[0].fps, 30);

    // One second later: ten megabits arrived, and the frames of the last second are counted.
    s.pc->videoReceiverStats = videoReport(2);
    // Uptime moves before the new frames are delivered. The first 30 are then exactly one second
    // old and drop out of the window, which is why the rate below is 60 and not 90.
    s.uptime += 1'000'000'000;
    s.deliverFrames(60);
    // Only this step fires the second tick; moving uptime alone would not.
    s.h.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return c.stats().bitrateKbps == 10'000; })) << c.stats().bitrateKbps;
    EXPECT_EQ(c.stats().fps, 60);
    EXPECT_EQ(c.statsTick(), 2);
    EXPECT_EQ(c.fpsHistory(), (QList<double>{30, 60}));
    // The history is kept in Mbps while the current figure is in kbps, so 10,000 appears here as
    // 10.
    EXPECT_EQ(c.bitrateHistory(), (QList<double>{0, 10}));
    // Each video sample repeats the newest round-trip time (the first may come before it).
    ASSERT_EQ(c.pingHistory().size(), 2);
    EXPECT_EQ(c.pingHistory().back(), 25);

    // The game's own frame rate from the statistics channel joins the same record.
    QByteArray report(33, '\0');
    report[0] = 4;
    const double gameFps = 59.5;
    // The double fills bytes 25 to 32, the last eight of the 33-byte record, in the byte order of
    // the machine running the test.
    std::memcpy(report.data() + 25, &gameFps, 8);
    auto statsChannel = s.h.factory.channel("stats_channel");
    statsChannel->receive(std::vector<std::uint8_t>(report.begin(), report.end()), true);
    drainEvents();
    // Exact comparison works because 59.5 has an exact binary form.
    EXPECT_EQ(c.stats().gameFps, 59.5);
    EXPECT_EQ(c.stats().bitrateKbps, 10'000);
}

// Separates three resets: ICE failure stops the ticks, disconnect empties the histories but keeps
// the last figures, and the next connect clears those figures and takes the new session's GPU
// type.
TEST(GFNStreamControllerStatistics, stopsAtIceFailureAndDisconnectAndConnectStartsTheRecordsAfresh)
{
    StatisticsHarness s;
    s.upToIce();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *s.h.controller;
    s.deliverFrames(10);
    s.pc->emitIceConnectionState(rtc::IceConnectionState::connected);
    ASSERT_TRUE(waitUntil([&] { return c.stats().rttMs == 25 && !c.pingHistory().isEmpty(); }));

    s.pc->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    EXPECT_FALSE(c.statsRunning());
    EXPECT_EQ(c.statsTick(), 0);
    EXPECT_GE(s.h.statsTimer->stops, 1);
    // No timer is left: time passing asks the layer nothing more.
    const std::size_t rows = s.rows->rows.size();
    // Long enough for five one-second ticks, so a timer still running would add rows.
    s.h.clock.advance(std::chrono::seconds(5));
    drainEvents(10);
    EXPECT_EQ(s.rows->rows.size(), rows);

    c.disconnect();
    EXPECT_TRUE(c.pingHistory().isEmpty());
    EXPECT_TRUE(c.fpsHistory().isEmpty());
    EXPECT_EQ(c.stats().rttMs, 25) << "the figures stay until the next connect";

    // Changed before reconnecting, so that the value read below can only come from the new
    // session.
    s.h.session.gpuType = QStringLiteral("L40");
    s.h.connect();
    EXPECT_EQ(c.stats().rttMs, 0);
    EXPECT_EQ(c.stats().gpuType, "L40");
    EXPECT_EQ(c.audioStats(), AudioStats{});
}

TEST(GFNStreamControllerStatistics, theOfferSetsTheAudioCodecAndSwitchesReachTheCollector)
{
    StreamControllerHarness h;
    h.connect();
    // The added audio section names a codec at 48000 Hz with 6 channels. The codec and channel
    // count are read from the offer, before any ICE connection.
    h.offer(defaultOffer + "m=audio 48000 UDP/TLS/RTP/SAVPF 100\r\na=rtpmap:100 multiopus/48000/6\r\n");
    EXPECT_EQ(h.controller->audioStats().codecName, "Multiopus");
    EXPECT_EQ(h.controller->audioStats().codecChannels, 6);
    h.controller->setStatsMode(StreamStatsMode::standard);
    h.controller->setDiagnosticsEnabled(true);
    h.controller->disconnect();
    EXPECT_EQ(h.controller->audioStats().codecName, "Multiopus") << "kept until the next connect";
}

// Runs an event log on a live connection, checks the form of the lines written to it, then
// replaces it and ends it by disconnecting.
TEST(GFNStreamControllerStatistics, connectionReportsGoToTheRunningEventLogAsCredentialFreeLines)
{
    // Declared before the harness, so the folder is removed only after the harness and its
    // controller are gone.
    QTemporaryDir caches;
    StatisticsHarness s;
    s.h.settings.enableRtcEventLog = true;
    int paths = 0;
    // Each call gives a new name, rtc-1 and then rtc-2, which lets the test tell the second log
    // from the first by its path.
    s.h.environment.rtcEventLogPath = [&]() -> std::optional<QString> {
        return caches.filePath(QStringLiteral("RTCEventLogs/rtc-%1.log").arg(++paths));
    };
    s.upToIce();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *s.h.controller;
    ASSERT_TRUE(c.rtcEventLogURL());
    ASSERT_TRUE(s.pc->eventLog());
    // The limit is 15 times 1,048,576.
    EXPECT_EQ(s.pc->eventLog()->second, 15'728'640);
    // Puts a password next to an ordinary field in the report. Its value must not appear in the
    // line that is logged.
    s.pc->stats["T"] = {"T", "transport", 0, {{"dtlsState", std::string("connected")}, {"iceLocalPassword", std::string("SECRETPWD")}}};

    s.pc->emitIceConnectionState(rtc::IceConnectionState::connected);
    ASSERT_TRUE(waitUntil([&] { return !s.pc->eventLogLines().empty(); }));
    const std::string line = s.pc->eventLogLines().front();
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "the layer's log refuses line breaks";
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(line)).isObject()) << line;
    EXPECT_EQ(line.find("SECRETPWD"), std::string::npos) << line;

    // A second log on the same connection replaces the first; disconnect ends it.
    const auto first = c.rtcEventLogURL();
    // A requested size of 0 is not used as it stands: the limit becomes 1,048,576.
    ASSERT_TRUE(c.startRtcEventLog(0));
    EXPECT_NE(c.rtcEventLogURL(), first);
    EXPECT_EQ(s.pc->eventLog()->second, 1'048'576);
    SignalCounter urlChanges(&c, &GFNStreamController::rtcEventLogURLChanged);
    c.disconnect();
    EXPECT_FALSE(c.rtcEventLogURL());
    EXPECT_EQ(urlChanges.count(), 1);
    // Stopping when no log is running changes nothing, so no second signal is sent.
    c.stopRtcEventLog();
    EXPECT_EQ(urlChanges.count(), 1);
}

TEST(GFNStreamControllerStatistics, withoutAPathOrTheLayersConsentNoLogStartsAndTheStreamGoesOn)
{
    // A path without consent, and consent without a path.
    for (const bool layerConsents : {true, false}) {
        // Each round needs its own harness, since the settings and the environment have to be in
        // place before the controller connects.
        StreamControllerHarness h;
        h.settings.enableRtcEventLog = true;
        if (layerConsents)
            h.environment.rtcEventLogPath = [] { return std::optional<QString>(); };
        else
            h.environment.rtcEventLogPath = [] { return std::optional<QString>(QStringLiteral("/tmp/unused.log")); };
        h.factory.eventLogStarts = layerConsents;
        h.connect();
        h.offer();
        EXPECT_FALSE(h.controller->rtcEventLogURL());
        EXPECT_FALSE(h.controller->state().is(StreamState::Case::failed));
    }
}

// Counts the log lines that describe the audio session for three outcomes of permission and track
// attachment. The snapshot is the same on each call, so the counts show how often the session was
// described, not how it changed.
TEST(GFNStreamControllerStatistics, audioDiagnosticsDescribeTheSessionAroundEachConfiguration)
{
    struct Case
    {
        bool permission;
        bool trackAttaches;
        int inputLines;
        int routeLines;
    };
    const Case cases[] = {
        {true, true, 1, 1},   // authorised: the input side before, the route after
        {false, true, 0, 1},  // playback only: the route after
        {true, false, 1, 2},  // the track is refused: playback again, and its route
    };
    for (const Case &test : cases) {
        StreamControllerHarness h;
        // These two switches steer the fake audio side: whether permission is granted, and whether
        // the microphone track is accepted afterwards.
        h.audio->grantPermission = test.permission;
        h.audio->trackAttaches = test.trackAttaches;
        AudioSessionSnapshot snapshot;
        snapshot.category = "playAndRecord";
        snapshot.mode = "voiceChat";
        snapshot.routeOutputs = {{.type = "Headphones", .name = "Desk"}};
        h.environment.audioSessionSnapshot = [snapshot] { return std::optional<AudioSessionSnapshot>(snapshot); };
        LogCapture log;
        h.connect();
        h.offer();
        EXPECT_EQ(log.count("audio input before microphone configuration | category playAndRecord"), test.inputLines)
            << test.permission << test.trackAttaches;
        EXPECT_EQ(log.count("session category playAndRecord mode voiceChat"), test.routeLines)
            << test.permission << test.trackAttaches;
        EXPECT_EQ(log.count("route [Headphones:Desk]"), test.routeLines);
    }
}

// Checks the one-second window by hand. At 10.5 s both groups of 30 count; at 11.1 s the first
// group is 1.1 s old and only the second counts; at 13.1 s neither does.
TEST(StreamVideoFrameCounter, countsFramesKeepsTheNewestSizeAndRatesTheLastSecond)
{
    std::uint64_t now = 10'000'000'000;
    // The counter reads the time through this lambda, so changing the local variable moves its
    // clock.
    StreamVideoFrameCounter counter([&] { return now; });
    // No frame yet means no figures at all, which differs from the rate of 0 reported later, once
    // frames have come and stopped.
    EXPECT_FALSE(counter.counters());
    for (int i = 0; i < 30; ++i)
        counter.onFrame(frame(1920, 1080));
    now += 500'000'000;
    for (int i = 0; i < 30; ++i)
        counter.onFrame(frame(1280, 720));
    auto figures = counter.counters();
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->framesDecoded, 60);
    EXPECT_EQ(figures->framesPerSecond, 60);
    EXPECT_EQ(figures->frameWidth, 1280);
    EXPECT_EQ(figures->frameHeight, 720);

    // The first thirty are more than a second old now; the total keeps them.
    now += 600'000'000;
    figures = counter.counters();
    EXPECT_EQ(figures->framesPerSecond, 30);
    EXPECT_EQ(figures->framesDecoded, 60);
    now += 2'000'000'000;
    EXPECT_EQ(counter.counters()->framesPerSecond, 0);

    // Clears the total too, so the counter again has no figures to give.
    counter.reset();
    EXPECT_FALSE(counter.counters());
}

// ICE stays connected for the whole test, so each grace period here comes from the video watch
// alone. 2.5 seconds without a frame opens one, and a new frame closes it.
TEST(GFNStreamControllerStatistics, silentVideoCountsAsADisconnectionAndReturningVideoAsRecovery)
{
    StatisticsHarness s;
    s.upToIce();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *s.h.controller;
    c.setOnReconnectNeeded([]() -> QCoro::Task<std::optional<SessionInfo>> { co_return std::nullopt; });
    s.pc->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    ASSERT_TRUE(c.receiveWatchActive());
    // Moves both time sources by the same amount, uptime first, so that a check fired by the clock
    // already sees the new silence.
    const auto step = [&](std::chrono::milliseconds time) {
        s.uptime += std::uint64_t(std::chrono::nanoseconds(time).count());
        s.h.clock.advance(time);
        drainEvents();
    };

    // Before the first frame only ICE decides.
    step(std::chrono::seconds(5));
    EXPECT_FALSE(c.iceDisconnectGraceActive());

    // One frame is enough to arm the watch. Silence is then 2.0 s after the first step and 2.5 s
    // after the second.
    s.deliverFrames(1);
    step(std::chrono::milliseconds(2000));
    EXPECT_FALSE(c.iceDisconnectGraceActive());
    step(std::chrono::milliseconds(500));
    EXPECT_TRUE(c.iceDisconnectGraceActive()) << "2.5 s without video";
    EXPECT_TRUE(s.h.healthLog->events.contains("ICE disconnected; grace period started"));

    s.deliverFrames(1);
    step(std::chrono::milliseconds(500));
    EXPECT_FALSE(c.iceDisconnectGraceActive());
    EXPECT_TRUE(s.h.healthLog->events.contains("ICE recovered without reconnect"));
    EXPECT_EQ(c.state(), StreamState::streaming());

    // Silence that outlasts the grace period reconnects.
    step(std::chrono::milliseconds(2500));
    // The last frame came before the recovery step, so silence is now 500 + 2500 = 3000 ms, past
    // the limit.
    ASSERT_TRUE(c.iceDisconnectGraceActive());
    step(std::chrono::milliseconds(3500));
    EXPECT_TRUE(c.state().is(StreamState::Case::reconnecting)) << c.state().caseName().toStdString();
    EXPECT_TRUE(s.h.healthLog->events.contains("ICE did not recover; reconnecting"));
    EXPECT_FALSE(c.receiveWatchActive()) << "the watch ends with the connection it watched";
}
