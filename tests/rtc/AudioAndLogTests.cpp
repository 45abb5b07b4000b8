#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"
#include "VeltranaPhone/rtc/RtcEventLogWriter.h"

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
