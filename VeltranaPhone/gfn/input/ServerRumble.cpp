/*
 * Recognises the server's rumble messages by their leading bytes and reads the record found behind
 * the wrapper, if there is one. Each record reader checks the length before touching a byte, and
 * whatever does not fit yields no value.
 */
#include "VeltranaPhone/gfn/input/ServerRumble.h"

namespace veltrana {

namespace {

// Little-endian: bytes 34 12 give 0x1234. The cast to uint8_t stops a byte of 0x80 or more from
// sign-extending over the higher ones.
std::uint32_t le(const QByteArray &b, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
    return value;
}

std::optional<ServerRumble> standardRecord(const QByteArray &b, qsizetype p)
{
    if (b.size() < p + 10 || le(b, p, 2) != 1 || le(b, p + 2, 2) < 6)
        return std::nullopt;
    return ServerRumble{int(le(b, p + 4, 2)), std::uint16_t(le(b, p + 6, 2)), std::uint16_t(le(b, p + 8, 2))};
}

// Tags 6 to 9 become slots 0 to 3. One-byte magnitudes move to the high byte, so 255 becomes
// 65280.
std::optional<ServerRumble> sonyRecord(const QByteArray &b, qsizetype p)
{
    if (b.size() < p + 9)
        return std::nullopt;
    const int tag = std::uint8_t(b[p]);
    if (tag < 6 || tag > 9 || std::uint8_t(b[p + 3]) != 5 || std::uint8_t(b[p + 4]) > 1)
        return std::nullopt;
    return ServerRumble{tag - 6, std::uint16_t(std::uint8_t(b[p + 7]) * 256),
                        std::uint16_t(std::uint8_t(b[p + 8]) * 256)};
}

} // namespace

std::optional<ServerRumble> parseServerRumbleMessage(const QByteArray &b)
{
    if (b.size() < 2)
        return std::nullopt;
    const std::uint8_t first = std::uint8_t(b[0]);
    if (first == 0x0B && std::uint8_t(b[1]) == 0x01)
        return standardRecord(b, 2);
    if (first == 0x22) {
        if (b.size() < 5)
            return std::nullopt;
        switch (le(b, 1, 4)) {
        case 17: return sonyRecord(b, 5);
        case 267: return standardRecord(b, 5);
        default: return std::nullopt;
        }
    }
    if (first == 0x20 || first == 0x21 || first == 0x23 || first == 0x24 || first == 0xFF)
        return std::nullopt;
    // No wrapper: the record starts at byte 0 and must itself open with 01 00.
    return standardRecord(b, 0);
}

} // namespace veltrana
