/*
 * Drives a stream controller through lost ICE connections on a test clock and checks when it
 * waits, reclaims the session or gives up. Tests bring the stream up with the harness, install a
 * scripted reclaim hook where they need one, emit an ICE state on the newest fake peer connection,
 * then advance the clock and drain events. A failed ICE state leads straight to a reconnect wait,
 * while a disconnected one first opens a grace period of 3.5 seconds. Events must be drained after
 * each step before a result is read, since the controller reacts through the event loop.
 */
#include "tests/support/QtPrinters.h"
#include "StreamControllerHarness.h"
#include "tests/media/audio/LogCapture.h"

using namespace veltrana;
using namespace veltrana::testing;

namespace {

using std::chrono::milliseconds;

// The stream screen's reclaim hook, scripted: each call is counted with the time it came, and
// answers the session (or none).
struct ReclaimHook
{
    explicit ReclaimHook(StreamControllerHarness &harness) : h(harness) {}

    // Sets one fixed answer for each later call. The lambda is a coroutine that reaches this hook
    // through its captured pointer, so the hook must stay at the same address and exist whenever
    // the controller can call it.
    void install(bool succeeds)
    {
        h.controller->setOnReconnectNeeded([this, succeeds]() -> QCoro::Task<std::optional<SessionInfo>> {
            // Recorded before the answer is chosen, so failed reclaims count as well as successful
            // ones.
            calls.push_back(h.clock.now());
            if (!succeeds)
                co_return std::nullopt;
            // A copy: co_return moves from what it is given.
            SessionInfo session = h.session;
            co_return session;
        });
    }

    // Held by reference, so a reclaim hands out the harness session as it is at the time of the
    // call.
    StreamControllerHarness &h;
    std::vector<QDateTime> calls;
};

// Delivers one control message as if the server had sent it. The first drain lets the controller
// take up the newly opened channel before the message arrives, and the second lets it act on the
// message.
void receiveControl(StreamControllerHarness &h, const QByteArray &text)
{
    auto control = h.factory.last()->openRemoteDataChannel("control_channel");
    drainEvents();
    control->receive(std::vector<std::uint8_t>(text.begin(), text.end()), false);
    drainEvents();
}

} // namespace

// With a hook that always fails, the waits add up: reclaims come 500, 1500 and 3500 ms after the
// drop. The third failure ends the session at once.
TEST(GFNStreamControllerReconnect, theLadderWaitsHalfOneAndTwoSecondsThenEndsTheSession)
{
    StreamControllerHarness h;
    h.establish();
    // A fatal assertion inside a helper only leaves that helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ReclaimHook hook(h);
    hook.install(false);
    LogCapture log;
    const QDateTime dropped = h.clock.now();
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    ASSERT_EQ(h.controller->state(), StreamState::reconnecting(1));

    // Each wait is exact: a millisecond short of it nothing happens.
    const int waits[] = {500, 1000, 2000};
    qint64 elapsed = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int wait = waits[attempt - 1];
        // The wait is split into all but its last millisecond and then that one. For the first
        // attempt the clock stands at 499 ms with no call, then at 500 ms with one.
        h.clock.advance(milliseconds(wait - 1));
        drainEvents();
        EXPECT_EQ(hook.calls.size(), std::size_t(attempt - 1)) << "attempt " << attempt;
        h.clock.advance(milliseconds(1));
        drainEvents();
        // Fatal, because the check below reads the last element of the list.
        ASSERT_EQ(hook.calls.size(), std::size_t(attempt));
        elapsed += wait;
        EXPECT_EQ(dropped.msecsTo(hook.calls.back()), elapsed);
        // A failed reclaim moves the state on to the next attempt straight away, so after the
        // first call it already reads reconnecting(2).
        EXPECT_EQ(h.controller->state(), attempt < 3 ? StreamState::reconnecting(attempt + 1) : StreamState::sessionEnded());
    }
    EXPECT_EQ(h.healthLog->events.filter("reconnect attempt").join('|'),
              "reconnect attempt 1 of 3|reconnect attempt 2 of 3|reconnect attempt 3 of 3");
    EXPECT_EQ(log.count("attemptReconnect: attempt 3/3"), 1);
    EXPECT_EQ(log.count("attemptReconnect: reclaim failed on attempt 3"), 1);
    EXPECT_EQ(log.count("giving up"), 0) << "the third failed reclaim ends the session without a fourth attempt";
    EXPECT_EQ(h.clock.sleeperCount(), 0u) << "no wait is left behind";
}

// A successful reclaim does not by itself reset the attempt count. Here each new session gets an
// offer but ICE fails again, so the states run through reconnecting(1), (2) and (3), and the next
// failure ends the session.
TEST(GFNStreamControllerReconnect, threeRecoveriesThatNeverStreamEndTheSessionAtTheFourthAttempt)
{
    StreamControllerHarness h;
    h.establish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ReclaimHook hook(h);
    hook.install(true);
    LogCapture log;
    const int waits[] = {500, 1000, 2000};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Taken before the failure, so the wait below can tell a new signaling connection from the
        // ones already counted.
        const auto connections = h.server.upgradedConnections();
        h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
        drainEvents();
        ASSERT_EQ(h.controller->state(), StreamState::reconnecting(attempt));
        h.clock.advance(milliseconds(waits[attempt - 1]));
        // Signaling runs over a real local socket, which the test clock does not drive, so this
        // polls for the new connection.
        ASSERT_TRUE(waitUntil([&] { return h.server.upgradedConnections() > connections && h.server.clientConnected(); }))
            << "attempt " << attempt << " state " << h.controller->state().caseName().toStdString() << " reclaims "
            << hook.calls.size();
        // The reclaimed session reaches signaling and gets an offer, but ICE never connects.
        h.offer();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    // The clock is not advanced after this failure: the fourth attempt is logged and refused
    // without a wait, and the hook stays at three calls.
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    EXPECT_EQ(h.controller->state(), StreamState::sessionEnded());
    EXPECT_EQ(hook.calls.size(), 3u);
    EXPECT_TRUE(h.healthLog->events.contains("reconnect attempt 4 of 3"));
    EXPECT_EQ(log.count("attemptReconnect: attempt 4/3"), 1);
    EXPECT_EQ(log.count("attemptReconnect: giving up, showing sessionEnded"), 1);
}

// The second disconnected state at 1000 ms must not restart the period. The steps 1000 + 2499 + 1
// reach 3500 ms from the first one; a restart would move the end to 4500 ms.
TEST(GFNStreamControllerReconnect, theGracePeriodEndsAfterThreeAndAHalfSecondsInAReconnect)
{
    StreamControllerHarness h;
    h.establish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ReclaimHook hook(h);
    hook.install(false);
    auto &c = *h.controller;
    auto *pc = h.factory.last();
    ASSERT_TRUE(c.statsRunning());
    LogCapture log;
    pc->emitIceConnectionState(rtc::IceConnectionState::disconnected);
    drainEvents();
    h.clock.advance(milliseconds(1000));
    pc->emitIceConnectionState(rtc::IceConnectionState::disconnected);
    drainEvents();
    EXPECT_EQ(h.healthLog->events.count("ICE disconnected; grace period started"), 1) << "one grace period at a time";
    EXPECT_EQ(log.count("[ICE] disconnected; waiting 3.5 seconds for recovery before reconnecting"), 1);

    // This brings the total to 3499 ms, the last moment at which the stream still counts as
    // streaming.
    h.clock.advance(milliseconds(2499));
    drainEvents();
    EXPECT_TRUE(c.iceDisconnectGraceActive());
    EXPECT_EQ(c.state(), StreamState::streaming());
    EXPECT_TRUE(c.statsRunning()) << "the figures keep coming during the grace period";

    h.clock.advance(milliseconds(1));
    drainEvents();
    EXPECT_FALSE(c.iceDisconnectGraceActive());
    EXPECT_FALSE(c.statsRunning());
    EXPECT_EQ(c.state(), StreamState::reconnecting(1));
    EXPECT_TRUE(h.healthLog->events.contains("ICE did not recover; reconnecting"));
    EXPECT_EQ(log.count("[ICE] still disconnected after grace period; reconnecting"), 1);
}

// A server stop seen during the grace period changes what its end does: the session ends and no
// reconnect attempt is counted.
TEST(GFNStreamControllerReconnect, aGracePeriodEndingAfterTheServerStoppedEndsTheSessionWithoutReclaim)
{
    StreamControllerHarness h;
    h.establish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ReclaimHook hook(h);
    hook.install(true);
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::disconnected);
    drainEvents();
    ASSERT_TRUE(h.controller->iceDisconnectGraceActive());
    // The message marks the server as stopped even though its value is null.
    receiveControl(h, R"({"exitMessage":null})");
    ASSERT_TRUE(h.controller->serverStopped());
    h.clock.advance(milliseconds(3500));
    drainEvents();
    EXPECT_EQ(h.controller->state(), StreamState::sessionEnded());
    EXPECT_EQ(h.controller->reconnectAttempt(), 0);
    // Longer than the whole reconnect ladder of 3500 ms, so a reclaim scheduled by mistake would
    // show up in the hook.
    h.clock.advance(milliseconds(5000));
    drainEvents();
    EXPECT_TRUE(hook.calls.empty());
}

// Disconnects inside the first 500 ms wait, when a sleeping task, a pending reclaim and a closed
// connection all have to be cleaned up together.
TEST(GFNStreamControllerReconnect, disconnectDuringAReconnectWaitLeavesNoTaskTimerOrCallback)
{
    StreamControllerHarness h;
    h.establish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ReclaimHook hook(h);
    hook.install(true);
    auto &c = *h.controller;
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    ASSERT_EQ(c.state(), StreamState::reconnecting(1));
    // Read after the failure, so that only the stop caused by disconnect is counted below.
    const int stopsBefore = h.healthLog->stops;

    c.disconnect();
    drainEvents();
    EXPECT_EQ(c.state(), StreamState::idle());
    EXPECT_EQ(c.reconnectAttempt(), 0);
    EXPECT_EQ(h.healthLog->stops, stopsBefore + 1);
    EXPECT_EQ(h.clock.sleeperCount(), 0u) << "the reconnect wait and the statistics ticks are gone";
    EXPECT_FALSE(c.statsRunning());
    for (const auto &closed : h.factory.closed)
        EXPECT_TRUE(*closed);
    EXPECT_EQ(c.signaling(), nullptr);
    EXPECT_EQ(c.videoTrack(), nullptr);

    // Passes every wait of the ladder, so a surviving task would wake and either call the hook or
    // change the state.
    h.clock.advance(milliseconds(10'000));
    drainEvents();
    EXPECT_TRUE(hook.calls.empty());
    EXPECT_EQ(c.state(), StreamState::idle());
}

TEST(GFNStreamControllerReconnect, aControllerDestroyedMidStreamLeavesNoWaitBehind)
{
    StreamControllerHarness h;
    h.establish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto *pc = h.factory.last();
    pc->emitIceConnectionState(rtc::IceConnectionState::disconnected);
    drainEvents();
    ASSERT_TRUE(h.controller->iceDisconnectGraceActive());
    h.controller->disconnect();
    // Destroys the controller while the harness clock lives on. The later advance gives a
    // left-over wait its chance to resume into the destroyed object.
    h.controller.reset();
    drainEvents();
    EXPECT_EQ(h.clock.sleeperCount(), 0u);
    h.clock.advance(milliseconds(10'000));
    drainEvents();
}

// Checks the opening lines of the health log against the chosen settings, which have to be in
// place before the stream is established. For example, 75,000 kbps is written as 75 Mbps, and the
// automatic codec is shown with the codec it resolved to.
TEST(GFNStreamControllerReconnect, theHealthLogStartsWithTheRequestedStreamInFourLines)
{
    StreamControllerHarness h;
    h.settings.resolution = QStringLiteral("2560x1440");
    h.settings.fps = 120;
    h.settings.maxBitrateKbps = 75'000;
    h.settings.codec = VideoCodec::automatic;
    h.settings.colorPreference = ColorModePreference::preferHDR;
    h.establish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(h.healthLog->starts.size(), 1u);
    // These names refer to the first entry itself, which the size check above has shown to exist.
    const auto &[context, fps] = h.healthLog->starts.front();
    EXPECT_EQ(fps, 120);
    EXPECT_EQ(context, (QStringList{"requested 2560x1440 at 120 fps, max 75 Mbps",
                                    "codec automatic (resolved H265), color preferHDR, bit depth 10, chroma 4:2:0",
                                    "bitrate floor 15%, start 50%, frame rate control on", "zone AMS-04"}));

    // ICE coming back after a grace period does not open a second log.
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::disconnected);
    drainEvents();
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    EXPECT_EQ(h.healthLog->starts.size(), 1u);
}
