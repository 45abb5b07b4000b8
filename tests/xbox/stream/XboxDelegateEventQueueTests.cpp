/*
 * Tests a bounded queue that carries events from other threads to a drain on the main thread. A
 * policy decides what happens when room is short: optional events are dropped, state events
 * replace a pending one with the same key, and required events push out droppable ones or, failing
 * that, turn the whole backlog into a single overflow operation. Many tests pass false to create
 * and drain by hand, so they can fill the queue first and then read the order from a Journal. The
 * last one lets four producer threads race an automatic drain and checks that the counts add up.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudDelegateEventQueue.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace veltrana::xbox;
using namespace std::chrono_literals;
using Policy = XboxCloudDelegateEventPolicy;
using Key = XboxCloudDelegateEventPolicy::CoalescingKey;
using Outcome = XboxCloudDelegateEventQueue::EnqueueOutcome;

namespace {

// Records which operations ran, by name, in order.
struct Journal
{
    std::vector<QString> ran;

    XboxCloudDelegateEventQueue::Operation op(QString name)
    {
        // Holds a pointer to the journal, so the operation may run only while the journal is
        // alive; the name is copied.
        return [this, name] { ran.push_back(name); };
    }
};

// An event enqueued here carries two operations: its own, and one named overflow that runs in
// place of the backlog if this event finds no room. The journal then tells which of the two ran.
Outcome enqueue(XboxCloudDelegateEventQueue &queue, Journal &journal, Policy policy, const QString &name)
{
    return queue.enqueue(policy, journal.op(QStringLiteral("overflow")), journal.op(name));
}

// Required events can be neither evicted nor replaced, so they fill the queue with nothing it
// could give up. The function returns void because the ASSERT macros need that.
void fillRequired(XboxCloudDelegateEventQueue &queue, Journal &journal, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(enqueue(queue, journal, Policy::required(), QStringLiteral("r%1").arg(i)), Outcome::enqueued);
}

} // namespace

TEST(XboxDelegateEventQueue, FullBacklogOfRequiredEventsOverflowsIntoTheOverflowOperationAlone)
{
    // Both a required event and a state event with no pending entry of its key need room.
    for (const Policy incoming : {Policy::required(), Policy::coalescing(Key::peerConnectionState)}) {
        SCOPED_TRACE(int(incoming.kind));
        auto queue = XboxCloudDelegateEventQueue::create(512, false);
        Journal journal;
        fillRequired(*queue, journal, 512);

        EXPECT_EQ(enqueue(*queue, journal, incoming, QStringLiteral("incoming")), Outcome::overflowed);
        // The 512 pending events and the incoming one are all lost: 512 + 1 = 513. The overflow
        // operation that takes their place is not counted.
        EXPECT_EQ(queue->droppedEventCount(), 513);
        EXPECT_TRUE(queue->isOverflowed());
        EXPECT_EQ(queue->pendingEventCount(), 1);
        // Until the drain has run, everything is turned away, whatever its policy.
        EXPECT_EQ(enqueue(*queue, journal, Policy::required(), QStringLiteral("late")), Outcome::dropped);
        EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("late")),
                  Outcome::dropped);
        EXPECT_EQ(queue->droppedEventCount(), 515);

        queue->drainPendingEvents();
        EXPECT_EQ(journal.ran, std::vector<QString>{QStringLiteral("overflow")});
        EXPECT_FALSE(queue->isOverflowed());

        EXPECT_EQ(enqueue(*queue, journal, Policy::required(), QStringLiteral("after")), Outcome::enqueued);
        queue->drainPendingEvents();
        EXPECT_EQ(journal.ran.back(), QStringLiteral("after"));
    }
}

TEST(XboxDelegateEventQueue, FullQueueDropsOptionalAndEvictsTheOldestDroppableForOthers)
{
    // With room for four, the queue is full after r0, o1, ice2 and o3, in that order.
    auto queue = XboxCloudDelegateEventQueue::create(4, false);
    Journal journal;
    enqueue(*queue, journal, Policy::required(), QStringLiteral("r0"));
    enqueue(*queue, journal, Policy::optional(), QStringLiteral("o1"));
    enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("ice2"));
    enqueue(*queue, journal, Policy::optional(), QStringLiteral("o3"));

    // An optional newcomer is itself dropped; it does not push out o1, though that is older and
    // also optional.
    EXPECT_EQ(enqueue(*queue, journal, Policy::optional(), QStringLiteral("o4")), Outcome::dropped);
    EXPECT_EQ(queue->droppedEventCount(), 1);
    // The scan passes the required head and takes the first optional-or-state entry.
    EXPECT_EQ(enqueue(*queue, journal, Policy::required(), QStringLiteral("r5")), Outcome::enqueued);
    EXPECT_EQ(queue->droppedEventCount(), 2);
    // Next comes the state event; its key is forgotten, so a later one of that key is appended.
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::peerConnectionState), QStringLiteral("peer6")),
              Outcome::enqueued);
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("ice7")),
              Outcome::enqueued);
    // peer6 pushed out ice2 and ice7 pushed out o3, so the count goes from 2 to 4 while four
    // events stay pending.
    EXPECT_EQ(queue->droppedEventCount(), 4);
    EXPECT_EQ(queue->pendingEventCount(), 4);

    queue->drainPendingEvents();
    EXPECT_EQ(journal.ran, (std::vector<QString>{QStringLiteral("r0"), QStringLiteral("r5"), QStringLiteral("peer6"),
                                                 QStringLiteral("ice7")}));
}

TEST(XboxDelegateEventQueue, StateEventsReplaceTheirPendingPredecessorOnly)
{
    auto queue = XboxCloudDelegateEventQueue::create(512, false);
    Journal journal;
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::peerConnectionState), QStringLiteral("peer-a")),
              Outcome::enqueued);
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("ice-a")),
              Outcome::enqueued);
    enqueue(*queue, journal, Policy::required(), QStringLiteral("between"));
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::peerConnectionState), QStringLiteral("peer-b")),
              Outcome::coalesced);
    EXPECT_EQ(queue->droppedEventCount(), 0);

    queue->drainPendingEvents();
    // peer-b goes to the end and does not inherit the place of peer-a, so it runs after the events
    // that were enqueued between them.
    EXPECT_EQ(journal.ran,
              (std::vector<QString>{QStringLiteral("ice-a"), QStringLiteral("between"), QStringLiteral("peer-b")}));
}

TEST(XboxDelegateEventQueue, StateEventReplacesEvenOnAFullQueue)
{
    // Two entries fill this queue. Replacing ice-a frees the place that ice-b needs, so nothing is
    // evicted and no overflow starts.
    auto queue = XboxCloudDelegateEventQueue::create(2, false);
    Journal journal;
    enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("ice-a"));
    enqueue(*queue, journal, Policy::required(), QStringLiteral("r"));
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("ice-b")),
              Outcome::coalesced);
    EXPECT_EQ(queue->droppedEventCount(), 0);
    queue->drainPendingEvents();
    EXPECT_EQ(journal.ran, (std::vector<QString>{QStringLiteral("r"), QStringLiteral("ice-b")}));
}

TEST(XboxDelegateEventQueue, EventsEnqueuedByARunningOperationRunInTheSameDrain)
{
    auto queue = XboxCloudDelegateEventQueue::create(8, false);
    Journal journal;
    queue->enqueue(Policy::coalescing(Key::peerConnectionState), {}, [&] {
        journal.ran.push_back(QStringLiteral("peer-a"));
        // The earlier state event is already taken: this one must not vanish with it.
        EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::peerConnectionState), QStringLiteral("peer-b")),
                  Outcome::enqueued);
    });
    queue->drainPendingEvents();
    EXPECT_EQ(journal.ran, (std::vector<QString>{QStringLiteral("peer-a"), QStringLiteral("peer-b")}));
    EXPECT_EQ(queue->pendingEventCount(), 0);
    // Stored entries can include consumed ones that have not been cleared yet, so 0 here says that
    // the finished drain also cleared its storage.
    EXPECT_EQ(queue->storedEntryCount(), 0);
}

TEST(XboxDelegateEventQueue, ResetDiscardsTheBacklogAndLeavesTheOverflow)
{
    auto queue = XboxCloudDelegateEventQueue::create(2, false);
    Journal journal;
    fillRequired(*queue, journal, 2);
    ASSERT_EQ(enqueue(*queue, journal, Policy::required(), QStringLiteral("x")), Outcome::overflowed);

    // At this point the one pending entry is the overflow operation, so the reset has to discard
    // that too.
    queue->reset();
    EXPECT_FALSE(queue->isOverflowed());
    EXPECT_EQ(queue->pendingEventCount(), 0);
    EXPECT_EQ(enqueue(*queue, journal, Policy::required(), QStringLiteral("after")), Outcome::enqueued);
    queue->drainPendingEvents();
    // Neither the backlog nor the overflow operation ran.
    EXPECT_EQ(journal.ran, std::vector<QString>{QStringLiteral("after")});
}

TEST(XboxDelegateEventQueue, DrainsByItselfOnTheMainThreadOnlyWhenAskedTo)
{
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        // The second argument asks for the automatic drain. Nothing in this test calls
        // drainPendingEvents, so with false the five events stay where they are.
        auto queue = XboxCloudDelegateEventQueue::create(16, automatic);
        std::atomic<int> ran{0};
        std::atomic<bool> onMainThread{true};
        QThread *main = QThread::currentThread();
        std::thread producer([&] {
            for (int i = 0; i < 5; ++i)
                queue->enqueue(Policy::required(), {}, [&, main] {
                    onMainThread = onMainThread && QThread::currentThread() == main;
                    ++ran;
                });
        });
        producer.join();
        // With false the condition cannot come true and the wait runs its full 50 ms, time in
        // which a stray drain would show.
        veltrana::testing::processEventsUntil([&] { return ran == 5; }, automatic ? 2000ms : 50ms);
        veltrana::testing::drainEvents();
        EXPECT_EQ(ran.load(), automatic ? 5 : 0);
        EXPECT_TRUE(onMainThread);
    }
}

TEST(XboxDelegateEventQueue, ReleasingTheQueueReleasesPendingClosuresUnrun)
{
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> weak = witness;
    {
        auto queue = XboxCloudDelegateEventQueue::create(4, false);
        queue->enqueue(Policy::required(), {}, [witness] { ++*witness; });
        // Leaves the closure in the queue as the sole owner, so the weak pointer tells whether
        // that closure still exists.
        witness.reset();
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

TEST(XboxDelegateEventQueue, CompactionKeepsStorageBoundedAndStateKeysPointingAtTheirEntries)
{
    constexpr qint64 maximum = 4;
    auto queue = XboxCloudDelegateEventQueue::create(maximum, false);
    Journal journal;
    enqueue(*queue, journal, Policy::coalescing(Key::peerConnectionState), QStringLiteral("peer-1"));
    // A stalled main thread under a stream of state changes: each one leaves a consumed entry.
    for (int i = 0; i < 1000; ++i) {
        // The first event finds no pending entry of its key and is appended; the other 999 replace
        // one. So two events stay pending, peer-1 and the newest ice, and the limit of 3 * 4 = 12
        // stored entries is a limit on the consumed ones left behind.
        ASSERT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::iceConnectionState), QStringLiteral("ice-%1").arg(i)),
                  i == 0 ? Outcome::enqueued : Outcome::coalesced);
        ASSERT_LE(queue->storedEntryCount(), 3 * maximum);
    }
    // The peer key must still find its entry after the rebuilds.
    EXPECT_EQ(enqueue(*queue, journal, Policy::coalescing(Key::peerConnectionState), QStringLiteral("peer-2")),
              Outcome::coalesced);
    queue->drainPendingEvents();
    EXPECT_EQ(journal.ran, (std::vector<QString>{QStringLiteral("ice-999"), QStringLiteral("peer-2")}));

    // A long run through the drain moves the head past the maximum and compacts behind it.
    journal.ran.clear();
    int produced = 0;
    // An event enqueues its own successor until 100 have run. One is pending at a time, so without
    // compaction the consumed entries would pile up well past 12.
    std::function<void()> chain = [&] {
        journal.ran.push_back(QString::number(produced));
        if (++produced < 100)
            queue->enqueue(Policy::required(), {}, chain);
        EXPECT_LE(queue->storedEntryCount(), 3 * maximum);
    };
    queue->enqueue(Policy::required(), {}, chain);
    queue->drainPendingEvents();
    EXPECT_EQ(produced, 100);
    EXPECT_EQ(queue->storedEntryCount(), 0);
}

TEST(XboxDelegateEventQueue, TransportEventPolicies)
{
    const Policy ice = Policy::coalescing(Key::iceConnectionState);
    const Policy peer = Policy::coalescing(Key::peerConnectionState);
    const Policy required = Policy::required();
    // Raw values with the state policy may be replaced by a newer event of the same key. 4, 5 and
    // 6 are required, so a later state cannot wipe them out unseen, and 8 and -1 come out as
    // required too.
    const std::vector<std::pair<int, Policy>> iceTable{{0, ice},      {1, ice},      {2, ice},      {3, ice},
                                                       {4, required}, {5, required}, {6, required}, {7, ice},
                                                       {8, required}, {-1, required}};
    for (const auto &[raw, expected] : iceTable)
        EXPECT_EQ(iceConnectionStateEventPolicy(raw), expected) << raw;
    const std::vector<std::pair<int, Policy>> peerTable{{0, peer},     {1, peer},     {2, peer},    {3, required},
                                                        {4, required}, {5, required}, {9, required}};
    for (const auto &[raw, expected] : peerTable)
        EXPECT_EQ(peerConnectionStateEventPolicy(raw), expected) << raw;
    // Of these three values just 2 gets a policy. The nullopt for 0 and 1 is a different answer
    // from optional, which would be a droppable event.
    EXPECT_EQ(iceGatheringStateEventPolicy(2), required);
    EXPECT_EQ(iceGatheringStateEventPolicy(0), std::nullopt);
    EXPECT_EQ(iceGatheringStateEventPolicy(1), std::nullopt);

    for (const XboxCloudDataChannelKind kind : allDataChannelKinds()) {
        const bool droppable = kind == XboxCloudDataChannelKind::chat || kind == XboxCloudDataChannelKind::control
                               || kind == XboxCloudDataChannelKind::message;
        EXPECT_EQ(dataChannelMessageEventPolicy(kind), droppable ? Policy::optional() : required) << rawValue(kind).toStdString();
    }
    // The two state keys never stand for each other.
    EXPECT_FALSE(ice == peer);
}

TEST(XboxDelegateEventQueue, ThreadedProducersAgainstADrainingMainThreadLoseNothingUnaccounted)
{
    constexpr qint64 maximum = 8; // small, so eviction, overflow and compaction all happen
    constexpr int producers = 4;
    // Gives 4 * 5000 = 20000 operations, which the sum at the end has to account for. Overflow
    // operations are left out of it, as the events they stand for are in the dropped count.
    constexpr int perProducer = 5000;
    auto queue = XboxCloudDelegateEventQueue::create(maximum, true);

    std::atomic<int> overflowsRun{0};
    std::atomic<int> coalescedOutcomes{0};
    // These plain variables are written by the queued operations, which are to run on the main
    // thread, so they have no lock.
    int ran = 0;
    bool offMainThread = false;
    bool outOfOrder = false;
    qint64 largestStorage = 0;
    std::map<int, int> lastSeen; // producer -> last required sequence number seen
    int lastPeerState = -1;
    QThread *main = QThread::currentThread();

    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // Producers 0 and 3 send required events and 1 optional ones. Producer 2
                // alternates between the two state keys, with peer states on the even numbers.
                Policy policy = Policy::required();
                if (p == 1)
                    policy = Policy::optional();
                else if (p == 2)
                    policy = Policy::coalescing(i % 2 ? Key::iceConnectionState : Key::peerConnectionState);
                auto outcome = queue->enqueue(policy, [&] { ++overflowsRun; }, [&, p, i, policy] {
                    ++ran;
                    offMainThread = offMainThread || QThread::currentThread() != main;
                    largestStorage = std::max(largestStorage, queue->storedEntryCount());
                    if (policy.kind == Policy::Kind::required) {
                        // The first event seen of a producer is stored as it is; later ones must
                        // have a higher number. Gaps are allowed, since an overflow discards
                        // required events.
                        auto [it, inserted] = lastSeen.try_emplace(p, i);
                        if (!inserted) {
                            outOfOrder = outOfOrder || it->second >= i;
                            it->second = i;
                        }
                    } else if (policy.kind == Policy::Kind::coalescing && policy.key == Key::peerConnectionState) {
                        outOfOrder = outOfOrder || lastPeerState >= i;
                        lastPeerState = i;
                    }
                });
                // One coalesced outcome stands for one older state event that will never run.
                if (outcome == Outcome::coalesced)
                    ++coalescedOutcomes;
                // Bursts of 16 from four producers overrun the queue of 8 now and then, but not
                // always, so the ordinary path runs as well as eviction and overflow.
                if (i % 16 == 0)
                    for (int spin = 0; spin < 10000; ++spin) {
                        // The loop gives up after 10000 yields, so a producer goes on even if the
                        // queue stays full.
                        if (queue->pendingEventCount() < maximum && !queue->isOverflowed())
                            break;
                        std::this_thread::yield();
                    }
            }
            ++finished;
        });
    }

    // The finished count is tested first: an empty queue means the end only once no producer can
    // add more.
    const bool settled = veltrana::testing::processEventsUntil(
        [&] { return finished == producers && queue->pendingEventCount() == 0; }, 20s);
    // Joined before the ASSERT, which could return early: destroying a thread that is still
    // joinable ends the program.
    for (auto &thread : threads)
        thread.join();
    veltrana::testing::drainEvents();
    ASSERT_TRUE(settled);

    EXPECT_FALSE(offMainThread);
    EXPECT_FALSE(outOfOrder);
    // Every operation either ran, was replaced by a newer state event, or was counted as dropped.
    EXPECT_EQ(qint64(ran) + coalescedOutcomes + queue->droppedEventCount(), qint64(producers) * perProducer);
    EXPECT_LE(largestStorage, 3 * maximum);
    EXPECT_FALSE(queue->isOverflowed());
    EXPECT_EQ(queue->storedEntryCount(), 0);
}
