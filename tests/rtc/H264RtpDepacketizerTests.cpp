#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/H264RtpDepacketizer.h"
#include "tests/rtc/NalUnitTestStreams.h"

#include <gtest/gtest.h>

namespace veltrana::rtc {
namespace {

using testing::annexB;
using testing::Bytes;
using Packet = testing::NalTestPacket;
using EncodedStream = testing::NalTestStream;

// The NAL units of an Annex-B unit, delimiters left out.
std::vector<Bytes> nalUnits(const Bytes &unit)
{
    return testing::nalUnitsOf(unit, [](const Bytes &nal) { return (nal[0] & 0x1F) == 9; });
}

// Real units from the encoder the test server uses, and the packets GStreamer's payloader cuts
// them into: parameter sets aggregated (STAP-A), slices larger than the MTU fragmented (FU-A).
EncodedStream encodeAndPacketize(int frames)
{
    return testing::encodeAndPacketize(
        "videotestsrc num-buffers=" + std::to_string(frames)
            + " pattern=snow ! video/x-raw,width=320,height=192,framerate=30/1 ! openh264enc gop-size=4 "
              "bitrate=2000000 slice-mode=n-slices num-slices=4 ! h264parse config-interval=-1 ! "
              "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
        frames, "video/x-h264,stream-format=byte-stream,alignment=au", "rtph264pay mtu=300 pt=96 aggregate-mode=zero-latency");
}

std::vector<EncodedVideoFrame> depacketize(H264RtpDepacketizer &depacketizer, const std::vector<Packet> &packets,
                                           int *losses = nullptr)
{
    std::vector<EncodedVideoFrame> frames;
    for (const Packet &packet : packets) {
        auto result = depacketizer.push(packet.payload.data(), packet.payload.size(), packet.sequence, packet.timestamp,
                                        packet.marker);
        if (losses && result.lossDetected)
            ++*losses;
        for (auto &frame : result.frames)
            frames.push_back(std::move(frame));
    }
    return frames;
}

bool isIdr(const Bytes &nal)
{
    return !nal.empty() && (nal[0] & 0x1F) == 5;
}

TEST(H264RtpDepacketizer, RebuildsEveryUnitThePayloaderCut)
{
    ensureGstInitialised();
    requireGstElements({"openh264enc", "h264parse", "rtph264pay", "videotestsrc", "appsrc", "appsink"});
    constexpr int frames = 8;
    const EncodedStream stream = encodeAndPacketize(frames);
    ASSERT_EQ(stream.units.size(), std::size_t(frames));
    bool fragmented = false, aggregated = false;
    for (const Packet &packet : stream.packets) {
        fragmented |= (packet.payload[0] & 0x1F) == 28;
        aggregated |= (packet.payload[0] & 0x1F) == 24;
    }
    ASSERT_TRUE(fragmented && aggregated) << "the payloader used neither FU-A nor STAP-A: the stream shows nothing";

    H264RtpDepacketizer depacketizer;
    int losses = 0;
    const auto rebuilt = depacketize(depacketizer, stream.packets, &losses);
    EXPECT_EQ(losses, 0);
    ASSERT_EQ(rebuilt.size(), stream.units.size());
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nalUnits(rebuilt[i].data), nalUnits(stream.units[i]));
        EXPECT_FALSE(rebuilt[i].incomplete);
        EXPECT_FALSE(rebuilt[i].afterLoss);
        if (i > 0) {
            EXPECT_NEAR(double(rebuilt[i].rtpTimestamp - rebuilt[i - 1].rtpTimestamp), 3000, 1);
        }
    }
    EXPECT_EQ(depacketizer.heldBytes(), 0u);
}

// Packets lost for good: whatever arrived whole still goes to the decoder, which conceals the
// rest, and the unit says it is incomplete. A fragment with a piece missing is left out whole.
TEST(H264RtpDepacketizer, PassesOnWhatArrivedWholeWhenPacketsAreLost)
{
    ensureGstInitialised();
    requireGstElements({"openh264enc", "h264parse", "rtph264pay", "videotestsrc", "appsrc", "appsink"});
    const EncodedStream stream = encodeAndPacketize(6);
    ASSERT_EQ(stream.units.size(), 6u);
    // Packets of each unit, in order.
    std::vector<std::vector<std::size_t>> packetsOf(stream.units.size());
    for (std::size_t i = 0, unit = 0; i < stream.packets.size() && unit < packetsOf.size(); ++i) {
        packetsOf[unit].push_back(i);
        if (stream.packets[i].marker)
            ++unit;
    }
    ASSERT_GE(packetsOf[1].size(), 3u) << "unit 1 needs packets to lose";
    ASSERT_FALSE(packetsOf[2].empty());

    struct Case
    {
        const char *name;
        std::vector<std::size_t> lost; // packet indices
        std::vector<bool> incomplete; // per rebuilt unit
        std::size_t damaged; // the unit whose slice data was lost
    };
    auto carriesSlice = [&](std::size_t packet) {
        const std::uint8_t type = stream.packets[packet].payload[0] & 0x1F;
        return type == 28 || (type >= 1 && type <= 5);
    };
    const std::size_t middleOfOne = packetsOf[1][packetsOf[1].size() / 2];
    const std::size_t markerOfOne = packetsOf[1].back();
    const auto sliceOfTwo = std::find_if(packetsOf[2].begin(), packetsOf[2].end(), carriesSlice);
    ASSERT_NE(sliceOfTwo, packetsOf[2].end());
    const std::size_t firstSliceOfTwo = *sliceOfTwo;
    ASSERT_TRUE(carriesSlice(middleOfOne) && carriesSlice(markerOfOne));
    const Case cases[] = {
        {"a fragment in the middle of unit 1", {middleOfOne}, {false, true, false, false, false, false}, 1},
        // Unit 1 ends when unit 2 begins; the gap might have held unit 2's start as well.
        {"unit 1's marker packet", {markerOfOne}, {false, true, true, false, false, false}, 1},
        {"the first slice packet of unit 2", {firstSliceOfTwo}, {false, false, true, false, false, false}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Packet> arrived;
        for (std::size_t i = 0; i < stream.packets.size(); ++i)
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end())
                arrived.push_back(stream.packets[i]);
        H264RtpDepacketizer depacketizer;
        int losses = 0;
        const auto rebuilt = depacketize(depacketizer, arrived, &losses);
        EXPECT_GE(losses, 1);
        ASSERT_EQ(rebuilt.size(), stream.units.size());
        for (std::size_t i = 0; i < rebuilt.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rebuilt[i].incomplete, c.incomplete[i]);
            const auto got = nalUnits(rebuilt[i].data);
            const auto sent = nalUnits(stream.units[i]);
            if (!c.incomplete[i]) {
                EXPECT_EQ(got, sent);
                continue;
            }
            // Every NAL unit that came is one that was sent, whole and in order; the damaged one is missing.
            if (i == c.damaged) {
                EXPECT_LT(got.size(), sent.size());
            }
            std::size_t next = 0;
            for (const Bytes &nal : got) {
                while (next < sent.size() && sent[next] != nal)
                    ++next;
                EXPECT_LT(next, sent.size()) << "a NAL unit that was never sent";
                ++next;
            }
        }
        // From the first damaged unit on, units say they follow a loss, until a whole key frame.
        const auto damaged = std::find(c.incomplete.begin(), c.incomplete.end(), true) - c.incomplete.begin();
        std::size_t key = std::size_t(damaged) + 1;
        auto isKey = [&](std::size_t unit) {
            const auto nals = nalUnits(stream.units[unit]);
            return std::any_of(nals.begin(), nals.end(), isIdr);
        };
        while (key < stream.units.size() && !isKey(key))
            ++key;
        ASSERT_LT(key, stream.units.size()) << "no key frame after the loss";
        for (std::size_t i = 0; i < rebuilt.size(); ++i)
            EXPECT_EQ(rebuilt[i].afterLoss, i >= std::size_t(damaged) && i < key) << i;
    }
}

Bytes nal(std::uint8_t header, std::initializer_list<std::uint8_t> body)
{
    // Sized at once: g++ 12 misreads an insert behind a one-byte vector as overflowing it.
    Bytes bytes(body.size() + 1);
    bytes[0] = header;
    std::copy(body.begin(), body.end(), bytes.begin() + 1);
    return bytes;
}

// Forms a sender may use but the payloader above did not, and forms no sender may use.
TEST(H264RtpDepacketizer, HandlesEachPayloadFormAndRefusesTheInterleavedOnes)
{
    const Bytes sps = nal(0x67, {0x42, 0xC0, 0x1E});
    const Bytes pps = nal(0x68, {0xCE, 0x3C});
    const Bytes idr = nal(0x65, {0x88, 0x84, 0x21, 0x43});
    const Bytes slice = nal(0x41, {0x9A, 0x02});
    const Bytes delimiter = nal(0x09, {0xF0});
    auto stapA = [](std::initializer_list<Bytes> nals) {
        Bytes payload{0x18};
        for (const Bytes &n : nals) {
            payload.push_back(std::uint8_t(n.size() >> 8));
            payload.push_back(std::uint8_t(n.size()));
            payload.insert(payload.end(), n.begin(), n.end());
        }
        return payload;
    };
    auto fuA = [](const Bytes &n, std::size_t from, std::size_t to, bool start, bool end) {
        Bytes payload{std::uint8_t((n[0] & 0xE0) | 28), std::uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | (n[0] & 0x1F))};
        payload.insert(payload.end(), n.begin() + long(from), n.begin() + long(to));
        return payload;
    };

    struct Case
    {
        const char *name;
        std::vector<Bytes> payloads; // one unit, timestamp 90, the last packet with the marker
        Bytes expected; // empty: no unit
        bool incomplete;
        bool loss;
    };
    const Case cases[] = {
        {"single NAL units", {sps, pps, idr}, annexB({sps, pps, idr}), false, false},
        {"an aggregate, delimiter dropped", {stapA({delimiter, sps, pps}), idr}, annexB({sps, pps, idr}), false, false},
        {"a fragmented slice", {fuA(idr, 1, 3, true, false), fuA(idr, 3, 4, false, false), fuA(idr, 4, 5, false, true)},
         annexB({idr}), false, false},
        {"a fragment that never ends", {slice, fuA(idr, 1, 3, true, false)}, annexB({slice}), true, true},
        {"an aggregate whose length runs past its end", {slice, Bytes{0x18, 0x00, 0x09, 0x41, 0x9A}}, annexB({slice}),
         true, true},
        {"a NAL unit the sender marked damaged", {slice, nal(0xC1, {0x01})}, annexB({slice}), true, true},
        {"STAP-B (interleaved mode)", {slice, Bytes{0x19, 0x00, 0x01, 0x00, 0x02, 0x41, 0x9A}}, annexB({slice}), true,
         true},
        {"FU-B (interleaved mode)", {slice, Bytes{0x1D, 0x85, 0x00, 0x01, 0x88}}, annexB({slice}), true, true},
        {"a fragment both first and last", {fuA(idr, 1, 5, true, true)}, {}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        H264RtpDepacketizer depacketizer;
        std::vector<EncodedVideoFrame> frames;
        bool loss = false;
        for (std::size_t i = 0; i < c.payloads.size(); ++i) {
            auto result = depacketizer.push(c.payloads[i].data(), c.payloads[i].size(), std::uint16_t(10 + i), 90,
                                            i + 1 == c.payloads.size());
            loss |= result.lossDetected;
            for (auto &frame : result.frames)
                frames.push_back(std::move(frame));
        }
        EXPECT_EQ(loss, c.loss);
        if (c.expected.empty()) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, c.expected);
        EXPECT_EQ(frames[0].rtpTimestamp, 90u);
        EXPECT_EQ(frames[0].incomplete, c.incomplete);
    }
}

// A decoder rebuilt mid-stream starts again at an IDR unit, which needs the parameter sets; a
// sender that sent them once (or only out of band) does not send them again.
TEST(H264RtpDepacketizer, PutsTheLastParameterSetsInFrontOfAnIdrUnitWithout)
{
    const Bytes sps = nal(0x67, {0x42, 0xC0, 0x1E});
    const Bytes pps = nal(0x68, {0xCE, 0x3C});
    const Bytes newPps = nal(0x68, {0xCE, 0x38});
    const Bytes idr = nal(0x65, {0x88, 0x84});
    const Bytes slice = nal(0x41, {0x9A, 0x02});
    const std::vector<std::vector<Bytes>> units = {{sps, pps, idr}, {slice}, {idr}, {newPps, idr}, {idr}};
    const std::vector<Bytes> expected = {annexB({sps, pps, idr}), annexB({slice}), annexB({sps, pps, idr}),
                                         annexB({sps, newPps, idr}), annexB({sps, newPps, idr})};
    H264RtpDepacketizer depacketizer;
    std::uint16_t sequence = 0;
    std::vector<Bytes> rebuilt;
    for (std::size_t u = 0; u < units.size(); ++u)
        for (std::size_t i = 0; i < units[u].size(); ++i) {
            auto result = depacketizer.push(units[u][i].data(), units[u][i].size(), sequence++, std::uint32_t(u * 3000),
                                            i + 1 == units[u].size());
            for (auto &frame : result.frames)
                rebuilt.push_back(frame.data);
        }
    EXPECT_EQ(rebuilt, expected);
}

TEST(H264RtpDepacketizer, IgnoresLateAndRepeatedPacketsAndCutsAnEndlessUnit)
{
    const Bytes slice = nal(0x41, {0x9A, 0x02, 0x03, 0x04});
    H264RtpDepacketizer depacketizer(64);
    auto push = [&](std::uint16_t sequence, std::uint32_t timestamp, bool marker) {
        return depacketizer.push(slice.data(), slice.size(), sequence, timestamp, marker);
    };
    EXPECT_EQ(push(100, 0, true).frames.size(), 1u);
    auto repeated = push(100, 0, true);
    EXPECT_TRUE(repeated.frames.empty());
    EXPECT_FALSE(repeated.lossDetected);
    auto late = push(99, 0, true);
    EXPECT_TRUE(late.frames.empty());
    EXPECT_FALSE(late.lossDetected);

    // A unit that never ends grows no further than the bound, and says it lost the rest.
    bool cut = false;
    for (std::uint16_t i = 0; i < 40; ++i)
        cut |= push(std::uint16_t(101 + i), 3000, false).lossDetected;
    EXPECT_TRUE(cut);
    EXPECT_LE(depacketizer.heldBytes(), 64u);
    auto ended = push(141, 3000, true);
    ASSERT_EQ(ended.frames.size(), 1u);
    EXPECT_TRUE(ended.frames[0].incomplete);
    EXPECT_LE(ended.frames[0].data.size(), 64u);
}

} // namespace
} // namespace veltrana::rtc
