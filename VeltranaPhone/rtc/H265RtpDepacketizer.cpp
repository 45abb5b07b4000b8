#include "VeltranaPhone/rtc/H265RtpDepacketizer.h"

namespace veltrana::rtc {

namespace {

constexpr std::uint8_t firstRandomAccess = 16; // BLA_W_LP
constexpr std::uint8_t lastRandomAccess = 21; // CRA_NUT
constexpr std::uint8_t nalVps = 32;
constexpr std::uint8_t nalSps = 33;
constexpr std::uint8_t nalPps = 34;
constexpr std::uint8_t nalAud = 35;
constexpr std::uint8_t lastNalType = 47;
constexpr std::uint8_t aggregationPacket = 48;
constexpr std::uint8_t fragmentationUnit = 49;
constexpr std::size_t payloadHeader = 2;
constexpr std::size_t donlBytes = 2;
constexpr std::size_t dondBytes = 1;

std::uint8_t typeOf(const std::uint8_t *header)
{
    return (header[0] >> 1) & 0x3F;
}

} // namespace

H265RtpDepacketizer::H265RtpDepacketizer(bool decodingOrderNumbers, std::size_t maximumUnitBytes)
    : NalUnitRtpDepacketizer(maximumUnitBytes, 3, payloadHeader), m_decodingOrderNumbers(decodingOrderNumbers)
{
}

NalUnitRtpDepacketizer::NalKind H265RtpDepacketizer::kindOf(const std::uint8_t *nal) const
{
    const std::uint8_t type = typeOf(nal);
    if (type >= firstRandomAccess && type <= lastRandomAccess)
        return {NalRole::keyPicture};
    switch (type) {
    case nalVps: return {NalRole::parameterSet, 0};
    case nalSps: return {NalRole::parameterSet, 1};
    case nalPps: return {NalRole::parameterSet, 2};
    case nalAud: return {NalRole::delimiter};
    default: return {NalRole::picture};
    }
}

bool H265RtpDepacketizer::parse(const std::uint8_t *payload, std::size_t size)
{
    // The forbidden bit, and a temporal id plus one of 0, which no NAL unit header can have.
    if (size < payloadHeader || (payload[0] & 0x80) || (payload[1] & 0x07) == 0)
        return false;
    const std::uint8_t type = typeOf(payload);
    if (type <= lastNalType) {
        closeOpenFragment();
        const std::size_t skip = m_decodingOrderNumbers ? donlBytes : 0;
        if (size < payloadHeader + skip)
            return false;
        appendNal(payload, payload + payloadHeader + skip, size - payloadHeader - skip);
        return true;
    }
    if (type == aggregationPacket) {
        closeOpenFragment();
        return parseAggregate(payload, size);
    }
    if (type == fragmentationUnit)
        return parseFragment(payload, size);
    // PACI (50) and the unspecified types.
    return false;
}

bool H265RtpDepacketizer::parseAggregate(const std::uint8_t *payload, std::size_t size)
{
    std::size_t offset = payloadHeader;
    bool first = true;
    while (offset < size) {
        // The first unit carries the full decoding order number, each later one its difference.
        const std::size_t skip = !m_decodingOrderNumbers ? 0 : first ? donlBytes : dondBytes;
        if (size - offset < skip + 2)
            return false;
        offset += skip;
        const std::size_t length = (std::size_t(payload[offset]) << 8) | payload[offset + 1];
        offset += 2;
        if (length < payloadHeader || length > size - offset)
            return false;
        appendNal(payload + offset, length);
        offset += length;
        first = false;
    }
    return !first;
}

bool H265RtpDepacketizer::parseFragment(const std::uint8_t *payload, std::size_t size)
{
    if (size < payloadHeader + 2)
        return false;
    const std::uint8_t header = payload[2];
    const bool start = header & 0x80;
    const bool end = header & 0x40;
    const std::uint8_t type = header & 0x3F;
    if ((start && end) || type == aggregationPacket || type == fragmentationUnit || type > lastNalType)
        return false; // one fragment is no fragment, and only a NAL unit can be fragmented
    std::size_t offset = payloadHeader + 1;
    if (!start) {
        continueFragment(payload + offset, size - offset, end);
        return true;
    }
    if (m_decodingOrderNumbers)
        offset += donlBytes;
    if (size <= offset)
        return false;
    // The NAL unit's own header: the payload header's layer and temporal id, the fragment's type.
    const std::uint8_t rebuilt[payloadHeader] = {std::uint8_t((payload[0] & 0x81) | (type << 1)), payload[1]};
    beginFragment(rebuilt, payload + offset, size - offset);
    return true;
}

} // namespace veltrana::rtc
