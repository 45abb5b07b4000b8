/*
 * Types text through an input sender as timed key strokes and checks the keyboard packets against
 * the outcome handed to the callback. submit() answers at once whether the text is taken; an
 * accepted one then plays on the input queue, one event every 18 ms of virtual uptime, and its
 * outcome arrives on the main thread. A test therefore has to move time with elapse() or catch up
 * with settle() before it looks at keys() or outcomes.
 */
#include "HexBytes.h"
#include "InputSenderHarness.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using test::be16;
using test::le16;
using Sent = test::RecordingDataChannelSink::Sent;
using Result = ControllerTextEntrySubmissionResult;
using Outcome = KeyboardReplayOutcome;
// Harness uptime counts nanoseconds, so durations here are written as multiples of this.
constexpr std::uint64_t ms = 1'000'000;


// (down, virtual key, modifiers) of each keyboard packet.
using K = std::tuple<bool, int, int>;

class TextReplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.configure({.keyboardLayout = QStringLiteral("en-us")});
        h.sender->start();
        // Drops whatever starting sent, so the tests see only the packets they cause.
        h.sink->clear();
    }
    Result submit(const QString &text, bool appendEnter = false)
    {
        return h.sender->submitText(text, appendEnter, [this](Outcome o) { outcomes.push_back(o); });
    }
    // Byte 0 is 3 for a press; the virtual key and modifiers are big-endian words at offsets 4 and
    // 6. The scan code is left out of the comparison.
    std::vector<K> keys() const
    {
        std::vector<K> k;
        for (const Sent &s : h.sink->sent(InputPacketCategory::keyboard))
            k.emplace_back(s.bytes[0] == 3, be16(s.bytes, 4), be16(s.bytes, 6));
        return k;
    }
    // Lets the queue and the main thread catch up with the virtual clock.
    void settle()
    {
        // The queue goes first because its work posts the outcomes that drainEvents() then
        // delivers on this thread.
        h.drain();
        testing::drainEvents();
    }
    // Time moves in small steps because each event is scheduled from the uptime at which the one
    // before was handled. A single 72 ms jump would send one event where four are due. The drain
    // after each step lets the sink's answer reach the replay before time moves on.
    void elapse(std::uint64_t total, std::uint64_t step = ms)
    {
        for (std::uint64_t t = 0; t < total; t += step) {
            h.advance(step);
            h.drain();
        }
        testing::drainEvents();
    }

    InputSenderHarness h;
    std::vector<Outcome> outcomes;
};

TEST_F(TextReplay, ReplaysPacedKeyStrokesAndCompletesOnTheMainThread)
{
    ASSERT_EQ(submit(QStringLiteral("A"), true), Result::accepted);
    settle();
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}})); // the first event goes out at once
    elapse(17 * ms);
    EXPECT_EQ(keys().size(), 1u);
    elapse(1 * ms);
    EXPECT_EQ(keys().size(), 2u);
    // The six events go out at 0, 18, 36, 54, 72 and 90 ms. The clock stands at 18 ms here, and
    // four more gaps bring it to 90.
    elapse(18 * ms * 4); // the last event went out at 90 ms
    EXPECT_TRUE(outcomes.empty()); // 18 ms after the last accepted event
    elapse(18 * ms);
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}, {true, 0x41, 1}, {false, 0x41, 1}, {false, 0xA0, 0},
                                      {true, 0x0D, 0}, {false, 0x0D, 0}}));
    EXPECT_EQ(outcomes, std::vector{Outcome::completed});
}

TEST_F(TextReplay, RefusedTextsAreAnsweredAtOnceAndNeverComplete)
{
    EXPECT_EQ(submit(QStringLiteral("é")), Result::unsupportedCharacters);
    EXPECT_EQ(submit(QString(1025, u'a')), Result::tooLong);
    // Even an empty text is refused under an unsupported layout, so the layout is checked whatever
    // the text holds.
    h.configure({.keyboardLayout = QStringLiteral("es-es")});
    EXPECT_EQ(submit(QString()), Result::unsupportedKeyboardLayout);
    // The layout name is accepted with an underscore and capitals. In this layout ä is one key
    // without modifiers, hence just two packets below.
    h.configure({.keyboardLayout = QStringLiteral("de_DE")});
    EXPECT_EQ(submit(QStringLiteral("ä")), Result::accepted);
    elapse(100 * ms);
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xDE, 0}, {false, 0xDE, 0}}));
    // A single outcome for four submissions: the three refused ones never called their callback.
    EXPECT_EQ(outcomes, std::vector{Outcome::completed});
}

TEST_F(TextReplay, EmptyTextStillReleasesHeldInputAndNeutralisesPads)
{
    h.sender->handleKeyEvent(true, 0x04, 0);
    h.sender->handleMouseButton(true, 1);
    h.sender->setVirtualGamepadState(VirtualGamepadState{.buttons = 0x1000});
    settle();
    // Forgets the presses themselves, so what follows can only be the releases made by the
    // submission.
    h.sink->clear();
    ASSERT_EQ(submit(QString()), Result::accepted);
    // No time is moved: with no strokes to pace, the releases and the completion come straight
    // away.
    settle();
    EXPECT_EQ(keys(), (std::vector<K>{{false, 0x41, 0}}));
    EXPECT_EQ(h.sink->sent(InputPacketCategory::mouseButton).size(), 1u);
    EXPECT_FALSE(h.sink->sent(InputPacketCategory::gamepadSnapshot).empty());
    EXPECT_EQ(outcomes, std::vector{Outcome::completed});
}

TEST_F(TextReplay, ARefusingSinkGetsThreeTriesPerEventThenFails)
{
    h.sink->completeAtOnceWith(InputSendDisposition::rejected);
    ASSERT_EQ(submit(QStringLiteral("a")), Result::accepted);
    settle();
    EXPECT_EQ(keys().size(), 1u);
    elapse(18 * ms);
    EXPECT_EQ(keys().size(), 2u);
    elapse(18 * ms);
    // The same press was tried at 0, 18 and 36 ms, and the third refusal fails the replay at once.
    // No release follows, since the press was never accepted.
    EXPECT_EQ(keys(), (std::vector<K>(3, K{true, 0x41, 0})));
    EXPECT_EQ(outcomes, std::vector{Outcome::failed});
    elapse(100 * ms);
    EXPECT_EQ(keys().size(), 3u);
}

TEST_F(TextReplay, PausingMidStrokeReleasesShiftAndCancels)
{
    ASSERT_EQ(submit(QStringLiteral("A")), Result::accepted);
    settle(); // Shift down accepted
    h.sender->setPaused(true);
    elapse(100 * ms);
    // Only Shift had been accepted when the pause came, so only Shift is released and the A key is
    // never pressed.
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}, {false, 0xA0, 0}}));
    EXPECT_EQ(outcomes, std::vector{Outcome::cancelled});
}

TEST_F(TextReplay, APressAcceptedAfterTheCancelIsReleasedToo)
{
    h.sink->completeAtOnceWith(std::nullopt); // the sink answers when told
    ASSERT_EQ(submit(QStringLiteral("A")), Result::accepted);
    settle();
    h.sender->setPaused(true);
    settle();
    // Until this answer the replay can't know that Shift is down on the other side. Once it is
    // accepted, the cancelled replay still owes a release.
    h.sink->releaseHeld(InputSendDisposition::accepted); // Shift down's late answer
    settle();
    // Answers the Shift release that the first answer brought about.
    h.sink->releaseHeld(InputSendDisposition::accepted);
    settle();
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}, {false, 0xA0, 0}}));
    EXPECT_EQ(outcomes, std::vector{Outcome::cancelled});
}

TEST_F(TextReplay, ANewerTextCancelsTheRunningOneAfterReleasingItsKeys)
{
    std::vector<Outcome> second;
    ASSERT_EQ(submit(QStringLiteral("A")), Result::accepted);
    settle();
    ASSERT_EQ(h.sender->submitText(QStringLiteral("b"), false, [&](Outcome o) { second.push_back(o); }),
              Result::accepted);
    elapse(100 * ms);
    // The old text's Shift goes up before the new text's first press; otherwise the b would be
    // typed with Shift held.
    EXPECT_EQ(keys(), (std::vector<K>{{true, 0xA0, 1}, {false, 0xA0, 0}, {true, 0x42, 0}, {false, 0x42, 0}}));
    EXPECT_EQ(outcomes, std::vector{Outcome::cancelled});
    EXPECT_EQ(second, std::vector{Outcome::completed});
}

TEST_F(TextReplay, AReplayOutlivedByItsSenderReportsCancelled)
{
    ASSERT_EQ(submit(QStringLiteral("abc")), Result::accepted);
    settle();
    h.sender.reset();
    // settle() would go through the sender, which is gone, so only the main thread's events are
    // run.
    testing::drainEvents();
    EXPECT_EQ(outcomes, std::vector{Outcome::cancelled});
}

} // namespace
} // namespace veltrana
