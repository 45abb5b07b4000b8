#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrana::rtc {

// Decoded audio waiting for the device, as the device's playout statistics read it.
struct PlayoutBacklog
{
    std::size_t bufferedFrames = 0; // decoded and not yet pulled
    std::uint64_t discardedFrames = 0; // running total dropped unplayed to bound the delay
};

// What the layer gives the audio device: decoded game audio to pull, a place to push microphone
// PCM. Both calls are made on the device's own audio threads and never block.
class AudioTransport
{
public:
    virtual ~AudioTransport() = default;
    [[nodiscard]] virtual PlayoutBacklog playoutBacklog() const { return {}; }
    // Fills `frames` interleaved 16-bit frames of `channels` channels, mapping the decoded layout
    // to it; silence where nothing has arrived. Returns the number of frames that carried real audio.
    virtual std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate) = 0;
    virtual void deliverRecordedData(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate) = 0;
};

// The custom audio device: the layer never opens sound hardware itself.
class AudioDevice
{
public:
    virtual ~AudioDevice() = default;
    virtual bool initialize(AudioTransport *transport) = 0;
    virtual bool terminate() = 0;
    virtual bool startPlayout() = 0;
    virtual bool stopPlayout() = 0;
    virtual bool startRecording() = 0;
    virtual bool stopRecording() = 0;
    // The layout the device pulls playout in: 2, 6 or 8 channels as the stream negotiated.
    [[nodiscard]] virtual int outputChannels() const = 0;
    [[nodiscard]] virtual int outputSampleRate() const = 0;
};

} // namespace veltrana::rtc
