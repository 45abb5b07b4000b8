/*
 * Checks which artwork memory events the coordinator queues for application and stream calls, when
 * it posts the resume notice and whether the two prefetchers end up suspended. The calls change
 * state and return at once; the queued steps run later on the event loop, so tests drain the queue
 * with waitUntilIdle before they compare the logs. The fixture passes each event on to a real
 * pipeline, while the table test swaps in a step that only logs.
 */
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"

#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <vector>

namespace veltrana {
namespace {

using Event = ArtworkMemoryEvent;
using Coordinator = MemoryLifecycleCoordinator;

// The artwork side as a log: the events in the order the pipeline got them, and the resume
// notices with the event of the step that posted them.
class MemoryLifecycleTest : public ::testing::Test
{
protected:
    MemoryLifecycleTest()
    {
        MemoryLifecycleCoordinator::Parts parts;
        parts.heroPrefetcher = &hero;
        parts.boxPrefetcher = &box;
        parts.applyEvent = [this](Event event) -> QCoro::Task<> {
            // An unset stepDelay means zero, but the step still goes through the sleep, so it is
            // not logged before the queuing call returns.
            const auto delay = stepDelay ? stepDelay(event) : std::chrono::milliseconds(0);
            co_await QCoro::sleepFor(delay);
            // Logged after the sleep, so the list shows the order in which steps finish, not the
            // order in which they were queued.
            applied.push_back(event);
            pipeline.applyMemoryEvent(event);
        };
        // The foreground fallback only keeps back() off an empty list, for a notice posted before
        // a step has finished.
        parts.postLoadingDidResume = [this] { posts.push_back(applied.empty() ? Event::foreground : applied.back()); };
        coordinator = std::make_unique<Coordinator>(std::move(parts));
    }

    void settle() { testing::runSync(coordinator->waitUntilIdle()); }

    // The prefetchers point at the pipeline and the coordinator at the prefetchers, so they are
    // declared in that order. The coordinator comes last and is destroyed first, while the logs
    // and delay its lambdas use still exist.
    ArtworkImagePipeline pipeline;
    HeroArtPrefetcher hero{&pipeline};
    BoxArtPrefetcher box{&pipeline};
    std::function<std::chrono::milliseconds(Event)> stepDelay;
    std::vector<Event> applied;
    std::vector<Event> posts;
    std::unique_ptr<Coordinator> coordinator;
};

// One row of the table: the calls are made back to back on a new coordinator, and the remaining
// fields hold what must be true once its queue is empty.
struct Scenario
{
    const char *name;
    std::vector<void (Coordinator::*)()> operations;
    std::vector<Event> applied;
    // One entry for each resume notice, naming the last event applied when it was posted; an empty
    // list means artwork loading was not announced as resumed.
    std::vector<Event> posted;
    bool prefetchersSuspended;
};

// The event follows from the combined application and stream state, not from the call alone:
// coming back to the front gives foreground without a stream, streamOpening with one open and
// streaming with one running. Notices depend on where the calls end up: a lone streamOpening step
// posts, but the same step posts nothing when the stream is already streaming or the app is in the
// background by the end. In the last row six calls give one event, because the first four find
// nothing to change and the second open finds the stream already open.
TEST_F(MemoryLifecycleTest, EventTable)
{
    const Scenario scenarios[] = {
        {"background then active",
         {&Coordinator::appDidEnterBackground, &Coordinator::appDidBecomeActive},
         {Event::background, Event::foreground},
         {Event::foreground},
         false},
        {"active again while a stream is open",
         {&Coordinator::streamWillOpen, &Coordinator::appDidEnterBackground, &Coordinator::appDidBecomeActive},
         {Event::streamOpening, Event::background, Event::streamOpening},
         {Event::streamOpening, Event::streamOpening},
         true},
        {"active again while streaming",
         {&Coordinator::streamWillOpen, &Coordinator::streamDidStartStreaming, &Coordinator::appDidEnterBackground,
          &Coordinator::appDidBecomeActive},
         {Event::streamOpening, Event::streaming, Event::background, Event::streaming},
         {},
         true},
        {"memory warning while streaming",
         {&Coordinator::streamWillOpen, &Coordinator::streamDidStartStreaming, &Coordinator::handleMemoryWarning},
         {Event::streamOpening, Event::streaming, Event::memoryWarning},
         {},
         true},
        {"memory warning in the background",
         {&Coordinator::appDidEnterBackground, &Coordinator::handleMemoryWarning},
         {Event::background, Event::memoryWarning},
         {},
         true},
        {"memory warning in the foreground",
         {&Coordinator::handleMemoryWarning},
         {Event::memoryWarning},
         {Event::memoryWarning},
         false},
        {"stream stops streaming in the background",
         {&Coordinator::streamWillOpen, &Coordinator::streamDidStartStreaming, &Coordinator::appDidEnterBackground,
          &Coordinator::streamDidStopStreaming},
         {Event::streamOpening, Event::streaming, Event::background, Event::background},
         {},
         true},
        {"stream closes in the background, app returns",
         {&Coordinator::streamWillOpen, &Coordinator::appDidEnterBackground, &Coordinator::streamDidClose,
          &Coordinator::appDidBecomeActive},
         {Event::streamOpening, Event::background, Event::background, Event::foreground},
         {Event::foreground},
         false},
        {"calls that fail their guard are ignored",
         {&Coordinator::appDidBecomeActive, &Coordinator::streamDidStartStreaming, &Coordinator::streamDidStopStreaming,
          &Coordinator::streamDidClose, &Coordinator::streamWillOpen, &Coordinator::streamWillOpen},
         {Event::streamOpening},
         {Event::streamOpening},
         true},
    };
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // The logs belong to the fixture and are shared by the rows, so leftovers of the previous
        // row would fail this one.
        applied.clear();
        posts.clear();
        // Each scenario starts from a fresh coordinator over the same logging artwork side.
        auto fresh = std::make_unique<Coordinator>(MemoryLifecycleCoordinator::Parts{
            &hero, &box,
            [this](Event event) -> QCoro::Task<> {
                // No sleep here: the table is about which events come and in what order, and
                // SlowStepsStillRunInTheQueuedOrder covers the timing.
                applied.push_back(event);
                co_return;
            },
            [this] { posts.push_back(applied.back()); }});
        // Several rows leave the shared prefetchers suspended, and without this the next row would
        // inherit that.
        hero.resume();
        box.resume();
        for (auto operation : scenario.operations)
            ((*fresh).*operation)();
        // Drains the queue before the comparison and before fresh is destroyed at the end of the
        // turn.
        testing::runSync(fresh->waitUntilIdle());
        EXPECT_EQ(applied, scenario.applied);
        EXPECT_EQ(posts, scenario.posted);
        EXPECT_EQ(hero.isSuspended(), scenario.prefetchersSuspended);
        EXPECT_EQ(box.isSuspended(), scenario.prefetchersSuspended);
    }
}

// The active flag and the prefetcher suspension change inside the call itself; the pipeline sees
// the event only after settle has run the queue.
TEST_F(MemoryLifecycleTest, OperationsReturnBeforeAnyCacheWork)
{
    coordinator->appDidEnterBackground();
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(coordinator->isAppActive());
    EXPECT_TRUE(hero.isSuspended());
    settle();
    EXPECT_EQ(pipeline.memoryEvent(), Event::background);
}

TEST_F(MemoryLifecycleTest, SlowStepsStillRunInTheQueuedOrder)
{
    // The earlier the step, the longer it takes: without the chain the later ones would overtake.
    stepDelay = [](Event event) {
        // Unchained, these delays would finish the steps in exactly the reverse order: streaming
        // at 0, streamOpening at 20, foreground at 40 and background at 60 milliseconds.
        switch (event) {
        case Event::background:
            return std::chrono::milliseconds(60);
        case Event::foreground:
            return std::chrono::milliseconds(40);
        case Event::streamOpening:
            return std::chrono::milliseconds(20);
        default:
            return std::chrono::milliseconds(0);
        }
    };
    // The event loop does not run between these four calls, so all the steps are queued before the
    // first one can finish.
    coordinator->appDidEnterBackground();
    coordinator->appDidBecomeActive();
    coordinator->streamWillOpen();
    coordinator->streamDidStartStreaming();
    settle();
    EXPECT_EQ(applied, (std::vector{Event::background, Event::foreground, Event::streamOpening, Event::streaming}));
    EXPECT_EQ(pipeline.memoryEvent(), Event::streaming);
    // Each step read the state when it finished: by then the stream was streaming, so nothing was
    // posted and the foreground step did not resume the prefetchers.
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(hero.isSuspended());
    EXPECT_TRUE(box.isSuspended());
}

// Hidden and Suspended count as background and Active as foreground. Four state changes give three
// events, because Inactive leaves an active app active and queues nothing.
TEST_F(MemoryLifecycleTest, ApplicationStatesMapToTheLifecycle)
{
    coordinator->applyApplicationState(Qt::ApplicationInactive);
    EXPECT_TRUE(coordinator->isAppActive());
    coordinator->applyApplicationState(Qt::ApplicationHidden);
    EXPECT_FALSE(coordinator->isAppActive());
    coordinator->applyApplicationState(Qt::ApplicationActive);
    EXPECT_TRUE(coordinator->isAppActive());
    coordinator->applyApplicationState(Qt::ApplicationSuspended);
    EXPECT_FALSE(coordinator->isAppActive());
    settle();
    EXPECT_EQ(applied, (std::vector{Event::background, Event::foreground, Event::background}));
}

} // namespace
} // namespace veltrana
