#include "VeltranaPhone/rtc/H264RtpDepacketizer.h"

namespace veltrana::rtc {

namespace {

constexpr std::uint8_t nalIdr = 5;
constexpr std::uint8_t nalSps = 7;
constexpr std::uint8_t nalPps = 8;
constexpr std::uint8_t nalAud = 9;
constexpr std::uint8_t stapA = 24;
constexpr std::uint8_t fuA = 28;

} // namespace

H264RtpDepacketizer::H264RtpDepacketizer(std::size_t maximumUnitBytes)
    : NalUnitRtpDepacketizer(maximumUnitBytes, 2, 1)
{
}

NalUnitRtpDepacketizer::NalKind H264RtpDepacketizer::kindOf(const std::uint8_t *nal) const
{
    switch (nal[0] & 0x1F) {
    case nalIdr: return {NalRole::keyPicture};
    case nalSps: return {NalRole::parameterSet, 0};
    case nalPps: return {NalRole::parameterSet, 1};
    case nalAud: return {NalRole::delimiter};
    default: return {NalRole::picture};
    }
}

bool H264RtpDepacketizer::parse(const std::uint8_t *payload, std::size_t size)
{
    if (size < 1 || (payload[0] & 0x80))
        return false;
    const std::uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        closeOpenFragment();
        appendNal(payload, size);
        return true;
    }
    if (type == stapA) {
        closeOpenFragment();
        std::size_t offset = 1;
        while (offset < size) {
            if (size - offset < 2)
                return false;
            const std::size_t length = (std::size_t(payload[offset]) << 8) | payload[offset + 1];
            offset += 2;
            if (length == 0 || length > size - offset)
                return false;
            appendNal(payload + offset, length);
            offset += length;
        }
        return true;
    }
    if (type == fuA) {
        if (size < 3)
            return false;
        const std::uint8_t header = payload[1];
        const bool start = header & 0x80;
        const bool end = header & 0x40;
        if (start && end)
            return false; // one fragment is no fragment
        if (start) {
            const std::uint8_t rebuilt = std::uint8_t((payload[0] & 0xE0) | (header & 0x1F));
            beginFragment(&rebuilt, payload + 2, size - 2);
        } else {
            continueFragment(payload + 2, size - 2, end);
        }
        return true;
    }
    // STAP-B, MTAP and FU-B belong to the interleaved mode, which is never offered; 0 and 30-31
    // are reserved.
    return false;
}

} // namespace veltrana::rtc
