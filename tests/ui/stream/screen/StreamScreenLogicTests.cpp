/*
 * Checks the rules behind the stream screen without opening a window: error and time texts,
 * feature badges, the loading bar and the typing queue. The bar is computed from the last value,
 * the phase, an optional estimate, the time and a lifecycle that remembers earlier calls, so its
 * tests feed results back in and move a clock by hand. The typing queue sends keys and texts
 * through a sink, and waits for a text's done callback before sending what comes after it.
 */
#include "VeltranaPhone/ui/stream/screen/StreamLoadingProgress.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenText.h"
#include "VeltranaPhone/ui/stream/screen/StreamTyping.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <variant>

namespace veltrana {
namespace {

// A fixed moment, so that elapsed times in the progress tests are exact and do not depend on when
// they run.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

TEST(StreamFailureText, shortensServiceErrorsAndKeepsReadyTexts)
{
    struct Case
    {
        QString message;
        QString shown;
    };
    // The description is cut out of the JSON and trimmed, so "  SERVER_BUSY " shows as
    // "SERVER_BUSY". A message that fits no case, or an empty one, comes back as it was.
    const QList<Case> cases = {
        {QStringLiteral("error 3237093650 from server"), QStringLiteral("Loop Racer is not in your cloud library.")},
        {QStringLiteral("no Entitlement for app"), QStringLiteral("Loop Racer is not in your cloud library.")},
        {QStringLiteral("Session_Limit_Exceeded"),
         QStringLiteral("A previous session is still active. Please wait a moment and try again.")},
        {QStringLiteral("Previous session is still stopping. Please try again."),
         QStringLiteral("A previous session is still active. Please wait a moment and try again.")},
        {QStringLiteral("HTTP 500 {\"status\":{\"statusDescription\":\"  SERVER_BUSY \"}}"), QStringLiteral("SERVER_BUSY")},
        // An empty description, or one without its closing quote, shows the whole message.
        {QStringLiteral("{\"statusDescription\":\"  \"}"), QStringLiteral("{\"statusDescription\":\"  \"}")},
        {QStringLiteral("{\"statusDescription\":\"open"), QStringLiteral("{\"statusDescription\":\"open")},
        {QStringLiteral("The session is used on another device."), QStringLiteral("The session is used on another device.")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(streamFailureText(c.message, QStringLiteral("Loop Racer")), c.shown) << c.message.toStdString();
}

TEST(SessionTimeTexts, warningBannerAndRemainingTime)
{
    EXPECT_EQ(timeWarningContent({3, 42}).text, QStringLiteral("Session ending soon (42s left)"));
    EXPECT_EQ(timeWarningContent({3, 42}).colour, QStringLiteral("red"));
    EXPECT_EQ(timeWarningContent({2, std::nullopt}).text, QStringLiteral("~5 minutes remaining"));
    EXPECT_EQ(timeWarningContent({2, std::nullopt}).colour, QStringLiteral("orange"));
    EXPECT_EQ(timeWarningContent({1, std::nullopt}).text, QStringLiteral("Session limit approaching"));
    EXPECT_EQ(timeWarningContent({1, std::nullopt}).colour, QStringLiteral("yellow"));

    // Minutes split into hours and a rest: 125 is 2 × 60 + 5. The hour part appears from 60 on,
    // even with 0 minutes left over, and is dropped at 59.
    EXPECT_EQ(remainingTimeText(125), QStringLiteral("2h 5m remaining"));
    EXPECT_EQ(remainingTimeText(60), QStringLiteral("1h 0m remaining"));
    EXPECT_EQ(remainingTimeText(59), QStringLiteral("59m remaining"));
    EXPECT_EQ(remainingTimeText(7), QStringLiteral("7m remaining"));
}

TEST(LoadingBadges, onlyPaidTiersAndOnlyWhatTheMachineCanShow)
{
    GameInfo game;
    // Listed in another order than the badges are expected in, and with reflex, which gets none.
    // This shows that the result follows its own order and not the game's.
    game.supportedFeatures = QList<GameFeature>{GameFeature::reflex, GameFeature::hdr, GameFeature::rtx};
    LocalVideoCapabilities hdrMachine;
    hdrMachine.supportsHardware10BitDecode = true;
    hdrMachine.displaySupportsHDR = true;
    const QList<GameFeature> both{GameFeature::rtx, GameFeature::hdr};
    EXPECT_EQ(StreamScreenSessionBackend::badgesFor(game, QStringLiteral("ultimate"), hdrMachine), both);
    // The default capabilities have no HDR, so that badge goes while RTX stays. The tier is in
    // capitals here and in small letters above, and both count as paid.
    EXPECT_EQ(StreamScreenSessionBackend::badgesFor(game, QStringLiteral("ULTIMATE"), {}),
              QList<GameFeature>{GameFeature::rtx});
    EXPECT_TRUE(StreamScreenSessionBackend::badgesFor(game, QStringLiteral("FREE"), hdrMachine).isEmpty());
    EXPECT_TRUE(StreamScreenSessionBackend::badgesFor(game, std::nullopt, hdrMachine).isEmpty());
}

// Runs ticks of 0.1 s on a test clock and returns the last value, checking that the bar never
// goes back.
struct Bar
{
    // Progress, clock and lifecycle all last from one run() to the next, so a test can chain
    // phases as a real launch would.
    double progress = 0;
    QDateTime now = start;
    StreamLoadingProgressLifecycle lifecycle;

    double run(const LoadingPhase &phase, int ticks, std::optional<double> eta = std::nullopt)
    {
        for (int i = 0; i < ticks; ++i) {
            const double next = nextLoadingProgress(progress, phase, eta, now, lifecycle);
            EXPECT_GE(next, progress) << "the bar moved back";
            progress = next;
            // Moved on after the call, so the first tick of a run sees no time passed since the
            // tick before it was due.
            now = now.addMSecs(100);
        }
        return progress;
    }
};

TEST(LoadingProgress, queueFillsTowardsItsTargetAndNeverBack)
{
    Bar bar;
    bar.run(LoadingPhase::inQueue(10), 1);
    EXPECT_EQ(bar.lifecycle.queueAnchor, 10);
    // Position 5 of 10: halfway through the queue's share.
    EXPECT_NEAR(bar.run(LoadingPhase::inQueue(5), 200), 0.315, 1e-9);
    // A longer queue raises the anchor, and its lower target leaves the bar where it was.
    EXPECT_NEAR(bar.run(LoadingPhase::inQueue(20), 50), 0.315, 1e-9);
    // At 20 of 20 the queue has not advanced at all, so the target falls below 0.315. The bar
    // waits there instead of dropping.
    EXPECT_EQ(bar.lifecycle.queueAnchor, 20);

    Bar first;
    EXPECT_NEAR(first.run(LoadingPhase::inQueue(0), 300), 0.55, 1e-9) << "position 0 is the end of the queue";
}

TEST(LoadingProgress, glidesTwelvePercentOfTheGapPerTick)
{
    Bar bar;
    // One tick from zero towards 0.06 covers 12% of the gap plus a fixed 0.0006: 0.0072 + 0.0006 =
    // 0.0078. The fixed part is what lets the bar arrive, since a share of the gap alone would
    // only come ever closer.
    EXPECT_NEAR(bar.run(LoadingPhase::finding(), 1), 0.06 * 0.12 + 0.0006, 1e-12);
    EXPECT_NEAR(bar.run(LoadingPhase::finding(), 500), 0.06, 1e-12) << "it stops at its target";
}

TEST(LoadingProgress, seatSetUpFollowsTheEstimateOrThirtySeconds)
{
    StreamLoadingProgressLifecycle lifecycle;
    // Without an estimate, 15 s of 30 are half of the set-up's share.
    EXPECT_NEAR(nextLoadingProgress(0.9, LoadingPhase::preparing(), std::nullopt, start, lifecycle), 0.9, 1e-12);
    const double target = 0.55 + 0.41 * 0.5;
    // Starting 0.0001 short, less than the fixed 0.0006 of a tick, one call lands on the target of
    // 0.55 + 0.205 = 0.755, so the result shows the target itself.
    EXPECT_NEAR(nextLoadingProgress(target - 0.0001, LoadingPhase::preparing(), std::nullopt, start.addSecs(15), lifecycle),
                target, 1e-9);

    // An estimate of 2 s taken when the phase began: after 1 s the total is short, ratio 0.25.
    StreamLoadingProgressLifecycle withEta;
    (void)nextLoadingProgress(0, LoadingPhase::preparing(), 2.0, start, withEta);
    // 0.55 + 0.41 × 0.25.
    const double shortTarget = 0.6525;
    EXPECT_NEAR(nextLoadingProgress(shortTarget - 0.0001, LoadingPhase::preparing(), 2.0, start.addSecs(1), withEta),
                shortTarget, 1e-9);
    EXPECT_EQ(withEta.prepareEtaAt, start) << "the same estimate again moved its time";
}

TEST(LoadingProgress, neverMovesBackWhateverThePhases)
{
    Bar bar;
    bar.run(LoadingPhase::inQueue(3), 30);
    bar.run(LoadingPhase::preparing(), 100, 5.0);
    const double beforeConnecting = bar.progress;
    // Compared exactly, not nearly: connecting and timing out must leave the value untouched.
    EXPECT_EQ(bar.run(LoadingPhase::connecting(), 50), beforeConnecting) << "connecting moves the bar";
    EXPECT_EQ(bar.run(LoadingPhase::timedOut(), 50), beforeConnecting);
    bar.run(LoadingPhase::finding(), 50);
    bar.run(LoadingPhase::inQueue(std::nullopt), 50);
    EXPECT_GE(bar.progress, beforeConnecting);
}

TEST(LoadingProgress, theObjectTicksOnItsClockAndRestartsAtZeroWhenShownAgain)
{
    QDateTime now = start;
    StreamLoadingProgress bar([&] { return now; });
    bar.setInput(LoadingPhase::inQueue(4), std::nullopt);
    bar.setRunning(true);
    // Already above zero before any tick() from the test, so starting the bar takes a first step
    // by itself. The clock stands still throughout, which shows that the glide goes by ticks.
    const double first = bar.progress();
    EXPECT_GT(first, 0);
    bar.tick();
    EXPECT_GT(bar.progress(), first);
    bar.setRunning(false);
    bar.setRunning(true);
    EXPECT_LT(bar.progress(), first + 1e-12) << "a bar shown again starts from zero";
}

// The typing queue over a sink that records what the stream would get.
struct TypedStream
{
    QStringList sent;
    // The done callback of the text being replayed, held until the test calls finishReplay().
    std::function<void()> replayEnd;
    StreamTyping typing{StreamTyping::Sink{[this](int usage) { sent << QStringLiteral("key %1").arg(usage); },
                                           [this](QString text, std::function<void()> done) {
                                               sent << text;
                                               replayEnd = std::move(done);
                                           }}};
    void finishReplay()
    {
        // Moved out and cleared before the call, because done() may start the next text at once
        // and store a new callback. Clearing afterwards would wipe that one.
        auto done = std::move(replayEnd);
        replayEnd = nullptr;
        done();
    }
};

TEST(StreamTyping, keepsTheTypedOrderAndRunsOneReplayAtATime)
{
    TypedStream stream;
    stream.typing.enqueueText(QStringLiteral("ab\ncd"));
    EXPECT_EQ(stream.sent, QStringList{QStringLiteral("ab")});
    // Typed during the replay: joins the last text, and Backspace waits its turn.
    stream.typing.enqueueText(QStringLiteral("e"));
    stream.typing.enqueueBackspace();
    // The text being replayed is no longer in the queue. Waiting are the Return, "cd" joined with
    // "e", and the Backspace.
    ASSERT_EQ(stream.typing.queue().size(), 3);
    EXPECT_EQ(std::get<QString>(stream.typing.queue().at(1)), QStringLiteral("cde"));
    stream.finishReplay();
    // One finished replay releases the Return, which needs no wait, and then starts the next text.
    // The Backspace stays behind it.
    EXPECT_EQ(stream.sent, (QStringList{QStringLiteral("ab"), QStringLiteral("key 40"), QStringLiteral("cde")}));
    stream.finishReplay();
    EXPECT_EQ(stream.sent.last(), QStringLiteral("key 42"));
    EXPECT_FALSE(stream.typing.isTyping());
}

TEST(StreamTyping, aCarriageReturnAndLineFeedAreOneReturn)
{
    TypedStream stream;
    stream.typing.enqueueText(QStringLiteral("\r\n\u2028"));
    // The pair "\r\n" gives one Return and the line separator U+2028 another, so two keys and not
    // three.
    EXPECT_EQ(stream.sent, (QStringList{QStringLiteral("key 40"), QStringLiteral("key 40")}));
}

TEST(StreamTyping, aTextThatCannotBeSentIsSkippedAndTheReturnAfterItStillGoes)
{
    QStringList sent;
    // This sink records no texts and calls done before returning, so the whole queue must run
    // through inside enqueueText(). The Return's key is all that can show up in the list.
    StreamTyping typing(StreamTyping::Sink{[&](int usage) { sent << QString::number(usage); },
                                           [&](QString, std::function<void()> done) { done(); }});
    typing.enqueueText(QStringLiteral("\u00e9\nx"));
    EXPECT_EQ(sent, QStringList{QStringLiteral("40")});
    EXPECT_FALSE(typing.isTyping());
}

} // namespace
} // namespace veltrana
