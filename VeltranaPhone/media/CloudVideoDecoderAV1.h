#pragma once

#include "VeltranaPhone/media/AV1StreamConfiguration.h"
#include "VeltranaPhone/media/RecoveringVideoDecoder.h"

#include <optional>

namespace veltrana {

// AV1 from temporal units of low-overhead OBUs, submitted unchanged. The configuration of each
// sequence header decides whether the session can go on.
class CloudVideoDecoderAV1 : public RecoveringVideoDecoder
{
public:
    explicit CloudVideoDecoderAV1(std::vector<DecoderBackend> chain = defaultDecoderChain(), DecodeSessionOpener opener = {});

    [[nodiscard]] static const char *implementationName() { return "LibavcodecAV1"; }

    using RecoveringVideoDecoder::decode;
    [[nodiscard]] int decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                             int rotation = 0) override;
    // A server starts every key frame with a sequence header, and nothing else can be decoded
    // from a clean start.
    [[nodiscard]] bool isKeyFrame(std::span<const std::uint8_t> unit) const override;
    void releaseDecoder() override;

    [[nodiscard]] const std::optional<AV1StreamConfiguration> &configuration() const { return m_configuration; }

private:
    std::optional<AV1StreamConfiguration> m_configuration;
};

} // namespace veltrana
