#include "FixtureStreams.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/FrameDelayPolicy.h"
#include "VeltranaPhone/media/H265AnnexB.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace veltrana {
namespace {

using testing::FixtureUnit;
using testing::readFixtureStream;

struct StreamCase
{
    const char *file;
    DecodedCodec codec;
    int bitDepth;
    VideoColorTags color;
};

const StreamCase streams[] = {
    {"h265-main.bin", DecodedCodec::h265, 8, {1, 1, 1, false}},
    {"h265-main10.bin", DecodedCodec::h265, 10, {9, 16, 9, false}},
    {"av1-8bit.bin", DecodedCodec::av1, 8, {1, 1, 1, true}},
    {"av1-10bit.bin", DecodedCodec::av1, 10, {9, 16, 9, false}},
};

std::unique_ptr<RecoveringVideoDecoder> makeDecoder(DecodedCodec codec)
{
    if (codec == DecodedCodec::h265)
        return std::make_unique<CloudVideoDecoderH265>();
    return std::make_unique<CloudVideoDecoderAV1>();
}

struct Delta
{
    StreamHealthCounterValues before = StreamHealthCounters::snapshot();

    // Only decoder counters: renderer tests of the same process may move the others.
    [[nodiscard]] StreamHealthCounterValues moved() const
    {
        auto moved = StreamHealthCounters::snapshot().since(before);
        moved.rendererFailures = moved.rendererFlushes = moved.softwareDecodedFrames = 0;
        return moved;
    }
};

class Recorder
{
public:
    explicit Recorder(RecoveringVideoDecoder &decoder)
    {
        decoder.setCallback([this](DecodedVideoFrame frame) { frames.push_back(std::move(frame)); });
    }
    std::vector<DecodedVideoFrame> frames;
};

TEST(CloudVideoDecoderTest, DecodesEveryFixtureWithItsSizeDepthAndColour)
{
    for (const StreamCase &stream : streams) {
        SCOPED_TRACE(stream.file);
        const auto units = readFixtureStream(stream.file);
        ASSERT_GE(units.size(), 4u);
        auto decoder = makeDecoder(stream.codec);
        Recorder recorder(*decoder);
        const Delta delta;
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(decoder->isKeyFrame(units[i].bytes), units[i].key) << i;
            EXPECT_EQ(decoder->decode(units[i].bytes, std::uint32_t(1000 + i), units[i].key, 90), 0) << i;
        }
        // One unit in, its picture out.
        ASSERT_EQ(recorder.frames.size(), units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            const DecodedVideoFrame &frame = recorder.frames[i];
            EXPECT_EQ(frame.width(), 160);
            EXPECT_EQ(frame.height(), 96);
            EXPECT_EQ(frame.bitDepth(), stream.bitDepth);
            EXPECT_EQ(frame.layout(), DecodedPixelLayout::planar420);
            EXPECT_EQ(frame.color(), stream.color);
            EXPECT_EQ(frame.rtpTimestamp, 1000 + i);
            EXPECT_EQ(frame.rotation, 90);
            EXPECT_GE(frame.stride(0), 160 * (stream.bitDepth > 8 ? 2 : 1));
        }
        // No VAAPI device on a machine without a GPU: the chain lands on software.
        EXPECT_EQ(decoder->sessionBackend(), DecoderBackend::software);
        EXPECT_EQ(delta.moved(), StreamHealthCounterValues{});
    }
}

TEST(CloudVideoDecoderTest, RefusesDeltaUnitsUntilTheFirstFormat)
{
    for (const StreamCase &stream : streams) {
        SCOPED_TRACE(stream.file);
        const auto units = readFixtureStream(stream.file);
        auto decoder = makeDecoder(stream.codec);
        Recorder recorder(*decoder);
        EXPECT_EQ(decoder->decode(units[1].bytes, 1, false), -1);
        EXPECT_EQ(decoder->decode(units[2].bytes, 2, false), -1);
        EXPECT_EQ(decoder->decode(units[3].bytes, 3, true), 0);
        EXPECT_EQ(recorder.frames.size(), 1u);
        EXPECT_EQ(decoder->decode({}, 4, true), -1);
    }
}

using Damage = std::vector<std::uint8_t> (*)(std::vector<std::uint8_t>);

// Keeps the parameter sets and only the first bytes of the slice, so its header cannot be read.
std::vector<std::uint8_t> cutSliceHeader(std::vector<std::uint8_t> bytes)
{
    const auto units = H265AnnexB::nalUnits(bytes);
    bytes.resize(units.back().offset + 3);
    return bytes;
}

// Cuts the last OBU's payload to a third but keeps the framing valid, so the damage reaches the
// decoder instead of the OBU walk; the new size keeps the old field's width.
std::vector<std::uint8_t> cutLastObuPayload(std::vector<std::uint8_t> bytes)
{
    std::size_t p = 0, lastSize = 0, lastWidth = 0, lastPayload = 0;
    while (p < bytes.size()) {
        std::size_t q = p + ((bytes[p] & 0x04) ? 2 : 1);
        const std::size_t sizeStart = q;
        std::size_t size = 0;
        for (int k = 0;; ++k) {
            size |= std::size_t(bytes[q] & 0x7F) << (7 * k);
            if (!(bytes[q++] & 0x80))
                break;
        }
        lastWidth = q - sizeStart;
        lastSize = sizeStart;
        lastPayload = q;
        p = q + size;
    }
    const std::size_t kept = (bytes.size() - lastPayload) / 3;
    for (std::size_t k = 0; k < lastWidth; ++k) {
        const std::uint8_t part = std::uint8_t((kept >> (7 * k)) & 0x7F);
        bytes[lastSize + k] = k + 1 < lastWidth ? std::uint8_t(part | 0x80) : part;
    }
    bytes.resize(lastPayload + kept);
    return bytes;
}

// Drops the key frame's picture parameter set, leaving VPS, SPS and the slice.
std::vector<std::uint8_t> withoutPps(const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint8_t> out;
    for (const auto &unit : H265AnnexB::nalUnits(bytes)) {
        if (unit.type == H265AnnexB::ppsType)
            continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(unit.offset),
                   bytes.begin() + std::ptrdiff_t(unit.offset + unit.length));
    }
    return out;
}

TEST(CloudVideoDecoderTest, IncompleteParameterSetsGiveNoFormatAndKeepTheOldOne)
{
    const auto units = readFixtureStream("h265-main.bin");
    CloudVideoDecoderH265 decoder;
    Recorder recorder(decoder);
    EXPECT_EQ(decoder.decode(withoutPps(units[0].bytes), 0, true), -1);
    EXPECT_FALSE(decoder.hasFormat());
    ASSERT_EQ(decoder.decode(units[0].bytes, 1, true), 0);
    const Delta delta;
    // The slice still finds its PPS in the running session.
    EXPECT_EQ(decoder.decode(withoutPps(units[3].bytes), 2, true), 0);
    EXPECT_EQ(delta.moved(), StreamHealthCounterValues{});
    EXPECT_EQ(recorder.frames.size(), 2u);
}

TEST(CloudVideoDecoderTest, CorruptedUnitFailsAndTheNextKeyFrameRecovers)
{
    // Garbled or cut entropy-coded data often decodes to something whatever its bits, so the
    // damage is put where the decoders must see it.
    const std::pair<DecodedCodec, Damage> damages[] = {
        {DecodedCodec::h265, cutSliceHeader},
        {DecodedCodec::av1, cutLastObuPayload},
    };
    for (const StreamCase &stream : streams) {
        const auto units = readFixtureStream(stream.file);
        ASSERT_TRUE(units[3].key);
        for (const auto &[codec, damage] : damages) {
            if (codec != stream.codec)
                continue;
            SCOPED_TRACE(stream.file);
            auto decoder = makeDecoder(stream.codec);
            Recorder recorder(*decoder);
            for (std::size_t i = 0; i < 3; ++i)
                ASSERT_EQ(decoder->decode(units[i].bytes, std::uint32_t(i), units[i].key), 0);
            const Delta delta;
            EXPECT_EQ(decoder->decode(damage(units[3].bytes), 3, true), -1);
            EXPECT_EQ(delta.moved().decoderOutputErrors, 1);
            // The damaged key frame is missing from the references: its delta unit is refused.
            EXPECT_EQ(decoder->decode(units[4].bytes, 4, false), -1);
            // The stream starts over at the next key frame.
            EXPECT_EQ(decoder->decode(units[0].bytes, 6, true), 0);
            EXPECT_EQ(decoder->decode(units[1].bytes, 7, false), 0);
            ASSERT_EQ(recorder.frames.size(), 5u);
            EXPECT_EQ(recorder.frames.back().rtpTimestamp, 7u);
        }
    }
}

TEST(CloudVideoDecoderTest, MalfunctionRebuildsTheSessionForTheNextKeyFrame)
{
    for (const StreamCase &stream : streams) {
        SCOPED_TRACE(stream.file);
        const auto units = readFixtureStream(stream.file);
        auto decoder = makeDecoder(stream.codec);
        Recorder recorder(*decoder);
        ASSERT_EQ(decoder->decode(units[0].bytes, 0, true), 0);
        const Delta delta;
        decoder->outputErrorSlot().store(decoderStatusFor(DecoderFault::malfunction));
        EXPECT_EQ(decoder->decode(units[3].bytes, 3, true), 0);
        const auto moved = delta.moved();
        EXPECT_EQ(moved.decoderMalfunctions, 1);
        EXPECT_EQ(moved.decoderSessionRebuilds, 1);
        EXPECT_EQ(decoder->consecutiveFailures(), 0);
        EXPECT_EQ(recorder.frames.size(), 2u);
    }
}

TEST(CloudVideoDecoderTest, ThirdOrdinaryErrorInARowRebuilds)
{
    const auto units = readFixtureStream("h265-main.bin");
    CloudVideoDecoderH265 decoder;
    ASSERT_EQ(decoder.decode(units[0].bytes, 0, true), 0);
    const Delta delta;
    for (int call = 1; call <= 3; ++call) {
        decoder.outputErrorSlot().store(decoderStatusFor(DecoderFault::ordinary));
        EXPECT_EQ(decoder.decode(units[0].bytes, 0, true), 0) << call;
        EXPECT_EQ(delta.moved().decoderSessionRebuilds, call == 3 ? 1 : 0) << call;
        EXPECT_EQ(decoder.consecutiveFailures(), call == 3 ? 0 : call) << call;
    }
    // A clear slot resets the run.
    decoder.outputErrorSlot().store(decoderStatusFor(DecoderFault::ordinary));
    EXPECT_EQ(decoder.decode(units[0].bytes, 0, true), 0);
    EXPECT_EQ(decoder.decode(units[1].bytes, 1, false), 0);
    EXPECT_EQ(decoder.consecutiveFailures(), 0);
}

TEST(CloudVideoDecoderTest, NewFormatIsTakenByTheRunningSoftwareSession)
{
    for (const auto &[codec, from, to] : {std::tuple{DecodedCodec::h265, "h265-main.bin", "h265-main10.bin"},
                                          std::tuple{DecodedCodec::av1, "av1-8bit.bin", "av1-10bit.bin"}}) {
        SCOPED_TRACE(to);
        const auto first = readFixtureStream(from);
        const auto second = readFixtureStream(to);
        auto decoder = makeDecoder(codec);
        Recorder recorder(*decoder);
        const Delta delta;
        ASSERT_EQ(decoder->decode(first[0].bytes, 0, true), 0);
        ASSERT_EQ(decoder->decode(first[3].bytes, 1, true), 0); // same parameter sets: no format work
        EXPECT_EQ(delta.moved(), StreamHealthCounterValues{});
        ASSERT_EQ(decoder->decode(second[0].bytes, 2, true), 0);
        ASSERT_EQ(decoder->decode(second[1].bytes, 3, false), 0);
        EXPECT_EQ(delta.moved().decoderFormatReuses, 1);
        EXPECT_EQ(delta.moved().decoderSessionRebuilds, 0);
        ASSERT_EQ(recorder.frames.size(), 4u);
        EXPECT_EQ(recorder.frames[3].bitDepth(), 10);
    }
}

// A byte stream may repeat a parameter set or pad it with zero bytes: other bytes, the same
// format, so nothing is counted or logged as a format change.
TEST(CloudVideoDecoderTest, RepeatedOrPaddedParameterSetsAreNoNewFormat)
{
    const auto units = readFixtureStream("h265-main.bin");
    const auto &key = units[0].bytes;
    const auto nal = H265AnnexB::nalUnits(key);
    const auto vps = std::find_if(nal.begin(), nal.end(), [](const auto &u) { return u.type == H265AnnexB::vpsType; });
    ASSERT_NE(vps, nal.end());
    std::vector<std::uint8_t> repeated{0, 0, 0, 1};
    repeated.insert(repeated.end(), key.begin() + std::ptrdiff_t(vps->offset),
                    key.begin() + std::ptrdiff_t(vps->offset + vps->length));
    repeated.push_back(0); // trailing zero byte before the next start code
    repeated.insert(repeated.end(), key.begin(), key.end());

    CloudVideoDecoderH265 decoder;
    Recorder recorder(decoder);
    const Delta delta;
    ASSERT_EQ(decoder.decode(key, 0, true), 0);
    ASSERT_EQ(decoder.decode(repeated, 1, true), 0);
    ASSERT_EQ(decoder.decode(key, 2, true), 0);
    EXPECT_EQ(delta.moved(), StreamHealthCounterValues{});
    // Parameter sets that really differ still count.
    ASSERT_EQ(decoder.decode(readFixtureStream("h265-main10.bin")[0].bytes, 3, true), 0);
    EXPECT_EQ(delta.moved().decoderFormatReuses, 1);
    EXPECT_EQ(recorder.frames.size(), 4u);
}

// Units after a loss (dropped packets or frames the decode queue let go) may lack references:
// deltas wait for the key frame the loss asked for instead of showing a broken picture.
TEST(CloudVideoDecoderTest, DeltaUnitsAfterALossWaitForTheNextKeyFrame)
{
    for (const StreamCase &stream : streams) {
        SCOPED_TRACE(stream.file);
        const auto units = readFixtureStream(stream.file);
        auto decoder = makeDecoder(stream.codec);
        Recorder recorder(*decoder);
        auto unit = [&](std::size_t i, bool afterLoss) {
            return decoder->decode(rtc::EncodedVideoFrame{units[i].bytes, std::uint32_t(i), {}, afterLoss});
        };
        ASSERT_EQ(unit(0, false), rtc::DecodeResult::ok);
        EXPECT_EQ(unit(2, true), rtc::DecodeResult::needKeyFrame);
        EXPECT_EQ(unit(3, false), units[3].key ? rtc::DecodeResult::ok : rtc::DecodeResult::needKeyFrame);
        EXPECT_EQ(unit(0, false), rtc::DecodeResult::ok);
        EXPECT_EQ(unit(1, false), rtc::DecodeResult::ok);
        EXPECT_EQ(recorder.frames.size(), units[3].key ? 4u : 3u);
    }
}

// A unit with packets of its own missing is never decoded, not even a key frame: it would show
// the damage, and the deltas after it wait for a whole key frame.
TEST(CloudVideoDecoderTest, AnIncompleteUnitIsNeverDecoded)
{
    for (const StreamCase &stream : streams) {
        SCOPED_TRACE(stream.file);
        const auto units = readFixtureStream(stream.file);
        ASSERT_TRUE(units[0].key);
        auto decoder = makeDecoder(stream.codec);
        Recorder recorder(*decoder);
        auto unit = [&](std::size_t i, bool incomplete) {
            rtc::EncodedVideoFrame frame{units[i].bytes, std::uint32_t(i), {}, incomplete};
            frame.incomplete = incomplete;
            return decoder->decode(frame);
        };
        EXPECT_EQ(unit(0, true), rtc::DecodeResult::needKeyFrame);
        EXPECT_EQ(unit(1, false), units[1].key ? rtc::DecodeResult::ok : rtc::DecodeResult::needKeyFrame);
        EXPECT_EQ(unit(0, false), rtc::DecodeResult::ok);
        EXPECT_EQ(recorder.frames.size(), units[1].key ? 2u : 1u);
    }
}

// A sender whose units come far faster than this decoder takes them at frame delay 1: delay 2 is
// taken at the next key frame, and the sender is asked for one at once instead of the decoder
// falling further behind until a loss brings one. Once, not for every unit; none once at delay 2.
TEST(CloudVideoDecoderTest, AsksTheSenderForTheKeyFrameThatDelayTwoWaitsFor)
{
    // The fixture's first group of pictures (a key frame and its deltas) over and over.
    const auto fixture = readFixtureStream("av1-8bit.bin");
    const auto secondKey = std::find_if(fixture.begin() + 1, fixture.end(), [](const FixtureUnit &u) { return u.key; });
    ASSERT_NE(secondKey, fixture.end());
    std::vector<FixtureUnit> units;
    while (units.size() < 3 * FrameDelayPolicy::window)
        units.insert(units.end(), fixture.begin(), secondKey);
    CloudVideoDecoderAV1 decoder;
    Recorder recorder(decoder);
    int requests = 0;
    std::vector<int> requestsAfter;
    decoder.setKeyFrameRequest([&] { ++requests; });
    std::size_t deltas = 0, fallsAt = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        rtc::EncodedVideoFrame frame;
        frame.data = units[i].bytes;
        frame.rtpTimestamp = std::uint32_t(i); // 11 us apart: no unit decodes that fast
        EXPECT_EQ(decoder.decode(frame), rtc::DecodeResult::ok) << i;
        requestsAfter.push_back(requests);
        // The window of delta units that decides (key frames say nothing of the pace).
        if (!units[i].key && ++deltas == FrameDelayPolicy::window)
            fallsAt = i;
    }
    ASSERT_GT(fallsAt, 0u);
    EXPECT_EQ(requestsAfter[fallsAt - 1], 0);
    EXPECT_EQ(requestsAfter[fallsAt], 1);
    EXPECT_EQ(requestsAfter.back(), 1);
    // Every unit's picture, the last two still in the decoder at delay 2.
    EXPECT_EQ(recorder.frames.size(), units.size() - 2);
}

TEST(CloudVideoDecoderTest, ReleaseForgetsTheFormat)
{
    const auto units = readFixtureStream("av1-8bit.bin");
    CloudVideoDecoderAV1 decoder;
    ASSERT_EQ(decoder.decode(units[0].bytes, 0, true), 0);
    ASSERT_TRUE(decoder.configuration());
    decoder.outputErrorSlot().store(decoderStatusFor(DecoderFault::ordinary));
    decoder.releaseDecoder();
    EXPECT_FALSE(decoder.configuration());
    EXPECT_FALSE(decoder.sessionBackend());
    EXPECT_EQ(decoder.decode(units[1].bytes, 1, false), -1);
    EXPECT_EQ(decoder.decode(units[0].bytes, 2, true), 0);
}

TEST(CloudVideoDecoderTest, MalformedAV1UnitFailsOnlyThatUnit)
{
    const auto units = readFixtureStream("av1-8bit.bin");
    CloudVideoDecoderAV1 decoder;
    ASSERT_EQ(decoder.decode(units[0].bytes, 0, true), 0);
    const Delta delta;
    // A frame OBU without a size field: rejected before decoding, nothing counted.
    EXPECT_EQ(decoder.decode(std::vector<std::uint8_t>{0x30, 0x01, 0x02}, 1, false), -1);
    EXPECT_EQ(delta.moved(), StreamHealthCounterValues{});
    EXPECT_EQ(decoder.decode(units[1].bytes, 2, false), 0);
}

} // namespace
} // namespace veltrana
