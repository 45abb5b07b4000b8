/*
 * Plays races between an operation and a deadline, then task groups and a scheduler, on a virtual
 * clock that moves when a test calls advance(). SecondsClock hands that clock to the race as a
 * reading and a sleep in seconds, and slowOperation makes contenders that end at a chosen time.
 * The usual order is start, advance or cancel, drain the event loop so cancelled tasks can leave,
 * then read the result and check that no sleeper is left.
 */
#include "VeltranaPhone/core/DeadlineRace.h"
#include "VeltranaPhone/core/MonotonicScheduler.h"
#include "VeltranaPhone/core/TaskGroup.h"
#include "VeltranaPhone/core/VirtualClock.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::Started;
using testing::drainEvents;
using namespace std::chrono_literals;

// A virtual clock read in seconds, as the library refresh reads its scheduler.
struct SecondsClock
{
    VirtualClock clock;
    // Must stay declared after clock: members are initialised in declaration order, and this reads
    // the clock. It is the zero of the seconds, so after advance(5s) now() gives 5.0.
    QDateTime origin = clock.now();
    int sleeps = 0;

    DeadlineNow now()
    {
        // Captures this, so the SecondsClock must stay in place and outlive each race that was
        // given its functions.
        return [this] { return static_cast<double>(origin.msecsTo(clock.now())) / 1000.0; };
    }
    DeadlineSleep sleep()
    {
        return [this](double seconds, CancellationToken token) {
            // Counts the sleeps asked for through this function, so a test can prove that no
            // deadline sleep was started. Operations sleep on the clock directly and are not
            // counted.
            ++sleeps;
            return clock.sleep(std::chrono::milliseconds(qint64(seconds * 1000)), std::move(token));
        };
    }
};

// An operation that ends after `seconds` on the clock with `value`, noting whether it was cancelled.
std::function<QCoro::Task<int>(CancellationToken)> slowOperation(SecondsClock &c, double seconds, int value,
                                                                 bool *cancelled = nullptr, int *started = nullptr)
{
    // The captures live in the closure, not in the coroutine's frame, so the function object must
    // outlive the task it returns: value and cancelled are read after the sleep resumes.
    return [&c, seconds, value, cancelled, started](CancellationToken token) -> QCoro::Task<int> {
        if (started)
            ++*started;
        try {
            co_await c.clock.sleep(std::chrono::milliseconds(qint64(seconds * 1000)), token);
        } catch (const CancellationError &) {
            if (cancelled)
                *cancelled = true;
            // Rethrown so that the task ends as cancelled; otherwise it would go on to return
            // value as if the sleep had finished.
            throw;
        }
        co_return value;
    };
}

TEST(DeadlineRace, OperationFirstWinsAndTheDeadlineSleepEnds)
{
    SecondsClock c;
    Started<int> race(raceAgainstDeadline<int>(10.0, c.now(), c.sleep(), slowOperation(c, 3, 7)));
    // At 3 s the operation is due while the deadline sleep still has 7 s to go.
    c.clock.advance(3s);
    ASSERT_TRUE(race.isDone());
    EXPECT_EQ(race.value(), 7);
    drainEvents();
    EXPECT_EQ(c.clock.sleeperCount(), 0u) << "the losing deadline task must not linger";
}

TEST(DeadlineRace, DeadlineFirstCancelsTheOperation)
{
    SecondsClock c;
    bool cancelled = false;
    Started<int> race(raceAgainstDeadline<int>(2.0, c.now(), c.sleep(), slowOperation(c, 30, 7, &cancelled)));
    // Reaches the deadline exactly, with the operation still 28 s from its end.
    c.clock.advance(2s);
    drainEvents();
    ASSERT_TRUE(race.isDone());
    EXPECT_THROW(race.rethrow(), DeadlineExceeded);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(c.clock.sleeperCount(), 0u);
}

TEST(DeadlineRace, PassedDeadlineNeverStartsTheOperation)
{
    SecondsClock c;
    c.clock.advance(5s);
    int started = 0;
    // The clock stands at 5.0: a deadline equal to now counts as passed, as does one 4 s ago.
    for (double deadline : {5.0, 1.0}) {
        Started<int> race(raceAgainstDeadline<int>(deadline, c.now(), c.sleep(), slowOperation(c, 1, 1, nullptr, &started)));
        ASSERT_TRUE(race.isDone());
        EXPECT_THROW(race.rethrow(), DeadlineExceeded);
    }
    EXPECT_EQ(started, 0);
    EXPECT_EQ(c.sleeps, 0);
}

TEST(DeadlineRace, CallerCancellationEndsBothContenders)
{
    SecondsClock c;
    CancellationSource caller;
    bool cancelled = false;
    Started<int> race(raceAgainstDeadline<int>(60.0, c.now(), c.sleep(), slowOperation(c, 30, 7, &cancelled), caller.token()));
    // At 1 s neither the operation (30 s) nor the deadline (60 s) is due, so the caller's
    // cancellation alone decides, and it must surface as CancellationError, not DeadlineExceeded.
    c.clock.advance(1s);
    caller.cancel();
    drainEvents();
    ASSERT_TRUE(race.isDone());
    EXPECT_THROW(race.rethrow(), CancellationError);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(c.clock.sleeperCount(), 0u);
}

TEST(DeadlineRace, CallerAlreadyCancelledThrowsCancellationBeforeAnything)
{
    SecondsClock c;
    CancellationSource caller;
    caller.cancel();
    int started = 0;
    Started<int> race(raceAgainstDeadline<int>(60.0, c.now(), c.sleep(), slowOperation(c, 1, 1, nullptr, &started), caller.token()));
    EXPECT_THROW(race.rethrow(), CancellationError);
    EXPECT_EQ(started, 0);
}

TEST(DeadlineRace, ImmediateOperationStartsNoDeadlineSleep)
{
    SecondsClock c;
    // The operation returns without suspending, so the race is done with no advance and no drain.
    Started<int> race(raceAgainstDeadline<int>(
        60.0, c.now(), c.sleep(), [](CancellationToken) -> QCoro::Task<int> { co_return 4; }));
    ASSERT_TRUE(race.isDone());
    EXPECT_EQ(race.value(), 4);
    EXPECT_EQ(c.sleeps, 0);
}

TEST(DeadlineRace, OperationsOwnErrorsAndSleepFailuresDecideTheRace)
{
    SecondsClock c;
    // The operation's own cancellation, while the caller is not cancelled, reaches the caller.
    Started<int> own(raceAgainstDeadline<int>(60.0, c.now(), c.sleep(), [&c](CancellationToken) -> QCoro::Task<int> {
        // Sleeps without the token, so the CancellationError can only come from the throw below.
        co_await c.clock.sleep(1s);
        throw CancellationError();
    }));
    c.clock.advance(1s);
    EXPECT_THROW(own.rethrow(), CancellationError);

    // The co_return is never reached, but it makes the lambda a coroutine: the exception is then
    // kept in the task and appears when it is awaited, instead of leaving the call itself.
    const DeadlineSleep broken = [](double, CancellationToken) -> QCoro::Task<void> {
        throw std::runtime_error("clock broke");
        co_return;
    };
    // The clock is not advanced again, so the operation's 5 s never pass and only the failing
    // sleep can end the race.
    Started<int> brokenSleep(raceAgainstDeadline<int>(60.0, c.now(), broken, slowOperation(c, 5, 1)));
    drainEvents();
    ASSERT_TRUE(brokenSleep.isDone());
    EXPECT_THROW(brokenSleep.rethrow(), std::runtime_error);
}

TEST(DeadlineRace, VoidOperations)
{
    SecondsClock c;
    Started<void> race(raceAgainstDeadline<void>(10.0, c.now(), c.sleep(), [&c](CancellationToken token) -> QCoro::Task<void> {
        co_await c.clock.sleep(1s, token);
    }));
    c.clock.advance(1s);
    ASSERT_TRUE(race.isDone());
    EXPECT_NO_THROW(race.rethrow());
    // The losing deadline leaves through its cancellation, which the event loop delivers.
    drainEvents();
    EXPECT_EQ(c.clock.sleeperCount(), 0u);
}

TEST(TaskGroup, ResultsArriveInCompletionOrder)
{
    SecondsClock c;
    auto collect = [&c]() -> QCoro::Task<QList<int>> {
        TaskGroup<int> group;
        // Each child returns its own delay, so adding 3, 1, 2 and reading 1, 2, 3 tells completion
        // order from the order of adding.
        for (int seconds : {3, 1, 2})
            group.add(slowOperation(c, seconds, seconds));
        QList<int> order;
        // next() gives an empty optional once no child is left, which ends the loop.
        while (auto value = co_await group.next())
            order.append(*value);
        co_return order;
    };
    Started<QList<int>> run(collect());
    c.clock.advance(3s);
    ASSERT_TRUE(run.isDone());
    EXPECT_EQ(run.value(), (QList<int>{1, 2, 3}));
}

TEST(TaskGroup, ChildErrorCancelsTheOthersAndParentCancellationReachesChildren)
{
    SecondsClock c;
    bool slowCancelled = false;
    auto failing = [&]() -> QCoro::Task<int> {
        TaskGroup<int> group;
        group.add(slowOperation(c, 10, 1, &slowCancelled));
        group.add([&c](CancellationToken token) -> QCoro::Task<int> {
            co_await c.clock.sleep(1s, token);
            throw std::runtime_error("child failed");
        });
        int sum = 0;
        // The child's error comes out of next() at 1 s, so the sum is never returned; the 10 s
        // child must see its cancellation by then.
        while (auto value = co_await group.next())
            sum += *value;
        co_return sum;
    };
    Started<int> run(failing());
    c.clock.advance(1s);
    drainEvents();
    EXPECT_THROW(run.rethrow(), std::runtime_error);
    EXPECT_TRUE(slowCancelled);

    CancellationSource parent;
    bool cancelledByParent = false;
    auto waiting = [&]() -> QCoro::Task<int> {
        // The group takes the parent's token. The clock stays still from here, so the child can
        // end only through parent.cancel().
        TaskGroup<int> group(parent.token());
        group.add(slowOperation(c, 10, 1, &cancelledByParent));
        auto value = co_await group.next();
        // The -1 would stand for an empty group; cancellation has to throw from next() and not end
        // up here.
        co_return value.value_or(-1);
    };
    Started<int> second(waiting());
    parent.cancel();
    drainEvents();
    ASSERT_TRUE(second.isDone());
    EXPECT_THROW(second.rethrow(), CancellationError);
    EXPECT_TRUE(cancelledByParent);
    EXPECT_EQ(c.clock.sleeperCount(), 0u);
}

} // namespace
} // namespace veltrana

namespace veltrana {
namespace {

TEST(MonotonicScheduler, ReadsAndSleepsOnAVirtualClock)
{
    VirtualClock clock;
    clock.advance(std::chrono::hours(5)); // the origin is the clock's time when the scheduler is made
    const MonotonicScheduler scheduler = MonotonicScheduler::on(clock);
    EXPECT_EQ(scheduler.now(), 0.0);
    testing::Started<void> nap(scheduler.sleep(2.5, {}));
    // One millisecond short of 2.5 s: the sleep must not end early.
    clock.advance(std::chrono::milliseconds(2499));
    EXPECT_FALSE(nap.isDone());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(nap.isDone());
    EXPECT_EQ(scheduler.now(), 2.5);

    // Two separate live() calls must share one origin, or the later reading could be the smaller.
    // Equal readings are allowed.
    const double first = MonotonicScheduler::live().now();
    EXPECT_GE(MonotonicScheduler::live().now(), first);
}

} // namespace
} // namespace veltrana
