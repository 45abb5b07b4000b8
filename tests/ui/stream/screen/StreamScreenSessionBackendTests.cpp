/*
 * Runs the screen's session actions against a real session view and, in the last two tests, a real
 * stream controller. The first three tests share a set-up that begins session S-1 and runs the
 * fixture until its first attempt is done. They then act on the backend and read the outcome from
 * the fixture's clock, coordinator, saved records, stop calls and dismissal count. The last two do
 * not call begin(): one sends a key through an attached video surface, the other pushes states
 * through the controller and collects the start and stop reports.
 */
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/rtc/FakePeerConnectionFactory.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "tests/ui/stream/session/StreamSessionFixture.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace veltrana::testing {
namespace {

// The screen's actions on the real session side, over the session side's own fakes.
struct Backend
{
    // Declared before the backend, so it is destroyed after it: the session inside the backend is
    // built from f.parts.
    StreamSessionFixture f;
    QList<QString> leftSessions;
    std::unique_ptr<StreamScreenSessionBackend> backend;

    Backend()
    {
        // Queued before begin(), so that the create call finds a session to answer with.
        f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
        StreamScreenSessionBackend::Hooks hooks;
        hooks.onLeave = [this](GameInfo, SessionInfo session) { leftSessions << session.sessionId; };
        backend = std::make_unique<StreamScreenSessionBackend>(std::make_unique<StreamViewSession>(f.parts), nullptr,
                                                               std::move(hooks));
        backend->begin();
        // Done does not mean started: a failed attempt is done as well, so a test that needs a
        // live session checks for the connect itself.
        f.runUntil([this] { return backend->session().currentAttempt().isDone(); });
    }
};

TEST(StreamScreenSessionBackend, leavingParksTheSessionForAHundredAndTenSecondsAndCloses)
{
    Backend b;
    ASSERT_EQ(b.f.stream->connects.size(), 1) << "the session did not start";
    // Taken before the leave. The expiry is compared for equality, so the parked time has to count
    // from this very moment.
    const QDateTime leftAt = b.f.clock.now();
    b.backend->leaveGame();
    EXPECT_EQ(b.leftSessions, QList<QString>{QStringLiteral("S-1")});
    ASSERT_TRUE(b.f.coordinator->serverSession());
    EXPECT_TRUE(b.f.coordinator->serverSession()->phase.isParked());
    EXPECT_EQ(b.f.coordinator->serverSession()->phase.expiresAt(), leftAt.addSecs(110));
    EXPECT_EQ(b.f.dismissals, 1);
    EXPECT_FALSE(b.backend->session().attemptState().isEnabled) << "a late step could still touch the screen";
    // Left, not ended: nothing stops the session before its lease runs out, and then it is.
    drainEvents(5);
    EXPECT_TRUE(b.f.client->stopCalls.isEmpty());
    b.f.runUntil([&] { return !b.f.client->stopCalls.isEmpty(); });
    EXPECT_EQ(b.f.client->stopCalls, QList<QString>{QStringLiteral("S-1")});
    EXPECT_GE(b.f.clock.now(), leftAt.addSecs(110)) << "stopped before the parked time ran out";
}

TEST(StreamScreenSessionBackend, endingTwiceEndsOnce)
{
    Backend b;
    b.backend->endSession();
    b.backend->endSession();
    EXPECT_TRUE(b.backend->isEndingSession());
    EXPECT_EQ(b.f.dismissals, 1);
    b.f.runUntil([&] { return !b.f.client->stopCalls.isEmpty(); });
    EXPECT_EQ(b.f.client->stopCalls, QList<QString>{QStringLiteral("S-1")});
}

TEST(StreamScreenSessionBackend, theStreamsStartTimeIsSavedWithTheLastSessionOnce)
{
    Backend b;
    ASSERT_TRUE(b.f.games->record);
    ASSERT_EQ(b.f.games->record->sessionId, QStringLiteral("S-1"));
    // Starting the session may have saved already, so the checks below count from here.
    const auto savesBefore = b.f.games->saved.size();
    // Three seconds off the clock, so that a backend saving its own current time instead of the
    // given one would not pass.
    const QDateTime started = b.f.clock.now().addSecs(3);
    b.backend->recordSessionStart(started);
    EXPECT_EQ(b.f.games->record->sessionStartedAt, started);
    EXPECT_EQ(b.f.games->saved.size(), savesBefore + 1);
    // The same time again, no time, or another session's record: nothing is saved.
    b.backend->recordSessionStart(started);
    b.backend->recordSessionStart(std::nullopt);
    // The id is changed behind the backend's back and the next time is a new one, which leaves the
    // foreign id as the reason to save nothing.
    b.f.games->record->sessionId = QStringLiteral("S-other");
    b.backend->recordSessionStart(started.addSecs(1));
    EXPECT_EQ(b.f.games->saved.size(), savesBefore + 1);
}

// Notes presses and releases in the order they arrive. A select press passed on as a key would add
// "key" and break the exact comparisons below.
struct ButtonRecorder : InputEventHandler
{
    std::vector<std::string> events;
    void handleKeyEvent(bool, std::int64_t, std::int64_t) override { events.push_back("key"); }
    void handleMouseMove(std::int16_t, std::int16_t) override {}
    void handleMouseButton(bool isDown, std::uint8_t) override { events.push_back(isDown ? "down" : "up"); }
};

// The screen's video surface ends with the screen: a held select press is let go while the
// stream still listens, the renderer is shut down, and the surface is not attached again.
TEST(StreamScreenSessionBackend, leavingTheScreenEndsItsVideoSurface)
{
    StreamSessionFixture f;
    rtc::FakePeerConnectionFactory factory;
    GFNStreamControllerEnvironment environment;
    // The controller gets a reference, not a factory of its own, so the factory is declared first
    // and outlives it.
    environment.peerConnectionFactory = [&factory]() -> rtc::PeerConnectionFactory & { return factory; };
    GFNStreamController controller(std::move(environment));
    StreamScreenSessionBackend backend(std::make_unique<StreamViewSession>(f.parts), &controller, {});

    VideoSurfaceView surface;
    backend.attachVideoSurface(&surface, false);
    auto input = std::make_shared<ButtonRecorder>();
    surface.setInputHandler(input);
    // A press without its release, so the surface still holds the button when the screen goes.
    QKeyEvent select(QEvent::KeyPress, Qt::Key_Select, Qt::NoModifier);
    QCoreApplication::sendEvent(&surface, &select);
    ASSERT_EQ(input->events, std::vector<std::string>{"down"});

    backend.handleDisappear();
    EXPECT_EQ(input->events, (std::vector<std::string>{"down", "up"}));
    EXPECT_TRUE(surface.renderer()->isTerminated());
    // Letting go of the handler has to come after the release is sent through it, or the game
    // would keep the button down.
    EXPECT_FALSE(surface.inputHandler());
    backend.handleDisappear(); // the screen's close after a leave: nothing more
    backend.attachVideoSurface(&surface, true);
    EXPECT_FALSE(surface.overlayVisible()) << "a torn-down surface was used again";
}

TEST(StreamScreenSessionBackend, theRunningGamesMemoryPhaseFollowsTheStreamInAndOutOfPlay)
{
    StreamSessionFixture f;
    rtc::FakePeerConnectionFactory factory;
    GFNStreamControllerEnvironment environment;
    environment.peerConnectionFactory = [&factory]() -> rtc::PeerConnectionFactory & { return factory; };
    GFNStreamController controller(std::move(environment));
    QStringList reports;
    StreamScreenSessionBackend::Hooks hooks;
    // The hooks go to the backend while the states are set on the controller, so the reports show
    // that the backend follows the controller by itself.
    hooks.streamDidStartStreaming = [&] { reports << QStringLiteral("start"); };
    hooks.streamDidStopStreaming = [&] { reports << QStringLiteral("stop"); };
    StreamScreenSessionBackend backend(std::make_unique<StreamViewSession>(f.parts), &controller, std::move(hooks));

    // Reconnecting leaves play as much as failing does; a state within play reports nothing.
    for (const StreamState &state : {StreamState::connecting(), StreamState::streaming(), StreamState::streaming(),
                                     StreamState::reconnecting(1), StreamState::connecting(), StreamState::streaming(),
                                     StreamState::failed(QStringLiteral("gone")), StreamState::idle()})
        controller.setState(state);
    // Traced: streaming gives "start", its repeat nothing, reconnecting "stop", connecting
    // nothing, streaming "start", failed "stop", idle nothing.
    EXPECT_EQ(reports, (QStringList{"start", "stop", "start", "stop"}));
}

} // namespace
} // namespace veltrana::testing
