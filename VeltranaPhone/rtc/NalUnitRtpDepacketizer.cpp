/*
 * Builds Annex-B units out of RTP payloads, one unit per timestamp. push checks the sequence
 * number, opens or closes the unit, then hands the payload to the derived class's parse, which
 * comes back through appendNal, beginFragment and continueFragment. finishUnit turns the gathered
 * bytes into a frame and resets the per-unit state. m_afterLoss and the remembered parameter sets
 * outlive a unit, so packets must be pushed in arrival order on one instance per stream.
 */
#include "VeltranaPhone/rtc/NalUnitRtpDepacketizer.h"

namespace veltrana::rtc {

namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

} // namespace

NalUnitRtpDepacketizer::NalUnitRtpDepacketizer(std::size_t maximumUnitBytes, std::size_t parameterSetKinds,
                                               std::size_t headerBytes)
    : m_maximumUnitBytes(maximumUnitBytes), m_headerBytes(headerBytes), m_unitHasParameterSet(parameterSetKinds, false),
      m_parameterSets(parameterSetKinds)
{
}

void NalUnitRtpDepacketizer::dropFragment()
{
    m_fragment.clear();
    m_inFragment = false;
}

void NalUnitRtpDepacketizer::appendAnnexB(const std::uint8_t *header, const std::uint8_t *body, std::size_t bodySize)
{
    m_unit.insert(m_unit.end(), std::begin(startCode), std::end(startCode));
    m_unit.insert(m_unit.end(), header, header + m_headerBytes);
    m_unit.insert(m_unit.end(), body, body + bodySize);
}

void NalUnitRtpDepacketizer::appendNal(const std::uint8_t *nal, std::size_t size)
{
    // Without this check the unsigned subtraction below would wrap to a huge body size.
    if (size < m_headerBytes) {
        m_unitIncomplete = true;
        return;
    }
    appendNal(nal, nal + m_headerBytes, size - m_headerBytes);
}

void NalUnitRtpDepacketizer::appendNal(const std::uint8_t *header, const std::uint8_t *body, std::size_t bodySize)
{
    // A set forbidden bit says the sender knows this NAL unit is damaged.
    if (header[0] & 0x80) {
        m_unitIncomplete = true;
        return;
    }
    const NalKind kind = kindOf(header);
    if (kind.role == NalRole::delimiter)
        return;
    // A NAL unit that would pass the limit is left out whole, so the unit never holds half of one.
    if (m_unit.size() + m_headerBytes + bodySize + sizeof startCode > m_maximumUnitBytes) {
        m_unitOverflowed = true;
        return;
    }
    // Parameter sets go first, each after those it is read against; a sender that gave them once
    // is not asked to give them again.
    const auto putMissingBefore = [this](std::size_t kinds) {
        for (std::size_t k = 0; k < kinds; ++k) {
            const auto &set = m_parameterSets[k];
            if (!m_unitHasParameterSet[k] && !set.empty()) {
                appendAnnexB(set.data(), set.data() + m_headerBytes, set.size() - m_headerBytes);
                m_unitHasParameterSet[k] = true;
            }
        }
    };
    if (kind.role == NalRole::parameterSet && kind.parameterSet < m_parameterSets.size()) {
        // Kinds below this one go in first: a set at place 2 pulls in the remembered 0 and 1 if
        // the unit lacks them. Its own remembered copy is not inserted, as the new one replaces
        // it.
        putMissingBefore(kind.parameterSet);
        auto &set = m_parameterSets[kind.parameterSet];
        set.assign(header, header + m_headerBytes);
        set.insert(set.end(), body, body + bodySize);
        m_unitHasParameterSet[kind.parameterSet] = true;
    } else if (kind.role == NalRole::keyPicture && !m_unitHasKeyPicture) {
        // Later slices of the same key picture skip this, and finishUnit reads the flag to decide
        // whether the stream has recovered.
        m_unitHasKeyPicture = true;
        putMissingBefore(m_parameterSets.size());
    }
    appendAnnexB(header, body, bodySize);
}

void NalUnitRtpDepacketizer::closeOpenFragment()
{
    if (!m_inFragment)
        return;
    dropFragment();
    m_unitIncomplete = true;
}

void NalUnitRtpDepacketizer::beginFragment(const std::uint8_t *header, const std::uint8_t *body, std::size_t bodySize)
{
    closeOpenFragment();
    m_fragment.assign(header, header + m_headerBytes);
    m_inFragment = true;
    continueFragment(body, bodySize, false);
}

void NalUnitRtpDepacketizer::continueFragment(const std::uint8_t *body, std::size_t bodySize, bool last)
{
    if (!m_inFragment) {
        // Its start was lost: the rest of this NAL unit is of no use.
        m_unitIncomplete = true;
        return;
    }
    // Checked on every piece, so a fragment that never ends cannot grow past the limit. Once
    // dropped, its later pieces find no open fragment and are passed over.
    if (m_unit.size() + m_fragment.size() + bodySize > m_maximumUnitBytes) {
        dropFragment();
        m_unitOverflowed = true;
        return;
    }
    m_fragment.insert(m_fragment.end(), body, body + bodySize);
    if (last) {
        // The bytes are copied into m_unit before dropFragment clears them.
        appendNal(m_fragment.data(), m_fragment.size());
        dropFragment();
    }
}

void NalUnitRtpDepacketizer::finishUnit(Result &result)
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
    // A unit with nothing usable gives no frame, but its loss still reaches m_afterLoss below.
    if (!m_unit.empty() && m_unitTimestamp) {
        // Cleared before the frame is filled in, so a whole key picture is itself free of the
        // mark. A damaged unit, a whole ordinary one and a whole key unit in a row give afterLoss
        // true, true, false.
        if (m_unitHasKeyPicture && !m_unitIncomplete)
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
    m_unitIncomplete = m_unitHasKeyPicture = m_unitOverflowed = false;
    m_unitHasParameterSet.assign(m_unitHasParameterSet.size(), false);
}

NalUnitRtpDepacketizer::Result NalUnitRtpDepacketizer::push(const std::uint8_t *payload, std::size_t size,
                                                            std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                                            std::chrono::steady_clock::time_point arrival)
{
    Result result;
    bool gap = false;
    // The cast makes 0 the successor of 65535. After 10, number 13 is a gap, while 8 gives a
    // difference of 65534 and is dropped before m_lastSequence can move back.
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
        // This resets m_unitTimestamp, so the block below opens the new unit in the same push.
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
        // finishUnit has just cleared the flag, and the missing packets may have been the start of
        // this unit too, so both units count as incomplete.
        if (gap)
            m_unitIncomplete = true;
    }

    // NAL units appended before parse failed stay in the unit.
    if (!parse(payload, size)) {
        m_unitIncomplete = true;
        result.lossDetected = true;
    }
    if (m_unitOverflowed)
        result.lossDetected = true;
    // Comes after parse, so the marker packet's own payload is part of the frame.
    if (marker)
        finishUnit(result);
    return result;
}

} // namespace veltrana::rtc
