/*
 * Tests the fake service through the client's own networking code, and the fake's packet decoder
 * against the client's input encoder. The service tests start a service of their own, hand its
 * trustStore() to the client where trust is wanted, and use runSync() to wait for a coroutine and
 * get its result or exception. The decoder tests need no service: they encode under a fixed clock,
 * decode the bytes and compare the fields, or spoil a good packet and expect no result.
 */
#include "tests/e2e/FakeGFNService.h"
#include "tests/e2e/InputPacketDecoder.h"

#include "VeltranaPhone/gfn/input/InputEncoder.h"
#include "VeltranaPhone/gfn/stream/SignalingClient.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

using testing::runSync;

// The client reaches the fake only when told to trust its CA: the system store refuses it, and a
// refusal does not stick to the next transport's requests.
TEST(FakeService, isTrustedOnlyThroughTheConfiguredAuthority)
{
    FakeGFNService service;
    const HTTPRequest request(QUrl(service.baseURL() + QStringLiteral("/v1/serviceUrls")));

    NetworkAccessHTTPTransport systemTrust(QList<QSslCertificate>{});
    try {
        runSync(systemTrust.data(request));
        FAIL() << "the test CA was trusted without being configured";
    } catch (const NetworkError &error) {
        // The kind separates a refused certificate from other network failures, which would throw
        // a NetworkError as well.
        EXPECT_EQ(error.kind(), NetworkError::Kind::secureConnectionFailed);
    }

    // Same service and same request as before, so the list of trusted certificates is the one
    // thing that differs.
    NetworkAccessHTTPTransport configured(service.trustStore());
    const HTTPResult result = runSync(configured.data(request));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_TRUE(result.body.contains("gfnServiceEndpoints"));
}

// The signaling server takes only sessions the session service has made ready.
TEST(FakeService, signalingRefusesASessionItDoesNotKnow)
{
    FakeGFNService service;
    SignalingClientEnvironment environment;
    // Answers at once with no addresses, so the test does not depend on a real name lookup.
    environment.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
    environment.trustedCertificates = service.trustStore();
    GFNSignalingClient client(service.signalingURL(), QStringLiteral("no-such-session"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("1280x720"), environment);
    EXPECT_THROW(runSync(client.connect()), SignalingError);
    client.disconnect();
    // connect() would throw on a failed TLS handshake too; the counters show that the server was
    // reached and turned the session down before any upgrade.
    EXPECT_EQ(service.signaling().refusedConnections(), 1);
    EXPECT_EQ(service.signaling().upgradedConnections(), 0);
    // Gives events left over from disconnect() a turn while the client and the service still
    // exist.
    testing::drainEvents(10);
}

using Kind = DecodedInputPacket::Kind;

// What the fake reads back from our encoder's packets, under both protocol forms.
TEST(InputPacketDecoding, readsBackWhatTheEncoderWrote)
{
    // Eight different bytes, so a wrong byte order or a shifted field cannot read back as the same
    // number.
    constexpr std::uint64_t timestamp = 0x0102030405060708ULL;
    const GamepadSnapshot pressedA{gamepadButton::a, 0, 0, 0, 0, 0, 0, slotBitmapBits(0)};
    // The six middle values all differ, so swapped fields show, and they take in both ends of the
    // signed 16-bit range.
    const GamepadSnapshot everything{std::uint16_t(gamepadButton::y | gamepadButton::dpadLeft), 200, 7, -32768,
                                     32767, -1, 12345, std::uint16_t(slotBitmapBits(1) | slotBitmapBits(3))};
    struct Case
    {
        int version;
        GamepadSnapshot snapshot;
        int slot;
    };
    // The last case sends slot 2 with a bitmap built from slots 1 and 3, so a decoder that worked
    // out the slot from the bitmap would fail.
    for (const Case &c : {Case{2, pressedA, 0}, Case{3, pressedA, 0}, Case{3, everything, 3}, Case{2, everything, 2}}) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << " slot " << c.slot);
        InputEncoder encoder([] { return timestamp; });
        encoder.setProtocolVersion(c.version);
        // Two packets from one encoder show the sequence starting at 1 and going up by one; the
        // next case has a new encoder and starts again.
        for (std::uint16_t expectedSequence = 1; expectedSequence <= 2; ++expectedSequence) {
            EncodedInputPacket packet;
            encoder.encodeGamepad(c.snapshot, c.slot, false, packet);
            const auto decoded = decodeInputPacket(packet.bytes());
            // Must be an ASSERT, since the lines below dereference the result.
            ASSERT_TRUE(decoded) << packet.bytes().toHex().toStdString();
            EXPECT_EQ(decoded->kind, Kind::gamepad);
            EXPECT_EQ(decoded->gamepad, c.snapshot);
            EXPECT_EQ(decoded->slot, c.slot);
            EXPECT_EQ(decoded->bodyTimestamp, timestamp);
            EXPECT_EQ(decoded->wrapped, c.version > 2);
            // Version 2 packets come without the wrapper, so there are no header fields to
            // compare.
            if (c.version > 2) {
                EXPECT_EQ(decoded->headerSlot, c.slot);
                EXPECT_EQ(decoded->sequence, expectedSequence);
                EXPECT_EQ(decoded->headerTimestamp, timestamp);
            }
        }
    }

    InputEncoder encoder([] { return timestamp; });
    encoder.setProtocolVersion(3);
    EncodedInputPacket heartbeat;
    encoder.encodeHeartbeat(heartbeat);
    EncodedInputPacket key;
    encoder.encodeKey(true, 0x41, 0x1e, 0, key);
    EncodedInputPacket move;
    // Opposite signs reveal swapped axes as well as a lost sign.
    encoder.encodeMouseMove(5, -5, move);
    EXPECT_EQ(decodeInputPacket(heartbeat.bytes())->kind, Kind::heartbeat);
    EXPECT_EQ(decodeInputPacket(key.bytes())->kind, Kind::keyDown);
    EXPECT_EQ(decodeInputPacket(move.bytes())->kind, Kind::mouseMove);

    // The mouse's fields, as the game reads them.
    EncodedInputPacket button;
    // False is a release, hence mouseButtonUp below; the key above was sent with true and reads
    // back as keyDown.
    encoder.encodeMouseButton(false, 3, button);
    EncodedInputPacket wheel;
    encoder.encodeMouseWheel(-3, wheel);
    const auto readMove = decodeInputPacket(move.bytes());
    const auto readButton = decodeInputPacket(button.bytes());
    const auto readWheel = decodeInputPacket(wheel.bytes());
    ASSERT_TRUE(readMove && readButton && readWheel);
    EXPECT_EQ(std::pair(readMove->dx, readMove->dy), std::pair(std::int16_t(5), std::int16_t(-5)));
    EXPECT_EQ(readButton->kind, Kind::mouseButtonUp);
    EXPECT_EQ(readButton->button, 3);
    EXPECT_EQ(readWheel->kind, Kind::mouseWheel);
    EXPECT_EQ(readWheel->wheel, -3);
    for (const auto &read : {readMove, readButton, readWheel}) {
        EXPECT_TRUE(read->wrapped);
        EXPECT_EQ(read->headerTimestamp, timestamp);
        EXPECT_EQ(read->bodyTimestamp, timestamp);
    }
}

// Starts from a packet shown to decode, so that a refusal of its altered copies comes from the
// alteration.
TEST(InputPacketDecoding, refusesPacketsThatBreakTheFormat)
{
    InputEncoder encoder([] { return std::uint64_t(1); });
    encoder.setProtocolVersion(3);
    EncodedInputPacket packet;
    encoder.encodeGamepad(GamepadSnapshot{gamepadButton::b, 0, 0, 0, 0, 0, 0, slotBitmapBits(0)}, 0, false, packet);
    const QByteArray good = packet.bytes();
    ASSERT_TRUE(decodeInputPacket(good));

    QByteArray badMarker = good;
    // The header takes 16 bytes, so this is offset 26 of the body, byte 42 of the packet.
    badMarker[16 + 26] = 0x54;
    QByteArray badLength = good;
    // Changes the declared length in the header's last byte while the packet keeps its size, so
    // the two disagree.
    badLength[15] = 37;
    QByteArray wrappedHeartbeat = QByteArray::fromHex("2300000000000000012202000000");
    const QList<std::pair<const char *, QByteArray>> broken{
        {"empty", {}},
        {"truncated", good.left(good.size() - 1)},
        {"header only", good.left(16)},
        {"trailing byte", good + '\0'},
        {"marker byte", badMarker},
        {"declared length", badLength},
        {"unknown type", QByteArray::fromHex("63000000")},
        {"wrapped heartbeat", wrappedHeartbeat},
    };
    // EXPECT lets the loop go on after a failure, and the name tells which packet was wrongly
    // accepted.
    for (const auto &[name, bytes] : broken)
        EXPECT_FALSE(decodeInputPacket(bytes)) << name;
}

} // namespace
} // namespace veltrana::e2e
