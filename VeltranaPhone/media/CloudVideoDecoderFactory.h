#pragma once

#include "VeltranaPhone/rtc/VideoDecoder.h"

#include <memory>

namespace veltrana {

// Sends H.265 and AV1 to our own decoders and everything else to the stack. Advertises an
// H.265 Main 10 entry (profile-id "2") beside each Main one, so 10-bit H.265 can be negotiated.
class CloudVideoDecoderFactory : public rtc::VideoDecoderFactory
{
public:
    CloudVideoDecoderFactory(std::shared_ptr<rtc::VideoDecoderFactory> base, bool supportsAV1Decode);

    [[nodiscard]] std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo &codec) override;
    [[nodiscard]] std::vector<rtc::VideoCodecInfo> supportedCodecs() const override;

private:
    const std::shared_ptr<rtc::VideoDecoderFactory> m_base;
    const bool m_supportsAV1Decode;
};

// The stack's own choice: its default codec list, and its own decoder (none of ours) for each.
class StackVideoDecoderFactory : public rtc::VideoDecoderFactory
{
public:
    [[nodiscard]] std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo &) override { return {}; }
    [[nodiscard]] std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return rtc::defaultVideoCodecs(); }
};

} // namespace veltrana
