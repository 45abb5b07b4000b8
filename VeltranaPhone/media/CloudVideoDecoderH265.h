#pragma once

#include "VeltranaPhone/media/RecoveringVideoDecoder.h"

#include <optional>
#include <vector>

namespace veltrana {

// H.265 from Annex-B access units. The parameter sets of each key frame are compared as raw
// bytes with the ones the session was set up for, so an unchanged stream costs no format work.
class CloudVideoDecoderH265 : public RecoveringVideoDecoder
{
public:
    explicit CloudVideoDecoderH265(std::vector<DecoderBackend> chain = defaultDecoderChain(), DecodeSessionOpener opener = {});

    [[nodiscard]] static const char *implementationName() { return "GFNLibavcodecH265"; }

    using RecoveringVideoDecoder::decode;
    [[nodiscard]] int decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                             int rotation = 0) override;
    [[nodiscard]] bool isKeyFrame(std::span<const std::uint8_t> unit) const override;
    void releaseDecoder() override;

    [[nodiscard]] bool hasFormat() const { return m_parameterSetSignature.has_value(); }

private:
    std::optional<std::vector<std::vector<std::uint8_t>>> m_parameterSetSignature;
    // The format the session was set up for (H265AnnexB::formatDescription of the signature).
    std::optional<std::vector<std::vector<std::uint8_t>>> m_videoFormat;
};

} // namespace veltrana
