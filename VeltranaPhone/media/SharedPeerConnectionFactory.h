#pragma once

#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

#include <functional>
#include <memory>

namespace veltrana {

using AudioDeviceProvider = std::function<std::shared_ptr<rtc::AudioDevice>()>;

// The audio side binds the process-wide custom audio device here, before the first stream.
// Without a binding the factory is built with no audio device (remote audio is dropped).
void bindSharedAudioDevice(AudioDeviceProvider provider);

// Our decoder factory over the stack's defaults, AV1 included where this build decodes it.
[[nodiscard]] std::shared_ptr<rtc::VideoDecoderFactory> makeCloudVideoDecoderFactory();

// Every stream of the process uses this one factory; built on the first call (once, whichever
// thread asks first) and never torn down. Throws what building it throws; a later call tries again.
[[nodiscard]] rtc::PeerConnectionFactory &sharedPeerConnectionFactory();

} // namespace veltrana
