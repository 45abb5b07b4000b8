/*
 * Decodes one input packet into a struct, or into nothing when it breaks the format. An optional
 * header is read first and gives the offset of the body, then the body's first byte selects its
 * kind and exact length, and only after that do the per-kind readers pick out fields. This order
 * matters because the readers do no bounds checks of their own. Byte order is mixed: message types
 * and gamepad fields are little-endian, while header values and mouse fields are big-endian.
 */
#include "tests/e2e/InputPacketDecoder.h"

namespace veltrana::e2e {

namespace {

// A view of the bytes from a starting offset; positions passed to its methods count from there. It
// keeps a reference, so the array must outlive it, and callers must check size() before they read.
class Reader
{
public:
    Reader(const QByteArray &bytes, qsizetype offset) : m_bytes(bytes), m_offset(offset) {}

    [[nodiscard]] qsizetype size() const { return m_bytes.size() - m_offset; }
    [[nodiscard]] std::uint8_t u8(qsizetype at) const { return std::uint8_t(m_bytes.at(m_offset + at)); }
    // The bytes 34 12 give 0x1234 here and 0x3412 through be16.
    [[nodiscard]] std::uint16_t le16(qsizetype at) const { return std::uint16_t(u8(at) | (u8(at + 1) << 8)); }
    [[nodiscard]] std::uint16_t be16(qsizetype at) const { return std::uint16_t((u8(at) << 8) | u8(at + 1)); }
    [[nodiscard]] std::uint32_t le32(qsizetype at) const { return std::uint32_t(le16(at)) | (std::uint32_t(le16(at + 2)) << 16); }
    [[nodiscard]] std::uint64_t be64(qsizetype at) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | u8(at + i);
        return value;
    }
    [[nodiscard]] std::uint64_t le64(qsizetype at) const
    {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | u8(at + i);
        return value;
    }

private:
    const QByteArray &m_bytes;
    qsizetype m_offset;
};

using Kind = DecodedInputPacket::Kind;

// The body's fixed length per leading type, and its kind.
std::optional<std::pair<Kind, qsizetype>> bodyShape(const Reader &body)
{
    // An empty body, such as a header with nothing after it, has no type byte to read.
    if (body.size() < 1)
        return std::nullopt;
    switch (body.u8(0)) {
    case 2: return std::pair{Kind::heartbeat, qsizetype(4)};
    case 3: return std::pair{Kind::keyDown, qsizetype(18)};
    case 4: return std::pair{Kind::keyUp, qsizetype(18)};
    case 7: return std::pair{Kind::mouseMove, qsizetype(22)};
    case 8: return std::pair{Kind::mouseButtonDown, qsizetype(18)};
    case 9: return std::pair{Kind::mouseButtonUp, qsizetype(18)};
    case 10: return std::pair{Kind::mouseWheel, qsizetype(22)};
    case 12: return std::pair{Kind::gamepad, qsizetype(38)};
    case 13: return std::pair{Kind::hapticsFlag, qsizetype(6)};
    case 17: return std::pair{Kind::sonyReport, qsizetype(71)};
    case 18: return std::pair{Kind::sonyConnection, qsizetype(10)};
    default: return std::nullopt;
    }
}

bool readGamepad(const Reader &body, DecodedInputPacket &packet)
{
    // Checks the fixed values before storing anything. bodyShape() has already matched a length of
    // 38, so the timestamp in bytes 30 to 37 is the last field.
    if (body.le32(0) != 12 || body.le16(4) != 26 || body.u8(7) != 0 || body.le16(10) != 20 || body.u8(26) != 0x55)
        return false;
    packet.slot = body.u8(6);
    packet.gamepad.bitmap = body.le16(8);
    packet.gamepad.buttons = body.le16(12);
    packet.gamepad.leftTrigger = body.u8(14);
    packet.gamepad.rightTrigger = body.u8(15);
    // The casts restore the sign: the raw value 0xFFFF becomes -1.
    packet.gamepad.leftStickX = std::int16_t(body.le16(16));
    packet.gamepad.leftStickY = std::int16_t(body.le16(18));
    packet.gamepad.rightStickX = std::int16_t(body.le16(20));
    packet.gamepad.rightStickY = std::int16_t(body.le16(22));
    packet.bodyTimestamp = body.le64(30);
    return true;
}

// The end is exclusive: from 8 to 14 covers bytes 8 to 13.
bool allZero(const Reader &body, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (body.u8(i) != 0)
            return false;
    return true;
}

bool readMouseMove(const Reader &body, DecodedInputPacket &packet)
{
    if (body.le32(0) != 7 || !allZero(body, 8, 14))
        return false;
    // Big-endian and signed, so the bytes FF FE mean a move of -2.
    packet.dx = std::int16_t(body.be16(4));
    packet.dy = std::int16_t(body.be16(6));
    packet.bodyTimestamp = body.be64(14);
    return true;
}

bool readMouseButton(const Reader &body, DecodedInputPacket &packet)
{
    // Bytes 1 to 3 are the upper part of the 32-bit type. Testing them for zero, rather than
    // comparing the whole type, lets one reader serve both button down and button up.
    if (!allZero(body, 1, 4) || !allZero(body, 5, 10))
        return false;
    packet.button = body.u8(4);
    packet.bodyTimestamp = body.be64(10);
    return true;
}

bool readMouseWheel(const Reader &body, DecodedInputPacket &packet)
{
    if (body.le32(0) != 10 || !allZero(body, 4, 6) || !allZero(body, 8, 14))
        return false;
    packet.wheel = std::int16_t(body.be16(6));
    packet.bodyTimestamp = body.be64(14);
    return true;
}

} // namespace

std::optional<DecodedInputPacket> decodeInputPacket(const QByteArray &bytes)
{
    DecodedInputPacket packet;
    qsizetype offset = 0;
    std::optional<qsizetype> declaredLength;
    // No body type has this value, so the first byte alone tells a header from a bare body.
    if (!bytes.isEmpty() && std::uint8_t(bytes.at(0)) == 0x23) {
        const Reader header(bytes, 0);
        if (header.size() < 10)
            return std::nullopt;
        packet.wrapped = true;
        packet.headerTimestamp = header.be64(1);
        switch (header.u8(9)) {
        case 0x22:
            offset = 10;
            break;
        case 0x21:
            // The earlier check covers only bytes 0 to 9; the length field takes two more.
            if (header.size() < 12)
                return std::nullopt;
            declaredLength = header.be16(10);
            offset = 12;
            break;
        case 0x26:
            if (header.size() < 16 || header.u8(13) != 0x21)
                return std::nullopt;
            packet.headerSlot = header.u8(10);
            packet.sequence = header.be16(11);
            declaredLength = header.be16(14);
            // A gamepad snapshot here declares 38, and the whole packet is 16 + 38 = 54 bytes.
            offset = 16;
            break;
        default:
            return std::nullopt;
        }
    }
    const Reader body(bytes, offset);
    const auto shape = bodyShape(body);
    // The size must match exactly, so extra bytes are refused as well as missing ones. A declared
    // length, where the header has one, must agree too: a mouse move declares 22 after a 12-byte
    // header, 34 bytes in all.
    if (!shape || body.size() != shape->second || (declaredLength && *declaredLength != shape->second))
        return std::nullopt;
    packet.kind = shape->first;
    // A heartbeat is accepted only without a header.
    if (packet.kind == Kind::heartbeat && (packet.wrapped || body.le32(0) != 2))
        return std::nullopt;
    if (packet.kind == Kind::gamepad && !readGamepad(body, packet))
        return std::nullopt;
    if (packet.kind == Kind::mouseMove && !readMouseMove(body, packet))
        return std::nullopt;
    if ((packet.kind == Kind::mouseButtonDown || packet.kind == Kind::mouseButtonUp) && !readMouseButton(body, packet))
        return std::nullopt;
    if (packet.kind == Kind::mouseWheel && !readMouseWheel(body, packet))
        return std::nullopt;
    // Where the body carries the time too, it is the header's.
    if (packet.wrapped && packet.bodyTimestamp != 0 && packet.kind != Kind::gamepad &&
        packet.bodyTimestamp != packet.headerTimestamp)
        return std::nullopt;
    // A gamepad body may carry a different time from its header. Kinds without a reader above
    // leave the body time at zero, which skips the comparison.
    return packet;
}

} // namespace veltrana::e2e
