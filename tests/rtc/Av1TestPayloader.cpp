/*
 * Works in two passes: the first cuts the unit into OBUs and rewrites their headers, the second
 * packs them into payloads. The LEB128 helpers serve both, reading sizes on the way in and writing
 * element lengths on the way out. The packing loop and the flush lambda share current and
 * continues, so a payload's first byte gets its flags only when that payload is closed.
 */
#include "tests/rtc/Av1TestPayloader.h"

#include <stdexcept>

namespace veltrana::rtc::testing {

namespace {

// Lowest seven bits come first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Throws if no byte with a
// clear top bit turns up within eight bytes or before end.
std::uint64_t readLeb(const std::uint8_t *&p, const std::uint8_t *end)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8 && p < end; ++i) {
        const std::uint8_t byte = *p++;
        value |= std::uint64_t(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    throw std::runtime_error("bad leb128");
}

void writeLeb(std::vector<std::uint8_t> &out, std::uint64_t value)
{
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        out.push_back(byte | (value ? 0x80 : 0));
    } while (value);
}

std::size_t lebSize(std::uint64_t value)
{
    std::size_t n = 1;
    while (value >>= 7)
        ++n;
    return n;
}

} // namespace

std::vector<Av1Payload> packetizeAv1TemporalUnit(const std::vector<std::uint8_t> &unit, std::size_t mtu)
{
    // OBUs as RTP wants them: no size field, no temporal delimiter.
    std::vector<std::vector<std::uint8_t>> obus;
    bool keyFrame = false;
    const std::uint8_t *p = unit.data();
    const std::uint8_t *end = p + unit.size();
    while (p < end) {
        const std::uint8_t header = *p++;
        const bool extension = header & 0x04;
        std::uint8_t extensionByte = 0;
        if (extension)
            extensionByte = *p++;
        // Without the size flag the OBU runs to the end of the unit.
        const std::uint64_t size = (header & 0x02) ? readLeb(p, end) : std::uint64_t(end - p);
        const std::uint8_t type = (header >> 3) & 0x0f;
        if (type == 1)
            keyFrame = true;
        if (type != 2) {
            std::vector<std::uint8_t> obu{std::uint8_t(header & ~0x02)};
            if (extension)
                obu.push_back(extensionByte);
            obu.insert(obu.end(), p, p + size);
            obus.push_back(std::move(obu));
        }
        p += size;
    }

    std::vector<Av1Payload> packets;
    Av1Payload current;
    bool continues = false;
    auto flush = [&](bool willContinue) {
        // Z, Y and N bits: the first element continues one from the previous packet, the last goes
        // on in the next, and a sequence header starts here.
        current.bytes[0] = std::uint8_t((continues ? 0x80 : 0) | (willContinue ? 0x40 : 0) | (keyFrame && packets.empty() ? 0x08 : 0));
        packets.push_back(std::move(current));
        current = {};
        continues = willContinue;
    };
    for (const auto &obu : obus) {
        std::size_t offset = 0;
        while (offset < obu.size()) {
            // Placeholder for the aggregation header, which flush overwrites.
            if (current.bytes.empty())
                current.bytes.push_back(0);
            const std::size_t room = mtu > current.bytes.size() + 2 ? mtu - current.bytes.size() - 2 : 0;
            // Happens only at the start of an OBU, since a split flushes at once, so no
            // continuation is flagged.
            if (room < 16) {
                flush(false);
                continue;
            }
            // For a fresh packet and an mtu of 1200, room is 1197 and its length needs 2 bytes, so
            // at most 1195 are taken.
            const std::size_t take = std::min(room - lebSize(room), obu.size() - offset);
            writeLeb(current.bytes, take);
            current.bytes.insert(current.bytes.end(), obu.begin() + offset, obu.begin() + offset + take);
            offset += take;
            if (offset < obu.size())
                flush(true);
        }
    }
    if (!current.bytes.empty())
        flush(false);
    if (!packets.empty())
        packets.back().marker = true;
    return packets;
}

} // namespace veltrana::rtc::testing
