#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"
#include "VeltranaPhone/rtc/RtcEventLogWriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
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
