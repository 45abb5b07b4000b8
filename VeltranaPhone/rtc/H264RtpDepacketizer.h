#pragma once

#include "VeltranaPhone/rtc/NalUnitRtpDepacketizer.h"

namespace veltrana::rtc {

// Rebuilds H.264 access units from RTP payloads (single NAL units, STAP-A aggregates and FU-A
// fragments, non-interleaved mode) into the Annex-B byte stream our decoder reads. It stands in
// for the stack's depayloader and parser on the path to our own decoder: those two re-time,
// re-scan and re-allocate every unit for format conversions our decoder never needs.
class H264RtpDepacketizer final : public NalUnitRtpDepacketizer
{
public:
    explicit H264RtpDepacketizer(std::size_t maximumUnitBytes = defaultMaximumUnitBytes);

private:
    [[nodiscard]] NalKind kindOf(const std::uint8_t *nal) const override;
    [[nodiscard]] bool parse(const std::uint8_t *payload, std::size_t size) override;
};

} // namespace veltrana::rtc
