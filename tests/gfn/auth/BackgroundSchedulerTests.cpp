/*
 * Checks when InProcessBackgroundScheduler runs its handler, using a virtual clock so that no real
 * time passes. The scheduler takes its time and its sleeps from the fixture, and the handler notes
 * the identifier and the time of each run. Advancing the clock is what makes a submitted run due.
 */
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/auth/InProcessBackgroundScheduler.h"

#include "tests/support/TaskTesting.h"


#include <gtest/gtest.h>

namespace veltrana::testing {
namespace {

class BackgroundSchedulerTest : public ::testing::Test
{
protected:
    ~BackgroundSchedulerTest() override
    {
        // The scheduler's callbacks use the clock and m_runs through this, so it has to go while
        // both still exist. Draining then lets cancelled waits finish.
        m_scheduler.reset();
        drainEvents();
    }

    VirtualClock m_clock;
    std::unique_ptr<InProcessBackgroundScheduler> m_scheduler = std::make_unique<InProcessBackgroundScheduler>(
        [this] { return m_clock.now(); },
        [this](std::chrono::milliseconds d, CancellationToken t) { return m_clock.sleep(d, std::move(t)); });
    QStringList m_runs;

    void recordRuns()
    {
        m_scheduler->setHandler([this](QString identifier) -> QCoro::Task<> {
            m_runs << identifier + QLatin1Char('@') + m_clock.now().toString(Qt::ISODate);
            co_return;
        });
    }
};

TEST_F(BackgroundSchedulerTest, RunsAtTheEarliestDateOnceAndANewSubmitReplacesTheOld)
{
    recordRuns();
    const AuthBackgroundScheduler functions = m_scheduler->functions();
    functions.submit(QStringLiteral("refresh"), m_clock.now().addSecs(100));
    functions.submit(QStringLiteral("refresh"), m_clock.now().addSecs(300));
    // 200 seconds is past the first date of 100 but short of the second of 300. A run here would
    // mean that the old submit had survived.
    m_clock.advance(std::chrono::seconds(200));
    drainEvents();
    EXPECT_TRUE(m_runs.isEmpty());
    m_clock.advance(std::chrono::seconds(100));
    // The clock starts at midnight, so 200 + 100 = 300 seconds gives 00:05:00.
    EXPECT_EQ(m_runs, (QStringList{"refresh@2026-01-01T00:05:00Z"}));
    EXPECT_FALSE(m_scheduler->isPending(QStringLiteral("refresh")));
    m_clock.advance(std::chrono::hours(1));
    EXPECT_EQ(m_runs.size(), 1);
}

TEST_F(BackgroundSchedulerTest, APastDateRunsAtOnceAndCancelWithdraws)
{
    recordRuns();
    m_scheduler->submit(QStringLiteral("late"), m_clock.now().addSecs(-100));
    // Time does not move; advancing by zero just lets a wait of no length complete.
    m_clock.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(m_runs.size(), 1);

    m_scheduler->submit(QStringLiteral("withdrawn"), m_clock.now().addSecs(10));
    m_scheduler->functions().cancel(QStringLiteral("withdrawn"));
    drainEvents();
    // Goes 10 seconds beyond the withdrawn date, so a run that was still pending would show up in
    // the count.
    m_clock.advance(std::chrono::seconds(20));
    EXPECT_EQ(m_runs.size(), 1);
}

} // namespace
} // namespace veltrana::testing
