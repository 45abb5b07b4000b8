#include "VeltranaPhone/rtc/H264RtpDepacketizer.h"

namespace veltrana::rtc {

namespace {

constexpr std::uint8_t nalIdr = 5;
constexpr std::uint8_t nalSps = 7;
constexpr std::uint8_t nalPps = 8;
constexpr std::uint8_t nalAud = 9;
constexpr std::uint8_t stapA = 24;
constexpr std::uint8_t fuA = 28;
constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

void appendAnnexB(std::vector<std::uint8_t> &out, const std::uint8_t *nal, std::size_t size)
{
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), nal, nal + size);
}

} // namespace

void H264RtpDepacketizer::dropFragment()
{
    m_fragment.clear();
    m_inFragment = false;
}

void H264RtpDepacketizer::appendNal(const std::uint8_t *nal, std::size_t size)
{
    // A set forbidden bit says the sender knows this NAL unit is damaged.
    if (size == 0 || (nal[0] & 0x80)) {
        m_unitIncomplete = true;
        return;
    }
    const std::uint8_t type = nal[0] & 0x1F;
    // Delimiters carry nothing our decoder needs, and one in the middle of a rebuilt unit would end it.
    if (type == nalAud)
        return;
    if (m_unit.size() + size + sizeof startCode > m_maximumUnitBytes) {
        m_unitOverflowed = true;
        return;
    }
    if (type == nalSps) {
        m_sps.assign(nal, nal + size);
        m_unitHasSps = true;
    } else if (type == nalPps) {
        // A picture parameter set is read against its sequence set, which must come first.
        if (!m_unitHasSps && !m_sps.empty()) {
            appendAnnexB(m_unit, m_sps.data(), m_sps.size());
            m_unitHasSps = true;
        }
        m_pps.assign(nal, nal + size);
        m_unitHasPps = true;
    } else if (type == nalIdr && !m_unitHasIdr) {
        m_unitHasIdr = true;
        // Parameter sets go first; a sender that gave them once is not asked to give them again.
        if (!m_unitHasSps && !m_sps.empty())
            appendAnnexB(m_unit, m_sps.data(), m_sps.size());
        if (!m_unitHasPps && !m_pps.empty())
            appendAnnexB(m_unit, m_pps.data(), m_pps.size());
    }
    appendAnnexB(m_unit, nal, size);
}

bool H264RtpDepacketizer::parse(const std::uint8_t *payload, std::size_t size)
{
    if (size < 1 || (payload[0] & 0x80))
        return false;
    const std::uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        if (m_inFragment) {
            // The fragment's end is gone.
            dropFragment();
            m_unitIncomplete = true;
        }
        appendNal(payload, size);
        return true;
    }
    if (type == stapA) {
        if (m_inFragment) {
            dropFragment();
            m_unitIncomplete = true;
        }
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
            if (m_inFragment) {
                dropFragment();
                m_unitIncomplete = true;
            }
            m_fragment.push_back(std::uint8_t((payload[0] & 0xE0) | (header & 0x1F)));
            m_inFragment = true;
        } else if (!m_inFragment) {
            // Its start was lost: the rest of this NAL unit is of no use.
            m_unitIncomplete = true;
            return true;
        }
        if (m_unit.size() + m_fragment.size() + size - 2 > m_maximumUnitBytes) {
            dropFragment();
            m_unitOverflowed = true;
            return true;
        }
        m_fragment.insert(m_fragment.end(), payload + 2, payload + size);
        if (end) {
            appendNal(m_fragment.data(), m_fragment.size());
            dropFragment();
        }
        return true;
    }
    // STAP-B, MTAP and FU-B belong to the interleaved mode, which is never offered; 0 and 30-31
    // are reserved.
    return false;
}

void H264RtpDepacketizer::finishUnit(Result &result)
{
    if (m_inFragment) {
        dropFragment();
        m_unitIncomplete = true;
        result.lossDetected = true;
    }
    if (m_unitOverflowed) {
        m_unitIncomplete = true;
        result.lossDetected = true;
    }
    if (!m_unit.empty() && m_unitTimestamp) {
        if (m_unitHasIdr && !m_unitIncomplete)
            m_afterLoss = false;
        EncodedVideoFrame frame;
        frame.data = std::move(m_unit);
        frame.rtpTimestamp = *m_unitTimestamp;
        frame.arrival = m_unitArrival;
        frame.incomplete = m_unitIncomplete;
        frame.afterLoss = m_afterLoss || m_unitIncomplete;
        result.frames.push_back(std::move(frame));
    }
    if (m_unitIncomplete)
        m_afterLoss = true;
    m_unit = {};
    m_unitTimestamp.reset();
    m_unitIncomplete = m_unitHasIdr = m_unitHasSps = m_unitHasPps = m_unitOverflowed = false;
}

H264RtpDepacketizer::Result H264RtpDepacketizer::push(const std::uint8_t *payload, std::size_t size,
                                                      std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                                      std::chrono::steady_clock::time_point arrival)
{
    Result result;
    bool gap = false;
    if (m_lastSequence && std::uint16_t(*m_lastSequence + 1) != sequence) {
        // Only a forward jump is loss; a late or repeated packet is dropped on its own.
        if (std::uint16_t(sequence - *m_lastSequence) > 0x8000 || sequence == *m_lastSequence)
            return result;
        gap = true;
        result.lossDetected = true;
    }
    m_lastSequence = sequence;

    if (m_unitTimestamp && *m_unitTimestamp != timestamp) {
        // A new unit began before the old one saw its marker: its last packets are gone (or the
        // gap took them).
        m_unitIncomplete = true;
        result.lossDetected = true;
        finishUnit(result);
    } else if (gap) {
        // The missing packets belonged to this unit, or ended the one before it and began this.
        m_unitIncomplete = true;
        if (m_inFragment)
            dropFragment();
    }
    if (!m_unitTimestamp) {
        m_unitTimestamp = timestamp;
        m_unitArrival = arrival;
        if (gap)
            m_unitIncomplete = true;
    }

    if (!parse(payload, size)) {
        m_unitIncomplete = true;
        result.lossDetected = true;
    }
    if (m_unitOverflowed)
        result.lossDetected = true;
    if (marker)
        finishUnit(result);
    return result;
}

} // namespace veltrana::rtc
