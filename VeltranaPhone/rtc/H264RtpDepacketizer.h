#pragma once

#include "VeltranaPhone/rtc/VideoFrames.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// Rebuilds H.264 access units from RTP payloads (single NAL units, STAP-A aggregates and FU-A
// fragments, non-interleaved mode) into the Annex-B byte stream our decoder reads, one unit per
// RTP timestamp. It stands in for the stack's depayloader and parser on the path to our own
// decoder: those two re-time, re-scan and re-allocate every unit for format conversions our
// decoder never needs.
//
// Under loss a unit is not dropped: the NAL units that arrived whole go on, the unit is marked
// incomplete, and the decoder conceals what is missing while the branch asks for a key frame
// (the stack's decoder did the same). Only a fragment with a piece missing is left out, since its
// slice could not be parsed. Parameter sets seen in the stream are remembered and put in front of
// an IDR unit that lacks them, so a decoder rebuilt mid-stream can start at the next key frame.
class H264RtpDepacketizer
{
public:
    struct Result
    {
        // At most two: a unit whose marker packet was lost ends when the next one begins, and a
        // one-packet unit may end in the same push.
        std::vector<EncodedVideoFrame> frames;
        // Packets were missing or malformed: ask for a key frame.
        bool lossDetected = false;
    };

    // A sender can keep a unit open (no marker, same timestamp) for ever; past this many bytes the
    // unit is cut short as lost instead of held.
    static constexpr std::size_t defaultMaximumUnitBytes = 16 * 1024 * 1024;

    explicit H264RtpDepacketizer(std::size_t maximumUnitBytes = defaultMaximumUnitBytes)
        : m_maximumUnitBytes(maximumUnitBytes)
    {
    }

    [[nodiscard]] Result push(const std::uint8_t *payload, std::size_t size, std::uint16_t sequence,
                              std::uint32_t timestamp, bool marker, std::chrono::steady_clock::time_point arrival = {});

    [[nodiscard]] std::size_t heldBytes() const { return m_unit.size() + m_fragment.size(); }

private:
    void appendNal(const std::uint8_t *nal, std::size_t size);
    [[nodiscard]] bool parse(const std::uint8_t *payload, std::size_t size);
    void finishUnit(Result &result);
    void dropFragment();

    std::size_t m_maximumUnitBytes;
    std::optional<std::uint16_t> m_lastSequence;
    std::optional<std::uint32_t> m_unitTimestamp;
    std::chrono::steady_clock::time_point m_unitArrival;
    std::vector<std::uint8_t> m_unit; // Annex-B, start codes included
    std::vector<std::uint8_t> m_fragment; // the FU-A NAL being put together, header first
    bool m_inFragment = false;
    bool m_unitIncomplete = false;
    bool m_unitHasIdr = false;
    bool m_unitHasSps = false;
    bool m_unitHasPps = false;
    bool m_unitOverflowed = false;
    bool m_afterLoss = false;
    std::vector<std::uint8_t> m_sps; // the last of each, NAL header included
    std::vector<std::uint8_t> m_pps;
};

} // namespace veltrana::rtc
