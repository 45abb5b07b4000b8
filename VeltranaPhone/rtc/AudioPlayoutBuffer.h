#pragma once

#include "VeltranaPhone/rtc/AudioDevice.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace veltrana::rtc {

// Decoded remote audio waiting for the audio device to pull it. Bounded: when the device falls
// behind, the oldest audio goes, so latency cannot grow without limit. The device pulls in the
// channel count it negotiated (2, 6 or 8); audio decoded in another of these layouts is mapped on
// the way out: stereo fills the front left and right, surround is folded down into stereo.
class AudioPlayoutBuffer : public AudioTransport
{
public:
    explicit AudioPlayoutBuffer(int channels = 2, int sampleRate = 48000, int maxMilliseconds = 200);

    void write(const std::int16_t *samples, std::size_t frames);
    std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate) override;
    // The microphone path replaces this: recorded audio with no microphone track is dropped.
    void deliverRecordedData(const std::int16_t *, std::size_t, int, int) override {}

    [[nodiscard]] std::size_t bufferedFrames() const;
    [[nodiscard]] PlayoutBacklog playoutBacklog() const override;
    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] int sampleRate() const { return m_sampleRate; }

private:
    mutable std::mutex m_mutex;
    std::deque<std::int16_t> m_samples;
    int m_channels;
    int m_sampleRate;
    std::size_t m_maxSamples;
    std::uint64_t m_discardedFrames = 0;
};

} // namespace veltrana::rtc
