#pragma once

#include "VeltranaPhone/rtc/AudioDevice.h"
#include "VeltranaPhone/rtc/PeerConnection.h"
#include "VeltranaPhone/rtc/VideoDecoder.h"

#include <memory>

namespace veltrana::rtc {

// One per process. Peer connections are owned by the caller and belong to the calling thread.
class PeerConnectionFactory
{
public:
    virtual ~PeerConnectionFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<PeerConnection> createPeerConnection(PeerConnectionConfiguration configuration,
                                                                               PeerConnectionObserver *observer) = 0;
    [[nodiscard]] virtual AudioDevice *audioDevice() const = 0;
    [[nodiscard]] virtual VideoDecoderFactory *videoDecoderFactory() const = 0;
};

// The GStreamer-backed factory. Both arguments may be null (no own decoders; no audio device:
// remote audio is dropped and the microphone stays silent). Throws RtcError(pipelineUnavailable)
// when a needed GStreamer element is missing.
[[nodiscard]] std::unique_ptr<PeerConnectionFactory>
makeGstPeerConnectionFactory(std::shared_ptr<VideoDecoderFactory> decoders, std::shared_ptr<AudioDevice> audioDevice);

} // namespace veltrana::rtc
