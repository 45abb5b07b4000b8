#pragma once

#include "VeltranaPhone/rtc/VideoFrames.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// Rebuilds AV1 temporal units from RTP payloads (aggregation header + OBU elements) into the
// low-overhead bitstream decoders read: a temporal delimiter, then every OBU with its size field.
// Debian's GStreamer has no AV1 depayloader, hence our own.
class Av1RtpDepacketizer
{
public:
    struct Result
    {
        std::optional<EncodedVideoFrame> frame;
        // A gap or a broken payload was seen: the unit in progress was dropped; ask for a key frame.
        // Not set for a gap that a new coded video sequence ends: that is the key frame.
        bool lossDetected = false;
    };

    // A sender can keep a unit open (no marker) or an OBU fragment unfinished for ever; past this
    // many bytes the unit is dropped as lost instead of held.
    static constexpr std::size_t defaultMaximumUnitBytes = 16 * 1024 * 1024;

    explicit Av1RtpDepacketizer(std::size_t maximumUnitBytes = defaultMaximumUnitBytes) : m_maximumUnitBytes(maximumUnitBytes) {}

    [[nodiscard]] Result push(const std::uint8_t *payload, std::size_t size, std::uint16_t sequence, std::uint32_t timestamp,
                              bool marker, std::chrono::steady_clock::time_point arrival = {});

    // What the unit in progress holds, fragment included.
    [[nodiscard]] std::size_t heldBytes() const { return m_unit.size() + m_fragment.size(); }

    // Leaves a unit that was never closed by a marker (the sender stopped mid-frame).
    void reset();

private:
    void dropUnit(std::uint32_t timestamp);
    [[nodiscard]] bool parse(const std::uint8_t *payload, std::size_t size);
    void appendObu(const std::vector<std::uint8_t> &obu);

    std::size_t m_maximumUnitBytes;
    std::optional<std::uint16_t> m_lastSequence;
    std::optional<std::uint32_t> m_unitTimestamp;
    std::optional<std::uint32_t> m_discardTimestamp;
    std::chrono::steady_clock::time_point m_unitArrival;
    std::vector<std::uint8_t> m_unit;
    std::vector<std::uint8_t> m_fragment;
    bool m_inFragment = false;
    bool m_unitBroken = false; // an OBU of this packet was malformed
    bool m_afterLoss = false;
    bool m_unitStartsSequence = false;
};

} // namespace veltrana::rtc
