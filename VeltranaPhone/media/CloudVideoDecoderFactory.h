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

// The stack's own choice: its default codec list; H.264 goes to our software decoder (fed by our
// own depacketizer), every other codec to the stack's branch (no decoder of ours).
class StackVideoDecoderFactory : public rtc::VideoDecoderFactory
{
public:
    [[nodiscard]] std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo &codec) override;
    [[nodiscard]] std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return rtc::defaultVideoCodecs(); }
};

} // namespace veltrana
