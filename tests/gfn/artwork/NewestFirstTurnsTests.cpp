/*
 * Checks the order in which a limited number of turns is handed out, and what becomes of waiters
 * that cancel or outlive the queue. The helper coroutine keeps a turn until its result is set, so
 * each test decides when one comes free, and the list of names shows who got it.
 */
#include "VeltranaPhone/gfn/artwork/NewestFirstTurns.h"

#include "VeltranaPhone/core/Errors.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// Takes a turn, notes when it was handed over, and keeps it until told to give it up.
QCoro::Task<> holder(NewestFirstTurns &turns, int name, QList<int> &handedTo, AsyncResult<void> &giveUp,
                     CancellationToken token = {})
{
    // The turn lives in this frame and goes back when the frame ends. If take throws, the name is
    // never noted.
    NewestFirstTurns::Turn turn = co_await turns.take(token);
    handedTo << name;
    co_await giveUp;
}

TEST(NewestFirstTurns, aFreedTurnGoesToTheNewestWaiterAndTheCountsFollow)
{
    NewestFirstTurns turns(2);
    QList<int> handedTo;
    // Sized up front because the holders keep references to the elements.
    std::vector<AsyncResult<void>> giveUp(5);
    std::vector<QCoro::Task<>> holders;
    for (int name = 0; name < 5; ++name)
        holders.push_back(holder(turns, name, handedTo, giveUp[name]));
    EXPECT_EQ(handedTo, QList<int>({0, 1}));
    EXPECT_EQ(turns.running(), 2);
    EXPECT_EQ(turns.waiting(), 3);

    // With 0 and 1 holding, 2, 3 and 4 wait: freeing 0 serves 4, freeing 4 serves 3, freeing 1
    // serves 2. Each handover is done by the time setValue returns.
    giveUp[0].setValue();
    EXPECT_EQ(handedTo, QList<int>({0, 1, 4}));
    giveUp[4].setValue();
    giveUp[1].setValue();
    EXPECT_EQ(handedTo, QList<int>({0, 1, 4, 3, 2}));
    EXPECT_EQ(turns.running(), 2);
    EXPECT_EQ(turns.waiting(), 0);
    giveUp[2].setValue();
    giveUp[3].setValue();
    EXPECT_EQ(turns.running(), 0) << "every turn given back";
}

TEST(NewestFirstTurns, aWaiterThatLeavesIsSkippedAndAGoneQueueFailsItsLine)
{
    std::optional<NewestFirstTurns> turns(std::in_place, 1);
    QList<int> handedTo;
    std::vector<AsyncResult<void>> giveUp(3);
    CancellationSource leaves;
    QCoro::Task<> first = holder(*turns, 0, handedTo, giveUp[0]);
    QCoro::Task<> leaving = holder(*turns, 1, handedTo, giveUp[1], leaves.token());
    QCoro::Task<> last = holder(*turns, 2, handedTo, giveUp[2]);
    leaves.cancel();
    EXPECT_THROW(runSync(std::move(leaving)), CancellationError);
    EXPECT_EQ(turns->waiting(), 1);

    turns.reset();
    EXPECT_THROW(runSync(std::move(last)), CancellationError) << "still in line when the queue went";
    // The turn still held is given back to nothing, harmlessly.
    giveUp[0].setValue();
    runSync(std::move(first));
    EXPECT_EQ(handedTo, QList<int>({0}));
}

} // namespace
