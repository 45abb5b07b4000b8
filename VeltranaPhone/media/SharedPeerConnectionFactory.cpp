#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"

#include "VeltranaPhone/media/CloudVideoDecoderFactory.h"
#include "VeltranaPhone/media/TimedVideoDecoderFactory.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"

#include <mutex>

namespace veltrana {

namespace {

std::mutex &factoryLock()
{
    static std::mutex lock;
    return lock;
}

AudioDeviceProvider &audioDeviceProvider()
{
    static AudioDeviceProvider provider;
    return provider;
}

} // namespace

void bindSharedAudioDevice(AudioDeviceProvider provider)
{
    const std::lock_guard guard(factoryLock());
    audioDeviceProvider() = std::move(provider);
}

std::shared_ptr<rtc::VideoDecoderFactory> makeCloudVideoDecoderFactory()
{
    // Timed from outside, so the statistics see every decoder the chain picks.
    return std::make_shared<TimedVideoDecoderFactory>(std::make_shared<CloudVideoDecoderFactory>(
        std::make_shared<StackVideoDecoderFactory>(true), canDecode(DecodedCodec::av1)));
}

rtc::PeerConnectionFactory &sharedPeerConnectionFactory()
{
    // Never released: peer connections of late streams may still hold on to it at exit.
    static rtc::PeerConnectionFactory *shared = nullptr;
    const std::lock_guard guard(factoryLock());
    if (!shared) {
        const auto &provider = audioDeviceProvider();
        shared = rtc::makeGstPeerConnectionFactory(makeCloudVideoDecoderFactory(), provider ? provider() : nullptr).release();
    }
    return *shared;
}

} // namespace veltrana
