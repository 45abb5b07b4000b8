#pragma once

#include "VeltranaPhone/media/MicrophoneTelemetry.h"
#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace veltrana {

// Hands converted microphone audio to the WebRTC layer; returns 0 on success.
using RecordedDataDelivery = std::function<int(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate)>;

// What the capture receiver of one graph works with, fixed when the graph is built: the
// conversion buffer is sized once so the I/O thread never allocates.
struct CaptureContext
{
    static constexpr std::size_t frameCapacity = 4096;

    CaptureContext(MicrophoneTelemetry *telemetry, std::uint32_t generation, int inputChannels, int sampleRate,
                   RecordedDataDelivery delivery);

    std::vector<std::int16_t> samples;
    MicrophoneTelemetry *telemetry;
    std::uint32_t generation;
    int channels;
    int sampleRate;
    RecordedDataDelivery delivery;
};

// The receiver: float input (interleaved, or one buffer per channel) becomes interleaved 16-bit
// audio of at most two channels, is delivered, and its level is measured. Samples that are not
// finite are delivered as silence and left out of the level; no buffer is read past its size.
int deliverCapturedAudio(CaptureContext &context, std::size_t frameCount, std::span<const AudioBufferView> buffers);

// RMS of the converted samples on the indicator's scale: −50 dBFS and below read 0, −6 and above 1.
[[nodiscard]] float microphoneLevel(double sumOfSquares, std::size_t sampleCount);

} // namespace veltrana
