/*
 * Checks when a stream controller opens a controller text entry, how a submission ends and when
 * input is held back. Each test brings the harness to the stage it needs, opens an entry and
 * submits text with a completion that stores its result. It then reads the controller's lifecycle
 * record or the input sender's pause flag. Results due at once are compared right after the call,
 * while later ones need the event loop to run first.
 */
#include "tests/support/QtPrinters.h"
#include "StreamControllerHarness.h"


using namespace veltrana;
using namespace veltrana::testing;

using R = ControllerTextEntrySubmissionResult;

namespace {

struct TextEntryHarness : StreamControllerHarness
{
    // A fatal assertion inside establish() only leaves establish() itself, so the failure is
    // checked here before handshake() runs on a half-built session.
    void streamWithSender()
    {
        establish();
        if (::testing::Test::HasFatalFailure())
            return;
        handshake();
        ASSERT_NE(controller->inputSender(), nullptr);
    }
    // Results are appended, not overwritten, so a completion that ran twice would show as a second
    // element.
    ControllerTextEntryCompletion record()
    {
        return [this](R result) { results.push_back(result); };
    }
    std::vector<R> results;
};

} // namespace

TEST(GFNStreamControllerTextEntry, opensOnlyWhileStreaming)
{
    TextEntryHarness h;
    h.connect();
    auto &c = *h.controller;
    c.beginControllerTextEntry();
    EXPECT_EQ(c.textEntryRequestCount(), 0);
    EXPECT_FALSE(c.controllerTextEntryReplayLifecycle().controllerTextEntryActive);

    h.offer();
    // The connected ICE state is what turns the earlier, ignored begin into one that counts. The
    // events must be drained before the controller is asked again.
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    c.beginControllerTextEntry();
    c.beginControllerTextEntry(); // already open: nothing more
    EXPECT_EQ(c.textEntryRequestCount(), 1);
    EXPECT_TRUE(c.controllerTextEntryReplayLifecycle().controllerTextEntryActive);
}

TEST(GFNStreamControllerTextEntry, anAcceptedSubmissionCompletesWhenTheReplayEnds)
{
    TextEntryHarness h;
    h.streamWithSender();
    auto &c = *h.controller;
    c.beginControllerTextEntry();
    c.submitControllerTextEntry("hello", h.record());
    EXPECT_TRUE(h.results.empty());
    EXPECT_TRUE(c.controllerTextEntryReplayLifecycle().replayInputPaused);
    EXPECT_FALSE(c.controllerTextEntryReplayLifecycle().controllerTextEntryActive);
    // The replay carries generation 1. When it ends, pendingReplay is cleared but nextGeneration
    // stays at 1.
    EXPECT_EQ(c.controllerTextEntryReplayLifecycle().pendingReplay, 1);

    // A second submission while the first replays is not taken, and is told so at once.
    std::vector<R> second;
    c.submitControllerTextEntry("again", [&](R r) { second.push_back(r); });
    EXPECT_EQ(second, (std::vector<R>{R::sendFailed}));
    EXPECT_EQ(c.controllerTextEntryReplayLifecycle().pendingReplay, 1) << "the first replay was disturbed";

    ASSERT_TRUE(waitUntil([&] { return !h.results.empty(); }));
    EXPECT_EQ(h.results, (std::vector<R>{R::accepted}));
    // The refused submission was answered during its own call and must not be answered again when
    // the first replay ends.
    EXPECT_EQ(second.size(), 1u);
    const auto &lifecycle = c.controllerTextEntryReplayLifecycle();
    EXPECT_FALSE(lifecycle.replayInputPaused);
    EXPECT_EQ(lifecycle.pendingReplay, std::nullopt);
    EXPECT_EQ(lifecycle.nextGeneration, 1);
    EXPECT_FALSE(c.hasPendingControllerTextEntryReplay());
}

TEST(GFNStreamControllerTextEntry, aRefusedTextKeepsTheEntryOpen)
{
    TextEntryHarness h;
    h.streamWithSender();
    auto &c = *h.controller;
    c.beginControllerTextEntry();
    c.submitControllerTextEntry(QString::fromUtf8("\xF0\x9F\x98\x80"), h.record());
    // The refusal comes during the call and no replay starts, so the entry is still open for
    // another attempt.
    EXPECT_EQ(h.results, (std::vector<R>{R::unsupportedCharacters}));
    EXPECT_TRUE(c.controllerTextEntryReplayLifecycle().controllerTextEntryActive);
    EXPECT_FALSE(c.controllerTextEntryReplayLifecycle().replayInputPaused);
    EXPECT_EQ(c.controllerTextEntryReplayLifecycle().pendingReplay, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return c.inputSender()->status().isPaused; })) << "input stays paused while open";
}

TEST(GFNStreamControllerTextEntry, cancellingAReplayCompletesItAsSendFailedOnce)
{
    TextEntryHarness h;
    h.streamWithSender();
    auto &c = *h.controller;
    c.beginControllerTextEntry();
    c.submitControllerTextEntry("hello world", h.record());
    c.cancelControllerTextEntry();
    EXPECT_EQ(h.results, (std::vector<R>{R::sendFailed}));
    // The cancelled replay may still have work queued. Running the loop gives it the chance to
    // report a second result, which must not happen.
    drainEvents(20);
    EXPECT_EQ(h.results, (std::vector<R>{R::sendFailed})) << "the later replay end changed something";
    EXPECT_EQ(c.controllerTextEntryReplayLifecycle(), (ControllerTextEntryReplayLifecycle{false, false, std::nullopt, 1}));
}

// Without handshake() there is no input sender. This failure closes the entry, unlike a refusal
// for unsupported characters.
TEST(GFNStreamControllerTextEntry, withoutAnInputSenderTheSubmissionFails)
{
    TextEntryHarness h;
    h.establish();
    h.controller->beginControllerTextEntry();
    h.controller->submitControllerTextEntry("text", h.record());
    EXPECT_EQ(h.results, (std::vector<R>{R::sendFailed}));
    EXPECT_FALSE(h.controller->controllerTextEntryReplayLifecycle().controllerTextEntryActive);
}

TEST(GFNStreamControllerTextEntry, anyOverlayOrEntryPausesInput)
{
    TextEntryHarness h;
    h.streamWithSender();
    auto &c = *h.controller;
    const auto paused = [&] { return c.inputSender()->status().isPaused; };
    c.setOverlayInputPaused(true);
    c.updateInputPause();
    ASSERT_TRUE(waitUntil(paused));
    c.beginControllerTextEntry();
    c.setOverlayInputPaused(false);
    c.updateInputPause();
    // Waiting for the paused state would succeed at once on the old value, so the events are
    // drained first to let a wrong resume show itself.
    drainEvents();
    EXPECT_TRUE(paused()) << "the open entry still holds input";
    c.cancelControllerTextEntry();
    ASSERT_TRUE(waitUntil([&] { return !paused(); }));
}
