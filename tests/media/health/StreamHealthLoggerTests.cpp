/*
 * Runs the stream health logger through whole streams and reads back the CSV files it leaves. The
 * fixture supplies what the logger depends on: a temporary folder, a clock the tests move by hand,
 * and device conditions and counters they change between calls. A stream goes start, then samples
 * and events, then stop; a sample is both filled in with device figures and written as a row.
 * Other cases cover two streams in one second, the removal of old logs and a log folder that
 * cannot be made.
 */
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/media/StreamHealthLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

struct FakeConditions : DeviceConditions
{
    QString thermal = QStringLiteral("nominal");
    bool lowPower = false;
    [[nodiscard]] QString thermalState() const override { return thermal; }
    [[nodiscard]] bool lowPowerMode() const override { return lowPower; }
};

class StreamHealthLoggerTest : public ::testing::Test
{
protected:
    QTemporaryDir caches;
    VirtualClock clock{QDateTime(QDate(2026, 12, 14), QTime(3, 55, 7), Qt::UTC)};
    std::shared_ptr<FakeConditions> conditions = std::make_shared<FakeConditions>();
    // The logger takes these as its baseline at the start; rows carry the difference from them, so
    // nonzero starting values show that totals are not written.
    StreamHealthCounterValues counters{5, 1, 0, 0, 2, 0, 100};
    // Must stay the last member: makeLogger reads caches and conditions, and members are built in
    // order of declaration. It is also destroyed first, while the clock and counters its callbacks
    // read still exist.
    std::unique_ptr<StreamHealthLogger> logger = makeLogger();

    std::unique_ptr<StreamHealthLogger> makeLogger()
    {
        return std::make_unique<StreamHealthLogger>(StreamHealthLoggerEnvironment{
            caches.path(), [this] { return clock.now(); }, QTimeZone::utc(), conditions, [this] { return counters; }});
    }
    [[nodiscard]] QString folder() const { return caches.path() + QStringLiteral("/StreamHealth"); }
    [[nodiscard]] static QStringList linesOf(const QString &path)
    {
        QFile file(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // need a void function.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // 60 Hz of frame swaps for one second, so the monitor completes a window.
    void swapFramesForOneSecond()
    {
        // 61 ticks make 60 gaps. Computing each time from the frame number, not by adding up, puts
        // the last tick at exactly 2.0 s, so rounding cannot leave the window just short.
        for (int frame = 0; frame <= 60; ++frame)
            logger->displayMonitor().tick(1.0 + frame / 60.0);
    }
};

StreamStats firstSample()
{
    StreamStats stats;
    stats.fps = 59.94;
    stats.gameFps = 60;
    stats.resolutionWidth = 1920;
    stats.resolutionHeight = 1080;
    stats.bitrateKbps = 25345;
    stats.availableIncomingBitrateKbps = 80000;
    stats.packetLossPercent = 0.5;
    stats.rttMs = 12.34;
    stats.jitterMs = 2;
    stats.jitterBufferDelayMs = 20.06;
    stats.jitterBufferTargetDelayMs = 18;
    stats.decodeTimeMs = 3.456;
    stats.processingDelayMs = 4.5;
    stats.framesDropped = 3;
    stats.freezeCount = 1;
    stats.freezeDurationMs = 120.4;
    stats.nackCount = 7;
    stats.pliCount = 2;
    stats.retransmittedPackets = 5;
    stats.decoderImplementation = QStringLiteral("FFmpeg hevc");
    return stats;
}

TEST_F(StreamHealthLoggerTest, WritesHeaderRowsEventsAndTheEndLine)
{
    StreamStats untouched;
    untouched.device.thermalState = QStringLiteral("kept");
    logger->recordSample(untouched);
    EXPECT_EQ(untouched.device.thermalState, QStringLiteral("kept"));

    logger->start({QStringLiteral("zone NP-AMS-01"), QStringLiteral("codec H265 1920x1080@60")}, 60);
    ASSERT_TRUE(logger->isOpen());
    const QString path = *logger->currentFilePath();
    EXPECT_EQ(path, folder() + QStringLiteral("/stream-health_2026-12-14_03-55-07.csv"));
    EXPECT_EQ(logger->displayMonitor().frameRateRange(), (DisplayRateMonitor::FrameRateRange{60, 60, 60}));

    swapFramesForOneSecond();
    // This change comes before the first sample, which has no earlier sample to compare with, so
    // the log has no event line for it.
    conditions->thermal = QStringLiteral("fair");
    // Less the starting values this gives 2, 1, 1, 0, 0, 3 and 60, the last seven cells of the
    // row.
    counters = {7, 2, 1, 0, 2, 3, 160};
    clock.advance(1000ms);
    StreamStats first = firstSample();
    logger->recordSample(first);
    EXPECT_NEAR(first.device.displayRefreshHz, 60.0, 1e-9);
    EXPECT_NEAR(first.device.mainThreadMaxGapMs, 1000.0 / 60.0, 1e-9);
    // The two measured figures were compared within a tolerance; zeroing them lets the rest be
    // compared exactly.
    first.device.displayRefreshHz = first.device.mainThreadMaxGapMs = 0;
    EXPECT_EQ(first.device, (StreamDeviceHealth{0, 0, QStringLiteral("fair"), false, 1, 2, 0, 60}));

    clock.advance(500ms);
    logger->logEvent(QStringLiteral("ICE disconnected; grace period started"));

    clock.advance(500ms);
    // Both conditions change between two samples, so the second sample writes an event line for
    // each before its own row.
    conditions->thermal = QStringLiteral("serious");
    conditions->lowPower = true;
    StreamStats second;
    // Values that are not finite must leave an empty cell, not text such as nan.
    second.fps = std::numeric_limits<double>::quiet_NaN();
    second.rttMs = std::numeric_limits<double>::infinity();
    // The comma has to become a space, or the row would gain a 34th column.
    second.decoderImplementation = QStringLiteral("hevc_vaapi,HW");
    logger->recordSample(second);

    clock.advance(1000ms);
    logger->stop();
    EXPECT_FALSE(logger->isOpen());
    logger->logEvent(QStringLiteral("after the end"));

    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], QStringLiteral("# Quorvane stream health log"));
    EXPECT_EQ(lines[1], QStringLiteral("# started 2026-12-14T03:55:07Z"));
    EXPECT_EQ(lines[2], QStringLiteral("# build Release"));
    EXPECT_EQ(lines[3], QStringLiteral("# zone NP-AMS-01"));
    EXPECT_EQ(lines[4], QStringLiteral("# codec H265 1920x1080@60"));
    EXPECT_EQ(lines[5], QStringLiteral(
        "time,elapsed_s,fps,game_fps,width,height,bitrate_mbps,available_mbps,loss_pct,rtt_ms,jitter_ms,"
        "jitter_buffer_ms,jitter_target_ms,decode_ms,processing_ms,dropped,freezes,freeze_ms,nack,pli,retransmits,"
        "decoder,display_hz,ui_max_gap_ms,thermal,low_power,decoder_errors,decoder_rebuilds,decoder_reuses,"
        "decoder_malfunctions,renderer_failures,renderer_flushes,software_frames"));
    EXPECT_EQ(lines[5].split(QLatin1Char(',')).size(), 33);
    EXPECT_EQ(lines[6], QStringLiteral("03:55:08,1,59.9,60.0,1920,1080,25.3,80.0,0.50,12.3,2.0,20.1,18.0,3.46,4.50,3,1,120,7,2,5,"
                                       "FFmpeg hevc,60.0,16.7,fair,0,2,1,1,0,0,3,60"));
    // 1.5 s rounds away from zero.
    EXPECT_EQ(lines[7], QStringLiteral("# 03:55:08 2 s: ICE disconnected; grace period started"));
    EXPECT_EQ(lines[8], QStringLiteral("# 03:55:09 2 s: thermal state fair -> serious"));
    EXPECT_EQ(lines[9], QStringLiteral("# 03:55:09 2 s: Low Power Mode on"));
    // No new window was completed and no counter moved, so the display and counter cells repeat
    // the first row's. Counters are measured from the start of the stream, not from the previous
    // row.
    EXPECT_EQ(lines[10], QStringLiteral("03:55:09,2,,0.0,0,0,0.0,0.0,0.00,,0.0,0.0,0.0,0.00,0.00,0,0,0,0,0,0,"
                                        "hevc_vaapi HW,60.0,16.7,serious,1,2,1,1,0,0,3,60"));
    EXPECT_EQ(lines[10].split(QLatin1Char(',')).size(), 33);
    EXPECT_EQ(lines[11], QStringLiteral("# 03:55:10 3 s: stream ended"));
}

TEST_F(StreamHealthLoggerTest, ASecondStreamWithinTheSameSecondGetsItsOwnFile)
{
    logger->start({QStringLiteral("first")}, 60);
    const QString first = *logger->currentFilePath();
    clock.advance(300ms);
    // Starting again while a log is open ends the first one, which is why its last line reads
    // stream ended; 0.3 s shows as 0 s. Both starts fall in the second 03:55:07, so the second
    // name takes the suffix -2.
    logger->start({QStringLiteral("second")}, 30);
    const QString second = *logger->currentFilePath();
    EXPECT_EQ(second, folder() + QStringLiteral("/stream-health_2026-12-14_03-55-07-2.csv"));
    EXPECT_EQ(logger->displayMonitor().frameRateRange(), (DisplayRateMonitor::FrameRateRange{30, 60, 30}));
    logger->stop();

    const QStringList firstLines = linesOf(first);
    EXPECT_EQ(firstLines[3], QStringLiteral("# first"));
    EXPECT_EQ(firstLines.last(), QStringLiteral("# 03:55:07 0 s: stream ended"));
    const QStringList secondLines = linesOf(second);
    EXPECT_EQ(secondLines[3], QStringLiteral("# second"));
    EXPECT_EQ(secondLines.size(), 6);
}

TEST_F(StreamHealthLoggerTest, KeepsOnlyTheNineNewestOlderLogs)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Real time, not the fixture's clock: the new log gets its modification time from the file
    // system, and must count as newer than these.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 12; ++i) {
        QFile file(folder() + QStringLiteral("/stream-health_old-%1.csv").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# old\n");
        ASSERT_TRUE(file.flush()); // a write at close would stamp the file with the present again
        // old-00 is the newest, old-11 the oldest.
        file.setFileTime(base.addSecs(-60 * i), QFileDevice::FileModificationTime);
    }
    // Not logs of ours: another extension, and the same one in another letter case. The
    // upper-case one is the oldest file, so counting it would delete it.
    for (const QString &name : {QStringLiteral("notes.txt"), QStringLiteral("STREAM-HEALTH_OLD.CSV")}) {
        QFile other(folder() + QLatin1Char('/') + name);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        ASSERT_TRUE(other.flush());
        other.setFileTime(base.addDays(-30), QFileDevice::FileModificationTime);
    }

    logger->start({}, 60);
    logger->stop();
    // Without CaseSensitive the pattern would match the upper-case name as well and the count
    // would be 11.
    const QStringList remaining = QDir(folder()).entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::CaseSensitive, QDir::Name);
    EXPECT_EQ(remaining.size(), 10);
    for (const QString &gone : {QStringLiteral("09"), QStringLiteral("10"), QStringLiteral("11")})
        EXPECT_FALSE(remaining.contains(QStringLiteral("stream-health_old-%1.csv").arg(gone)));
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/STREAM-HEALTH_OLD.CSV")));

    const QList<QUrl> urls = logger->logFileURLs();
    ASSERT_EQ(urls.size(), 10);
    for (const QUrl &url : urls)
        EXPECT_TRUE(url.fileName().endsWith(QLatin1String(".csv"))) << url.fileName().toStdString();
    // Newest first: the log just written leads, and old-08, the oldest survivor, comes last.
    EXPECT_EQ(urls.front().toLocalFile(), folder() + QStringLiteral("/stream-health_2026-12-14_03-55-07.csv"));
    EXPECT_EQ(urls.back().fileName(), QStringLiteral("stream-health_old-08.csv"));
}

TEST_F(StreamHealthLoggerTest, AFolderThatCannotBeCreatedLeavesNoLogOpen)
{
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    // The failure is quiet: nothing is thrown, and later samples pass through untouched as if no
    // stream had begun.
    logger->start({}, 60);
    EXPECT_FALSE(logger->isOpen());
    EXPECT_FALSE(logger->displayMonitor().isRunning());
    StreamStats stats;
    logger->recordSample(stats);
    EXPECT_EQ(stats.device, StreamDeviceHealth{});
    EXPECT_TRUE(logger->logFileURLs().isEmpty());
}

} // namespace
} // namespace veltrana
