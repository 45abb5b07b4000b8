/*
 * Pins down the bytes InputEncoder writes for input messages under protocol versions 2 and 3, and
 * how InputPacketPool recycles packets. Version 2 sends the bare message body; version 3 puts a
 * header with a big-endian timestamp in front of it, except for heartbeats. Most tests inject a
 * fixed or counting clock, set the version, encode into a packet and compare its bytes. The
 * encoder keeps its version and a sequence counter per gamepad slot between calls, so the order of
 * calls matters where one encoder is reused.
 */
#include "HexBytes.h"

#include "VeltranaPhone/gfn/input/InputEncoder.h"
#include "VeltranaPhone/gfn/input/InputPacketPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace veltrana {
namespace {

using test::hexBytes;
using test::spacedHex;

constexpr std::uint64_t fixedTimestamp = 0x0102030405060708ull;
const QString tsBE = QStringLiteral("01 02 03 04 05 06 07 08");
const QString tsLE = QStringLiteral("08 07 06 05 04 03 02 01");

struct EncodeCase
{
    const char *name;
    int protocolVersion;
    std::function<void(InputEncoder &, EncodedInputPacket &)> encode;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodeCase. Without it a failing row prints as raw bytes.
void PrintTo(const EncodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncodeTable : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeTable, WritesTheMessageByteForByte)
{
    const EncodeCase &c = GetParam();
    InputEncoder encoder([] { return fixedTimestamp; });
    encoder.setProtocolVersion(c.protocolVersion);
    EncodedInputPacket packet;
    packet.storage.fill(0xAA); // leftovers of an earlier message must not leak through
    c.encode(encoder, packet);
    EXPECT_EQ(spacedHex(packet.bytes()), spacedHex(hexBytes(c.expected)));
}

const GamepadSnapshot sampleSnapshot{
    .buttons = 0x1001, .leftTrigger = 0x80, .rightTrigger = 0xFF, .leftStickX = -32768,
    .leftStickY = 32767, .rightStickX = 1, .rightStickY = -2, .bitmap = 0x0303};
// The 38-byte body shared by the version 2 and 3 rows: slot at offset 6, bitmap at 8, buttons at
// 12, triggers at 14, sticks from 16, timestamp at 30. It is built from tsLE during static
// initialisation, so tsLE has to be defined above it.
const QString sampleSnapshotBody = QStringLiteral(
    "0c 00 00 00  1a 00  01 00  03 03  14 00  01 10  80 ff  00 80 ff 7f 01 00 fe ff  00 00  55"
    "  00 00 00 ") + tsLE;

// Three version 3 headers appear here. The plain one ends in 22 and takes 10 bytes. The one with
// 21 and a big-endian body length takes 12, as in 00 16 for the 22 bytes of a mouse move. Standard
// snapshots use 26, the slot, a 16-bit sequence, then 21 and the length, 16 bytes in all. Sony
// messages store the slot plus 6, so slot 3 detaches as 09.
INSTANTIATE_TEST_SUITE_P(
    Messages, EncodeTable,
    ::testing::Values(
        EncodeCase{"HeartbeatV2", 2, [](auto &e, auto &p) { e.encodeHeartbeat(p); }, "02 00 00 00"},
        EncodeCase{"HeartbeatIsNeverWrapped", 3, [](auto &e, auto &p) { e.encodeHeartbeat(p); },
                   "02 00 00 00"},
        EncodeCase{"KeyDownV2", 2, [](auto &e, auto &p) { e.encodeKey(true, 0x41, 0x1E, 0, p); },
                   "03 00 00 00 00 41 00 00 00 1e " + tsBE},
        EncodeCase{"KeyUpV3PlainHeader", 3,
                   [](auto &e, auto &p) { e.encodeKey(false, 0x41, 0x1E, 0x0003, p); },
                   "23 " + tsBE + " 22  04 00 00 00 00 41 00 03 00 1e " + tsBE},
        EncodeCase{"MouseMoveV2", 2, [](auto &e, auto &p) { e.encodeMouseMove(-2, 300, p); },
                   "07 00 00 00  ff fe  01 2c  00 00 00 00 00 00 " + tsBE},
        EncodeCase{"MouseMoveV3HeaderWithLength", 3,
                   [](auto &e, auto &p) { e.encodeMouseMove(-2, 300, p); },
                   "23 " + tsBE + " 21 00 16  07 00 00 00  ff fe  01 2c  00 00 00 00 00 00 " + tsBE},
        EncodeCase{"MouseButtonDownV2", 2, [](auto &e, auto &p) { e.encodeMouseButton(true, 3, p); },
                   "08 00 00 00 03 00 00 00 00 00 " + tsBE},
        EncodeCase{"MouseButtonUpV3", 3, [](auto &e, auto &p) { e.encodeMouseButton(false, 1, p); },
                   "23 " + tsBE + " 22  09 00 00 00 01 00 00 00 00 00 " + tsBE},
        EncodeCase{"MouseWheelV2", 2, [](auto &e, auto &p) { e.encodeMouseWheel(-120, p); },
                   "0a 00 00 00  00 00  ff 88  00 00 00 00 00 00 " + tsBE},
        EncodeCase{"MouseWheelV3TakesThePlainHeader", 3,
                   [](auto &e, auto &p) { e.encodeMouseWheel(120, p); },
                   "23 " + tsBE + " 22  0a 00 00 00  00 00  00 78  00 00 00 00 00 00 " + tsBE},
        EncodeCase{"HapticsOnV2", 2, [](auto &e, auto &p) { e.encodeHapticsFlag(true, p); },
                   "0d 00 00 00 00 01"},
        EncodeCase{"HapticsOffV3", 3, [](auto &e, auto &p) { e.encodeHapticsFlag(false, p); },
                   "23 " + tsBE + " 22  0d 00 00 00 00 00"},
        EncodeCase{"SonyAttachV2", 2, [](auto &e, auto &p) { e.encodeSonyConnection(1, true, p); },
                   "12 00 00 00 07 01 00 00 00 01"},
        EncodeCase{"SonyDetachV3", 3, [](auto &e, auto &p) { e.encodeSonyConnection(3, false, p); },
                   "23 " + tsBE + " 22  12 00 00 00 09 03 00 00 00 01"},
        EncodeCase{"StandardSnapshotV2", 2,
                   [](auto &e, auto &p) { e.encodeGamepad(sampleSnapshot, 1, false, p); },
                   sampleSnapshotBody},
        EncodeCase{"StandardSnapshotV3SequenceHeader", 3,
                   [](auto &e, auto &p) { e.encodeGamepad(sampleSnapshot, 1, false, p); },
                   "23 " + tsBE + " 26 01 00 01 21 00 26  " + sampleSnapshotBody},
        EncodeCase{"NeutralSonyReportV2", 2,
                   [](auto &e, auto &p) { e.encodeGamepad(GamepadSnapshot{}, 0, true, p); },
                   "11 00 00 00 06 04 00  01 7f 7f 7f 7f 08 00 00 00 00" + QString(" 00").repeated(20)
                       + " 0b" + QString(" 00").repeated(33)},
        EncodeCase{"SonyReportV3HeaderWithLength", 3,
                   [](auto &e, auto &p) {
                       // Body byte 12 is 0x20 for a plus hat 8, giving 28. The trigger value 9
                       // shows up twice, as bit 0x08 of byte 13 and as the analog byte 16. Full
                       // stick up gives 00, because the report counts y downwards.
                       e.encodeGamepad(GamepadSnapshot{.buttons = gamepadButton::a, .rightTrigger = 9,
                                                       .leftStickX = 32767, .leftStickY = 32767},
                                       2, true, p);
                   },
                   "23 " + tsBE + " 21 00 47  11 00 00 00 08 04 00  01 ff 00 7f 7f 28 08 00 00 09"
                       + QString(" 00").repeated(20) + " 0b" + QString(" 00").repeated(33)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InputEncoderSizes, MatchTheWireSizesUnderBothVersions)
{
    // Both sizes of one message; the difference is the header. Mouse move and wheel have equal
    // bodies of 22 bytes, yet grow to 34 and 32, because only the move's header carries a length.
    struct Row
    {
        std::function<void(InputEncoder &, EncodedInputPacket &)> encode;
        std::size_t v2;
        std::size_t v3;
    };
    const Row rows[] = {
        {[](auto &e, auto &p) { e.encodeHeartbeat(p); }, 4, 4},
        {[](auto &e, auto &p) { e.encodeKey(true, 1, 1, 0, p); }, 18, 28},
        {[](auto &e, auto &p) { e.encodeMouseMove(1, 1, p); }, 22, 34},
        {[](auto &e, auto &p) { e.encodeMouseButton(true, 1, p); }, 18, 28},
        {[](auto &e, auto &p) { e.encodeMouseWheel(1, p); }, 22, 32},
        {[](auto &e, auto &p) { e.encodeHapticsFlag(true, p); }, 6, 16},
        {[](auto &e, auto &p) { e.encodeGamepad({}, 0, false, p); }, 38, 54},
        {[](auto &e, auto &p) { e.encodeGamepad({}, 0, true, p); }, 71, 83},
        {[](auto &e, auto &p) { e.encodeSonyConnection(0, true, p); }, 10, 20},
    };
    for (const Row &row : rows) {
        for (int version : {2, 3}) {
            InputEncoder encoder([] { return fixedTimestamp; });
            encoder.setProtocolVersion(version);
            EncodedInputPacket packet;
            row.encode(encoder, packet);
            EXPECT_EQ(packet.count, version == 2 ? row.v2 : row.v3);
            EXPECT_LE(packet.count, EncodedInputPacket::capacity);
        }
    }
}

// Header and body must carry the same time, so the encoder may call its clock just once per
// message. The clock starts at 1000, which is 0x03e8, and would hand out 1001 on a second call.
TEST(InputEncoderTimestamps, OneReadingServesHeaderAndBody)
{
    std::uint64_t clock = 1000;
    InputEncoder encoder([&] { return clock++; }); // a second reading would differ
    encoder.setProtocolVersion(3);
    EncodedInputPacket packet;
    encoder.encodeGamepad(GamepadSnapshot{}, 0, false, packet);
    const QByteArray bytes = packet.bytes();
    EXPECT_EQ(spacedHex(bytes.mid(1, 8)), spacedHex(hexBytes("00 00 00 00 00 00 03 e8")));
    EXPECT_EQ(spacedHex(bytes.mid(16 + 30, 8)), spacedHex(hexBytes("e8 03 00 00 00 00 00 00")));
    EXPECT_EQ(clock, 1001u);

    encoder.encodeKey(true, 0x41, 0x1E, 0, packet);
    // A key body follows a 10-byte header and has its timestamp at offset 10, hence 20; both
    // copies are big-endian, so they can be compared directly.
    EXPECT_EQ(packet.bytes().mid(1, 8), packet.bytes().mid(20, 8));
}

TEST(InputEncoderTimestamps, TheDefaultClockIsWallClockMicrosecondsWithSubMillisecondSteps)
{
    const auto microsecondsNow = [] {
        return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
    };
    const std::uint64_t before = microsecondsNow();
    const std::uint64_t first = InputEncoder::wallClockMicroseconds();
    // The reading passes through seconds as a double, whose rounding may move it by a
    // microsecond either way.
    EXPECT_GE(first + 1, before);
    EXPECT_LE(first, microsecondsNow() + 1);

    // Readings taken faster than once a millisecond move by less than a millisecond: a clock of
    // milliseconds times 1000 would stand still and then jump by 1000.
    std::vector<std::uint64_t> readings;
    // Equal neighbours are skipped, since calls can come faster than the clock moves. The loop
    // ends at 50 distinct values or after 2000 tries, so a clock that stands still fails the check
    // below instead of hanging.
    for (int i = 0; i < 2000 && readings.size() < 50; ++i) {
        const std::uint64_t t = InputEncoder::wallClockMicroseconds();
        if (readings.empty() || t != readings.back())
            readings.push_back(t);
    }
    ASSERT_GE(readings.size(), 2u);
    bool subMillisecondStep = false;
    for (std::size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GT(readings[i], readings[i - 1]);
        subMillisecondStep = subMillisecondStep || readings[i] - readings[i - 1] < 1000;
    }
    EXPECT_TRUE(subMillisecondStep);
}

TEST(InputEncoderSequence, CountsPerSlotWrapsAndStandsStillUnwrapped)
{
    InputEncoder encoder([] { return fixedTimestamp; });
    EncodedInputPacket packet;
    // Reads the big-endian counter back from bytes 11 and 12 of the version 3 header. Each call
    // advances that slot's counter, and the result means something only under version 3.
    const auto sequenceOf = [&](int slot) {
        encoder.encodeGamepad(GamepadSnapshot{}, slot, false, packet);
        return int(std::uint8_t(packet.storage[11])) << 8 | packet.storage[12];
    };

    // Version 2 writes no header and so moves no counter.
    encoder.encodeGamepad(GamepadSnapshot{}, 0, false, packet);
    encoder.encodeGamepad(GamepadSnapshot{}, 0, true, packet);
    encoder.setProtocolVersion(3);
    EXPECT_EQ(sequenceOf(0), 1);
    EXPECT_EQ(sequenceOf(0), 2);
    EXPECT_EQ(sequenceOf(2), 1);
    encoder.encodeGamepad(GamepadSnapshot{}, 0, true, packet); // Sony reports carry no sequence
    EXPECT_EQ(sequenceOf(0), 3);

    // Slot 1 has not been used yet, so these calls hand out 1 to 65534 and leave the next snapshot
    // at 65535. The counter then wraps to 0, although a new slot starts at 1.
    for (int i = 0; i < 65534; ++i)
        (void)encoder.nextSequence(1);
    EXPECT_EQ(sequenceOf(1), 65535);
    EXPECT_EQ(sequenceOf(1), 0);
    EXPECT_EQ(sequenceOf(1), 1);
}

// Hats run clockwise from 0 for up to 7 for up-left, and 8 means none. Opposite directions don't
// cancel: up beats down and right beats left, so all four pressed give 1, up-right. Buttons
// outside the d-pad are ignored.
TEST(DpadHatValue, FollowsThePrecedenceOfUpAndRight)
{
    using namespace gamepadButton;
    const struct
    {
        std::uint16_t buttons;
        int hat;
    } rows[] = {
        {0, 8},
        {dpadUp, 0},
        {dpadUp | dpadRight, 1},
        {dpadRight, 2},
        {dpadDown | dpadRight, 3},
        {dpadDown, 4},
        {dpadDown | dpadLeft, 5},
        {dpadLeft, 6},
        {dpadUp | dpadLeft, 7},
        {dpadUp | dpadDown, 0},
        {dpadUp | dpadDown | dpadRight, 1},
        {dpadUp | dpadDown | dpadLeft, 7},
        {dpadLeft | dpadRight, 2},
        {dpadUp | dpadDown | dpadLeft | dpadRight, 1},
        {std::uint16_t(a | menu), 8},
    };
    for (const auto &row : rows)
        EXPECT_EQ(int(dpadHatValue(row.buttons)), row.hat) << std::hex << row.buttons;
}

TEST(SonyReport, StickBytesAndButtonBitsFollowTheReportLayout)
{
    // No version is set, so the body is written without a header and the indices below are plain
    // body offsets.
    InputEncoder encoder([] { return fixedTimestamp; });
    EncodedInputPacket packet;
    const auto report = [&](const GamepadSnapshot &s) {
        encoder.encodeGamepad(s, 0, true, packet);
        return packet.bytes();
    };

    // The expected bytes fit a scaling of the full stick range to 0..255 with the fraction cut
    // off, where y is turned round before the cut. For 16384 that is 191.25 and 63.75, giving 191
    // and 63, so the y byte is not simply 255 minus the x byte. Both 0 and -1 land on 127.
    const struct
    {
        std::int16_t value;
        int xByte;
        int yByte;
    } sticks[] = {{32767, 255, 0}, {0, 127, 127}, {-32768, 0, 255}, {-1, 127, 127}, {16384, 191, 63}};
    for (const auto &row : sticks) {
        const QByteArray bytes = report({.leftStickX = row.value, .leftStickY = row.value,
                                         .rightStickX = row.value, .rightStickY = row.value});
        EXPECT_EQ(std::uint8_t(bytes[8]), row.xByte) << row.value;
        EXPECT_EQ(std::uint8_t(bytes[9]), row.yByte) << row.value;
        EXPECT_EQ(std::uint8_t(bytes[10]), row.xByte) << row.value;
        EXPECT_EQ(std::uint8_t(bytes[11]), row.yByte) << row.value;
    }

    using namespace gamepadButton;
    const struct
    {
        std::uint16_t button;
        int byteIndex;
        std::uint8_t value;
    } bits[] = {
        {x, 12, 0x18}, {a, 12, 0x28}, {b, 12, 0x48}, {y, 12, 0x88}, // low nibble: hat 8 at rest
        {leftShoulder, 13, 0x01}, {rightShoulder, 13, 0x02}, {options, 13, 0x10}, {menu, 13, 0x20},
        {leftThumb, 13, 0x40}, {rightThumb, 13, 0x80}, {guide, 14, 0x01}, {0x0800, 12, 0x08},
    };
    std::uint16_t all = 0;
    for (const auto &row : bits) {
        EXPECT_EQ(std::uint8_t(report({.buttons = row.button})[row.byteIndex]), row.value)
            << std::hex << row.button;
        all |= row.button;
    }
    // Nonzero triggers add bits 0x04 and 0x08 to byte 13, which the buttons alone would leave at
    // 0xF3.
    const QByteArray combined = report({.buttons = all, .leftTrigger = 1, .rightTrigger = 200});
    EXPECT_EQ(std::uint8_t(combined[12]), 0xF8);
    EXPECT_EQ(std::uint8_t(combined[13]), 0xFF);
    EXPECT_EQ(std::uint8_t(combined[14]), 0x01);
    EXPECT_EQ(std::uint8_t(combined[15]), 1);
    EXPECT_EQ(std::uint8_t(combined[16]), 200);
}

TEST(InputPacketPool, GrowsToThePeakInFlightAndHandsOutFreshPackets)
{
    InputPacketPool pool;
    EXPECT_EQ(pool.freeCount(), 16u);

    std::vector<std::shared_ptr<EncodedInputPacket>> inFlight;
    for (int i = 0; i < 20; ++i)
        inFlight.push_back(pool.take());
    EXPECT_EQ(pool.freeCount(), 0u);

    // Only the last packet taken is dirtied. The loop below returns packets in order, so this one
    // ends on top of the stack and is the next to be taken.
    inFlight.back()->count = 54;
    inFlight.back()->category = InputPacketCategory::gamepadSnapshot;
    inFlight.back()->gamepadSlot = 2;
    inFlight.back()->isReplaceableGamepadSnapshot = true;
    inFlight.back()->generatedAt = 77;
    const EncodedInputPacket *reused = inFlight.back().get();
    for (auto &packet : inFlight)
        pool.giveBack(std::move(packet));
    EXPECT_EQ(pool.freeCount(), 20u);

    const auto packet = pool.take();
    EXPECT_EQ(packet.get(), reused); // a stack: the last one back is the first one out
    // The metadata must be back at its defaults, or a reused packet could pass for a replaceable
    // snapshot of slot 2. The storage is not checked here; the byte table covers leftovers there.
    EXPECT_EQ(packet->count, 0u);
    EXPECT_EQ(packet->category, InputPacketCategory::heartbeat);
    EXPECT_FALSE(packet->gamepadSlot.has_value());
    EXPECT_FALSE(packet->isReplaceableGamepadSnapshot);
    EXPECT_EQ(packet->generatedAt, 0u);
}

} // namespace
} // namespace veltrana
