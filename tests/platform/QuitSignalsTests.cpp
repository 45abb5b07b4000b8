/*
 * Raises real signals in the test process to check that QuitSignals passes them to its callback
 * through the event loop, restores the earlier handlers and ends the process on a second signal.
 */
#include "VeltranaPhone/platform/QuitSignals.h"

#include "tests/support/EventWaiting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace veltrana;

namespace {

struct sigaction currentAction(int signal)
{
    struct sigaction action = {};
    // A null new action makes this a pure query that leaves the handler in place.
    sigaction(signal, nullptr, &action);
    return action;
}

} // namespace

TEST(QuitSignals, EachSignalAsksToQuitThroughTheEventLoopAndTheOldHandlersComeBack)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const auto before = currentAction(signal).sa_handler;
        std::vector<int> asked;
        {
            QuitSignals quitSignals([&asked](int number) { asked.push_back(number); });
            ASSERT_EQ(raise(signal), 0);
            // Never from inside the handler: only the loop delivers it.
            EXPECT_TRUE(asked.empty());
            EXPECT_TRUE(veltrana::testing::processEventsUntil([&] { return !asked.empty(); }, std::chrono::seconds(5)));
        }
        EXPECT_EQ(asked, std::vector<int>{signal});
        // Checked after the inner scope, since the destructor does the restoring.
        EXPECT_EQ(currentAction(signal).sa_handler, before);
    }
}

TEST(QuitSignalsDeathTest, ASecondSignalWhileClosingEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With SIGTERM as 15 the expected code is 143. Were the second signal ignored, the block would
    // reach exit(0) and fail.
    EXPECT_EXIT(
        {
            // A close that never finishes: the loop is not even run.
            QuitSignals quitSignals([](int) {});
            raise(SIGTERM);
            raise(SIGTERM);
            std::exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}
