/*
 * Tests a wait that hands a completion to an operation and ends with whatever comes first: the
 * completion, the time-out, a cancellation token, a cancel by the holder or the release of the
 * callback object. The fixture puts the time-out on a virtual clock that tests move by hand, while
 * the last test uses the system clock. HeldCompletion keeps the completion, so a test decides when
 * it fires. Results reach the test through the event loop, so events are processed before a result
 * is read.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudBoundedCallback.h"

#include "VeltranaPhone/core/VirtualClock.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <thread>

using namespace veltrana;
using namespace veltrana::xbox;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

using Callback = XboxCloudBoundedCallback<int>;

// Holds on to the completion the operation was given, like a stack that answers later or never.
struct HeldCompletion
{
    Callback::Completion completion;
    int starts = 0;

    // The closure writes back into this object, so the object must outlive the wait it is given
    // to.
    Callback::Operation operation()
    {
        return [this](Callback::Completion given) {
            ++starts;
            completion = std::move(given);
        };
    }
};

class BoundedCallbackTest : public ::testing::Test
{
protected:
    // Sleeping goes through the fixture's clock, so the time-out of 1000 ms passes when a test
    // advances that clock, not when real time does.
    std::unique_ptr<Callback> make()
    {
        return std::make_unique<Callback>(mediaFlowCheckTimeout, mediaFlowCheckTimeoutError(),
                                          [this](std::chrono::milliseconds duration, CancellationToken token) {
                                              return clock.sleep(duration, std::move(token));
                                          });
    }

    VirtualClock clock;
};

// Gives the text of the stored error if it has the expected type. The text is empty if nothing was
// thrown, and an error of another type passes through, so a test that expects a text fails either
// way.
template <typename Error>
QString errorText(Started<int> &started)
{
    try {
        started.rethrow();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

TEST_F(BoundedCallbackTest, DeliversWhatTheCompletionReportsFromAnyThread)
{
    for (const bool deliversValue : {true, false}) {
        SCOPED_TRACE(deliversValue);
        auto callback = make();
        HeldCompletion held;
        // The operation starts within this call: starts is already 1 before any event has been
        // processed.
        Started<int> waiting(callback->value(held.operation()));
        ASSERT_EQ(held.starts, 1);
        std::thread stack([&] {
            if (deliversValue)
                held.completion(42);
            else
                held.completion(XboxCloudWebRTCTransportError::peerOperationFailed(QStringLiteral("reading stats")));
        });
        stack.join();
        ASSERT_TRUE(processEventsUntil([&] { return waiting.isDone(); }, 2s));
        if (deliversValue) {
            EXPECT_EQ(waiting.value(), 42);
        } else {
            EXPECT_EQ(errorText<XboxCloudWebRTCTransportError>(waiting),
                      QStringLiteral("The Xbox Cloud media connection failed while reading stats."));
        }
        // The time-out sleeper has been stopped with the wait.
        drainEvents();
        EXPECT_EQ(clock.sleeperCount(), 0u);
    }
}

TEST_F(BoundedCallbackTest, OnlyTheFirstResumptionCounts)
{
    // A second completion, or one after the time-out, finds nothing to resume.
    auto callback = make();
    HeldCompletion held;
    Started<int> twice(callback->value(held.operation()));
    held.completion(1);
    held.completion(2);
    drainEvents();
    ASSERT_TRUE(twice.isDone());
    EXPECT_EQ(twice.value(), 1);
    callback->cancel(std::make_exception_ptr(CancellationError())); // after completion: nothing
    drainEvents();
    EXPECT_EQ(twice.value(), 1);

    auto timed = make();
    HeldCompletion late;
    Started<int> timedOut(timed->value(late.operation()));
    // 999 ms leaves the wait running and one more makes the full 1000, which pins the limit from
    // both sides.
    clock.advance(999ms);
    drainEvents();
    EXPECT_FALSE(timedOut.isDone());
    clock.advance(1ms);
    drainEvents();
    ASSERT_TRUE(timedOut.isDone());
    // Sent before the error is read, so a late 7 that took the place of the time-out error would
    // show below.
    late.completion(7);
    drainEvents();
    EXPECT_EQ(errorText<XboxCloudWebRTCTransportError>(timedOut),
              QStringLiteral("The Xbox Cloud media connection failed while checking Xbox media flow."));
}

TEST_F(BoundedCallbackTest, CancellationBeforeTheStartLeavesTheOperationUnstartedAndRefusesARetry)
{
    auto callback = make();
    HeldCompletion held;
    CancellationSource source;
    source.cancel();
    Started<int> cancelled(callback->value(held.operation(), source.token()));
    drainEvents();
    ASSERT_TRUE(cancelled.isDone());
    EXPECT_THROW(cancelled.rethrow(), CancellationError);
    EXPECT_EQ(held.starts, 0);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    // The cancelled attempt still uses up the callback, which is why the retry below fails
    // although the operation never ran.
    EXPECT_TRUE(callback->didStart());

    // No token is passed here, so the earlier cancellation cannot be the reason for the refusal.
    Started<int> retry(callback->value(held.operation()));
    drainEvents();
    EXPECT_EQ(errorText<XboxCloudWebRTCTransportError>(retry),
              QStringLiteral("The Xbox Cloud media connection failed while starting a media operation more than once."));
    EXPECT_EQ(held.starts, 0);
}

TEST_F(BoundedCallbackTest, EndsTheWaitWhenCancelledOrReleasedAndIgnoresLaterCompletions)
{
    enum class Ending { tokenFromAnotherThread, holderCancel, release };
    for (const Ending ending : {Ending::tokenFromAnotherThread, Ending::holderCancel, Ending::release}) {
        SCOPED_TRACE(int(ending));
        auto callback = make();
        HeldCompletion held;
        CancellationSource source;
        Started<int> waiting(callback->value(held.operation(), source.token()));
        ASSERT_EQ(held.starts, 1);
        switch (ending) {
        case Ending::tokenFromAnotherThread: {
            std::thread canceller([&] { source.cancel(); });
            canceller.join();
            break;
        }
        case Ending::holderCancel:
            // The holder's error comes out of the wait unchanged, whereas the token and the
            // release both end it with CancellationError.
            callback->cancel(std::make_exception_ptr(
                XboxCloudWebRTCTransportError::peerOperationFailed(QStringLiteral("closing the connection"))));
            break;
        case Ending::release:
            callback.reset();
            break;
        }
        ASSERT_TRUE(processEventsUntil([&] { return waiting.isDone(); }, 2s));
        if (ending == Ending::holderCancel)
            EXPECT_EQ(errorText<XboxCloudWebRTCTransportError>(waiting),
                      QStringLiteral("The Xbox Cloud media connection failed while closing the connection."));
        else
            EXPECT_THROW(waiting.rethrow(), CancellationError);
        EXPECT_EQ(clock.sleeperCount(), 0u);

        // The stack may still answer; nobody is listening any more, and nothing breaks.
        held.completion(5);
        // Goes 2 s ahead, past the 1 s limit, so a sleeper left behind would wake up here.
        clock.advance(2s);
        drainEvents();
        EXPECT_TRUE(waiting.failed());
    }
}

TEST(XboxBoundedCallback, MediaFlowCheckTimesOutAfterAboutOneSecondOnTheSystemClock)
{
    Callback callback(mediaFlowCheckTimeout, mediaFlowCheckTimeoutError(), TimeSource::system().sleep);
    QElapsedTimer elapsed;
    elapsed.start();
    Started<int> waiting(callback.value([](Callback::Completion) {}));
    ASSERT_TRUE(processEventsUntil([&] { return waiting.isDone(); }, 5s));
    EXPECT_THROW(waiting.rethrow(), XboxCloudWebRTCTransportError);
    // The lower bound sits 10 ms under the limit to allow for timer rounding; the upper one leaves
    // 2 s for a slow machine.
    EXPECT_GE(elapsed.elapsed(), 990);
    EXPECT_LT(elapsed.elapsed(), 3000);
}
