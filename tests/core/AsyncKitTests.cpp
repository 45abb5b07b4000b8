/*
 * These tests pin down the asynchronous building blocks: a virtual clock, cancellation, one-time
 * results, shared runs, worker threads and generation counters. Most of them start coroutines,
 * move the clock or cancel a source, and then check what has resumed. Advancing the clock wakes
 * due sleepers within the call, whereas cancelled waits resume through the event loop, so a drain
 * follows each such cancellation. Real time and real threads are used only where system sleeps or
 * workers are the subject.
 */
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Generation.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/core/Worker.h"
#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace veltrana;
using veltrana::testing::drainEvents;
using veltrana::testing::runSync;
using veltrana::testing::Started;

namespace {

// A distinct type lets the tests check that an error keeps its type across coroutines, shared runs
// and threads.
class BoomError : public Error
{
public:
    BoomError() : Error(QStringLiteral("boom")) {}
};

// The clock and `order` are held by reference and must outlive the coroutine. A cancelled sleep
// throws before the value is recorded, so an empty `order` means the sleep never ended normally.
QCoro::Task<int> sleepThen(VirtualClock &clock, std::chrono::milliseconds d, int value,
                           std::vector<int> &order, CancellationToken token = {})
{
    co_await clock.sleep(d, token);
    order.push_back(value);
    co_return value;
}

} // namespace

TEST(VirtualClock, WakesSleepersInDeadlineOrderAtTheirOwnDeadlines)
{
    VirtualClock clock;
    const QDateTime start = clock.now();
    std::vector<int> order;
    std::vector<QDateTime> seen;

    // The lambda must stay alive while its coroutines are suspended, because they reach the
    // captured variables through it.
    auto observe = [&](std::chrono::milliseconds d, int value) -> QCoro::Task<> {
        co_await clock.sleep(d);
        order.push_back(value);
        seen.push_back(clock.now());
    };
    // The returned tasks are dropped on purpose: each coroutine has already run up to its sleep
    // and goes on when the clock wakes it.
    observe(300ms, 3);
    observe(100ms, 1);
    observe(200ms, 2);
    observe(200ms, 22); // same deadline: keeps the order it was set in

    clock.advance(150ms);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(clock.now(), start.addMSecs(150));

    // Moves from 150 ms to 1150 ms. On the way the clock shows each sleeper its own deadline, such
    // as 300 ms for the last, and not the final time.
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], start.addMSecs(100));
    EXPECT_EQ(seen[3], start.addMSecs(300));
    EXPECT_EQ(clock.now(), start.addMSecs(1150));
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(VirtualClock, APollLoopRunsInsideOneAdvance)
{
    VirtualClock clock;
    CancellationSource stop;
    int polls = 0;
    bool ended = false;
    auto poller = [&]() -> QCoro::Task<> {
        try {
            for (int i = 0; i < 1000; ++i) {
                co_await clock.sleep(2s, stop.token());
                ++polls;
            }
        } catch (const CancellationError &) {
        }
        ended = true;
    };
    poller();
    // Each wake sets a new sleep that is due within the same advance, so one call has to run all
    // 300 polls.
    clock.advance(std::chrono::minutes(10)); // 600 s / 2 s
    EXPECT_EQ(polls, 300);
    // The loop is asleep again after the advance; this jumps the 2 s to its next wake.
    EXPECT_TRUE(clock.advanceToNextDeadline());
    EXPECT_EQ(polls, 301);
    // A poller left asleep when the test ends would keep its coroutine frame for ever.
    stop.cancel();
    drainEvents();
    EXPECT_TRUE(ended);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(Cancellation, EndsAVirtualSleepEarlyWithCancellationError)
{
    VirtualClock clock;
    CancellationSource source;
    std::vector<int> order;
    Started<int> task(sleepThen(clock, 10s, 1, order, source.token()));

    clock.advance(1s);
    EXPECT_FALSE(task.isDone());
    source.cancel();
    // Cancelling alone does not resume the sleeper in place; the event loop has to deliver it.
    drainEvents();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.rethrow(), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u); // the cancelled sleeper is gone, not woken later
    // Goes past the original 10 s deadline to show that nothing wakes a second time.
    clock.advance(1min);
    EXPECT_TRUE(order.empty());
}

TEST(Cancellation, EndsARealSleepWithoutWaitingItOut)
{
    CancellationSource source;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer::singleShot(20ms, [&] { source.cancel(); });
    EXPECT_THROW(runSync(systemSleep(30s, source.token())), CancellationError);
    // The bound is loose for slow machines but far below the 30 s sleep, so only an early end can
    // meet it.
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(Cancellation, AnAlreadyCancelledTokenFailsBeforeSleepingAndCallsBackAtOnce)
{
    CancellationSource source;
    source.cancel();
    EXPECT_THROW(runSync(systemSleep(30s, source.token())), CancellationError);
    bool called = false;
    // Registering on a cancelled token runs the callback during the call itself, so callers must
    // be ready for it before they have the registration.
    auto registration = source.token().onCancel([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST(Cancellation, ARegistrationThatIsResetNeverFires)
{
    CancellationSource source;
    int calls = 0;
    {
        // Leaving the scope destroys the registration, which removes the callback.
        auto registration = source.token().onCancel([&] { ++calls; });
    }
    auto kept = source.token().onCancel([&] { calls += 10; });
    source.cancel();
    // A second cancel does nothing: the total stays 10, where a repeat would give 20 and the
    // dropped callback would add 1.
    source.cancel();
    EXPECT_EQ(calls, 10);
}

TEST(Cancellation, ARealSleepThatIsNotCancelledEnds)
{
    CancellationSource source;
    EXPECT_NO_THROW(runSync(systemSleep(5ms, source.token())));
}

TEST(AsyncResult, TheFirstOutcomeWinsAndEveryWaiterGetsIt)
{
    AsyncResult<QString> result;
    // The result is a parameter and not a capture, because the lambda is a temporary that is gone
    // while the coroutine is still suspended.
    Started<QString> a([](AsyncResult<QString> r) -> QCoro::Task<QString> { co_return co_await r; }(result));
    Started<QString> b([](AsyncResult<QString> r) -> QCoro::Task<QString> { co_return co_await r; }(result));
    EXPECT_TRUE(result.setValue(QStringLiteral("first")));
    // The return value tells the caller whether its outcome was the one taken; later values and
    // exceptions are both refused.
    EXPECT_FALSE(result.setValue(QStringLiteral("second")));
    EXPECT_FALSE(result.setException(std::make_exception_ptr(BoomError())));
    EXPECT_EQ(a.value(), QStringLiteral("first"));
    EXPECT_EQ(b.value(), QStringLiteral("first"));
    // A waiter that arrives afterwards does not suspend at all.
    EXPECT_EQ(runSync([](AsyncResult<QString> r) -> QCoro::Task<QString> { co_return co_await r; }(result)),
              QStringLiteral("first"));
}

TEST(AsyncResult, ACancelledWaiterLeavesWhileOthersStillGetTheValue)
{
    AsyncResult<int> result;
    CancellationSource leaving;
    Started<int> stays([](AsyncResult<int> r) -> QCoro::Task<int> { co_return co_await r; }(result));
    Started<int> leaves(
        [](AsyncResult<int> r, CancellationToken t) -> QCoro::Task<int> { co_return co_await r.wait(t); }(
            result, leaving.token()));
    // The token belongs to one waiter, so the result itself stays open and can still be set.
    leaving.cancel();
    drainEvents();
    EXPECT_THROW(leaves.rethrow(), CancellationError);
    EXPECT_FALSE(stays.isDone());
    result.setValue(7);
    EXPECT_EQ(stays.value(), 7);
}

TEST(SingleFlight, SeveralCallersShareOneRunAndOneFailure)
{
    VirtualClock clock;
    SingleFlight<int> flight;
    int starts = 0;
    // The sleep keeps the run open long enough for the other callers to join before it fails.
    auto failingRefresh = [&]() -> QCoro::Task<int> {
        ++starts;
        co_await clock.sleep(1s);
        throw BoomError();
    };

    std::vector<Started<int>> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back(flight.run(failingRefresh));
    // The three calls happen before the clock moves, so the second and third find the first run in
    // progress.
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(flight.isRunning());

    clock.advance(1s);
    for (const auto &caller : callers) {
        ASSERT_TRUE(caller.isDone());
        EXPECT_THROW(caller.rethrow(), BoomError);
    }
    // A failure must clear the flight too, or later callers would keep joining a run that has
    // ended.
    EXPECT_FALSE(flight.isRunning());

    // After a run has ended, the next caller starts a new one.
    auto succeeding = [&]() -> QCoro::Task<int> {
        ++starts;
        co_await clock.sleep(1s);
        co_return 42;
    };
    Started<int> next(flight.run(succeeding));
    // The joiner's callable is not started; it gets the result of the run begun just above, so
    // `starts` goes from 1 to 2 only.
    Started<int> joiner(flight.run(succeeding));
    clock.advance(1s);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(next.value(), 42);
    EXPECT_EQ(joiner.value(), 42);
}

TEST(SingleFlight, AWaiterThatGivesUpDoesNotStopTheSharedRun)
{
    VirtualClock clock;
    SingleFlight<void> flight;
    bool finished = false;
    auto work = [&]() -> QCoro::Task<void> {
        co_await clock.sleep(1s);
        finished = true;
    };
    CancellationSource impatient;
    // The token covers this caller's wait and not the work, which has to continue for the other
    // caller.
    Started<void> leaver(flight.run(work, impatient.token()));
    Started<void> patient(flight.run(work));
    impatient.cancel();
    drainEvents();
    EXPECT_THROW(leaver.rethrow(), CancellationError);
    clock.advance(1s);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(patient.isDone());
    EXPECT_FALSE(patient.failed());
}

TEST(Worker, RunsOffTheCallingThreadAndRethrowsTypedErrors)
{
    QThread *caller = QThread::currentThread();
    // Only the thread pointer is compared; the worker's thread is not used after the call.
    const auto workerThread = runSync(runInWorker([] { return QThread::currentThread(); }));
    EXPECT_NE(workerThread, caller);
    // The return type is spelled out because a body that only throws would deduce `void`.
    EXPECT_THROW(runSync(runInWorker([]() -> int { throw BoomError(); })), BoomError);
    // Resumes on the caller's thread.
    auto resumeThread = [caller]() -> QCoro::Task<bool> {
        co_await runInWorker([] {});
        co_return QThread::currentThread() == caller;
    };
    EXPECT_TRUE(runSync(resumeThread()));
}

TEST(SerialQueue, RunsWorkInOrderOnItsOwnNamedThread)
{
    SerialQueue queue(QStringLiteral("com.veltrana.test-queue"));
    std::vector<int> order;
    std::mutex mutex;
    // `i` is captured by value since the work runs later, when the loop variable has moved on.
    for (int i = 0; i < 50; ++i)
        queue.dispatch([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    // Queued behind the 50 dispatched items, so waiting for it also waits for them, and `order` is
    // complete when it returns.
    const QString threadName = runSync(queue.run([] { return QThread::currentThread()->objectName(); }));
    EXPECT_EQ(threadName, QStringLiteral("com.veltrana.test-queue"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 50u);
    // The values 0 to 49 were dispatched in ascending order, so a sorted list means that none
    // overtook another.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_THROW(runSync(queue.run([]() -> int { throw BoomError(); })), BoomError);
}

TEST(Generation, OnlyTheLatestGenerationIsCurrent)
{
    GenerationCounter counter;
    EXPECT_EQ(counter.current(), 0u);
    // Each advance returns the new number, which makes the earlier one stale. Work that remembers
    // its number can thus tell whether it was superseded.
    const auto first = counter.advance();
    const auto second = counter.advance();
    EXPECT_EQ(first, 1u);
    EXPECT_FALSE(counter.isCurrent(first));
    EXPECT_TRUE(counter.isCurrent(second));
}
