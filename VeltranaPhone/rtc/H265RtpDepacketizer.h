#pragma once

#include "VeltranaPhone/rtc/NalUnitRtpDepacketizer.h"

namespace veltrana::rtc {

// Rebuilds H.265 access units from RTP payloads (single NAL unit packets, aggregation packets
// and fragmentation units) into the Annex-B byte stream our decoder reads, on the same road as
// H.264: no depayloader, parser or queue of the stack's in between.
//
// The decoding order numbers (DONL, DOND) are present only where the sender declared a nonzero
// "sprop-max-don-diff"; they are read past, and NAL units go on in the order they came.
// PACI packets are never agreed to and count as malformed.
class H265RtpDepacketizer final : public NalUnitRtpDepacketizer
{
public:
    explicit H265RtpDepacketizer(bool decodingOrderNumbers = false,
                                 std::size_t maximumUnitBytes = defaultMaximumUnitBytes);

private:
    [[nodiscard]] NalKind kindOf(const std::uint8_t *nal) const override;
    [[nodiscard]] bool parse(const std::uint8_t *payload, std::size_t size) override;
    [[nodiscard]] bool parseAggregate(const std::uint8_t *payload, std::size_t size);
    [[nodiscard]] bool parseFragment(const std::uint8_t *payload, std::size_t size);

    bool m_decodingOrderNumbers;
};

} // namespace veltrana::rtc
