#include "FixtureStreams.h"

#include "VeltranaPhone/media/Dav1dDecodeSession.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <numeric>

namespace veltrana {
namespace {

struct Picture
{
    std::int64_t pts;
    std::size_t during; // the unit whose send brought it out
    std::uint64_t lumaSum;
};

std::vector<Picture> decodeAll(Dav1dDecodeSession &session, const std::vector<testing::FixtureUnit> &units)
{
    std::vector<Picture> pictures;
    AVFrame *frame = av_frame_alloc();
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(session.send(units[i].bytes, std::int64_t(100 + i)), 0) << i;
        while (session.receive(frame) == 0) {
            const int bytesPerSample = av_pix_fmt_desc_get(AVPixelFormat(frame->format))->comp[0].depth > 8 ? 2 : 1;
            std::uint64_t sum = 0;
            for (int y = 0; y < frame->height; ++y)
                sum = std::accumulate(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                                      frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0] + frame->width * bytesPerSample,
                                      sum);
            pictures.push_back({frame->pts, i, sum});
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    return pictures;
}

// Two units in flight decode the same pictures as one, each handed out as soon as the next unit
// went in; one in flight hands each out with its own unit.
TEST(Dav1dDecodeSessionTest, EachFrameDelayGivesTheSamePicturesAtItsOwnLatency)
{
    for (const char *file : {"av1-8bit.bin", "av1-10bit.bin"}) {
        SCOPED_TRACE(file);
        const auto units = testing::readFixtureStream(file);
        ASSERT_GE(units.size(), 4u);
        Dav1dDecodeSession one(1), two(2);
        EXPECT_EQ(one.frameDelay(), 1);
        EXPECT_EQ(two.frameDelay(), 2);
        const auto ones = decodeAll(one, units);
        const auto twos = decodeAll(two, units);
        ASSERT_EQ(ones.size(), units.size());
        ASSERT_EQ(twos.size(), units.size() - 1) << "the last unit stays in flight until another comes";
        for (std::size_t i = 0; i < ones.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ones[i].pts, std::int64_t(100 + i));
            EXPECT_EQ(ones[i].during, i);
            if (i < twos.size()) {
                EXPECT_EQ(twos[i].pts, ones[i].pts);
                EXPECT_EQ(twos[i].during, i + 1);
                EXPECT_EQ(twos[i].lumaSum, ones[i].lumaSum);
            }
        }
    }
}

// What a broken unit does on either delay: send says so (with the unit or the one after it in
// flight) and the next key frame decodes again.
TEST(Dav1dDecodeSessionTest, ABrokenUnitFailsASendAndAKeyFrameStartsAgain)
{
    const auto units = testing::readFixtureStream("av1-8bit.bin");
    ASSERT_TRUE(units[0].key);
    for (const int delay : {1, 2}) {
        SCOPED_TRACE(delay);
        Dav1dDecodeSession session(delay);
        AVFrame *frame = av_frame_alloc();
        const std::vector<std::uint8_t> garbage(units[1].bytes.size(), 0xFF);
        EXPECT_EQ(session.send(units[0].bytes, 0), 0);
        int failures = 0;
        for (int i = 0; i < 3; ++i)
            failures += session.send(garbage, 1 + i) < 0;
        EXPECT_GE(failures, 1);
        while (session.receive(frame) == 0)
            av_frame_unref(frame);
        EXPECT_EQ(session.send(units[0].bytes, 10), 0);
        EXPECT_EQ(session.send(units[1].bytes, 11), 0);
        std::vector<std::int64_t> shown;
        while (session.receive(frame) == 0) {
            shown.push_back(frame->pts);
            av_frame_unref(frame);
        }
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), delay == 1 ? 11 : 10);
        av_frame_free(&frame);
    }
}

} // namespace
} // namespace veltrana
