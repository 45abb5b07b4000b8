#include "FixtureStreams.h"

#include "VeltranaPhone/media/CloudVideoDecoderFactory.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/H265AnnexB.h"
#include "VeltranaPhone/media/RendererVideoFrame.h"
#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace veltrana {
namespace {

using testing::readFixtureStream;

// The fixture's picture i: luma 16 + (3x + 2y + 8i) mod 200, Cb and Cr 112 + (x + i) mod 32.
int expectedLuma(int x, int y, int i)
{
    return 16 + (3 * x + 2 * y + 8 * i) % 200;
}

std::uint64_t checksum(std::span<const std::uint8_t> plane)
{
    return std::accumulate(plane.begin(), plane.end(), std::uint64_t(0),
                           [](std::uint64_t sum, std::uint8_t value) { return sum * 31 + value; });
}

struct Received
{
    std::vector<rtc::VideoFrame> frames;
    void attach(rtc::VideoDecoder &decoder)
    {
        decoder.setFrameCallback([this](rtc::VideoFrame frame) { frames.push_back(std::move(frame)); });
    }
};

TEST(SoftwareVideoDecoderH264, HandsEachPictureOnAsTheStacksI420FrameInTheDecodersOwnMemory)
{
    const auto units = readFixtureStream("h264-high.bin");
    ASSERT_GE(units.size(), 6u);
    SoftwareVideoDecoderH264 decoder;
    Received received;
    received.attach(decoder);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(decoder.isKeyFrame(units[i].bytes), units[i].key) << i;
        rtc::EncodedVideoFrame unit{units[i].bytes, std::uint32_t(3000 + 1500 * i), start + std::chrono::milliseconds(i)};
        ASSERT_EQ(decoder.decode(unit), rtc::DecodeResult::ok) << i;
    }
    // One unit in, its picture out, with the unit's own timestamps for the pacer.
    ASSERT_EQ(received.frames.size(), units.size());
    const std::uint64_t firstLuma = checksum(received.frames[0].plane(0));
    for (std::size_t i = 0; i < received.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const rtc::VideoFrame &frame = received.frames[i];
        EXPECT_EQ(frame.rtpTimestamp, 3000 + 1500 * i);
        EXPECT_EQ(frame.arrival, start + std::chrono::milliseconds(i));
        EXPECT_EQ(frame.format, rtc::PixelFormat::i420);
        EXPECT_FALSE(frame.native);
        EXPECT_TRUE(frame.planes.empty()) << "copied into the frame";
        ASSERT_EQ(frame.planeViews.size(), 3u);
        ASSERT_TRUE(frame.storage);
        EXPECT_EQ(frame.width, 160);
        EXPECT_EQ(frame.height, 96);
        // The picture itself, read through the views and their strides.
        const int x = 20, y = 30;
        EXPECT_NEAR(frame.plane(0)[std::size_t(y) * frame.strides[0] + x], expectedLuma(x, y, int(i)), 8);
        const int chromaX = 8 + 16 * int(i % 2) - int(i);
        const std::uint8_t cb = frame.plane(1)[std::size_t(y / 2) * frame.strides[1] + chromaX];
        EXPECT_NEAR(cb, 112 + (chromaX + int(i)) % 32, 8);
        // What the renderer makes of it: the planar picture it shows without a copy.
        const RendererVideoFrame shown = RendererVideoFrame::fromRtc(frame);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const I420Buffer>>(shown.buffer));
        EXPECT_EQ(std::get<std::shared_ptr<const I420Buffer>>(shown.buffer)->y.data(), frame.plane(0).data());
    }
    // A picture still held is never written over by the ones decoded after it.
    EXPECT_EQ(checksum(received.frames[0].plane(0)), firstLuma);
}

// Under loss nothing decoded over a missing reference reaches the screen: a unit with packets
// missing, and every delta after it or after a loss, waits for a whole key frame; each one asks
// for it. A key frame that lost a slice is no key frame.
TEST(SoftwareVideoDecoderH264, ShowsNoPictureDecodedOverALossUntilAWholeKeyFrame)
{
    const auto units = readFixtureStream("h264-high.bin");
    ASSERT_TRUE(units[0].key && !units[1].key && !units[2].key && units[3].key && !units[4].key);
    SoftwareVideoDecoderH264 decoder;
    Received received;
    received.attach(decoder);
    std::uint32_t timestamp = 0;
    auto unit = [&](std::size_t i, bool afterLoss, bool incomplete, std::size_t keep = SIZE_MAX) {
        rtc::EncodedVideoFrame frame{units[i].bytes, ++timestamp, {}, afterLoss, incomplete};
        frame.data.resize(std::min(keep, frame.data.size()));
        return decoder.decode(frame);
    };
    const auto slices = H265AnnexB::nalUnits(units[3].bytes);
    ASSERT_GE(slices.size(), 2u);
    using rtc::DecodeResult;
    EXPECT_EQ(unit(1, false, false), DecodeResult::needKeyFrame) << "a delta before any key frame";
    EXPECT_EQ(unit(0, false, false), DecodeResult::ok); // shown: 2
    EXPECT_EQ(unit(1, false, false), DecodeResult::ok); // 3
    EXPECT_EQ(unit(2, true, false), DecodeResult::needKeyFrame) << "its reference never came";
    EXPECT_EQ(unit(4, false, false), DecodeResult::needKeyFrame) << "a whole delta behind the loss";
    EXPECT_EQ(unit(3, false, true, slices.back().offset - 4), DecodeResult::needKeyFrame) << "a key frame short of a slice";
    EXPECT_EQ(unit(4, false, false), DecodeResult::needKeyFrame) << "a delta over the damaged key frame";
    EXPECT_EQ(unit(3, false, false), DecodeResult::ok); // 8
    EXPECT_EQ(unit(4, false, false), DecodeResult::ok); // 9
    // A delta that lost packets of its own is not decoded either, key frame or no.
    EXPECT_EQ(unit(5, true, true, units[5].bytes.size() / 2), DecodeResult::needKeyFrame);
    EXPECT_EQ(unit(0, false, false), DecodeResult::ok); // 11
    std::vector<std::uint32_t> shown;
    for (const auto &frame : received.frames)
        shown.push_back(frame.rtpTimestamp);
    EXPECT_EQ(shown, (std::vector<std::uint32_t>{2, 3, 8, 9, 11}));
}

// A stream whose first key frame was lost (a full decode queue drops the oldest units first, and
// at a stream's start that is the key frame) is decoded from its next key frame on: the units
// before it are not decoded, whatever parameter sets came, since their references never did, and
// each asks for the key frame. The same holds for a session rebuilt mid-stream.
TEST(SoftwareVideoDecoderH264, WaitsForAKeyFrameBeforeDecodingDeltas)
{
    const auto units = readFixtureStream("h264-high.bin");
    ASSERT_TRUE(units[0].key && !units[1].key && !units[2].key && units[3].key);
    // What arrived of the first key frame: its parameter sets, its slices lost.
    std::vector<std::uint8_t> parameterSets = units[0].bytes;
    for (const auto &nal : H265AnnexB::nalUnits(units[0].bytes)) {
        const std::uint8_t type = units[0].bytes[nal.offset] & 0x1F;
        if (type >= 1 && type <= 5) {
            parameterSets.resize(nal.offset - 3);
            break;
        }
    }
    while (!parameterSets.empty() && parameterSets.back() == 0)
        parameterSets.pop_back();
    ASSERT_LT(parameterSets.size(), units[0].bytes.size());

    SoftwareVideoDecoderH264 decoder;
    Received received;
    received.attach(decoder);
    auto decode = [&](std::vector<std::uint8_t> bytes, std::uint32_t timestamp, bool afterLoss) {
        rtc::EncodedVideoFrame frame{std::move(bytes), timestamp, {}, afterLoss, afterLoss};
        return decoder.decode(frame);
    };
    EXPECT_EQ(decode(parameterSets, 0, true), rtc::DecodeResult::needKeyFrame);
    EXPECT_EQ(decode(units[1].bytes, 1, true), rtc::DecodeResult::needKeyFrame);
    EXPECT_EQ(decode(units[2].bytes, 2, true), rtc::DecodeResult::needKeyFrame);
    EXPECT_EQ(decode(units[3].bytes, 3, false), rtc::DecodeResult::ok);
    EXPECT_EQ(decode(units[4].bytes, 4, false), rtc::DecodeResult::ok);
    // A rebuilt session starts over: a delta waits for the next key frame again.
    decoder.releaseDecoder();
    received.attach(decoder);
    EXPECT_EQ(decode(units[5].bytes, 5, false), rtc::DecodeResult::needKeyFrame);
    EXPECT_EQ(decode(units[0].bytes, 6, false), rtc::DecodeResult::ok);
    std::vector<std::uint32_t> shown;
    for (const auto &frame : received.frames)
        shown.push_back(frame.rtpTimestamp);
    EXPECT_EQ(shown, (std::vector<std::uint32_t>{3, 4, 6}));
}

TEST(SoftwareVideoDecoderH264, OnlyEightBitPlanarPicturesGoAsTheStacksFrames)
{
    struct Case
    {
        const char *file;
        bool stackFrame;
    };
    for (const Case &c : {Case{"h265-main.bin", true}, Case{"h265-main10.bin", false}}) {
        SCOPED_TRACE(c.file);
        CloudVideoDecoderH265 decoder;
        std::vector<DecodedVideoFrame> pictures;
        decoder.setCallback([&](DecodedVideoFrame frame) { pictures.push_back(std::move(frame)); });
        const auto units = readFixtureStream(c.file);
        ASSERT_EQ(decoder.decode(units[0].bytes, 7, true), 0);
        ASSERT_EQ(pictures.size(), 1u);
        const rtc::VideoFrame frame = toStackI420Frame(pictures[0]);
        EXPECT_EQ(frame.rtpTimestamp, 7u);
        EXPECT_EQ(frame.planeViews.size(), c.stackFrame ? 3u : 0u);
        // A 10-bit picture keeps its colour tags as our own native frame.
        EXPECT_EQ(frame.native != nullptr, !c.stackFrame);
    }
}

} // namespace
} // namespace veltrana
