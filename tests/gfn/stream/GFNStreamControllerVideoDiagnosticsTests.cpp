/*
 * Follows video figures from the view to the controller. A statistics tick with diagnostics on
 * asks the attached fake view for a snapshot, and the view keeps the completion until the test
 * answers it. That lets a test put a switch-off, a statistics stop or a second thread between
 * question and answer. An answer takes effect only after the main thread has processed its events,
 * so the tests drain them before reading the figures.
 */
#include "StreamControllerHarness.h"

#include <QThread>

#include <thread>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// The frame count serves as a label, so a test can tell which answer the controller took.
VideoPipelineSnapshot snapshotWith(std::int64_t callbackFrames)
{
    VideoPipelineSnapshot snapshot;
    snapshot.callbackFrames = callbackFrames;
    return snapshot;
}

// A controller with a peer connection and a fake video view, just before ICE connects.
struct DiagnosticsHarness
{
    // A constructor cannot hand a failure back, so it stops early and leaves pc null. Each test
    // therefore asserts that nothing failed before it uses the harness.
    explicit DiagnosticsHarness(bool diagnostics)
    {
        h.settings.diagnosticsEnabled = diagnostics;
        h.connect();
        if (::testing::Test::HasFatalFailure())
            return;
        h.offer();
        if (::testing::Test::HasFatalFailure())
            return;
        pc = h.factory.last();
        h.controller->attachVideoView(surface);
    }

    // ICE connects: the statistics start with one tick at once.
    void iceConnects()
    {
        pc->emitIceConnectionState(rtc::IceConnectionState::connected);
        drainEvents();
    }

    // Answers the oldest outstanding refresh.
    void answer(VideoPipelineSnapshot snapshot)
    {
        ASSERT_FALSE(surface->refreshes.empty());
        // The completion leaves the list before it runs, so a refresh requested during the call
        // could not disturb the element in use.
        auto completion = std::move(surface->refreshes.front());
        surface->refreshes.erase(surface->refreshes.begin());
        completion(std::move(snapshot));
    }

    StreamControllerHarness h;
    std::shared_ptr<FakeVideoSurface> surface = std::make_shared<FakeVideoSurface>();
    // Not owned here. It is null until the offer has produced a peer connection.
    rtc::FakePeerConnection *pc = nullptr;
};

} // namespace

TEST(GFNStreamControllerVideoDiagnostics, eachTickWithDiagnosticsOnRefreshesAndAnnouncesEverySnapshot)
{
    DiagnosticsHarness d(true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *d.h.controller;
    EXPECT_EQ(d.surface->diagnostics, std::vector<bool>{true}) << "attaching passes the switch on";
    SignalCounter announced(&c, &GFNStreamController::videoDiagnosticsChanged);

    d.iceConnects();
    ASSERT_EQ(d.surface->refreshes.size(), 1u) << "the first tick runs at once";
    d.answer(snapshotWith(7));
    EXPECT_EQ(c.videoDiagnostics().callbackFrames, 0) << "the answer is taken on the main thread's next turn";
    drainEvents();
    EXPECT_EQ(c.videoDiagnostics().callbackFrames, 7);
    EXPECT_EQ(announced.count(), 1);

    // The same figures again still announce: the screen redraws on every refresh.
    c.collectStats();
    ASSERT_EQ(d.surface->refreshes.size(), 1u);
    d.answer(snapshotWith(7));
    drainEvents();
    EXPECT_EQ(announced.count(), 2);

    // An answer from the display layer's own thread lands on the main thread.
    c.collectStats();
    ASSERT_EQ(d.surface->refreshes.size(), 1u);
    QThread *announcedOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits the signal. A queued one would
    // move it to the controller's thread and hide an emission from the wrong thread.
    const QMetaObject::Connection watch = QObject::connect(&c, &GFNStreamController::videoDiagnosticsChanged, &c,
                     [&] { announcedOn = QThread::currentThread(); }, Qt::DirectConnection);
    // Taken out by hand because answer() would run the completion on the test's own thread.
    auto completion = std::move(d.surface->refreshes.front());
    d.surface->refreshes.clear();
    std::thread layer([&] { completion(snapshotWith(9)); });
    // After the join the completion has returned, so the figure 9 can only still be on its way
    // through the main thread's event loop.
    layer.join();
    ASSERT_TRUE(waitUntil([&] { return c.videoDiagnostics().callbackFrames == 9; }));
    EXPECT_EQ(announcedOn, c.thread());
    QObject::disconnect(watch);
}

TEST(GFNStreamControllerVideoDiagnostics, theSwitchReachesTheViewAndOnlyTicksWhileOnAskForFigures)
{
    DiagnosticsHarness d(false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *d.h.controller;
    d.iceConnects();
    c.collectStats();
    EXPECT_TRUE(d.surface->refreshes.empty()) << "diagnostics off asks the view nothing";

    c.setDiagnosticsEnabled(true);
    c.setDiagnosticsEnabled(true);
    // The false comes from attaching the view and the true from the first call. The repeated call
    // adds no third entry.
    EXPECT_EQ(d.surface->diagnostics, (std::vector<bool>{false, true})) << "only a change is passed on";
    c.collectStats();
    ASSERT_EQ(d.surface->refreshes.size(), 1u);

    // Switched off before the answer came: the shown figures stay as they were.
    SignalCounter announced(&c, &GFNStreamController::videoDiagnosticsChanged);
    c.setDiagnosticsEnabled(false);
    EXPECT_EQ(d.surface->diagnostics.back(), false);
    d.answer(snapshotWith(3));
    drainEvents();
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(c.videoDiagnostics().callbackFrames, 0);
    c.collectStats();
    EXPECT_TRUE(d.surface->refreshes.empty());
}

TEST(GFNStreamControllerVideoDiagnostics, anAnswerFromBeforeAStatisticsStopIsDropped)
{
    DiagnosticsHarness d(true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *d.h.controller;
    d.iceConnects();
    ASSERT_EQ(d.surface->refreshes.size(), 1u);
    // Kept aside and removed from the list, so that the list later holds just the request of the
    // new run.
    auto stale = std::move(d.surface->refreshes.front());
    d.surface->refreshes.clear();

    // The path drops and comes back: a new statistics run asks again.
    d.pc->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    ASSERT_FALSE(c.statsRunning());
    SignalCounter announced(&c, &GFNStreamController::videoDiagnosticsChanged);
    // Diagnostics are still on at this point, so it is the statistics stop that makes the
    // controller drop this answer.
    stale(snapshotWith(4));
    drainEvents();
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(c.videoDiagnostics().callbackFrames, 0);

    // The second run asks and accepts in the usual way, which shows that the stop discards the old
    // request and not later ones.
    d.iceConnects();
    ASSERT_EQ(d.surface->refreshes.size(), 1u);
    d.answer(snapshotWith(5));
    drainEvents();
    EXPECT_EQ(c.videoDiagnostics().callbackFrames, 5);
}

TEST(GFNStreamControllerVideoDiagnostics, aNewConnectStartsFromEmptyFigures)
{
    DiagnosticsHarness d(true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto &c = *d.h.controller;
    d.iceConnects();
    VideoPipelineSnapshot figures = snapshotWith(8);
    // The format is given a value so that its absence after the reconnect proves it was cleared
    // along with the frame count.
    figures.decodedVideoFormat = DecodedVideoFormat{};
    d.answer(figures);
    drainEvents();
    ASSERT_EQ(c.videoDiagnostics().callbackFrames, 8);

    c.disconnect();
    d.h.connect();
    EXPECT_EQ(c.videoDiagnostics().callbackFrames, 0);
    EXPECT_FALSE(c.videoDiagnostics().decodedVideoFormat);
}
