#include "VeltranaPhone/rtc/Av1RtpDepacketizer.h"

namespace veltrana::rtc {

namespace {

constexpr std::uint8_t obuTemporalDelimiter = 2;
constexpr std::uint8_t obuTileList = 8;
constexpr std::uint8_t obuPadding = 15;

// LEB128 as AV1 uses it: at most 8 bytes, value fits 32 bits.
bool readLeb128(const std::uint8_t *&cursor, const std::uint8_t *end, std::uint64_t &value)
{
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if (cursor == end)
            return false;
        const std::uint8_t byte = *cursor++;
        value |= std::uint64_t(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return value <= 0xffffffffu;
    }
    return false;
}

void writeLeb128(std::vector<std::uint8_t> &out, std::uint64_t value)
{
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(byte);
    } while (value);
}

// N set (a new coded video sequence begins here) and Z clear (nothing carried over from before).
bool opensSequence(const std::uint8_t *payload, std::size_t size)
{
    return size > 0 && (payload[0] & 0x08) && !(payload[0] & 0x80);
}

} // namespace

void Av1RtpDepacketizer::reset()
{
    m_unit.clear();
    m_fragment.clear();
    m_inFragment = false;
    m_unitBroken = false;
    m_unitTimestamp.reset();
    m_unitStartsSequence = false;
}

void Av1RtpDepacketizer::dropUnit(std::uint32_t timestamp)
{
    reset();
    m_discardTimestamp = timestamp;
    m_afterLoss = true;
}

void Av1RtpDepacketizer::appendObu(const std::vector<std::uint8_t> &obu)
{
    if (obu.empty())
        return;
    const std::uint8_t header = obu[0];
    const std::uint8_t type = (header >> 3) & 0x0f;
    const bool hasExtension = header & 0x04;
    const bool hasSize = header & 0x02;
    const std::size_t headerSize = hasExtension ? 2 : 1;
    if ((header & 0x80) || obu.size() < headerSize) {
        m_unitBroken = true;
        return;
    }
    // Delimiters are ours to write; tile lists and padding carry nothing a decoder needs.
    if (type == obuTemporalDelimiter || type == obuTileList || type == obuPadding)
        return;
    const std::uint8_t *payload = obu.data() + headerSize;
    const std::uint8_t *end = obu.data() + obu.size();
    std::uint64_t payloadSize = end - payload;
    if (hasSize) {
        std::uint64_t declared = 0;
        if (!readLeb128(payload, end, declared) || declared > std::uint64_t(end - payload)) {
            m_unitBroken = true;
            return;
        }
        payloadSize = declared;
    }
    m_unit.push_back(header | 0x02);
    if (hasExtension)
        m_unit.push_back(obu[1]);
    writeLeb128(m_unit, payloadSize);
    m_unit.insert(m_unit.end(), payload, payload + payloadSize);
}

bool Av1RtpDepacketizer::parse(const std::uint8_t *payload, std::size_t size)
{
    if (size < 1)
        return false;
    const std::uint8_t aggregation = payload[0];
    const bool continues = aggregation & 0x80; // Z: first element ends an OBU begun earlier
    const bool willContinue = aggregation & 0x40; // Y: last element goes on in the next packet
    const int count = (aggregation >> 4) & 0x03; // W: 0 = every element carries a length
    if (aggregation & 0x08)
        m_unitStartsSequence = true;
    if (continues != m_inFragment)
        return false;

    const std::uint8_t *cursor = payload + 1;
    const std::uint8_t *end = payload + size;
    int index = 0;
    while (cursor < end) {
        ++index;
        std::uint64_t length = 0;
        if (count == 0 || index < count) {
            if (!readLeb128(cursor, end, length) || length > std::uint64_t(end - cursor))
                return false;
        } else if (index == count) {
            length = end - cursor;
        } else {
            return false; // more elements than W announced
        }
        const bool last = cursor + length == end;
        std::vector<std::uint8_t> element(cursor, cursor + length);
        cursor += length;
        if (index == 1 && continues) {
            m_fragment.insert(m_fragment.end(), element.begin(), element.end());
            element = std::move(m_fragment);
            m_fragment.clear();
            m_inFragment = false;
        }
        if (last && willContinue) {
            m_fragment = std::move(element);
            m_inFragment = true;
        } else {
            appendObu(element);
        }
    }
    if (count != 0 && index < count)
        return false;
    if (m_inFragment && !willContinue)
        return false;
    return !m_unitBroken;
}

Av1RtpDepacketizer::Result Av1RtpDepacketizer::push(const std::uint8_t *payload, std::size_t size, std::uint16_t sequence,
                                                    std::uint32_t timestamp, bool marker,
                                                    std::chrono::steady_clock::time_point arrival)
{
    Result result;
    if (m_lastSequence && std::uint16_t(*m_lastSequence + 1) != sequence) {
        // Only a forward jump is loss; a late or repeated packet is dropped on its own.
        if (std::uint16_t(sequence - *m_lastSequence) > 0x8000)
            return result;
        // Whether the missing packets began this packet's unit cannot be known in general: drop
        // it too. A packet that opens a coded video sequence is its unit's first, though: the
        // missing ones belonged to units before, and this one is where the stream recovers (often
        // the very key frame the loss asked for). It is kept rather than waited for again.
        if (opensSequence(payload, size)) {
            reset();
            m_afterLoss = true;
            m_discardTimestamp.reset();
        } else {
            dropUnit(timestamp);
            result.lossDetected = true;
        }
    }
    m_lastSequence = sequence;

    if (m_discardTimestamp && *m_discardTimestamp == timestamp) {
        if (marker)
            m_discardTimestamp.reset();
        return result;
    }
    m_discardTimestamp.reset();

    if (m_unitTimestamp && *m_unitTimestamp != timestamp) {
        // A new unit began before the old one saw its marker: its last packet is gone.
        reset();
        m_afterLoss = true;
        result.lossDetected = true;
    }
    if (!m_unitTimestamp) {
        m_unitTimestamp = timestamp;
        m_unitArrival = arrival;
    }

    if (!parse(payload, size) || m_unit.size() + m_fragment.size() > m_maximumUnitBytes) {
        dropUnit(timestamp);
        result.lossDetected = true;
        if (marker)
            m_discardTimestamp.reset();
        return result;
    }

    if (marker) {
        if (!m_inFragment && !m_unit.empty()) {
            if (m_unitStartsSequence)
                m_afterLoss = false;
            EncodedVideoFrame frame;
            frame.data = {std::uint8_t(obuTemporalDelimiter << 3 | 0x02), 0};
            frame.data.insert(frame.data.end(), m_unit.begin(), m_unit.end());
            frame.rtpTimestamp = timestamp;
            frame.arrival = m_unitArrival;
            frame.afterLoss = m_afterLoss;
            result.frame = std::move(frame);
        }
        reset();
    }
    return result;
}

} // namespace veltrana::rtc
