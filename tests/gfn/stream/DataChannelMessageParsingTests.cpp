/*
 * Feeds hand-built bytes and JSON to the parsers for data channel messages and compares stream
 * states. The binary cases cover frame rate reports and the input handshake, where length and
 * leading bytes decide whether a message counts. The JSON cases cover the HDR mode and the exit
 * message. Malformed input yields an empty result or false, so a caller can pass on whatever
 * arrives.
 */
#include "VeltranaPhone/gfn/stream/DataChannelMessageParsing.h"
#include "VeltranaPhone/gfn/stream/StreamState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace veltrana;

namespace {

// Builds a report with the type in byte 0 and the rate as a little-endian double from byte 25. The
// double ends at 25 + 8 = 33, so the default size is the smallest that holds it; a smaller size
// cuts off its last bytes.
QByteArray frameRateReport(double fps, int size = 33, std::uint8_t first = 4)
{
    QByteArray report(size, '\0');
    report[0] = char(first);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &fps, sizeof bits);
    for (int i = 0; i < 8 && 25 + i < size; ++i)
        report[25 + i] = char((bits >> (8 * i)) & 0xff);
    return report;
}

} // namespace

TEST(GameFrameRateReport, acceptsOnlyFramedFiniteRatesBelowOneThousand)
{
    EXPECT_EQ(parseGameFrameRateReport(frameRateReport(59.94)), 59.94);
    EXPECT_EQ(parseGameFrameRateReport(frameRateReport(999.5)), 999.5);
    // A leading 0x03 byte shifts the report by one, and the rate is then read from byte 26 of the
    // whole message.
    EXPECT_EQ(parseGameFrameRateReport(QByteArray(1, '\x03') + frameRateReport(120)), 120.0);
    // The first byte 0x84 passes behind the 0x03 prefix, but the next line shows the same report
    // refused without it.
    EXPECT_EQ(parseGameFrameRateReport(QByteArray(1, '\x03') + frameRateReport(30, 40, 0x84)), 30.0);
    EXPECT_EQ(parseGameFrameRateReport(frameRateReport(30, 40, 0x84)), std::nullopt);
    for (double bad : {1000.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(parseGameFrameRateReport(frameRateReport(bad)), std::nullopt) << bad;
    EXPECT_EQ(parseGameFrameRateReport(frameRateReport(60, 32)), std::nullopt);
    EXPECT_EQ(parseGameFrameRateReport(frameRateReport(60, 33, 5).replace(0, 1, "\x02")), std::nullopt);
    EXPECT_EQ(parseGameFrameRateReport(QByteArray(1, '\x03') + frameRateReport(60, 33, 3)), std::nullopt);
    EXPECT_EQ(parseGameFrameRateReport({}), std::nullopt);
}

TEST(InputHandshake, fixesTheVersionFromEitherForm)
{
    // After 0e 02 come two little-endian version bytes, so 03 00 gives 3; if they are missing or
    // cut short the version is 2. Another second byte makes the first two bytes the version: 0e 03
    // is 0x030e, or 782.
    const std::vector<std::pair<QByteArray, std::optional<int>>> cases{
        {QByteArray::fromHex("0e020300"), 3},
        {QByteArray::fromHex("0e02"), 2},
        {QByteArray::fromHex("0e0203"), 2},
        {QByteArray::fromHex("0e03"), 782},
        {QByteArray::fromHex("0e"), std::nullopt},
        {QByteArray::fromHex("0f02"), std::nullopt},
        {QByteArray(), std::nullopt},
    };
    for (const auto &[bytes, version] : cases)
        EXPECT_EQ(parseInputHandshakeVersion(bytes), version) << bytes.toHex().toStdString();
}

TEST(ControlMessages, readHdrModeAndExitWhateverElseTheyCarry)
{
    EXPECT_EQ(parseGameSessionHdrMode(R"({"gameSessionHdrMode":{"hdrMode":1}})"), 1);
    EXPECT_EQ(parseGameSessionHdrMode(R"({"gameSessionHdrMode":{"hdrMode":1.5}})"), std::nullopt);
    EXPECT_EQ(parseGameSessionHdrMode(R"({"gameSessionHdrMode":1})"), std::nullopt);
    EXPECT_EQ(parseGameSessionHdrMode("not json"), std::nullopt);
    // The key's presence at the top level of an object decides, whatever its value. A null
    // therefore counts, while an array holding the same word does not.
    EXPECT_TRUE(hasExitMessage(R"({"exitMessage":null})"));
    EXPECT_TRUE(hasExitMessage(R"({"timerNotification":{"code":1},"exitMessage":{}})"));
    EXPECT_FALSE(hasExitMessage(R"({"exit":1})"));
    EXPECT_FALSE(hasExitMessage(R"(["exitMessage"])"));
}

TEST(StreamState, equalOnlyWithTheSameCaseAndPayload)
{
    EXPECT_EQ(StreamState::failed("a"), StreamState::failed("a"));
    EXPECT_NE(StreamState::failed("a"), StreamState::failed("b"));
    EXPECT_NE(StreamState::failed("a"), StreamState::disconnected("a"));
    EXPECT_EQ(StreamState::reconnecting(2), StreamState::reconnecting(2));
    EXPECT_NE(StreamState::reconnecting(2), StreamState::reconnecting(3));
    EXPECT_EQ(StreamState(), StreamState::idle());
    EXPECT_NE(StreamState::idle(), StreamState::sessionEnded());
    EXPECT_EQ(StreamState::streaming().caseName(), "streaming");
    EXPECT_EQ(StreamState::reconnecting(1).caseName(), "reconnecting");
}
