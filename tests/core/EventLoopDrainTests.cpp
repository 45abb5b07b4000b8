#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/TaskGroup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace veltrana {
namespace {

// Work that is cancelled on the way out and needs several more turns of the loop to end.
QCoro::Task<> windDown(CancellationToken token, std::shared_ptr<int> steps)
{
    try {
        co_await bootClockSleep(std::chrono::hours(1), token);
    } catch (const CancellationError &) {
    }
    ++*steps;
    co_await yieldToEventLoop();
    ++*steps;
}

// The tests run outside any running event loop, as the application's exit does.
TEST(EventLoopDrain, EndsCancelledWorkAndDeferredDeletesOutsideTheLoop)
{
    CancellationSource cancellation;
    auto steps = std::make_shared<int>(0);
    QCoro::Task<> task = windDown(cancellation.token(), steps);
    static_cast<void>(task);
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();

    cancellation.cancel();
    // The resumption is queued, not run by cancel().
    EXPECT_EQ(*steps, 0);
    EXPECT_TRUE(drainEventLoop(std::chrono::seconds(5)));
    EXPECT_EQ(*steps, 2);
    EXPECT_TRUE(doomed.isNull());
}

TEST(EventLoopDrain, GivesUpAtItsLimitWhileWorkKeepsArriving)
{
    QTimer busy;
    busy.setInterval(0);
    int ticks = 0;
    QObject::connect(&busy, &QTimer::timeout, [&ticks] { ++ticks; });
    busy.start();
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(drainEventLoop(std::chrono::milliseconds(200)));
    EXPECT_GT(ticks, 1);
    EXPECT_LT(elapsed.elapsed(), 5000);
    busy.stop();
}

// A shared object that cancels its work as it goes, as the artwork pipeline and the clients do.
class CancelsAsItGoes : public QObject
{
public:
    CancelsAsItGoes(std::shared_ptr<int> steps, QObject *parent)
        : QObject(parent), m_work(windDown(m_cancellation.token(), std::move(steps)))
    {
    }
    ~CancelsAsItGoes() override { m_cancellation.cancel(); }

private:
    CancellationSource m_cancellation;
    QCoro::Task<> m_work;
};

TEST(EventLoopDrain, EndingTheApplicationScopeDeletesItsObjectsInOrderAndEndsWhatTheyCancel)
{
    auto steps = std::make_shared<int>(0);
    QObject *scope = applicationScope();
    ASSERT_EQ(scope->parent(), QCoreApplication::instance());
    QPointer<QObject> first = new CancelsAsItGoes(steps, scope);
    QPointer<QObject> second = new QObject(scope);
    // Made first, so it goes first: the later objects may still use it while they go.
    QObject::connect(second, &QObject::destroyed, [&first] { EXPECT_TRUE(first.isNull()); });

    EXPECT_TRUE(endApplicationScope(std::chrono::seconds(5)));
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(*steps, 2);
    // An object asked for afterwards gets a scope of its own, still under the application.
    QPointer<QObject> next = applicationScope();
    EXPECT_EQ(next->parent(), QCoreApplication::instance());
    EXPECT_TRUE(next->children().isEmpty());
    EXPECT_TRUE(endApplicationScope(std::chrono::seconds(5)));
    EXPECT_TRUE(next.isNull());
}

} // namespace
} // namespace veltrana
