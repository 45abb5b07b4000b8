/*
 * Drives the queue that feeds texts and single keys to the input sender one item after another.
 * The tests enqueue items, move simulated time forward and read the virtual keys back from the
 * packets that the recording sink kept. They cover the normal order, a replay that fails and a
 * queue cleared while a replay is running.
 */
#include "HexBytes.h"
#include "InputSenderHarness.h"

#include "VeltranaPhone/gfn/input/KeyboardTextQueue.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::InputSenderHarness;
using test::be16;
using test::le16;


class KeyboardTextQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.configure({.keyboardLayout = QStringLiteral("en-us")});
        h.sender->start();
    }
    // Virtual keys of the keyboard packets, downs positive and ups negative.
    std::vector<int> keys() const
    {
        // A first byte of 3 marks a key down; the virtual key is the big-endian number at offset
        // 4.
        std::vector<int> k;
        for (const auto &s : h.sink->sent(InputPacketCategory::keyboard))
            k.push_back(s.bytes[0] == 3 ? be16(s.bytes, 4) : -be16(s.bytes, 4));
        return k;
    }
    // Goes forward in steps of one simulated millisecond and handles the queued work after each,
    // so that an item's end can start the next one within the same run.
    void run(std::uint64_t totalMs)
    {
        for (std::uint64_t t = 0; t < totalMs; ++t) {
            h.advance(1'000'000);
            h.drain();
            testing::drainEvents(1);
        }
    }

    InputSenderHarness h;
};

TEST_F(KeyboardTextQueueTest, TakesItemsOneAtATimeAndSkipsWhatCannotBeTyped)
{
    KeyboardTextQueue queue(KeyboardTextQueue::targetFor(*h.sender));
    queue.enqueueText(QStringLiteral("ab"));
    // The key code uses another numbering than the packets: 0x2A here arrives as virtual key 0x08.
    queue.enqueueKey(0x2A);                 // Backspace, after the text's replay has ended
    queue.enqueueText(QStringLiteral("é")); // not on the layout: skipped
    queue.enqueueText(QStringLiteral("c"));
    EXPECT_TRUE(queue.isWaitingForReplay());
    // The text being replayed is not counted. The "é" still is, because it is only turned down
    // when its turn comes.
    EXPECT_EQ(queue.pendingCount(), 3u);
    // No time has passed yet, so only the first key down is out.
    h.drain();
    EXPECT_EQ(keys(), (std::vector<int>{0x41}));

    run(200);
    // No Return after a typed text; the single key goes down and up with no modifiers.
    EXPECT_EQ(keys(), (std::vector<int>{0x41, -0x41, 0x42, -0x42, 0x08, -0x08, 0x43, -0x43}));
    EXPECT_FALSE(queue.isWaitingForReplay());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(KeyboardTextQueueTest, AFailedReplayStillLetsTheQueueGoOn)
{
    h.sink->completeAtOnceWith(InputSendDisposition::channelUnavailable);
    KeyboardTextQueue queue(KeyboardTextQueue::targetFor(*h.sender));
    queue.enqueueText(QStringLiteral("a"));
    queue.enqueueKey(0x28);
    run(100);
    // The sink records a packet before it reports the failure, so the three tries of the first key
    // down all show. The text is then given up without a key up, and the Return follows, sent once
    // in each direction.
    EXPECT_EQ(keys(), (std::vector<int>{0x41, 0x41, 0x41, 0x0D, -0x0D}));
}

TEST_F(KeyboardTextQueueTest, ClearedQueueIgnoresTheRunningReplaysEnd)
{
    KeyboardTextQueue queue(KeyboardTextQueue::targetFor(*h.sender));
    queue.enqueueText(QStringLiteral("a"));
    queue.enqueueText(QStringLiteral("b"));
    queue.clear();
    run(100);
    // The "a" still gets its key up, so no key stays held, while the waiting "b" is dropped.
    EXPECT_EQ(keys(), (std::vector<int>{0x41, -0x41}));
    EXPECT_FALSE(queue.isWaitingForReplay());
}

} // namespace
} // namespace veltrana
