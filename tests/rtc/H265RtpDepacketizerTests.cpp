#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/H265RtpDepacketizer.h"
#include "tests/rtc/NalUnitTestStreams.h"

#include <gtest/gtest.h>

namespace veltrana::rtc {
namespace {

using testing::annexB;
using testing::Bytes;

constexpr std::uint8_t typeOf(const Bytes &nal)
{
    return (nal[0] >> 1) & 0x3F;
}

// A NAL unit of `type`, layer 0, temporal id 0 (written as 1).
Bytes nal(std::uint8_t type, std::initializer_list<std::uint8_t> body)
{
    // Sized at once: g++ 12 misreads an insert behind a two-byte vector as overflowing it.
    Bytes bytes(body.size() + 2);
    bytes[0] = std::uint8_t(type << 1);
    bytes[1] = 0x01;
    std::copy(body.begin(), body.end(), bytes.begin() + 2);
    return bytes;
}

std::vector<EncodedVideoFrame> depacketize(H265RtpDepacketizer &depacketizer, const std::vector<Bytes> &payloads,
                                           std::uint32_t timestamp, std::uint16_t firstSequence, bool *loss)
{
    std::vector<EncodedVideoFrame> frames;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        auto result = depacketizer.push(payloads[i].data(), payloads[i].size(), std::uint16_t(firstSequence + i), timestamp,
                                        i + 1 == payloads.size());
        *loss |= result.lossDetected;
        for (auto &frame : result.frames)
            frames.push_back(std::move(frame));
    }
    return frames;
}

// The packets of RFC 7798, built by hand: the forms a sender may use, with and without decoding
// order numbers, and the ones a receiver must refuse.
TEST(H265RtpDepacketizer, HandlesEachPayloadFormAndRefusesTheOthers)
{
    const Bytes vps = nal(32, {0x0C, 0x01});
    const Bytes sps = nal(33, {0x01, 0x60, 0x00});
    const Bytes pps = nal(34, {0xC1, 0x72});
    const Bytes idr = nal(19, {0xAF, 0x08, 0x40, 0x5C, 0x33});
    const Bytes trail = nal(1, {0xD0, 0x02});
    const Bytes delimiter = nal(35, {0x50});
    const Bytes don{0x12, 0x34};
    // Decoding order numbers follow the payload header (DONL), or precede each later unit of an
    // aggregate as a difference (DOND).
    auto single = [&](const Bytes &n, bool numbered) {
        Bytes payload(n.begin(), n.begin() + 2);
        if (numbered)
            payload.insert(payload.end(), don.begin(), don.end());
        payload.insert(payload.end(), n.begin() + 2, n.end());
        return payload;
    };
    auto aggregate = [&](std::initializer_list<Bytes> nals, bool numbered) {
        Bytes payload{48 << 1, 0x01};
        bool first = true;
        for (const Bytes &n : nals) {
            if (numbered && first)
                payload.insert(payload.end(), don.begin(), don.end());
            else if (numbered)
                payload.push_back(0x00);
            payload.push_back(std::uint8_t(n.size() >> 8));
            payload.push_back(std::uint8_t(n.size()));
            payload.insert(payload.end(), n.begin(), n.end());
            first = false;
        }
        return payload;
    };
    auto fragment = [&](const Bytes &n, std::size_t from, std::size_t to, bool start, bool end, bool numbered = false) {
        Bytes payload{std::uint8_t((n[0] & 0x81) | (49 << 1)), n[1],
                      std::uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | typeOf(n))};
        if (numbered && start)
            payload.insert(payload.end(), don.begin(), don.end());
        payload.insert(payload.end(), n.begin() + long(from), n.begin() + long(to));
        return payload;
    };

    struct Case
    {
        const char *name;
        std::vector<Bytes> payloads; // one unit, the last packet with the marker
        bool numbered; // sprop-max-don-diff above 0
        Bytes expected; // empty: no unit
        bool incomplete;
        bool loss = incomplete; // seen as loss at once (a missing start shows in the sequence numbers)
    };
    const Case cases[] = {
        {"single NAL units", {vps, sps, pps, idr}, false, annexB({vps, sps, pps, idr}), false},
        {"an aggregate, delimiter left out", {aggregate({delimiter, vps, sps, pps}, false), idr}, false,
         annexB({vps, sps, pps, idr}), false},
        {"a fragmented picture",
         {fragment(idr, 2, 4, true, false), fragment(idr, 4, 5, false, false), fragment(idr, 5, 7, false, true)}, false,
         annexB({idr}), false},
        {"numbered single NAL units", {single(vps, true), single(sps, true), single(pps, true), single(idr, true)}, true,
         annexB({vps, sps, pps, idr}), false},
        {"a numbered aggregate", {aggregate({vps, sps, pps}, true), single(idr, true)}, true, annexB({vps, sps, pps, idr}),
         false},
        {"a numbered fragment", {fragment(idr, 2, 4, true, false, true), fragment(idr, 4, 7, false, true, true)}, true,
         annexB({idr}), false},
        {"a fragment that never ends", {trail, fragment(idr, 2, 4, true, false)}, false, annexB({trail}), true},
        {"a fragment whose start was lost", {trail, fragment(idr, 4, 7, false, true)}, false, annexB({trail}), true, false},
        {"an aggregate whose length runs past its end", {trail, Bytes{48 << 1, 0x01, 0x00, 0x09, 0x02, 0x01, 0xD0}}, false,
         annexB({trail}), true},
        {"a NAL unit the sender marked damaged", {trail, Bytes{0x82, 0x01, 0x00}}, false, annexB({trail}), true},
        {"a temporal id of zero", {trail, Bytes{0x02, 0x00, 0xD0}}, false, annexB({trail}), true},
        {"PACI", {trail, Bytes{50 << 1, 0x01, 0x02, 0x00, 0xD0}}, false, annexB({trail}), true},
        {"a fragment both first and last", {fragment(idr, 2, 7, true, true)}, false, {}, true},
        {"a fragment of an aggregate", {trail, fragment(nal(48, {0x00, 0x02}), 2, 4, true, false)}, false,
         annexB({trail}), true},
        {"a packet too short for its numbers", {single(trail, true), Bytes{0x02, 0x01, 0x12}}, true, annexB({trail}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        H265RtpDepacketizer depacketizer(c.numbered);
        bool loss = false;
        const auto frames = depacketize(depacketizer, c.payloads, 90, 10, &loss);
        EXPECT_EQ(loss, c.loss);
        if (c.expected.empty()) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, c.expected);
        EXPECT_EQ(frames[0].rtpTimestamp, 90u);
        EXPECT_EQ(frames[0].incomplete, c.incomplete);
        EXPECT_EQ(frames[0].afterLoss, c.incomplete);
    }
}

// A decoder rebuilt mid-stream starts again at a random access picture (IDR or CRA), which needs
// VPS, SPS and PPS in front; the sender gave them once. A unit after loss is marked so until a
// whole one of those comes.
TEST(H265RtpDepacketizer, PutsTheParameterSetsInFrontOfAKeyPictureAndClearsLossThere)
{
    const Bytes vps = nal(32, {0x0C});
    const Bytes sps = nal(33, {0x01});
    const Bytes pps = nal(34, {0xC1});
    const Bytes newPps = nal(34, {0xC2});
    const Bytes idr = nal(19, {0xAF});
    const Bytes cra = nal(21, {0xAE});
    const Bytes trail = nal(1, {0xD0});
    struct Unit
    {
        std::vector<Bytes> nals;
        std::uint16_t skipBefore; // sequence numbers lost in front
        Bytes expected;
        bool afterLoss;
    };
    const std::vector<Unit> units = {
        {{vps, sps, pps, idr}, 0, annexB({vps, sps, pps, idr}), false},
        {{trail}, 0, annexB({trail}), false},
        {{trail}, 1, annexB({trail}), true},
        {{trail}, 0, annexB({trail}), true},
        {{cra}, 0, annexB({vps, sps, pps, cra}), false},
        {{newPps, idr}, 0, annexB({vps, sps, newPps, idr}), false},
        {{idr}, 0, annexB({vps, sps, newPps, idr}), false},
    };
    H265RtpDepacketizer depacketizer;
    std::uint16_t sequence = 65530; // and across the wrap
    for (std::size_t u = 0; u < units.size(); ++u) {
        SCOPED_TRACE(u);
        sequence = std::uint16_t(sequence + units[u].skipBefore);
        bool loss = false;
        const auto frames = depacketize(depacketizer, units[u].nals, std::uint32_t(u * 1500), sequence, &loss);
        sequence = std::uint16_t(sequence + units[u].nals.size());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, units[u].expected);
        EXPECT_EQ(frames[0].afterLoss, units[u].afterLoss);
        EXPECT_EQ(loss, units[u].skipBefore > 0);
    }
}

// What GStreamer's x265 encoder and payloader make of a picture larger than the packets: every
// unit comes back whole, in order, with nothing lost and nothing held.
TEST(H265RtpDepacketizer, RebuildsEveryUnitThePayloaderCut)
{
    ensureGstInitialised();
    requireGstElements({"x265enc", "h265parse", "rtph265pay", "videotestsrc", "appsrc", "appsink"});
    constexpr int frames = 8;
    const auto stream = testing::encodeAndPacketize(
        "videotestsrc num-buffers=" + std::to_string(frames)
            + " pattern=snow ! video/x-raw,width=320,height=192,framerate=30/1 ! x265enc speed-preset=ultrafast "
              "tune=zerolatency key-int-max=4 bitrate=2000 ! h265parse config-interval=-1 ! "
              "video/x-h265,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
        frames, "video/x-h265,stream-format=byte-stream,alignment=au", "rtph265pay mtu=300 pt=96 aggregate-mode=zero-latency");
    ASSERT_EQ(stream.units.size(), std::size_t(frames));
    bool fragmented = false, aggregated = false;
    for (const auto &packet : stream.packets) {
        fragmented |= typeOf(packet.payload) == 49;
        aggregated |= typeOf(packet.payload) == 48;
    }
    ASSERT_TRUE(fragmented && aggregated) << "the payloader used neither fragments nor aggregates";

    const auto withoutDelimiters = [](const Bytes &nal) { return typeOf(nal) == 35; };
    H265RtpDepacketizer depacketizer;
    std::vector<EncodedVideoFrame> rebuilt;
    int losses = 0;
    for (const auto &packet : stream.packets) {
        auto result = depacketizer.push(packet.payload.data(), packet.payload.size(), packet.sequence, packet.timestamp,
                                        packet.marker);
        losses += result.lossDetected;
        for (auto &frame : result.frames)
            rebuilt.push_back(std::move(frame));
    }
    EXPECT_EQ(losses, 0);
    ASSERT_EQ(rebuilt.size(), stream.units.size());
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(testing::nalUnitsOf(rebuilt[i].data, withoutDelimiters), testing::nalUnitsOf(stream.units[i], withoutDelimiters));
        EXPECT_FALSE(rebuilt[i].incomplete);
        EXPECT_FALSE(rebuilt[i].afterLoss);
    }
    EXPECT_EQ(depacketizer.heldBytes(), 0u);
}

} // namespace
} // namespace veltrana::rtc
