#pragma once

#include "VeltranaPhone/rtc/VideoDecoder.h"

#include <memory>

namespace veltrana {

// Wraps a decoder factory so each decoder it makes reports to VideoFrameStatistics: its
// implementation name when it is made, and for every picture the time from the unit entering
// decode() to the picture leaving (matched by RTP timestamp, so threaded decoders measure the
// same as serial ones). Codecs left to the stack's own decoder report the stack's name only.
class TimedVideoDecoderFactory : public rtc::VideoDecoderFactory
{
public:
    explicit TimedVideoDecoderFactory(std::shared_ptr<rtc::VideoDecoderFactory> inner);

    [[nodiscard]] std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo &codec) override;
    [[nodiscard]] std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return m_inner->supportedCodecs(); }

private:
    const std::shared_ptr<rtc::VideoDecoderFactory> m_inner;
};

} // namespace veltrana
