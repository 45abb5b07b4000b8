#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"
#include "VeltranaPhone/rtc/RtcEventLogWriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <numeric>

using namespace veltrana::rtc;

TEST(AudioPlayoutBuffer, fillsSilenceOnUnderrunAndDropsTheOldestWhenFull)
{
    AudioPlayoutBuffer buffer(2, 48000, 10); // room for 480 frames
    std::vector<std::int16_t> in(2 * 600);
    std::iota(in.begin(), in.end(), 1);
    buffer.write(in.data(), 600);
    EXPECT_EQ(buffer.bufferedFrames(), 480u);

    std::vector<std::int16_t> out(2 * 500, -1);
    EXPECT_EQ(buffer.getPlayoutData(out.data(), 500, 2, 48000), 480u);
    EXPECT_EQ(out[0], in[2 * 120]) << "the first 120 frames were the oldest";
    EXPECT_EQ(out[2 * 479 + 1], in.back());
    EXPECT_EQ(out[2 * 480], 0) << "the rest is silence";
    EXPECT_EQ(out.back(), 0);

    buffer.write(in.data(), 10);
    std::vector<std::int16_t> mono(10, -1);
    EXPECT_EQ(buffer.getPlayoutData(mono.data(), 10, 1, 48000), 0u) << "another layout gets silence, not garbage";
    EXPECT_EQ(mono, std::vector<std::int16_t>(10, 0));
    EXPECT_EQ(buffer.bufferedFrames(), 10u);
}

namespace {
// A clock the test moves by hand.
struct ManualClock
{
    AudioPlayoutBuffer::Clock::time_point now{};
    void advance(std::chrono::milliseconds step) { now += step; }
    std::function<AudioPlayoutBuffer::Clock::time_point()> source()
    {
        return [this] { return now; };
    }
};
} // namespace

// The statistics read the drops as "acceleration": only a catch-up while the device plays is one.
// Audio that piles up while the device takes nothing is lost without being played faster: before
// its first pull, or while the sound server, having taken a first large buffer of silence, does
// not come back for two seconds (what a stream's first second showed as ~1,900 ms of acceleration).
// While it plays, every frame dropped counts, and a level that stands for half a second is
// caught up to a 60 ms margin instead of lagging the picture for good; at the device's start
// what waited is trimmed to that margin uncounted.
TEST(AudioPlayoutBuffer, countsOnlyDropsWhileTheDevicePlaysAndCatchesUpAStandingLevel)
{
    using namespace std::chrono_literals;
    ManualClock clock;
    AudioPlayoutBuffer buffer(2, 48000, 200, clock.source());
    const std::vector<std::int16_t> packet(2 * 960, 7); // 20 ms
    std::vector<std::int16_t> out(2 * 4800);
    // Twenty-millisecond steps of `writes` packets and one pull of `pullFrames` (none when 0);
    // returns the frames dropped that the counter missed while the device played.
    const auto play = [&](std::chrono::milliseconds duration, int writes, std::size_t pullFrames) {
        const std::uint64_t discarded = buffer.playoutBacklog().discardedFrames;
        const std::size_t level = buffer.bufferedFrames();
        std::size_t written = 0, pulled = 0;
        for (auto elapsed = 0ms; elapsed < duration; elapsed += 20ms) {
            for (int i = 0; i < writes; ++i, written += 960)
                buffer.write(packet.data(), 960);
            if (pullFrames > 0)
                pulled += buffer.getPlayoutData(out.data(), pullFrames, 2, 48000);
            clock.advance(20ms);
        }
        const std::int64_t dropped = std::int64_t(written) - std::int64_t(pulled) - (std::int64_t(buffer.bufferedFrames()) - std::int64_t(level));
        return dropped - std::int64_t(buffer.playoutBacklog().discardedFrames - discarded);
    };

    play(1000ms, 1, 0);
    EXPECT_EQ(buffer.playoutBacklog().discardedFrames, 0u) << "no device has pulled yet";
    EXPECT_EQ(buffer.bufferedFrames(), 9600u) << "still bounded to 200 ms";

    // The first pull takes a large buffer of silence plus what waited, then nothing for 2 s.
    buffer.getPlayoutData(out.data(), 4800, 2, 48000);
    play(2000ms, 1, 0);
    const std::uint64_t afterStall = buffer.playoutBacklog().discardedFrames;
    EXPECT_LE(afterStall, 9600u) << "at most the first 200 ms after the last pull count";

    // Back: what waited is stale and goes uncounted, down to the margin; then in step with arrival.
    buffer.getPlayoutData(out.data(), 960, 2, 48000);
    EXPECT_EQ(buffer.bufferedFrames(), 2880u);
    EXPECT_EQ(buffer.playoutBacklog().discardedFrames, afterStall);
    EXPECT_EQ(play(1000ms, 1, 960), 0);
    EXPECT_EQ(buffer.playoutBacklog().discardedFrames, afterStall) << "nothing to catch up";

    // A burst while playing leaves 160 ms standing: caught up once, to the margin, and counted.
    play(20ms, 6, 960);
    const std::size_t standing = buffer.bufferedFrames();
    EXPECT_EQ(standing, 2880u + 5 * 960u);
    EXPECT_EQ(play(1000ms, 1, 960), 0);
    EXPECT_EQ(buffer.playoutBacklog().discardedFrames - afterStall, standing - 2880u);
    EXPECT_EQ(buffer.bufferedFrames(), 2880u);
    const std::uint64_t caughtUp = buffer.playoutBacklog().discardedFrames;

    // Twice as much arriving as is taken: dropped and counted, all of it.
    EXPECT_EQ(play(1000ms, 2, 960), 0);
    EXPECT_GT(buffer.playoutBacklog().discardedFrames, caughtUp);
}

// What the statistics call the audio's jitter-buffer delay: each played frame's wait here, from
// its write to the device's pull, across partial pulls and drops of the oldest.
TEST(AudioPlayoutBuffer, measuresEachPlayedFramesWait)
{
    using namespace std::chrono_literals;
    ManualClock clock;
    AudioPlayoutBuffer buffer(2, 48000, 20, clock.source()); // room for 960 frames
    const std::vector<std::int16_t> packet(2 * 480, 1); // 10 ms
    std::vector<std::int16_t> out(2 * 2000);

    buffer.write(packet.data(), 480);
    clock.advance(10ms);
    buffer.write(packet.data(), 480);
    clock.advance(20ms);
    ASSERT_EQ(buffer.getPlayoutData(out.data(), 600, 2, 48000), 600u);
    EXPECT_DOUBLE_EQ(buffer.playoutWait().emittedFrames, 600);
    EXPECT_NEAR(buffer.playoutWait().waitSeconds, 480 * 0.030 + 120 * 0.020, 1e-9);

    clock.advance(5ms);
    ASSERT_EQ(buffer.getPlayoutData(out.data(), 2000, 2, 48000), 360u) << "the rest of the second write";
    EXPECT_NEAR(buffer.playoutWait().waitSeconds, 480 * 0.030 + 120 * 0.020 + 360 * 0.025, 1e-9);
    EXPECT_DOUBLE_EQ(buffer.playoutWait().emittedFrames, 960) << "silence is not counted";

    // Three writes over a buffer of two: the oldest goes with its time.
    for (int i = 0; i < 3; ++i) {
        buffer.write(packet.data(), 480);
        clock.advance(10ms);
    }
    const double before = buffer.playoutWait().waitSeconds;
    ASSERT_EQ(buffer.getPlayoutData(out.data(), 960, 2, 48000), 960u);
    EXPECT_NEAR(buffer.playoutWait().waitSeconds - before, 480 * 0.020 + 480 * 0.010, 1e-9);
}

TEST(RtcEventLogWriter, stopsWritingAtTheSizeCap)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("rtc.log").toStdString();
    RtcEventLogWriter log;
    ASSERT_TRUE(log.start(path, 200));
    for (int i = 0; i < 50; ++i)
        log.append("ice-connection-state", std::to_string(i));
    log.stop();
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::int64_t>(file.tellg());
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 200);
    EXPECT_FALSE(log.start(dir.filePath("missing/dir/rtc.log").toStdString(), 200));
}

TEST(RtcEventLogWriter, writesOneJSONObjectPerLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rtc.log");
    RtcEventLogWriter log;
    ASSERT_TRUE(log.start(path.toStdString(), 4096));
    log.append("local-candidate", "host \"quoted\"\n\\");
    log.append("connection-state");
    log.appendLine(R"({"event":"stats","t":1})");
    log.appendLine("two\nlines");
    log.stop();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4) << "three records and the final newline; the two-line record is dropped";
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first["event"].toString(), "local-candidate");
    EXPECT_EQ(first["detail"].toString(), "host \"quoted\"\n\\");
    EXPECT_GT(first["t"].toDouble(), 1.6e12);
    EXPECT_FALSE(QJsonDocument::fromJson(lines[1]).object().contains("detail"));
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object()["event"].toString(), "stats");
}
