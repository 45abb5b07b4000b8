#include "FixtureStreams.h"

#include "VeltranaPhone/media/Dav1dDecodeSession.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <numeric>
#include <thread>

namespace veltrana {
namespace {

struct Picture
{
    std::int64_t pts;
    std::size_t during; // the unit whose send brought it out
    std::uint64_t lumaSum;
};

void take(Dav1dDecodeSession &session, std::size_t during, std::vector<Picture> &pictures)
{
    AVFrame *frame = av_frame_alloc();
    while (session.receive(frame) == 0) {
        const int bytesPerSample = av_pix_fmt_desc_get(AVPixelFormat(frame->format))->comp[0].depth > 8 ? 2 : 1;
        std::uint64_t sum = 0;
        for (int y = 0; y < frame->height; ++y)
            sum = std::accumulate(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                                  frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0] + frame->width * bytesPerSample,
                                  sum);
        pictures.push_back({frame->pts, during, sum});
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
}

// Every unit in, with pts from `firstPts` on, then (if asked) the end of the stream.
std::vector<Picture> decodeAll(Dav1dDecodeSession &session, const std::vector<testing::FixtureUnit> &units,
                               bool finish = false, std::int64_t firstPts = 100)
{
    std::vector<Picture> pictures;
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(session.send(units[i].bytes, firstPts + std::int64_t(i)), 0) << i;
        take(session, i, pictures);
    }
    if (finish) {
        EXPECT_EQ(session.finish(), 0);
        take(session, units.size(), pictures);
    }
    return pictures;
}

// Runs `work` on a thread of its own: a decoder that hangs fails the test instead of holding it
// until ctest's timeout, with no word on where it hung.
void runWithin(std::chrono::seconds limit, const char *what, std::function<void()> work)
{
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: no end after %lld s, the decoder hangs\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1); // the thread cannot be joined, nor the session closed under it
    }
    thread.join();
    done.get();
}

// Two units in flight decode the same pictures as one; at delay 1 each comes out with its own
// unit, at delay 2 with the unit after the next, and the last two at the end of the stream.
TEST(Dav1dDecodeSessionTest, EachFrameDelayGivesTheSamePicturesAtItsOwnLatency)
{
    for (const char *file : {"av1-8bit.bin", "av1-10bit.bin"}) {
        SCOPED_TRACE(file);
        const auto units = testing::readFixtureStream(file);
        ASSERT_GE(units.size(), 4u);
        Dav1dDecodeSession one(1), two(2);
        EXPECT_EQ(one.frameDelay(), 1);
        EXPECT_EQ(two.frameDelay(), 2);
        const auto ones = decodeAll(one, units, true);
        const auto twos = decodeAll(two, units, true);
        ASSERT_EQ(ones.size(), units.size());
        ASSERT_EQ(twos.size(), units.size());
        for (std::size_t i = 0; i < ones.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ones[i].pts, std::int64_t(100 + i));
            EXPECT_EQ(ones[i].during, i);
            EXPECT_EQ(twos[i].pts, ones[i].pts);
            EXPECT_EQ(twos[i].during, std::min(i + 2, units.size()));
            EXPECT_EQ(twos[i].lumaSum, ones[i].lumaSum);
        }
    }
}

// A one-tile stream through delay 2 (where an earlier use of libdav1d hung), its delay moved at
// key frames between 1 and 2 in every order: each picture comes out once, in order, as at delay
// 1 alone, and in bounded time.
TEST(Dav1dDecodeSessionTest, MovesBetweenDelaysAtKeyFramesWithoutLosingOrReorderingAPicture)
{
    const auto units = testing::readFixtureStream("av1-8bit.bin");
    ASSERT_TRUE(units[0].key);
    Dav1dDecodeSession reference(1);
    const auto expected = decodeAll(reference, units);
    ASSERT_EQ(expected.size(), units.size());

    // The stream again and again, each time from its key frame, the delay asked before each.
    const std::vector<int> delays = {2, 2, 1, 2, 1, 1, 2};
    std::vector<Picture> pictures;
    std::vector<int> delayDuring;
    runWithin(std::chrono::seconds(60), "switching delays", [&] {
        Dav1dDecodeSession session(1);
        for (std::size_t pass = 0; pass < delays.size(); ++pass) {
            session.fixFrameDelay(delays[pass]);
            const auto some = decodeAll(session, units, false, std::int64_t(pass * units.size()));
            pictures.insert(pictures.end(), some.begin(), some.end());
            delayDuring.push_back(session.frameDelay());
        }
        EXPECT_EQ(session.finish(), 0);
        take(session, 0, pictures);
    });
    EXPECT_EQ(delayDuring, delays) << "the delay changes at the key frame that opens each pass";
    ASSERT_EQ(pictures.size(), delays.size() * units.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].pts, std::int64_t(i));
        EXPECT_EQ(pictures[i].lumaSum, expected[i % units.size()].lumaSum);
    }
}

// A new delay waits for a key frame: a decoder started at a delta frame has no reference.
TEST(Dav1dDecodeSessionTest, KeepsItsDelayUntilAKeyFrame)
{
    const auto units = testing::readFixtureStream("av1-8bit.bin");
    const auto nextKey = std::find_if(units.begin() + 1, units.end(), [](const auto &u) { return u.key; });
    ASSERT_NE(nextKey, units.end());
    ASSERT_FALSE(units[1].key);
    const auto switchAt = std::size_t(nextKey - units.begin());
    Dav1dDecodeSession session(1);
    std::vector<Picture> pictures;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i == 1)
            session.fixFrameDelay(2);
        EXPECT_EQ(session.send(units[i].bytes, std::int64_t(i)), 0) << i;
        EXPECT_EQ(session.frameDelay(), i < switchAt ? 1 : 2) << i;
        take(session, i, pictures);
    }
    EXPECT_EQ(session.finish(), 0);
    take(session, units.size(), pictures);
    ASSERT_EQ(pictures.size(), units.size());
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i].pts, std::int64_t(i));
}

// What a broken unit does on either delay: send says so (with the unit or one after it in flight)
// and the next key frame decodes again, every picture from it on.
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
        std::vector<std::int64_t> shown;
        for (std::int64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(session.send(units[std::size_t(i)].bytes, 10 + i), 0) << i;
            while (session.receive(frame) == 0) {
                shown.push_back(frame->pts);
                av_frame_unref(frame);
            }
        }
        EXPECT_EQ(session.finish(), 0);
        while (session.receive(frame) == 0) {
            shown.push_back(frame->pts);
            av_frame_unref(frame);
        }
        // A picture decoded before the broken units may still come out first, in its place.
        ASSERT_GE(shown.size(), 3u);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(std::vector<std::int64_t>(shown.end() - 3, shown.end()), (std::vector<std::int64_t>{10, 11, 12}));
        av_frame_free(&frame);
    }
}

} // namespace
} // namespace veltrana
