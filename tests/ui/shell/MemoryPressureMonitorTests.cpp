/*
 * Checks how the monitor parses Linux memory pressure text, when it raises memoryWarning and how
 * it chooses between a kernel trigger and its own timer. The first two tests use made-up text and
 * call poll by hand, so they need no timer; the last one also starts a monitor on the default path
 * and is skipped where the kernel gives no trigger.
 */
#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"

#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Two decimals keep 9.99 distinct from 10. The full line always reads zero, so taking the wrong
// line would show up as a wrong value.
QByteArray pressure(double some)
{
    return QByteArray("some avg10=") + QByteArray::number(some, 'f', 2)
           + " avg60=0.00 avg300=0.00 total=1234\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=12\n";
}

TEST(MemoryPressureMonitor, ReadsTheSomeTenSecondAverage)
{
    EXPECT_EQ(MemoryPressureMonitor::someAverage10(pressure(12.5)), 12.5);
    // A missing some line, a value that is no number and empty text give no reading at all, which
    // differs from a pressure of 0.
    EXPECT_EQ(MemoryPressureMonitor::someAverage10("full avg10=50.00\n"), std::nullopt);
    EXPECT_EQ(MemoryPressureMonitor::someAverage10("some avg10=abc\n"), std::nullopt);
    EXPECT_EQ(MemoryPressureMonitor::someAverage10(""), std::nullopt);
}

// With the threshold at 10, 0.5 is below, 10.0 reaches it and warns, 40.0 stays above and is
// silent, 9.99 drops below and arms the monitor again, and 25.0 warns a second time.
TEST(MemoryPressureMonitor, WarnsOnceEachTimePressureRisesToTheThreshold)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("memory.pressure"));
    MemoryPressureMonitor::Options options;
    options.path = path;
    options.thresholdPercent = 10;
    MemoryPressureMonitor monitor(options);
    int warnings = 0;
    QObject::connect(&monitor, &MemoryPressureMonitor::memoryWarning, [&warnings] { ++warnings; });

    monitor.poll(); // no file yet: nothing
    const double readings[] = {0.5, 10.0, 40.0, 9.99, 25.0};
    const int expectedAfter[] = {0, 1, 1, 1, 2};
    for (int i = 0; i < 5; ++i) {
        // The commit puts a complete new file in place of the old one, so poll has to read by path
        // each time and does not meet a half-written file.
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pressure(readings[i]));
        ASSERT_TRUE(file.commit());
        monitor.poll();
        EXPECT_EQ(warnings, expectedAfter[i]) << "after reading " << readings[i];
    }
}

TEST(MemoryPressureMonitor, LeavesTheWatchToTheKernelWhereItTakesATriggerAndReadsPlainFilesByTimer)
{
    QTemporaryDir folder;
    MemoryPressureMonitor::Options plain;
    plain.path = folder.filePath(QStringLiteral("memory.pressure"));
    QSaveFile file(plain.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pressure(0.5));
    ASSERT_TRUE(file.commit());
    MemoryPressureMonitor timed(plain);
    timed.start();
    EXPECT_FALSE(timed.isWatchedByTheKernel());
    EXPECT_TRUE(timed.isPolling());
    QFile written(plain.path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), pressure(0.5)) << "no trigger text written into a plain file";

    MemoryPressureMonitor system;
    system.start();
    // Whether a trigger is accepted depends on the kernel and the rights of the process, so a
    // refusal skips the rest instead of failing.
    if (!system.isWatchedByTheKernel())
        GTEST_SKIP() << "this kernel takes no pressure trigger from this process";
    EXPECT_FALSE(system.isPolling()) << "nothing runs at rest while the kernel watches";
    system.poll();
    EXPECT_FALSE(system.isPolling()) << "a reading below the threshold leaves the watch to the kernel";
}

} // namespace
} // namespace veltrana
