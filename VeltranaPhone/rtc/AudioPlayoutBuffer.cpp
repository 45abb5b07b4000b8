#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"

#include <algorithm>

namespace veltrana::rtc {

AudioPlayoutBuffer::AudioPlayoutBuffer(int channels, int sampleRate, int maxMilliseconds,
                                       std::function<Clock::time_point()> now)
    : m_channels(channels), m_sampleRate(sampleRate),
      m_maxSamples(std::size_t(channels) * (std::size_t(sampleRate) * std::size_t(maxMilliseconds) / 1000)),
      m_span(std::chrono::milliseconds(maxMilliseconds)), m_now(std::move(now))
{
}

bool AudioPlayoutBuffer::devicePlaying(Clock::time_point now) const
{
    return m_lastPull && now - *m_lastPull <= m_span;
}

void AudioPlayoutBuffer::dropOldest(std::size_t frames)
{
    m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(frames * std::size_t(m_channels)));
    while (frames > 0 && !m_chunks.empty()) {
        Chunk &oldest = m_chunks.front();
        const std::size_t taken = std::min(frames, oldest.frames);
        oldest.frames -= taken;
        frames -= taken;
        if (oldest.frames == 0)
            m_chunks.pop_front();
    }
}

void AudioPlayoutBuffer::write(const std::int16_t *samples, std::size_t frames)
{
    const Clock::time_point now = m_now();
    std::lock_guard lock(m_mutex);
    if (frames == 0)
        return;
    m_samples.insert(m_samples.end(), samples, samples + frames * m_channels);
    m_chunks.push_back({frames, now});
    if (m_samples.size() > m_maxSamples) {
        const std::size_t excess = (m_samples.size() - m_maxSamples) / std::size_t(m_channels);
        dropOldest(excess);
        // A real catch-up only while the device takes audio; a stalled or not yet started device
        // would otherwise read as seconds of "acceleration" per second.
        if (devicePlaying(now))
            m_discardedFrames += excess;
    }
}

namespace {

// The layouts a stream negotiates; anything else is not ours to guess at.
bool isNegotiatedLayout(int channels) { return channels == 2 || channels == 6 || channels == 8; }

std::int16_t clampSample(float value) { return std::int16_t(std::clamp(value, -32768.0f, 32767.0f)); }

// One frame from the buffer's layout into the device's. Layouts follow the usual interleaved
// order: front left, front right, centre, LFE, back left, back right, side left, side right.
void mapFrame(const std::int16_t *in, int inChannels, std::int16_t *out, int outChannels)
{
    if (outChannels == 2 && inChannels >= 6) {
        constexpr float half = 0.7071f;
        float left = float(in[0]) + half * float(in[2]) + half * float(in[4]);
        float right = float(in[1]) + half * float(in[2]) + half * float(in[5]);
        if (inChannels >= 8) {
            left += half * float(in[6]);
            right += half * float(in[7]);
        }
        out[0] = clampSample(left);
        out[1] = clampSample(right);
        return;
    }
    for (int c = 0; c < outChannels; ++c)
        out[c] = c < inChannels ? in[c] : 0;
}

} // namespace

std::size_t AudioPlayoutBuffer::getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate)
{
    if (channels <= 0)
        return 0;
    std::fill(out, out + frames * std::size_t(channels), std::int16_t(0));
    // No resampling here: the layer decodes at the rate the device plays. Other layouts than the
    // negotiated ones get silence rather than a guessed mapping.
    if (sampleRate != m_sampleRate
        || (channels != m_channels && (!isNegotiatedLayout(channels) || !isNegotiatedLayout(m_channels))))
        return 0;
    const Clock::time_point now = m_now();
    std::lock_guard lock(m_mutex);
    m_lastPull = now;
    const std::size_t available = std::min(frames, m_samples.size() / std::size_t(m_channels));
    if (channels == m_channels) {
        std::copy_n(m_samples.begin(), available * m_channels, out);
    } else {
        std::int16_t frame[8];
        for (std::size_t f = 0; f < available; ++f) {
            std::copy_n(m_samples.begin() + std::ptrdiff_t(f * std::size_t(m_channels)), m_channels, frame);
            mapFrame(frame, m_channels, out + f * std::size_t(channels), channels);
        }
    }
    std::size_t left = available;
    for (auto chunk = m_chunks.begin(); left > 0 && chunk != m_chunks.end(); ++chunk) {
        const std::size_t taken = std::min(left, chunk->frames);
        m_wait.waitSeconds += double(taken) * std::chrono::duration<double>(now - chunk->written).count();
        left -= taken;
    }
    m_wait.emittedFrames += double(available);
    dropOldest(available);
    catchUp(now);
    return available;
}

namespace {
constexpr auto catchUpWindow = std::chrono::milliseconds(500);
// Kept when catching up: room for packets later than the window's latest (the fake service's
// path spreads them over ~25 ms; a 30 ms margin ran dry for 10-30 ms of every second).
constexpr int catchUpMarginMs = 60;
} // namespace

void AudioPlayoutBuffer::catchUp(Clock::time_point now)
{
    const std::size_t level = m_samples.size() / std::size_t(m_channels);
    const std::size_t margin = std::size_t(m_sampleRate) * catchUpMarginMs / 1000;
    if (now - m_windowStart > catchUpWindow + m_span) {
        // The first pull, or one after a stall: what waited while nothing played is stale, and
        // starting behind it would only delay the sound. Not played faster either, so not counted.
        if (level > margin)
            dropOldest(level - margin);
        m_windowStart = now;
        m_windowLowest = std::min(level, margin);
        return;
    }
    m_windowLowest = std::min(m_windowLowest, level);
    if (now - m_windowStart < catchUpWindow)
        return;
    if (m_windowLowest > margin) {
        const std::size_t excess = m_windowLowest - margin;
        dropOldest(excess);
        m_discardedFrames += excess;
    }
    m_windowStart = now;
    m_windowLowest = m_samples.size() / std::size_t(m_channels);
}

std::size_t AudioPlayoutBuffer::bufferedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_samples.size() / std::size_t(m_channels);
}

PlayoutWait AudioPlayoutBuffer::playoutWait() const
{
    std::lock_guard lock(m_mutex);
    return m_wait;
}

PlayoutBacklog AudioPlayoutBuffer::playoutBacklog() const
{
    std::lock_guard lock(m_mutex);
    return {m_samples.size() / std::size_t(m_channels), m_discardedFrames};
}

} // namespace veltrana::rtc
