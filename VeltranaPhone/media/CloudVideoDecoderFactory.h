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

// The stack's own choice: its default codec list, every codec to the stack's branch (no decoder
// of ours). Our H.264 decoder behind our own depacketizer can take H.264 instead, as the app has
// it: it saves the stack's crop copy and a queue and parser per frame.
class StackVideoDecoderFactory : public rtc::VideoDecoderFactory
{
public:
    explicit StackVideoDecoderFactory(bool ownH264 = false) : m_ownH264(ownH264) {}
    [[nodiscard]] std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo &codec) override;
    [[nodiscard]] std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return rtc::defaultVideoCodecs(); }

private:
    bool m_ownH264;
};

} // namespace veltrana
