#pragma once

#include "VeltranaPhone/rtc/AudioDevice.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace veltrana::rtc {

// How long the audio the device took had waited here, as running totals.
struct PlayoutWait
{
    double emittedFrames = 0; // decoded frames the device took (not the silence it got)
    double waitSeconds = 0; // Σ of each taken frame's wait between its write and the device's pull
};

// Decoded remote audio waiting for the audio device to pull it. Bounded: when the device falls
// behind, the oldest audio goes, so latency cannot grow without limit. Nor does it stand: audio
// that never fell below a level for half a second (what a burst or a late start leaves behind)
// is caught up to a small margin, or the sound would lag the picture by it for good. The device pulls in the
// channel count it negotiated (2, 6 or 8); audio decoded in another of these layouts is mapped on
// the way out: stereo fills the front left and right, surround is folded down into stereo.
class AudioPlayoutBuffer : public AudioTransport
{
public:
    using Clock = std::chrono::steady_clock;
    explicit AudioPlayoutBuffer(int channels = 2, int sampleRate = 48000, int maxMilliseconds = 200,
                                std::function<Clock::time_point()> now = Clock::now);

    void write(const std::int16_t *samples, std::size_t frames);
    std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate) override;
    // The microphone path replaces this: recorded audio with no microphone track is dropped.
    void deliverRecordedData(const std::int16_t *, std::size_t, int, int) override {}

    [[nodiscard]] std::size_t bufferedFrames() const;
    // `discardedFrames` counts only what was dropped to catch up while the device plays: audio
    // that piles up while the device takes nothing (before its first pull, or while the sound
    // server stalls for longer than this buffer holds) is lost, but was not played faster.
    [[nodiscard]] PlayoutBacklog playoutBacklog() const override;
    [[nodiscard]] PlayoutWait playoutWait() const;
    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] int sampleRate() const { return m_sampleRate; }

private:
    struct Chunk
    {
        std::size_t frames;
        Clock::time_point written;
    };
    void dropOldest(std::size_t frames);
    [[nodiscard]] bool devicePlaying(Clock::time_point now) const;
    void catchUp(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::deque<std::int16_t> m_samples;
    std::deque<Chunk> m_chunks; // the write times of m_samples, oldest first
    int m_channels;
    int m_sampleRate;
    std::size_t m_maxSamples;
    Clock::duration m_span;
    std::function<Clock::time_point()> m_now;
    std::optional<Clock::time_point> m_lastPull;
    std::uint64_t m_discardedFrames = 0;
    PlayoutWait m_wait;
    // The lowest level left after a pull since `m_windowStart`.
    Clock::time_point m_windowStart{};
    std::size_t m_windowLowest = 0;
};

} // namespace veltrana::rtc
