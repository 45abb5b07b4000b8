#include "VeltranaPhone/rtc/Av1RtpDepacketizer.h"

#include "tests/rtc/Av1TestPayloader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace veltrana::rtc;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t sequenceHeader = 1, frameObu = 6, temporalDelimiter = 2, padding = 15;

// An OBU as RTP carries it: no size field unless asked for.
Bytes obu(std::uint8_t type, Bytes payload, bool sizeField = false, std::optional<std::uint8_t> extension = {})
{
    Bytes out{std::uint8_t(type << 3 | (extension ? 0x04 : 0) | (sizeField ? 0x02 : 0))};
    if (extension)
        out.push_back(*extension);
    if (sizeField)
        out.push_back(std::uint8_t(payload.size())); // fixtures stay under 128 bytes
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The same OBU as decoders read it.
Bytes sized(std::uint8_t type, const Bytes &payload, std::optional<std::uint8_t> extension = {})
{
    return obu(type, payload, true, extension);
}

Bytes unit(std::initializer_list<Bytes> obus)
{
    Bytes out{0x12, 0x00};
    for (const auto &o : obus)
        out.insert(out.end(), o.begin(), o.end());
    return out;
}

struct Packet
{
    std::uint8_t aggregation;
    std::vector<Bytes> elements;
    bool lengthOnLast = true;

    [[nodiscard]] Bytes bytes() const
    {
        Bytes out{aggregation};
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i + 1 < elements.size() || lengthOnLast)
                out.push_back(std::uint8_t(elements[i].size()));
            out.insert(out.end(), elements[i].begin(), elements[i].end());
        }
        return out;
    }
};

constexpr std::uint8_t Z = 0x80, Y = 0x40, N = 0x08;
constexpr std::uint8_t W(int n) { return std::uint8_t(n << 4); }

struct Feeder
{
    Av1RtpDepacketizer depacketizer;
    std::uint16_t sequence = 0;
    std::vector<EncodedVideoFrame> frames;
    int losses = 0;

    void feed(const Bytes &payload, std::uint32_t timestamp, bool marker)
    {
        auto result = depacketizer.push(payload.data(), payload.size(), sequence++, timestamp, marker);
        losses += result.lossDetected;
        if (result.frame)
            frames.push_back(*result.frame);
    }
};

const Bytes seqPayload{0x0a, 0x0b, 0x0c};
const Bytes framePayload{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

} // namespace

TEST(Av1RtpDepacketizer, rebuildsTemporalUnitsFromEveryElementLayout)
{
    struct Case
    {
        const char *name;
        std::vector<Packet> packets;
        Bytes expected;
    };
    const Bytes bigFrame(60, 0x5a);
    const Bytes bigObu = obu(frameObu, bigFrame);
    const Bytes part1(bigObu.begin(), bigObu.begin() + 20), part2(bigObu.begin() + 20, bigObu.begin() + 45),
        part3(bigObu.begin() + 45, bigObu.end());
    const Case cases[] = {
        {"one OBU, W=1, no length", {{W(1), {obu(frameObu, framePayload)}, false}}, unit({sized(frameObu, framePayload)})},
        {"two OBUs, W=0, every element with a length",
         {{W(0) | N, {obu(sequenceHeader, seqPayload), obu(frameObu, framePayload)}}},
         unit({sized(sequenceHeader, seqPayload), sized(frameObu, framePayload)})},
        {"two OBUs, W=2, last without length",
         {{W(2), {obu(sequenceHeader, seqPayload), obu(frameObu, framePayload)}, false}},
         unit({sized(sequenceHeader, seqPayload), sized(frameObu, framePayload)})},
        {"one OBU fragmented over three packets",
         {{W(1) | Y, {part1}, false}, {Z | Y | W(1), {part2}, false}, {Z | W(1), {part3}, false}},
         unit({sized(frameObu, bigFrame)})},
        {"fragment tail aggregated with a further OBU",
         {{W(2) | Y, {obu(sequenceHeader, seqPayload), part1}, false}, {Z | W(2), {Bytes(bigObu.begin() + 20, bigObu.end()), obu(frameObu, framePayload)}, false}},
         unit({sized(sequenceHeader, seqPayload), sized(frameObu, bigFrame), sized(frameObu, framePayload)})},
        {"extension header and an existing size field kept once",
         {{W(1), {obu(frameObu, framePayload, true, 0x28)}, false}},
         unit({sized(frameObu, framePayload, 0x28)})},
        {"delimiters and padding from the sender are dropped",
         {{W(0), {obu(temporalDelimiter, {}), obu(padding, {0, 0}), obu(frameObu, framePayload)}}},
         unit({sized(frameObu, framePayload)})},
    };
    for (const auto &c : cases) {
        Feeder feeder;
        for (std::size_t i = 0; i < c.packets.size(); ++i)
            feeder.feed(c.packets[i].bytes(), 3000, i + 1 == c.packets.size());
        ASSERT_EQ(feeder.frames.size(), 1u) << c.name;
        EXPECT_EQ(feeder.frames[0].data, c.expected) << c.name;
        EXPECT_EQ(feeder.frames[0].rtpTimestamp, 3000u) << c.name;
        EXPECT_FALSE(feeder.frames[0].afterLoss) << c.name;
        EXPECT_EQ(feeder.losses, 0) << c.name;
    }
}

TEST(Av1RtpDepacketizer, lossDropsTheBrokenUnitAndFlagsLaterOnesUntilANewSequence)
{
    Feeder feeder;
    const Bytes bigObu = obu(frameObu, Bytes(40, 1));
    feeder.feed(Packet{W(1) | Y | N, {Bytes(bigObu.begin(), bigObu.begin() + 20)}, false}.bytes(), 100, false);
    ++feeder.sequence; // the middle fragment is lost
    feeder.feed(Packet{Z | W(1), {Bytes(bigObu.begin() + 30, bigObu.end())}, false}.bytes(), 100, true);
    EXPECT_TRUE(feeder.frames.empty());
    EXPECT_EQ(feeder.losses, 1);

    // A whole later unit decodes but may reference what was lost.
    feeder.feed(Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes(), 200, true);
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_TRUE(feeder.frames[0].afterLoss);

    // A key frame (new coded video sequence) ends the damaged stretch.
    feeder.feed(Packet{W(2) | N, {obu(sequenceHeader, seqPayload), obu(frameObu, framePayload)}, false}.bytes(), 300, true);
    ASSERT_EQ(feeder.frames.size(), 2u);
    EXPECT_FALSE(feeder.frames[1].afterLoss);
    EXPECT_EQ(feeder.losses, 1);
}

// What the jitter buffer hands on once it gave a packet up: the packets after the hole. A packet
// that opens a coded video sequence (N, no Z) can only be its unit's first, so the hole lay in
// the units before and the key frame it brings is the recovery; any other packet after a hole
// may have lost its unit's start.
TEST(Av1RtpDepacketizer, aHoleEndedByANewSequenceKeepsItsKeyFrame)
{
    const Bytes bigObu = obu(frameObu, Bytes(40, 7));
    const Bytes head(bigObu.begin(), bigObu.begin() + 20), tail(bigObu.begin() + 20, bigObu.end());
    const Packet keyWhole{W(2) | N, {obu(sequenceHeader, seqPayload), obu(frameObu, framePayload)}, false};
    struct Case
    {
        const char *name;
        std::vector<Packet> after; // unit 200, after the hole; the last carries the marker
        bool kept;
    };
    const Case cases[] = {
        {"a whole key frame", {keyWhole}, true},
        {"a key frame over two packets", {{W(2) | Y | N, {obu(sequenceHeader, seqPayload), head}, false}, {Z | W(1), {tail}, false}}, true},
        {"a delta frame's first packet", {{W(1), {obu(frameObu, framePayload)}, false}}, false},
        {"the rest of a fragmented OBU", {{Z | W(1), {tail}, false}}, false},
        {"N with Z: not a unit's first packet", {{Z | N | W(1), {tail}, false}}, false},
    };
    for (const auto &c : cases) {
        Feeder feeder;
        // Unit 100 never sees its marker: its last packet is in the hole.
        feeder.feed(Packet{W(1) | N, {obu(frameObu, framePayload)}, false}.bytes(), 100, false);
        ++feeder.sequence;
        for (std::size_t i = 0; i < c.after.size(); ++i)
            feeder.feed(c.after[i].bytes(), 200, i + 1 == c.after.size());
        if (c.kept) {
            ASSERT_EQ(feeder.frames.size(), 1u) << c.name;
            EXPECT_EQ(feeder.frames[0].rtpTimestamp, 200u) << c.name;
            EXPECT_FALSE(feeder.frames[0].afterLoss) << c.name;
            // The key frame is here: asking for another would only bring a second one.
            EXPECT_EQ(feeder.losses, 0) << c.name;
        } else {
            EXPECT_TRUE(feeder.frames.empty()) << c.name;
            EXPECT_EQ(feeder.losses, 1) << c.name;
        }
        // The next delta references unit 200, or what the hole took.
        feeder.feed(Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes(), 300, true);
        ASSERT_FALSE(feeder.frames.empty()) << c.name;
        EXPECT_EQ(feeder.frames.back().afterLoss, !c.kept) << c.name;
    }
}

TEST(Av1RtpDepacketizer, aLostMarkerPacketDropsOnlyItsUnit)
{
    Feeder feeder;
    feeder.feed(Packet{W(1) | N, {obu(frameObu, framePayload)}, false}.bytes(), 100, false);
    // The marker packet of unit 100 never comes; unit 200 follows in sequence.
    feeder.feed(Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes(), 200, true);
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0].rtpTimestamp, 200u);
    EXPECT_TRUE(feeder.frames[0].afterLoss);
    EXPECT_EQ(feeder.losses, 1);
}

TEST(Av1RtpDepacketizer, sequenceWrapIsNotLossAndLatePacketsAreIgnored)
{
    Feeder feeder;
    feeder.sequence = 65535;
    feeder.feed(Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes(), 100, true);
    feeder.feed(Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes(), 200, true); // sequence 0
    EXPECT_EQ(feeder.frames.size(), 2u);
    EXPECT_EQ(feeder.losses, 0);

    const Bytes late = Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes();
    auto result = feeder.depacketizer.push(late.data(), late.size(), 65535, 100, true);
    EXPECT_FALSE(result.frame);
    EXPECT_FALSE(result.lossDetected);
}

TEST(Av1RtpDepacketizer, malformedPayloadsAreDroppedAsLossWithoutReadingPastTheEnd)
{
    const std::vector<Bytes> bad = {
        {},
        {W(0), 50, 0x30, 1, 2}, // length beyond the payload
        {W(0), 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, // endless LEB128
        {Z | W(1), 0x30, 1}, // continuation with nothing begun
        {W(1), 0xb0, 1}, // forbidden bit set
        {W(1), std::uint8_t(frameObu << 3 | 0x02), 9, 1}, // own size field beyond the OBU
        {W(2), 0x30}, // fewer elements than W says
        {W(1), 0x34}, // extension flag without its byte
    };
    for (const auto &payload : bad) {
        Feeder feeder;
        feeder.feed(payload, 100, true);
        EXPECT_TRUE(feeder.frames.empty());
        EXPECT_EQ(feeder.losses, 1);
        // The stream goes on with the next unit.
        feeder.feed(Packet{W(1) | N, {obu(frameObu, framePayload)}, false}.bytes(), 200, true);
        ASSERT_EQ(feeder.frames.size(), 1u);
        EXPECT_FALSE(feeder.frames[0].afterLoss);
    }
}

// Round trip through the test peer's payloader: real-sized OBUs split across packets come back
// byte for byte, and with packets lost no broken unit is ever handed on.
TEST(Av1RtpDepacketizer, roundTripsPayloaderOutputAndNeverDeliversADamagedUnit)
{
    std::mt19937 random(7);
    auto makeUnit = [&](bool key) {
        Bytes unit{0x12, 0x00};
        std::vector<std::pair<std::uint8_t, Bytes>> obus;
        if (key)
            obus.emplace_back(sequenceHeader, Bytes(12, 0x11));
        const int frames = 1 + int(random() % 3);
        for (int i = 0; i < frames; ++i)
            obus.emplace_back(frameObu, Bytes(50 + random() % 4000, std::uint8_t(random())));
        for (auto &[type, payload] : obus) {
            unit.push_back(std::uint8_t(type << 3 | 0x02));
            for (std::size_t size = payload.size(); ; size >>= 7) {
                unit.push_back(std::uint8_t((size & 0x7f) | (size >> 7 ? 0x80 : 0)));
                if (!(size >> 7))
                    break;
            }
            unit.insert(unit.end(), payload.begin(), payload.end());
        }
        return unit;
    };

    for (const bool lossy : {false, true}) {
        Av1RtpDepacketizer depacketizer;
        std::map<std::uint32_t, Bytes> sent;
        std::vector<EncodedVideoFrame> received;
        std::uint16_t sequence = 65000; // wraps during the run
        int losses = 0;
        for (std::uint32_t t = 0; t < 200; ++t) {
            const Bytes unit = makeUnit(t % 50 == 0);
            sent[t * 3000] = unit;
            for (const auto &packet : veltrana::rtc::testing::packetizeAv1TemporalUnit(unit)) {
                const bool dropped = lossy && random() % 20 == 0;
                if (!dropped) {
                    auto result = depacketizer.push(packet.bytes.data(), packet.bytes.size(), sequence, t * 3000, packet.marker);
                    losses += result.lossDetected;
                    if (result.frame)
                        received.push_back(*result.frame);
                }
                ++sequence;
            }
        }
        if (!lossy)
            EXPECT_EQ(received.size(), 200u);
        else
            EXPECT_GT(losses, 0);
        for (const auto &frame : received)
            EXPECT_EQ(frame.data, sent.at(frame.rtpTimestamp)) << "unit " << frame.rtpTimestamp / 3000;
    }
}

// A sender that never closes a unit, or never ends an OBU fragment, cannot make us hold more
// than the cap: the unit is dropped as lost, the rest of it discarded, and the next unit flows.
TEST(Av1RtpDepacketizer, unitsAndFragmentsOverTheCapAreDroppedAsLoss)
{
    struct Case
    {
        const char *name;
        std::size_t cap;
        std::size_t elementBytes;
        bool fragment; // one OBU that goes on from packet to packet
    };
    const std::vector<Case> cases = {
        {"whole OBUs, no marker", 4096, 1000, false},
        {"a fragment that never ends", 4096, 1000, true},
        {"the default cap", Av1RtpDepacketizer::defaultMaximumUnitBytes, 60000, false},
        {"the default cap, one endless fragment", Av1RtpDepacketizer::defaultMaximumUnitBytes, 60000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Av1RtpDepacketizer depacketizer(c.cap);
        std::uint16_t sequence = 0;
        int losses = 0;
        std::size_t held = 0;
        const Bytes element = c.fragment ? Bytes(c.elementBytes, 0x33) : obu(frameObu, Bytes(c.elementBytes, 0x33));
        // Past the cap by a good margin: 1.5 times as many bytes as it allows.
        const std::size_t packets = c.cap * 3 / 2 / c.elementBytes + 2;
        for (std::size_t i = 0; i < packets; ++i) {
            std::uint8_t aggregation = W(1);
            if (c.fragment)
                aggregation |= Y | (i > 0 ? Z : 0);
            const Bytes payload = Packet{aggregation, {c.fragment && i == 0 ? obu(frameObu, element) : element}, false}.bytes();
            const auto result = depacketizer.push(payload.data(), payload.size(), sequence++, 100, false);
            losses += result.lossDetected;
            EXPECT_FALSE(result.frame);
            held = std::max(held, depacketizer.heldBytes());
        }
        EXPECT_EQ(losses, 1);
        EXPECT_LE(held, c.cap);
        EXPECT_EQ(depacketizer.heldBytes(), 0u);

        // The next unit is whole and delivered, marked as following a loss.
        const Bytes next = Packet{W(1), {obu(frameObu, framePayload)}, false}.bytes();
        const auto result = depacketizer.push(next.data(), next.size(), sequence++, 200, true);
        ASSERT_TRUE(result.frame);
        EXPECT_TRUE(result.frame->afterLoss);
        EXPECT_FALSE(result.lossDetected);
    }
}
